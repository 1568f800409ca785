// 256-bit kernel. Built with -mavx2 -mpopcnt; only called after the
// processor has been seen to support both. Widths are whole 128-site chunks,
// so an odd chunk is finished with 128-bit operations.
#include <immintrin.h>

#include "fitch_block128.h"
#include "vector_kernels.h"

static inline __m256i load256(const uint32_t *vectors, size_t at, int x) {
  return _mm256_load_si256((const __m256i *)(vectors + at + x * blockWords));
}

// Fitch sets of children a and b for 256 sites, and the mask of the sites at
// which the children share a nucleotide.
static inline __m256i fitchSets256(const uint32_t *a, const uint32_t *b, size_t at, __m256i parent[4]) {
  __m256i both[4], either[4];
  for (int x = 0; x < 4; x++) {
    __m256i l = load256(a, at, x), r = load256(b, at, x);
    both[x] = _mm256_and_si256(l, r);
    either[x] = _mm256_or_si256(l, r);
  }
  __m256i shared = _mm256_or_si256(_mm256_or_si256(both[0], both[1]), _mm256_or_si256(both[2], both[3]));
  for (int x = 0; x < 4; x++) parent[x] = _mm256_or_si256(both[x], _mm256_andnot_si256(shared, either[x]));
  return shared;
}

static inline __m256i fitch256(const uint32_t *a, const uint32_t *b, uint32_t *out, size_t at) {
  __m256i parent[4];
  __m256i shared = fitchSets256(a, b, at, parent);
  for (int x = 0; x < 4; x++) _mm256_store_si256((__m256i *)(out + at + x * blockWords), parent[x]);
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

static inline __m256i sharedWith256(const __m256i sets[4], const uint32_t *q, size_t at) {
  __m256i shared = _mm256_setzero_si256();
  for (int x = 0; x < 4; x++) shared = _mm256_or_si256(shared, _mm256_and_si256(sets[x], load256(q, at, x)));
  return shared;
}

static inline __m256i shared256(const uint32_t *p, const uint32_t *q, size_t at) {
  const __m256i sets[4] = {load256(p, at, 0), load256(p, at, 1), load256(p, at, 2), load256(p, at, 3)};
  return sharedWith256(sets, q, at);
}

// Sites outside the masks, in the low and the high 128 sites.
static inline uint32_t countLow(__m256i v) {
  return (uint32_t)(_mm_popcnt_u64(~(uint64_t)_mm256_extract_epi64(v, 0)) +
                    _mm_popcnt_u64(~(uint64_t)_mm256_extract_epi64(v, 1)));
}
static inline uint32_t countHigh(__m256i v) {
  return (uint32_t)(_mm_popcnt_u64(~(uint64_t)_mm256_extract_epi64(v, 2)) +
                    _mm_popcnt_u64(~(uint64_t)_mm256_extract_epi64(v, 3)));
}

// The bound is tested after every 128 sites, as in the reference kernel, so
// that a stopped count returns the same partial sum.
static uint32_t branchScoreAvx2(const uint32_t *p, const uint32_t *q, uint32_t width, uint32_t sum, uint32_t bound) {
  uint32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    __m256i shared = shared256(p, q, chunkIndex(i));
    sum += countLow(shared);
    if (sum >= bound) return sum;
    sum += countHigh(shared);
    if (sum >= bound) return sum;
  }
  if (i < width) sum += countBits128(_mm_xor_si128(sharedBlock128(p, q, chunkIndex(i)), _mm_set1_epi32(-1)));
  return sum;
}

static uint32_t trialScoreAvx2(const uint32_t *a, const uint32_t *b, const uint32_t *c, uint32_t width, uint32_t sum,
                               uint32_t bound) {
  uint32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    __m256i parent[4];
    const size_t at = chunkIndex(i);
    __m256i steps = fitchSets256(a, b, at, parent), disjoint = sharedWith256(parent, c, at);
    sum += countLow(steps) + countLow(disjoint);
    if (sum >= bound) return sum;
    sum += countHigh(steps) + countHigh(disjoint);
    if (sum >= bound) return sum;
  }
  if (i < width) {
    __m128i parent[4];
    const size_t at = chunkIndex(i);
    const __m128i allOnes = _mm_set1_epi32(-1);
    sum += countBits128(_mm_xor_si128(fitchSets128(a, b, at, parent), allOnes)) +
           countBits128(_mm_xor_si128(sharedWith128(parent, c, at), allOnes));
  }
  return sum;
}

const VectorKernel kernelAvx2 = {"avx2", updateVectorsAvx2, branchScoreAvx2, trialScoreAvx2};
