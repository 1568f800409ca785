// Informative-site selection and the packed per-nucleotide bit vectors.
#include <algorithm>
#include <vector>

#include "fastDNAparsimony.h"
#include "run_files.h"
#include "tolvik.h"
#include "vector_kernels.h"

static const char *const vectorFailure = "ERROR: Unable to allocate memory for the parsimony vectors\n";

// How many taxa have each state code at the site.
static void tallySite(const Tree *tree, int32_t site, int tally[16]) {
  for (int code = 0; code < 16; code++) tally[code] = 0;
  for (int32_t t = 1; t <= tree->mxtips; t++) tally[tree->alignment->y[t][site]]++;
}

static int isInformative(const int tally[16]) {
  unsigned frequent = 0;  // single nucleotides seen at least twice
  for (unsigned code : {1u, 2u, 4u, 8u})
    if (tally[code] >= 2) frequent |= code;
  if (__builtin_popcount(frequent) >= 2) return 1;
  for (unsigned code : {3u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u})
    if (tally[code] >= 2 && (code & frequent) == 0) return 1;
  return 0;
}

int testInformativeSite(const Tree *tree, int32_t site) {
  int tally[16];
  tallySite(tree, site, tally);
  return isInformative(tally);
}

// The taxa with a single nucleotide other than the site's commonest one.
static int32_t minorityCount(const int tally[16]) {
  int32_t known = 0, commonest = 0;
  for (unsigned code : {1u, 2u, 4u, 8u}) {
    known += tally[code];
    if (tally[code] > commonest) commonest = tally[code];
  }
  return known - commonest;
}

// The informative sites in packing order. A trial score stops once its count
// reaches the bound, and sites where many taxa differ from the rest add steps
// at most places a subtree is tried: packed first, those sites make the count
// stop after fewer words (at 1,000 x 5,000, 3.9 chunks of 128 sites on average
// against 6.7 in column order). Scores are sums over sites, so the order
// changes no score below a bound, and a stopped count is only ever compared
// with its bound. Ties keep the column order.
static std::vector<int32_t> packingOrder(const Tree *tree) {
  std::vector<int32_t> informative, minority;
  for (int32_t site = 0; site < tree->alignment->siteCount; site++) {
    int tally[16];
    tallySite(tree, site, tally);
    if (!isInformative(tally)) continue;
    informative.push_back(site);
    minority.push_back(minorityCount(tally));
  }
  std::vector<size_t> rank(informative.size());
  for (size_t k = 0; k < rank.size(); k++) rank[k] = k;
  std::stable_sort(rank.begin(), rank.end(), [&](size_t a, size_t b) { return minority[a] > minority[b]; });
  std::vector<int32_t> ordered;
  for (size_t k : rank) ordered.push_back(informative[k]);
  return ordered;
}

// Sets the site bits of a tip; every other bit, fill and padding, is 1.
static void packTip(Tree *tree, int32_t tip, const std::vector<int32_t> &informative) {
  uint32_t *vectors = nodeVectors(tree, tip);
  const size_t words = nodeVectorWords(tree->packedWidth);
  for (size_t i = 0; i < words; i++) vectors[i] = 0xFFFFFFFFu;
  const unsigned char *row = tree->alignment->y[tip];
  const size_t sites = informative.size();
  // A word of 32 sites at a time, without a branch per bit: the codes are
  // as good as random, and mispredicted branches were most of the packing.
  for (size_t first = 0; first < sites; first += 32) {
    uint32_t word[4] = {0, 0, 0, 0};
    const size_t count = sites - first < 32 ? sites - first : 32;
    for (size_t j = 0; j < count; j++) {
      const uint32_t code = row[informative[first + j]];
      for (int x = 0; x < 4; x++) word[x] |= ((code >> x) & 1u) << j;
    }
    const uint32_t fill = count == 32 ? 0 : ~0u << count;
    for (int x = 0; x < 4; x++) vectors[stateWordIndex(x, (uint32_t)(first / 32))] = word[x] | fill;
  }
}

// Vectors for `nodes` nodes, one after the other: sites zero, padding all ones.
static uint32_t *makeVectorBlock(size_t nodes, uint32_t width) {
  const size_t words = nodeVectorWords(width);
  uint32_t *block = (uint32_t *)allocateOrStop(nodes * words * sizeof(uint32_t), vectorFailure, vectorAlignment);
  for (size_t n = 0; n < nodes; n++)
    for (int x = 0; x < 4; x++)
      for (uint32_t i = 0; i < words / 4; i++) block[n * words + stateWordIndex(x, i)] = i < width ? 0 : 0xFFFFFFFFu;
  return block;
}

void packInformativeSites(Tree *tree) {
  const std::vector<int32_t> informative = packingOrder(tree);

  tree->informativeSiteCount = (int32_t)informative.size();
  tree->packedWidth = packedWidthFor(informative.size());
  tree->vectorStride = nodeVectorWords(tree->packedWidth);
  tree->tipVectors = makeVectorBlock((size_t)tree->mxtips + 1, tree->packedWidth);
  for (int32_t tip = 1; tip <= tree->mxtips; tip++) packTip(tree, tip, informative);
  makeSearchVectors(tree);
}

void makeSearchVectors(Tree *tree) {
  const size_t innerNodes = (size_t)tree->mxtips - 1;
  tree->innerVectors.reset(makeVectorBlock(innerNodes, tree->packedWidth));
  tree->subtreeScore.reset(
      (uint32_t *)allocateOrStop(2 * (size_t)tree->mxtips * sizeof(uint32_t), vectorFailure, vectorAlignment));
  tree->traversalPath = makeSlotStack(tree->mxtips);
}
