// 512-bit kernel. Built with -mavx512f -mavx512bw (and, in the variant that
// defines USE_VPOPCNTDQ, the processor's vector population count); only
// called after the processor has been seen to support them. One step is one
// whole block of a node's vectors, padding included (vector_kernels.h).
#include <immintrin.h>

#include "vector_kernels.h"

static inline __m512i countBits512(__m512i v) {
#ifdef USE_VPOPCNTDQ
  return _mm512_popcnt_epi64(v);
#else
  const __m512i table = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4));
  const __m512i low = _mm512_set1_epi8(0x0F);
  __m512i counts = _mm512_add_epi8(_mm512_shuffle_epi8(table, _mm512_and_si512(v, low)),
                                   _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(v, 4), low)));
  return _mm512_sad_epu8(counts, _mm512_setzero_si512());
#endif
}

// The sum of the eight 64-bit lanes, with operations that every 512-bit
// build of this file offers.
static inline uint64_t sumLanes(__m512i v) {
  __m256i quarter = _mm256_add_epi64(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  __m128i half = _mm_add_epi64(_mm256_castsi256_si128(quarter), _mm256_extracti128_si256(quarter, 1));
  return (uint64_t)_mm_cvtsi128_si64(half) + (uint64_t)_mm_extract_epi64(half, 1);
}

static inline __m512i load512(const uint32_t *vectors, size_t at, int x) {
  return _mm512_load_si512((const void *)(vectors + at + x * blockWords));
}

// The sites of one block at which the two sides share a nucleotide.
static inline __m512i shared512(const uint32_t *p, const uint32_t *q, size_t at) {
  __m512i shared = _mm512_and_si512(load512(p, at, 0), load512(q, at, 0));
  for (int x = 1; x < 4; x++)  // shared | (p & q)
    shared = _mm512_ternarylogic_epi32(shared, load512(p, at, x), load512(q, at, x), 0xF8);
  return shared;
}

// Keeps a loaded value in a register for both of its uses; left to itself,
// the compiler loads every word a second time to OR it, which doubles the
// loads of an update. The SIMDe build of this file (tests) has no vector
// registers to name and needs nothing.
static inline void keepInRegister(__m512i &v) {
#ifdef __AVX512F__
  __asm__("" : "+v"(v));
#else
  (void)v;
#endif
}

// Fitch sets of children a and b for one block, and the mask of the sites at
// which the children share a nucleotide.
static inline __m512i fitchSets512(const uint32_t *a, const uint32_t *b, size_t at, __m512i parent[4]) {
  __m512i both[4], either[4];
  for (int x = 0; x < 4; x++) {
    __m512i l = load512(a, at, x), r = load512(b, at, x);
    keepInRegister(l);
    keepInRegister(r);
    both[x] = _mm512_and_si512(l, r);
    either[x] = _mm512_or_si512(l, r);
  }
  __m512i shared = _mm512_ternarylogic_epi32(both[0], both[1], _mm512_or_si512(both[2], both[3]), 0xFE);
  for (int x = 0; x < 4; x++)  // both | (either & ~shared)
    parent[x] = _mm512_ternarylogic_epi32(both[x], either[x], shared, 0xF4);
  return shared;
}

static uint32_t updateVectorsAvx512(uint32_t *out, const uint32_t *a, const uint32_t *b, uint32_t width) {
  __m512i steps = _mm512_setzero_si512();
  const size_t end = nodeVectorWords(width);
  for (size_t at = 0; at < end; at += blockStride) {
    __m512i parent[4];
    __m512i shared = fitchSets512(a, b, at, parent);
    for (int x = 0; x < 4; x++) _mm512_store_si512((void *)(out + at + x * blockWords), parent[x]);
    steps = _mm512_add_epi64(steps, countBits512(_mm512_ternarylogic_epi32(shared, shared, shared, 0x55)));
  }
  return (uint32_t)sumLanes(steps);
}

// Adds the counts of one block to sum, 128 sites at a time, and stops at
// the first chunk after which sum reaches bound, as the reference kernel
// does. Padding chunks count nothing, so they never change where it stops.
static inline bool addBlockCounts(__m512i counts, uint32_t *sum, uint32_t bound) {
  uint32_t total = (uint32_t)sumLanes(counts);
  if ((uint64_t)*sum + total < bound) {  // no chunk of this block stops the count
    *sum += total;
    return false;
  }
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512((void *)lanes, counts);
  for (int chunk = 0; chunk < 4; chunk++) {
    *sum += (uint32_t)(lanes[2 * chunk] + lanes[2 * chunk + 1]);
    if (*sum >= bound) return true;
  }
  return false;
}

static uint32_t branchScoreAvx512(const uint32_t *p, const uint32_t *q, uint32_t width, uint32_t sum, uint32_t bound) {
  const size_t end = nodeVectorWords(width);
  for (size_t at = 0; at < end; at += blockStride) {
    __m512i shared = shared512(p, q, at);
    if (addBlockCounts(countBits512(_mm512_ternarylogic_epi32(shared, shared, shared, 0x55)), &sum, bound)) break;
  }
  return sum;
}

static uint32_t trialScoreAvx512(const uint32_t *a, const uint32_t *b, const uint32_t *c, uint32_t width, uint32_t sum,
                                 uint32_t bound) {
  const size_t end = nodeVectorWords(width);
  for (size_t at = 0; at < end; at += blockStride) {
    __m512i parent[4];
    __m512i shared = fitchSets512(a, b, at, parent);
    __m512i withC = _mm512_setzero_si512();
    for (int x = 0; x < 4; x++) withC = _mm512_ternarylogic_epi32(withC, parent[x], load512(c, at, x), 0xF8);
    __m512i counts = _mm512_add_epi64(countBits512(_mm512_ternarylogic_epi32(shared, shared, shared, 0x55)),
                                      countBits512(_mm512_ternarylogic_epi32(withC, withC, withC, 0x55)));
    if (addBlockCounts(counts, &sum, bound)) break;
  }
  return sum;
}

#ifdef USE_VPOPCNTDQ
const VectorKernel kernelAvx512Popcnt = {"avx512-vpopcntdq", updateVectorsAvx512, branchScoreAvx512, trialScoreAvx512};
#else
const VectorKernel kernelAvx512 = {"avx512", updateVectorsAvx512, branchScoreAvx512, trialScoreAvx512};
#endif
