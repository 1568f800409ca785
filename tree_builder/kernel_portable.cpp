// The kernel for processors without one of their own: plain C++ on 64-bit
// words, built with the target's default flags. A 128-site block is a pair of
// words, handled side by side in straight-line code that the compiler turns
// into 128-bit vector operations where the target has them (NEON on 64-bit
// ARM). On x86 it is built and tested too, but never chosen over the 128-bit
// kernel.
#include <cstring>

#include "vector_kernels.h"

// A block of four 32-bit words as a pair of 64-bit words. memcpy keeps the
// aliasing rules and compiles to plain loads and stores; copying the whole
// block at once is what lets the compiler see one vector. Everything below is
// bitwise or counts bits, so the order of the words does not matter.
static inline void loadBlock(uint64_t block[2], const uint32_t *words) { memcpy(block, words, 2 * sizeof *block); }
static inline void storeBlock(uint32_t *words, const uint64_t block[2]) { memcpy(words, block, 2 * sizeof *block); }

// The number of 1 bits in each byte of v, by the bit-parallel method.
static inline uint64_t countBitsPerByte(uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555u;
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  return (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

// The sites of a block at which the two sides share no nucleotide.
static inline uint32_t countDisjoint(const uint64_t shared[2]) {
  uint64_t bytes = countBitsPerByte(~shared[0]) + countBitsPerByte(~shared[1]);  // at most 16 a byte
  return (uint32_t)((bytes * 0x0101010101010101u) >> 56);
}

// The Fitch sets of children a and b in the 128-site block at word i, and
// the mask of the sites at which the children share a nucleotide.
static inline void fitchSets(const uint32_t *a, const uint32_t *b, uint32_t i, uint64_t parent[4][2],
                             uint64_t shared[2]) {
  uint64_t both[4][2], either[4][2];
  for (int x = 0; x < 4; x++) {
    uint64_t l[2], r[2];
    loadBlock(l, a + stateWordIndex(x, i));
    loadBlock(r, b + stateWordIndex(x, i));
    for (int h = 0; h < 2; h++) {
      both[x][h] = l[h] & r[h];
      either[x][h] = l[h] | r[h];
    }
  }
  for (int h = 0; h < 2; h++) shared[h] = both[0][h] | both[1][h] | both[2][h] | both[3][h];
  for (int x = 0; x < 4; x++)
    for (int h = 0; h < 2; h++) parent[x][h] = both[x][h] | (either[x][h] & ~shared[h]);
}

static uint32_t updateVectorsPortable(uint32_t *out, const uint32_t *a, const uint32_t *b, uint32_t width) {
  uint32_t steps = 0;
  for (uint32_t i = 0; i < width; i += 4) {
    uint64_t parent[4][2], shared[2];
    fitchSets(a, b, i, parent, shared);
    for (int x = 0; x < 4; x++) storeBlock(out + stateWordIndex(x, i), parent[x]);
    steps += countDisjoint(shared);
  }
  return steps;
}

// The bound is tested after every 128 sites, as in the reference kernel, so
// that a stopped count returns the same partial sum.
static uint32_t branchScorePortable(const uint32_t *p, const uint32_t *q, uint32_t width, uint32_t sum,
                                    uint32_t bound) {
  for (uint32_t i = 0; i < width; i += 4) {
    uint64_t shared[2] = {0, 0};
    for (int x = 0; x < 4; x++) {
      uint64_t l[2], r[2];
      loadBlock(l, p + stateWordIndex(x, i));
      loadBlock(r, q + stateWordIndex(x, i));
      for (int h = 0; h < 2; h++) shared[h] |= l[h] & r[h];
    }
    sum += countDisjoint(shared);
    if (sum >= bound) return sum;
  }
  return sum;
}

static uint32_t trialScorePortable(const uint32_t *a, const uint32_t *b, const uint32_t *c, uint32_t width,
                                   uint32_t sum, uint32_t bound) {
  for (uint32_t i = 0; i < width; i += 4) {
    uint64_t parent[4][2], shared[2], withC[2] = {0, 0};
    fitchSets(a, b, i, parent, shared);
    for (int x = 0; x < 4; x++) {
      uint64_t other[2];
      loadBlock(other, c + stateWordIndex(x, i));
      for (int h = 0; h < 2; h++) withC[h] |= parent[x][h] & other[h];
    }
    sum += countDisjoint(shared) + countDisjoint(withC);
    if (sum >= bound) return sum;
  }
  return sum;
}

const VectorKernel kernelPortable = {"portable", updateVectorsPortable, branchScorePortable, trialScorePortable};
