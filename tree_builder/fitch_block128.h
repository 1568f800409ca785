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

static inline __m128i load128(const uint32_t *vectors, size_t at, int x) {
  return _mm_load_si128((const __m128i *)(vectors + at + x * blockWords));
}

// The chunk's Fitch sets of children a and b in `parent` (nothing stored),
// and the mask of the sites at which the children share a nucleotide.
static inline __m128i fitchSets128(const uint32_t *a, const uint32_t *b, size_t at, __m128i parent[4]) {
  __m128i both[4], either[4];
  for (int x = 0; x < 4; x++) {
    __m128i l = load128(a, at, x), r = load128(b, at, x);
    both[x] = _mm_and_si128(l, r);
    either[x] = _mm_or_si128(l, r);
  }
  __m128i shared = _mm_or_si128(_mm_or_si128(both[0], both[1]), _mm_or_si128(both[2], both[3]));
  for (int x = 0; x < 4; x++) parent[x] = _mm_or_si128(both[x], _mm_andnot_si128(shared, either[x]));
  return shared;
}

// Writes the Fitch sets of the chunk into out and returns the mask of the
// sites at which the children share a nucleotide.
static inline __m128i fitchBlock128(const uint32_t *a, const uint32_t *b, uint32_t *out, size_t at) {
  __m128i parent[4];
  __m128i shared = fitchSets128(a, b, at, parent);
  for (int x = 0; x < 4; x++) _mm_store_si128((__m128i *)(out + at + x * blockWords), parent[x]);
  return shared;
}

// The mask of the sites of the chunk at which `sets` and q share a nucleotide.
static inline __m128i sharedWith128(const __m128i sets[4], const uint32_t *q, size_t at) {
  __m128i shared = _mm_setzero_si128();
  for (int x = 0; x < 4; x++) shared = _mm_or_si128(shared, _mm_and_si128(sets[x], load128(q, at, x)));
  return shared;
}

// The mask of the sites of the chunk at which p and q share a nucleotide.
static inline __m128i sharedBlock128(const uint32_t *p, const uint32_t *q, size_t at) {
  const __m128i sets[4] = {load128(p, at, 0), load128(p, at, 1), load128(p, at, 2), load128(p, at, 3)};
  return sharedWith128(sets, q, at);
}

// Index of the A words of the 128-site chunk that starts at word i.
static inline size_t chunkIndex(uint32_t i) { return stateWordIndex(0, i); }
