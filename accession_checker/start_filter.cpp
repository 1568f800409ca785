// The search for where a hit may begin. Most of a GenBank file (sequence,
// lower-case words, digits, protein translations whose letters seldom run
// into a digit) begins none, and is passed over many bytes at a time. The
// portable search and the AVX2 one test the same sets, so they stop at the
// same positions.
#include <cstring>

#include "sellwyn.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// A byte b goes into bucket (b >> 4) & 7, so a set of bytes below 128 is
// held exactly; a byte of 128 or more also lets in the bytes that share its
// low nibble and its high nibble's low three bits.
static void addToSet(uint8_t low[16], uint8_t high[16], unsigned char b) {
  uint8_t bucket = (uint8_t)(1u << ((b >> 4) & 7));
  low[b & 15] |= bucket;
  high[b >> 4] |= bucket;
}

static bool inSet(const uint8_t low[16], const uint8_t high[16], int b) { return low[b & 15] & high[b >> 4]; }

void buildStartFilter(StartFilter *f, const std::vector<std::string> &patterns) {
  memset(f, 0, sizeof *f);
  // The empty pattern is found by the text having a line, not by a scan.
  for (const std::string &p : patterns)
    if (p.size() >= (size_t)startFilterDepth)
      for (int j = 0; j < startFilterDepth; j++) addToSet(f->low[j], f->high[j], (unsigned char)p[j]);
  for (int b = 0; b < 256; b++)
    for (int j = 0; j < startFilterDepth; j++)
      if (inSet(f->low[j], f->high[j], b)) f->inSets[b] |= (uint8_t)(1u << j);
  setShortSets(f, patterns);
}

void setShortSets(StartFilter *f, const std::vector<std::string> &patterns) {
  memset(f->shortLow, 0, sizeof f->shortLow);
  memset(f->shortHigh, 0, sizeof f->shortHigh);
  f->hasShort = false;
  for (const std::string &p : patterns) {
    if (p.size() == 1) {
      addToSet(f->shortLow[oneByte], f->shortHigh[oneByte], (unsigned char)p[0]);
    } else if (p.size() == 2) {
      addToSet(f->shortLow[pairFirst], f->shortHigh[pairFirst], (unsigned char)p[0]);
      addToSet(f->shortLow[pairSecond], f->shortHigh[pairSecond], (unsigned char)p[1]);
    }
    f->hasShort = f->hasShort || p.size() == 1 || p.size() == 2;
  }
  for (int b = 0; b < 256; b++) {
    f->inSets[b] &= (uint8_t)((1u << startFilterDepth) - 1);
    for (int k = 0; k < shortSetCount; k++)
      if (inSet(f->shortLow[k], f->shortHigh[k], b)) f->inSets[b] |= (uint8_t)(1u << (startFilterDepth + k));
  }
}

// 1 when a hit may begin at p, all startFilterDepth bytes being in the text.
static_assert(startFilterDepth == 3, "mayBegin tests three bytes");
static inline unsigned mayBegin(const uint8_t *inSets, const unsigned char *p) {
  unsigned first = inSets[p[0]], second = inSets[p[1]];
  unsigned longHit = first & (second >> 1) & (inSets[p[2]] >> 2);
  unsigned shortHit = (first >> (startFilterDepth + oneByte)) |
                      ((first >> (startFilterDepth + pairFirst)) & (second >> (startFilterDepth + pairSecond)));
  return (longHit | shortHit) & 1;
}

// The same for a position whose test reaches past the end of the text: only
// the bytes the text still has are tested.
static unsigned mayBeginNearEnd(const uint8_t *inSets, const unsigned char *p, size_t left) {
  unsigned longHit = 1;
  for (size_t j = 0; j < left && j < (size_t)startFilterDepth; j++) longHit &= inSets[p[j]] >> j;
  unsigned first = inSets[p[0]];
  unsigned pairHit = first >> (startFilterDepth + pairFirst);
  if (left > 1) pairHit &= inSets[p[1]] >> (startFilterDepth + pairSecond);
  return (longHit | (first >> (startFilterDepth + oneByte)) | pairHit) & 1;
}

size_t findCandidatePortable(const StartFilter *f, const unsigned char *text, size_t from, size_t length) {
  const uint8_t *inSets = f->inSets;
  const size_t tested = startFilterDepth - 1;  // bytes after a position that its test reads
  size_t i = from;
  // Eight positions a step, without a branch per byte.
  for (; i + 8 + tested <= length; i += 8) {
    unsigned any = 0;
    for (int k = 0; k < 8; k++) any |= mayBegin(inSets, text + i + k);
    if (any) break;
  }
  for (; i + tested < length; i++)
    if (mayBegin(inSets, text + i)) return i;
  for (; i < length; i++)
    if (mayBeginNearEnd(inSets, text + i, length - i)) return i;
  return length;
}

#if defined(__x86_64__)

// One bit per byte of the 32 at p: set when the byte is in set j.
__attribute__((target("avx2"))) static inline uint32_t inSet32(const unsigned char *p, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i bytes = _mm256_loadu_si256((const __m256i *)p);
  __m256i lowHit = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble));
  __m256i highHit = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
  __m256i miss = _mm256_cmpeq_epi8(_mm256_and_si256(lowHit, highHit), _mm256_setzero_si256());
  return ~(uint32_t)_mm256_movemask_epi8(miss);
}

__attribute__((target("avx2"))) static inline __m256i table32(const uint8_t table[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)table));
}

// 32 positions a step, while the bytes their tests read are in the text;
// the short patterns' sets are tested only where the list has such patterns.
template <bool withShort>
__attribute__((target("avx2"))) static size_t findCandidateAvx2Loop(const StartFilter *f, const unsigned char *text,
                                                                    size_t from, size_t length) {
  const __m256i low0 = table32(f->low[0]), high0 = table32(f->high[0]);
  const __m256i low1 = table32(f->low[1]), high1 = table32(f->high[1]);
  const __m256i low2 = table32(f->low[2]), high2 = table32(f->high[2]);
  const __m256i oneLow = table32(f->shortLow[oneByte]), oneHigh = table32(f->shortHigh[oneByte]);
  const __m256i firstLow = table32(f->shortLow[pairFirst]), firstHigh = table32(f->shortHigh[pairFirst]);
  const __m256i secondLow = table32(f->shortLow[pairSecond]), secondHigh = table32(f->shortHigh[pairSecond]);
  size_t i = from;
  for (; i + 32 + startFilterDepth - 1 <= length; i += 32) {
    const unsigned char *p = text + i;
    uint32_t hits = inSet32(p, low0, high0) & inSet32(p + 1, low1, high1) & inSet32(p + 2, low2, high2);
    if (withShort)
      hits |= inSet32(p, oneLow, oneHigh) | (inSet32(p, firstLow, firstHigh) & inSet32(p + 1, secondLow, secondHigh));
    if (hits) return i + (size_t)__builtin_ctz(hits);
  }
  return findCandidatePortable(f, text, i, length);
}

__attribute__((target("avx2"))) static size_t findCandidateAvx2Impl(const StartFilter *f, const unsigned char *text,
                                                                    size_t from, size_t length) {
  return f->hasShort ? findCandidateAvx2Loop<true>(f, text, from, length)
                     : findCandidateAvx2Loop<false>(f, text, from, length);
}

static bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const CandidateSearch findCandidateAvx2 = cpuHasAvx2() ? findCandidateAvx2Impl : nullptr;

#else

const CandidateSearch findCandidateAvx2 = nullptr;

#endif

CandidateSearch fastestCandidateSearch() { return findCandidateAvx2 ? findCandidateAvx2 : findCandidatePortable; }
