// Taxon-name table: hash, table size, first-taxon-wins insertion, lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_helpers.h"
#include "tolvik.h"

namespace {

// Like the program's own records, the tables live until the process ends.
auto *tablesInUse = new std::vector<NameTable *>;

// Records each table in tablesInUse, so the caller does not free it. The stored pointer is
// returned by value, so it stays valid when later calls make the vector grow.
NameTable *makeTable(uint32_t sizeHint) {
  tablesInUse->push_back(initStringHashTable(sizeHint));
  return tablesInUse->back();
}

// Gives back two things: the taxon number through result and, as the return value, what the lookup
// printed. An empty string means the lookup was silent.
std::string lookupOutput(const char *label, Tree *tree, int32_t *result) {
  testing::internal::CaptureStdout();
  *result = treeFindTipByLabelString(label, tree);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(NameTable, HashUsesSignedBytesAndPicksBucketByRemainder) {
  struct Case {
    const char *name;
    uint32_t hash;
    uint32_t bucketOf53;
    uint32_t bucketOf97;
  };
  // The values follow h = 31 * h + byte, starting from 0: "abc" gives 97 * 961 + 98 * 31 + 99 =
  // 96354. Byte 0xe9 counts as -23, which wraps to 4294967273; unsigned it would add 233.
  const Case cases[] = {
      {"abc", 96354u, 0u, 33u},
      {"A", 65u, 12u, 65u},
      {"\xe9", 4294967273u, 19u, 4294967273u % 97u},
      {"", 0u, 0u, 0u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hashString(c.name), c.hash);
    // New tables for each case keep the buckets empty, so the head of the bucket can only be the
    // name just added.
    NameTable *small = makeTable(53), *larger = makeTable(97);
    addword(c.name, 1, small);
    addword(c.name, 1, larger);
    ASSERT_NE(small->buckets[c.bucketOf53], nullptr);
    EXPECT_STREQ(small->buckets[c.bucketOf53]->name, c.name);
    ASSERT_NE(larger->buckets[c.bucketOf97], nullptr);
    EXPECT_STREQ(larger->buckets[c.bucketOf97]->name, c.name);
  }
}

TEST(NameTable, BucketCountIsFirstPrimeAtLeastTenPerTaxon) {
  struct Case {
    uint32_t sizeHint;
    uint32_t buckets;
  };
  // Sizes come from a fixed series that roughly doubles, not from all primes: a hint of 60 gives
  // 97, not 61. A hint equal to a size keeps it (53 gives 53), and 1550 passes 1543 and gives
  // 3079.
  const Case cases[] = {{0, 53},    {40, 53},   {50, 53},   {53, 53},     {60, 97},     {90, 97},      {100, 193},
                        {200, 389}, {380, 389}, {390, 769}, {1540, 1543}, {1550, 3079}, {12290, 24593}};
  for (const Case &c : cases) {
    NameTable *table = makeTable(c.sizeHint);
    EXPECT_EQ(table->bucketCount, c.buckets) << "size hint " << c.sizeHint;
    for (uint32_t b = 0; b < table->bucketCount; b++) ASSERT_EQ(table->buckets[b], nullptr);
  }
}

TEST(NameTable, SizeBeyondLargestPrimeStops) {
  std::string out;
  EXPECT_EQ(kt::stopStatusOf([] { initStringHashTable(1610612742u); }, &out), EXIT_FAILURE);
  EXPECT_EQ(out.rfind("ERROR: Too many taxa", 0), 0u) << out;
}

TEST(NameTable, SharedNameKeepsLowestTaxonAndNewestEntryLeadsChain) {
  Tree *tree = kt::makeNamedTree({"T0", "T9", "T1", "T8", "T6", "T5", "T1"});
  int32_t result;
  EXPECT_EQ(lookupOutput("T1", tree, &result), "");
  EXPECT_EQ(result, 3);

  // "A" and "v" both land in bucket 12 of 53.
  NameTable *table = makeTable(53);
  addword("A", 1, table);
  addword("v", 2, table);
  addword("A", 3, table);
  // 65 % 53 and 118 % 53 are both 12. The second "A" adds no entry, so the chain is "v", then "A"
  // with taxon 1, then the end.
  NameEntry *head = table->buckets[12];
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->name, "v");
  ASSERT_NE(head->nextEntry, nullptr);
  EXPECT_STREQ(head->nextEntry->name, "A");
  EXPECT_EQ(head->nextEntry->taxonNumber, 1);
  EXPECT_EQ(head->nextEntry->nextEntry, nullptr);
}

TEST(NameTable, LookupMatchesExactBytesOnly) {
  char name[] = "Taxon\xe9\xff";
  Tree *tree = kt::makeNamedTree({"Alpha", "beta", name, "Gamma"});
  name[0] = 'X';  // the table keeps its own copy

  struct Case {
    const char *label;
    int32_t taxon;
    std::string output;
  };
  const Case cases[] = {
      {"beta", 2, ""},
      {"Taxon\xe9\xff", 3, ""},
      {"alpha", 0, "ERROR: Cannot find tree species: alpha\n"},
      {"Alph", 0, "ERROR: Cannot find tree species: Alph\n"},
      {"Gamma ", 0, "ERROR: Cannot find tree species: Gamma \n"},
      {"", 0, "ERROR: Cannot find tree species: \n"},
  };
  for (const Case &c : cases) {
    int32_t result;
    EXPECT_EQ(lookupOutput(c.label, tree, &result), c.output) << c.label;
    EXPECT_EQ(result, c.taxon) << c.label;
  }
}

TEST(NameTable, LabelOfLinkedTipStops) {
  Tree *tree = kt::makeNamedTree({"A", "B", "C", "D"});
  // With four taxa, node 5 is the first inner node. A tip whose back is set counts as already
  // placed in the tree, so finding its label again ends the program instead of returning 2.
  tree->nodep[2]->back = tree->nodep[5];
  std::string out;
  EXPECT_EQ(kt::stopStatusOf([&] { treeFindTipByLabelString("B", tree); }, &out), EXIT_FAILURE);
  EXPECT_EQ(out.rfind("ERROR: Taxon B appears more than once", 0), 0u) << out;
}

}  // namespace
