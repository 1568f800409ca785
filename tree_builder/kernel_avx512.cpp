// 512-bit kernel. Built with -mavx512f -mavx512bw (and, in the variant that
// defines USE_VPOPCNTDQ, the processor's vector population count); only
// called after the processor has been seen to support them. Widths are
// whole 128-bit blocks; the last 512-bit step covers the rest under a mask.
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

static inline __mmask16 laneMask(uint32_t i, uint32_t width) {
  uint32_t left = width - i;
  return left >= 16 ? (__mmask16)0xFFFF : (__mmask16)((1u << left) - 1);
}

// Lanes outside the mask load as zero and are neither stored nor counted.
static uint32_t updateVectorsAvx512(uint32_t *const out[4], const uint32_t *const a[4], const uint32_t *const b[4],
                                    uint32_t width) {
  __m512i steps = _mm512_setzero_si512();
  for (uint32_t i = 0; i < width; i += 16) {
    const __mmask16 m = laneMask(i, width);
    __m512i both[4], either[4];
    for (int x = 0; x < 4; x++) {
      __m512i l = _mm512_maskz_loadu_epi32(m, a[x] + i), r = _mm512_maskz_loadu_epi32(m, b[x] + i);
      both[x] = _mm512_and_si512(l, r);
      either[x] = _mm512_or_si512(l, r);
    }
    __m512i shared = _mm512_or_si512(_mm512_or_si512(both[0], both[1]), _mm512_or_si512(both[2], both[3]));
    for (int x = 0; x < 4; x++)  // both | (either & ~shared)
      _mm512_mask_storeu_epi32(out[x] + i, m, _mm512_ternarylogic_epi32(both[x], either[x], shared, 0xF4));
    steps = _mm512_add_epi64(
        steps, countBits512(_mm512_maskz_mov_epi32(m, _mm512_ternarylogic_epi32(shared, shared, shared, 0x55))));
  }
  return (uint32_t)_mm512_reduce_add_epi64(steps);
}

// The bound is tested after every 128 sites, as in the reference kernel, so
// that a stopped count returns the same partial sum.
static uint32_t branchScoreAvx512(const uint32_t *const p[4], const uint32_t *const q[4], uint32_t width, uint32_t sum,
                                  uint32_t bound) {
  for (uint32_t i = 0; i < width; i += 16) {
    const __mmask16 m = laneMask(i, width);
    __m512i shared = _mm512_setzero_si512();
    for (int x = 0; x < 4; x++)
      shared = _mm512_or_si512(
          shared, _mm512_and_si512(_mm512_maskz_loadu_epi32(m, p[x] + i), _mm512_maskz_loadu_epi32(m, q[x] + i)));
    __m512i disjoint = _mm512_maskz_mov_epi32(m, _mm512_ternarylogic_epi32(shared, shared, shared, 0x55));
    alignas(64) uint64_t counts[8];
    _mm512_store_si512((__m512i *)counts, countBits512(disjoint));
    const uint32_t blocks = width - i >= 16 ? 4 : (width - i) / 4;
    for (uint32_t b = 0; b < blocks; b++) {
      sum += (uint32_t)(counts[2 * b] + counts[2 * b + 1]);
      if (sum >= bound) return sum;
    }
  }
  return sum;
}

#ifdef USE_VPOPCNTDQ
const VectorKernel kernelAvx512Popcnt = {"avx512-vpopcntdq", updateVectorsAvx512, branchScoreAvx512};
#else
const VectorKernel kernelAvx512 = {"avx512", updateVectorsAvx512, branchScoreAvx512};
#endif
