// Informative-site selection and the packed per-nucleotide bit vectors.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fastDNAparsimony.h"

const uint32_t mask32[32] = {
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,  1u << 7,  1u << 8,  1u << 9,  1u << 10,
    1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15, 1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21,
    1u << 22, 1u << 23, 1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28, 1u << 29, 1u << 30, 1u << 31,
};

void *malloc_aligned(size_t size) {
  void *block = nullptr;
  if (posix_memalign(&block, 16, size ? size : 16) != 0) {
    printf("ERROR: Unable to allocate %zu bytes for the parsimony vectors\n", size);
    stopRun(EXIT_FAILURE);
  }
  return block;
}

int testInformativeSite(const Tree *tree, int32_t site) {
  int tally[16] = {0};
  for (int32_t t = 1; t <= tree->mxtips; t++) tally[tree->taxonRows[t][site]]++;

  unsigned frequent = 0;  // single nucleotides seen at least twice
  for (unsigned code : {1u, 2u, 4u, 8u})
    if (tally[code] >= 2) frequent |= code;
  if (__builtin_popcount(frequent) >= 2) return 1;
  for (unsigned code : {3u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u})
    if (tally[code] >= 2 && (code & frequent) == 0) return 1;
  return 0;
}

static void packTip(Tree *tree, int32_t tip, const std::vector<int32_t> &informative) {
  uint32_t *vectors[4] = {tree->stateVectorsA[tip], tree->stateVectorsC[tip], tree->stateVectorsG[tip],
                          tree->stateVectorsT[tip]};
  const unsigned char *row = tree->taxonRows[tip];
  size_t k = 0;
  for (int32_t site : informative) {
    unsigned code = row[site];
    for (int x = 0; x < 4; x++)
      if (code & (1u << x)) vectors[x][k / 32] |= mask32[k % 32];
    k++;
  }
  size_t bits = (size_t)tree->packedWidth * 32;
  for (; k < bits && k % 32 != 0; k++)
    for (int x = 0; x < 4; x++) vectors[x][k / 32] |= mask32[k % 32];
  for (size_t word = k / 32; word < tree->packedWidth; word++)
    for (int x = 0; x < 4; x++) vectors[x][word] = 0xFFFFFFFFu;
}

// Zeroed vectors for `nodes` nodes, each node's A, C, G and T side by side.
static uint32_t *makeVectorBlock(size_t nodes, size_t words) {
  uint32_t *block = (uint32_t *)malloc_aligned(nodes * 4 * words * sizeof(uint32_t));
  memset(block, 0, nodes * 4 * words * sizeof(uint32_t));
  return block;
}

// The per-node tables: four vector pointers and a zeroed subtree score.
static void makeVectorTables(Tree *tree, size_t nodes) {
  tree->stateVectorsA = (uint32_t **)malloc_aligned(nodes * sizeof(uint32_t *));
  tree->stateVectorsC = (uint32_t **)malloc_aligned(nodes * sizeof(uint32_t *));
  tree->stateVectorsG = (uint32_t **)malloc_aligned(nodes * sizeof(uint32_t *));
  tree->stateVectorsT = (uint32_t **)malloc_aligned(nodes * sizeof(uint32_t *));
  tree->subtreeScore = (uint32_t *)malloc_aligned(nodes * sizeof(uint32_t));
  memset(tree->subtreeScore, 0, nodes * sizeof(uint32_t));
}

static void pointAtSlice(Tree *tree, size_t node, uint32_t *slice, size_t words) {
  tree->stateVectorsA[node] = slice;
  tree->stateVectorsC[node] = slice + words;
  tree->stateVectorsG[node] = slice + 2 * words;
  tree->stateVectorsT[node] = slice + 3 * words;
}

void packInformativeSites(Tree *tree) {
  const int32_t columns = tree->siteData->columnCount;
  std::vector<int32_t> informative;
  for (int32_t site = 0; site < columns; site++)
    if (testInformativeSite(tree, site)) informative.push_back(site);

  size_t words = (informative.size() + 31) / 32;
  words = (words + 3) / 4 * 4;
  tree->packedWidth = (uint32_t)words;

  const size_t nodes = 2 * (size_t)tree->mxtips;
  uint32_t *packedBlock = makeVectorBlock(nodes, words);
  makeVectorTables(tree, nodes);
  for (size_t n = 0; n < nodes; n++) pointAtSlice(tree, n, packedBlock + 4 * words * n, words);
  for (int32_t tip = 1; tip <= tree->mxtips; tip++) packTip(tree, tip, informative);

  tree->traversalList = makeTraversalList(tree->mxtips);
  tree->traversalPath = makeSlotStack(tree->mxtips);
}

int32_t *makeTraversalList(int32_t mxtips) {
  int32_t *list = (int32_t *)malloc(4 * (size_t)mxtips * sizeof(int32_t));
  if (!list) {
    printf("ERROR: Unable to allocate memory for the traversal list\n");
    stopRun(EXIT_FAILURE);
  }
  return list;
}

void makeWorkerVectors(Tree *worker, const Tree *shared) {
  const size_t nodes = 2 * (size_t)shared->mxtips, tips = (size_t)shared->mxtips + 1;
  const size_t words = shared->packedWidth;
  uint32_t *innerBlock = makeVectorBlock(nodes - tips, words);
  makeVectorTables(worker, nodes);
  for (size_t n = 0; n < tips; n++) {
    worker->stateVectorsA[n] = shared->stateVectorsA[n];
    worker->stateVectorsC[n] = shared->stateVectorsC[n];
    worker->stateVectorsG[n] = shared->stateVectorsG[n];
    worker->stateVectorsT[n] = shared->stateVectorsT[n];
  }
  for (size_t n = tips; n < nodes; n++) pointAtSlice(worker, n, innerBlock + 4 * words * (n - tips), words);
  worker->traversalList = makeTraversalList(shared->mxtips);
  worker->traversalPath = makeSlotStack(shared->mxtips);
}
