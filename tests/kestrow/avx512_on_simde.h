// Put in front of the 512-bit kernel's source (-include) when the tests build
// it without any AVX-512 flag: every 512-bit intrinsic then names SIMDe's
// portable version, which runs on any x86-64 processor. The compiler's own
// intrinsics come first, so that SIMDe takes over their vector types and the
// kernel's own #include of them adds nothing.
//
// SIMDe 0.7.4 lacks three intrinsics that the kernel uses; they follow, in
// SIMDe's types, lane by lane as the instructions define them. Lanes outside
// the mask are neither read nor written: the kernel relies on that at the
// end of a vector.
#pragma once

#include <immintrin.h>
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cstdint>
#include <cstring>

SIMDE_FUNCTION_ATTRIBUTES simde__m512i extra_mm512_maskz_loadu_epi32(simde__mmask16 k, const void *mem_addr) {
  simde__m512i_private r_;
  for (size_t i = 0; i < 16; i++) {
    int32_t lane = 0;
    if ((k >> i) & 1) memcpy(&lane, HEDLEY_STATIC_CAST(const char *, mem_addr) + 4 * i, sizeof lane);
    r_.i32[i] = lane;
  }
  return simde__m512i_from_private(r_);
}

SIMDE_FUNCTION_ATTRIBUTES void extra_mm512_mask_storeu_epi32(void *mem_addr, simde__mmask16 k, simde__m512i a) {
  simde__m512i_private a_ = simde__m512i_to_private(a);
  for (size_t i = 0; i < 16; i++)
    if ((k >> i) & 1) {
      int32_t lane = a_.i32[i];
      memcpy(HEDLEY_STATIC_CAST(char *, mem_addr) + 4 * i, &lane, sizeof lane);
    }
}

// Wraps around as the instruction does (the sum is taken unsigned).
SIMDE_FUNCTION_ATTRIBUTES int64_t extra_mm512_reduce_add_epi64(simde__m512i a) {
  simde__m512i_private a_ = simde__m512i_to_private(a);
  uint64_t sum = 0;
  for (size_t i = 0; i < 8; i++) sum += a_.u64[i];
  return HEDLEY_STATIC_CAST(int64_t, sum);
}

// A later SIMDe may bring its own; these stay in use so that every build
// tests the same code.
#undef _mm512_maskz_loadu_epi32
#undef _mm512_mask_storeu_epi32
#undef _mm512_reduce_add_epi64
#define _mm512_maskz_loadu_epi32(k, mem_addr) extra_mm512_maskz_loadu_epi32(k, mem_addr)
#define _mm512_mask_storeu_epi32(mem_addr, k, a) extra_mm512_mask_storeu_epi32(mem_addr, k, a)
#define _mm512_reduce_add_epi64(a) extra_mm512_reduce_add_epi64(a)
