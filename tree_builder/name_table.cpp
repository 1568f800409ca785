// Taxon-name table: a chained hash table from taxon name to taxon number,
// built once after the alignment has been read and used to resolve the tip
// labels of a starting tree. Also the refusal of two taxa of one name.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "run_files.h"
#include "tolvik.h"

// Bucket counts, each a prime about twice the one before.
static const uint32_t initTable[] = {53u,        97u,        193u,       389u,       769u,       1543u,     3079u,
                                     6151u,      12289u,     24593u,     49157u,     98317u,     196613u,   393241u,
                                     786433u,    1572869u,   3145739u,   6291469u,   12582917u,  25165843u, 50331653u,
                                     100663319u, 201326611u, 402653189u, 805306457u, 1610612741u};
static const int primeTableLength = sizeof(initTable) / sizeof(initTable[0]);

// Bytes count as signed values, so bytes above 127 add a negative amount;
// the sum wraps modulo 2^32.
uint32_t hashString(const char *name) {
  uint32_t h = 0;
  for (const char *c = name; *c; c++) h = h * 31u + (uint32_t)(int32_t)(signed char)*c;
  return h;
}

static const char *const tableFailure = "ERROR: Unable to allocate memory for the taxon-name table\n";

NameTable *initStringHashTable(uint32_t sizeHint) {
  int i = 0;
  while (i < primeTableLength && initTable[i] < sizeHint) i++;
  if (i == primeTableLength) {
    printf("ERROR: Too many taxa for the taxon-name table (%u buckets wanted, at most %u)\n", sizeHint,
           initTable[primeTableLength - 1]);
    stopRun(statusFailed);
  }
  NameTable *table = (NameTable *)allocateOrStop(sizeof(NameTable), tableFailure);
  table->bucketCount = initTable[i];
  table->buckets = (NameEntry **)allocateOrStop(table->bucketCount * sizeof(NameEntry *), tableFailure);
  return table;
}

static NameEntry *findEntry(const char *name, const NameTable *table) {
  NameEntry *entry = table->buckets[hashString(name) % table->bucketCount];
  while (entry && strcmp(entry->name, name) != 0) entry = entry->nextEntry;
  return entry;
}

// A name that is already present keeps its first taxon number.
void addword(const char *name, int32_t taxonNumber, NameTable *table) {
  if (findEntry(name, table)) return;
  size_t length = strlen(name);
  NameEntry *entry = (NameEntry *)allocateOrStop(sizeof(NameEntry), tableFailure);
  entry->name = (char *)allocateOrStop(length + 1, tableFailure);
  memcpy(entry->name, name, length + 1);
  entry->taxonNumber = taxonNumber;
  NameEntry **head = &table->buckets[hashString(name) % table->bucketCount];
  entry->nextEntry = *head;
  *head = entry;
}

// The reader clears every tip's back before a tree is read, so a linked tip
// means that the label has already been read in this tree.
int32_t treeFindTipByLabelString(const char *label, Tree *tree) {
  const NameEntry *entry = findEntry(label, tree->nameLookup);
  if (!entry) {
    printf("ERROR: Cannot find tree species: %s\n", label);
    return 0;
  }
  if (tree->nodep[entry->taxonNumber]->back) {
    printf("ERROR: Taxon %s appears more than once in the starting tree\n", label);
    stopRun(statusFailed);
  }
  return entry->taxonNumber;
}

void refuseDuplicateNames(const Tree *tree) {
  std::unordered_map<std::string_view, int32_t> firstTaxon;
  firstTaxon.reserve((size_t)tree->mxtips);
  for (int32_t i = 1; i <= tree->mxtips; i++) {
    auto [entry, added] = firstTaxon.emplace(tree->taxonNames[i], i);
    if (!added) {
      printf("ERROR: Sequences %d and %d have the same name %s; every taxon needs a name of its own\n", entry->second, i,
             tree->taxonNames[i]);
      stopRun(statusRefused);
    }
  }
}
