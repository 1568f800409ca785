// One 128-site chunk of the Fitch node update and of the branch score, shared
// by the 128-bit kernel and by the wider kernels for a last chunk. The
// functions are static so that each kernel's file gets its own copy, compiled
// for that file's instruction set. `at` is the index of the chunk's A words;
// its C, G and T words follow at steps of blockWords (vector_kernels.h).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "vector_kernels.h"

// Writes the Fitch sets of the chunk into out and returns the mask of the
// sites at which the children share a nucleotide.
static inline __m128i fitchBlock128(const uint32_t *a, const uint32_t *b, uint32_t *out, size_t at) {
  __m128i both[4], either[4];
  for (int x = 0; x < 4; x++) {
    __m128i l = _mm_load_si128((const __m128i *)(a + at + x * blockWords)),
            r = _mm_load_si128((const __m128i *)(b + at + x * blockWords));
    both[x] = _mm_and_si128(l, r);
    either[x] = _mm_or_si128(l, r);
  }
  __m128i shared = _mm_or_si128(_mm_or_si128(both[0], both[1]), _mm_or_si128(both[2], both[3]));
  for (int x = 0; x < 4; x++)
    _mm_store_si128((__m128i *)(out + at + x * blockWords), _mm_or_si128(both[x], _mm_andnot_si128(shared, either[x])));
  return shared;
}

// The mask of the sites of the chunk at which p and q share a nucleotide.
static inline __m128i sharedBlock128(const uint32_t *p, const uint32_t *q, size_t at) {
  __m128i shared = _mm_setzero_si128();
  for (int x = 0; x < 4; x++)
    shared = _mm_or_si128(shared, _mm_and_si128(_mm_load_si128((const __m128i *)(p + at + x * blockWords)),
                                                _mm_load_si128((const __m128i *)(q + at + x * blockWords))));
  return shared;
}

// Index of the A words of the 128-site chunk that starts at word i.
static inline size_t chunkIndex(uint32_t i) { return stateWordIndex(0, i); }
