// The kernel for processors without one of their own: plain C++ on 64-bit
// words, two to a 128-site block, built with the target's default flags so
// that the compiler vectorises the node update for whatever unit it has. On
// x86 it is built and tested too, but never chosen over the 128-bit kernel.
#include <cstring>

#include "vector_kernels.h"

// The vectors are arrays of 32-bit words; memcpy reads and writes two of them
// as one 64-bit word without breaking the aliasing rules, and compiles to a
// plain load or store. The operations below are bitwise and counts, so the
// order of the two halves does not matter.
static inline uint64_t load64(const uint32_t *words) {
  uint64_t word;
  memcpy(&word, words, sizeof word);
  return word;
}

static inline void store64(uint32_t *words, uint64_t word) { memcpy(words, &word, sizeof word); }

static inline uint32_t countBits64(uint64_t word) { return (uint32_t)__builtin_popcountll(word); }

static uint32_t updateVectorsPortable(uint32_t *const out[4], const uint32_t *const a[4], const uint32_t *const b[4],
                                      uint32_t width) {
  uint32_t steps = 0;
  for (uint32_t i = 0; i < width; i += 2) {
    uint64_t both[4], either[4];
    for (int x = 0; x < 4; x++) {
      uint64_t l = load64(a[x] + i), r = load64(b[x] + i);
      both[x] = l & r;
      either[x] = l | r;
    }
    uint64_t shared = both[0] | both[1] | both[2] | both[3];
    for (int x = 0; x < 4; x++) store64(out[x] + i, both[x] | (either[x] & ~shared));
    steps += countBits64(~shared);
  }
  return steps;
}

// The bound is tested after every 128 sites, as in the reference kernel, so
// that a stopped count returns the same partial sum.
static uint32_t branchScorePortable(const uint32_t *const p[4], const uint32_t *const q[4], uint32_t width,
                                    uint32_t sum, uint32_t bound) {
  for (uint32_t i = 0; i < width; i += 4) {
    uint64_t low = 0, high = 0;
    for (int x = 0; x < 4; x++) {
      low |= load64(p[x] + i) & load64(q[x] + i);
      high |= load64(p[x] + i + 2) & load64(q[x] + i + 2);
    }
    sum += countBits64(~low) + countBits64(~high);
    if (sum >= bound) return sum;
  }
  return sum;
}

const VectorKernel kernelPortable = {"portable", updateVectorsPortable, branchScorePortable};
