// 256-bit kernel. Built with -mavx2 -mpopcnt; only called after the
// processor has been seen to support both. Widths are whole 128-site chunks,
// so an odd chunk is finished with 128-bit operations.
#include <immintrin.h>

#include "fitch_block128.h"
#include "vector_kernels.h"

static inline __m256i fitch256(const uint32_t *a, const uint32_t *b, uint32_t *out, size_t at) {
  __m256i both[4], either[4];
  for (int x = 0; x < 4; x++) {
    __m256i l = _mm256_load_si256((const __m256i *)(a + at + x * blockWords)),
            r = _mm256_load_si256((const __m256i *)(b + at + x * blockWords));
    both[x] = _mm256_and_si256(l, r);
    either[x] = _mm256_or_si256(l, r);
  }
  __m256i shared = _mm256_or_si256(_mm256_or_si256(both[0], both[1]), _mm256_or_si256(both[2], both[3]));
  for (int x = 0; x < 4; x++)
    _mm256_store_si256((__m256i *)(out + at + x * blockWords),
                       _mm256_or_si256(both[x], _mm256_andnot_si256(shared, either[x])));
  return shared;
}

// Per-byte population count by nibble lookup, summed into 64-bit lanes.
static inline __m256i countBits256(__m256i v) {
  const __m256i table =
      _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0F);
  __m256i counts = _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(v, low)),
                                   _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
  return _mm256_sad_epu8(counts, _mm256_setzero_si256());
}

static inline uint32_t countBits128(__m128i v) {
  return (uint32_t)(_mm_popcnt_u64((uint64_t)_mm_cvtsi128_si64(v)) + _mm_popcnt_u64((uint64_t)_mm_extract_epi64(v, 1)));
}

static uint32_t updateVectorsAvx2(uint32_t *out, const uint32_t *a, const uint32_t *b, uint32_t width) {
  const __m256i allOnes = _mm256_set1_epi32(-1);
  __m256i steps = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 8 <= width; i += 8)
    steps = _mm256_add_epi64(steps, countBits256(_mm256_xor_si256(fitch256(a, b, out, chunkIndex(i)), allOnes)));
  uint64_t total = (uint64_t)_mm256_extract_epi64(steps, 0) + (uint64_t)_mm256_extract_epi64(steps, 1) +
                   (uint64_t)_mm256_extract_epi64(steps, 2) + (uint64_t)_mm256_extract_epi64(steps, 3);
  if (i < width) total += countBits128(_mm_xor_si128(fitchBlock128(a, b, out, chunkIndex(i)), _mm_set1_epi32(-1)));
  return (uint32_t)total;
}

static inline __m256i shared256(const uint32_t *p, const uint32_t *q, size_t at) {
  __m256i shared = _mm256_setzero_si256();
  for (int x = 0; x < 4; x++)
    shared = _mm256_or_si256(shared, _mm256_and_si256(_mm256_load_si256((const __m256i *)(p + at + x * blockWords)),
                                                      _mm256_load_si256((const __m256i *)(q + at + x * blockWords))));
  return shared;
}

// The bound is tested after every 128 sites, as in the reference kernel, so
// that a stopped count returns the same partial sum.
static uint32_t branchScoreAvx2(const uint32_t *p, const uint32_t *q, uint32_t width, uint32_t sum, uint32_t bound) {
  uint32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    __m256i v = _mm256_xor_si256(shared256(p, q, chunkIndex(i)), _mm256_set1_epi32(-1));
    sum += (uint32_t)(_mm_popcnt_u64((uint64_t)_mm256_extract_epi64(v, 0)) +
                      _mm_popcnt_u64((uint64_t)_mm256_extract_epi64(v, 1)));
    if (sum >= bound) return sum;
    sum += (uint32_t)(_mm_popcnt_u64((uint64_t)_mm256_extract_epi64(v, 2)) +
                      _mm_popcnt_u64((uint64_t)_mm256_extract_epi64(v, 3)));
    if (sum >= bound) return sum;
  }
  if (i < width) sum += countBits128(_mm_xor_si128(sharedBlock128(p, q, chunkIndex(i)), _mm_set1_epi32(-1)));
  return sum;
}

const VectorKernel kernelAvx2 = {"avx2", updateVectorsAvx2, branchScoreAvx2};
