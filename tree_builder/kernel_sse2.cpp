// The reference kernel: 128-bit operations, present on every 64-bit x86.
#include <emmintrin.h>

#include "fitch_block128.h"
#include "vector_kernels.h"

// Bits set in each 4-bit field of v, bit-parallel (at most 4 per field).
static inline __m128i countBitsPerNibble(__m128i v) {
  const __m128i m1 = _mm_set1_epi32(0x55555555), m2 = _mm_set1_epi32(0x33333333);
  // Turns each 2-bit field into its own bit count without borrowing from its neighbour: 11 becomes
  // 3 - 1 = 2, and 10 becomes 2 - 1 = 1.
  __m128i x = _mm_sub_epi32(v, _mm_and_si128(_mm_srli_epi32(v, 1), m1));
  return _mm_add_epi32(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi32(x, 2), m2));
}

static inline __m128i countBitsPerLane(__m128i v) {
  const __m128i m4 = _mm_set1_epi32(0x0F0F0F0F), m6 = _mm_set1_epi32(0x3F);
  __m128i x = countBitsPerNibble(v);
  // Masking can wait until after the addition because two nibble counts reach at most 4 + 4 = 8,
  // which still fits in 4 bits.
  x = _mm_and_si128(_mm_add_epi32(x, _mm_srli_epi32(x, 4)), m4);
  x = _mm_add_epi32(x, _mm_srli_epi32(x, 8));
  // Only the low byte holds the full count, at most 32; the mask drops the partial sums left in
  // the bytes above it.
  return _mm_and_si128(_mm_add_epi32(x, _mm_srli_epi32(x, 16)), m6);
}

// Returns only the steps added at this node; updateStaleNodes adds the children's scores.
static uint32_t updateVectorsSse2(uint32_t *out, const uint32_t *a, const uint32_t *b, uint32_t width) {
  const __m128i allOnes = _mm_set1_epi32(-1);
  __m128i steps = _mm_setzero_si128();
  for (uint32_t i = 0; i < width; i += 4)
    steps = _mm_add_epi32(steps, countBitsPerLane(_mm_xor_si128(fitchBlock128(a, b, out, chunkIndex(i)), allOnes)));
  alignas(16) uint32_t lanes[4];
  _mm_store_si128((__m128i *)lanes, steps);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// The sum of `perNibble`'s 4-bit fields, each at most 8.
static inline uint32_t sumNibbles(__m128i perNibble) {
  const __m128i m4 = _mm_set1_epi32(0x0F0F0F0F);
  // Here the mask must come before the addition: fields of 8 and 8 make 16, which would spill out
  // of 4 bits.
  __m128i perByte = _mm_add_epi32(_mm_and_si128(perNibble, m4), _mm_and_si128(_mm_srli_epi32(perNibble, 4), m4));
  __m128i halves = _mm_sad_epu8(perByte, _mm_setzero_si128());
  return (uint32_t)_mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves)));
}

// The sites of a chunk outside `shared`.
static inline uint32_t countDisjoint(__m128i shared) {
  return sumNibbles(countBitsPerNibble(_mm_xor_si128(shared, _mm_set1_epi32(-1))));
}

// The sites of a chunk outside `first`, plus those outside `second`.
static inline uint32_t countDisjointOfBoth(__m128i first, __m128i second) {
  const __m128i allOnes = _mm_set1_epi32(-1);
  // At most 4 + 4 = 8 per field, so one horizontal sum serves both masks.
  return sumNibbles(_mm_add_epi32(countBitsPerNibble(_mm_xor_si128(first, allOnes)),
                                  countBitsPerNibble(_mm_xor_si128(second, allOnes))));
}

static uint32_t branchScoreSse2(const uint32_t *p, const uint32_t *q, uint32_t width, uint32_t sum, uint32_t bound) {
  for (uint32_t i = 0; i < width; i += 4) {
    sum += countDisjoint(sharedBlock128(p, q, chunkIndex(i)));
    // With sum 3, chunk counts 5 and 7 and bound 8, this returns 8 after the first chunk;
    // kernelAgreesWithReference holds other kernels to the same partial sums.
    if (sum >= bound) return sum;
  }
  return sum;
}

static uint32_t trialScoreSse2(const uint32_t *a, const uint32_t *b, const uint32_t *c, uint32_t width, uint32_t sum,
                               uint32_t bound) {
  for (uint32_t i = 0; i < width; i += 4) {
    __m128i parent[4];
    const size_t at = chunkIndex(i);
    // Fills parent, which sharedWith128 reads next, so this call has to come first; no node's
    // vectors are written.
    __m128i steps = fitchSets128(a, b, at, parent);
    sum += countDisjointOfBoth(steps, sharedWith128(parent, c, at));
    if (sum >= bound) return sum;
  }
  return sum;
}

const VectorKernel kernelSse2 = {"sse2", updateVectorsSse2, branchScoreSse2, trialScoreSse2};
