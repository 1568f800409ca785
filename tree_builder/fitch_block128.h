// One 128-site block of the Fitch node update and of the branch score, shared
// by the 128-bit kernel and by the wider kernels for their last block. The
// functions are static so that each kernel's file gets its own copy, compiled
// for that file's instruction set.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// Writes the Fitch sets of words i..i+3 into out and returns the mask of the
// sites at which the children share a nucleotide.
static inline __m128i fitchBlock128(const uint32_t *const a[4], const uint32_t *const b[4], uint32_t *const out[4],
                                    uint32_t i) {
  __m128i both[4], either[4];
  for (int x = 0; x < 4; x++) {
    __m128i l = _mm_load_si128((const __m128i *)(a[x] + i)), r = _mm_load_si128((const __m128i *)(b[x] + i));
    both[x] = _mm_and_si128(l, r);
    either[x] = _mm_or_si128(l, r);
  }
  __m128i shared = _mm_or_si128(_mm_or_si128(both[0], both[1]), _mm_or_si128(both[2], both[3]));
  for (int x = 0; x < 4; x++)
    _mm_store_si128((__m128i *)(out[x] + i), _mm_or_si128(both[x], _mm_andnot_si128(shared, either[x])));
  return shared;
}

// The mask of the sites of words i..i+3 at which p and q share a nucleotide.
static inline __m128i sharedBlock128(const uint32_t *const p[4], const uint32_t *const q[4], uint32_t i) {
  __m128i shared = _mm_setzero_si128();
  for (int x = 0; x < 4; x++)
    shared = _mm_or_si128(shared, _mm_and_si128(_mm_load_si128((const __m128i *)(p[x] + i)),
                                                _mm_load_si128((const __m128i *)(q[x] + i))));
  return shared;
}
