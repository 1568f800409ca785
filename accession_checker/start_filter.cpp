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
static void addToSet(StartFilter *f, int j, unsigned char b) {
  uint8_t bucket = (uint8_t)(1u << ((b >> 4) & 7));
  f->low[j][b & 15] |= bucket;
  f->high[j][b >> 4] |= bucket;
}

void buildStartFilter(StartFilter *f, const std::vector<std::string> &patterns) {
  memset(f, 0, sizeof *f);
  bool anyByte[startFilterDepth] = {};
  for (const std::string &p : patterns) {
    if (p.empty()) continue;  // found by the text having a line, not by a scan
    for (int j = 0; j < startFilterDepth; j++) {
      if ((size_t)j < p.size())
        addToSet(f, j, (unsigned char)p[j]);
      else
        anyByte[j] = true;
    }
  }
  for (int j = 0; j < startFilterDepth; j++) {
    if (anyByte[j])
      for (int b = 0; b < 256; b++) addToSet(f, j, (unsigned char)b);
    for (int b = 0; b < 256; b++)
      if (f->low[j][b & 15] & f->high[j][b >> 4]) f->inSets[b] |= (uint8_t)(1u << j);
  }
}

// 1 when a hit may begin at p, all startFilterDepth bytes being in the text.
static_assert(startFilterDepth == 3, "mayBegin tests three bytes");
static inline unsigned mayBegin(const uint8_t *inSets, const unsigned char *p) {
  return inSets[p[0]] & (inSets[p[1]] >> 1) & (inSets[p[2]] >> 2) & 1;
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
  // The last positions, tested on the bytes the text still has.
  for (; i < length; i++) {
    unsigned all = 1;
    for (size_t j = 0; i + j < length; j++) all &= inSets[text[i + j]] >> j;
    if (all & 1) return i;
  }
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

__attribute__((target("avx2"))) static size_t findCandidateAvx2Impl(const StartFilter *f, const unsigned char *text,
                                                                    size_t from, size_t length) {
  const __m256i low0 = table32(f->low[0]), high0 = table32(f->high[0]);
  const __m256i low1 = table32(f->low[1]), high1 = table32(f->high[1]);
  const __m256i low2 = table32(f->low[2]), high2 = table32(f->high[2]);
  size_t i = from;
  // 32 positions a step, while the bytes their tests read are in the text.
  for (; i + 32 + startFilterDepth - 1 <= length; i += 32) {
    const unsigned char *p = text + i;
    uint32_t hits = inSet32(p, low0, high0) & inSet32(p + 1, low1, high1) & inSet32(p + 2, low2, high2);
    if (hits) return i + (size_t)__builtin_ctz(hits);
  }
  return findCandidatePortable(f, text, i, length);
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
