// Bit-parallel Fitch parsimony on 128-bit blocks: the traversal builder, the
// node update and the branch score with its early stop.
#include <emmintrin.h>

#include "fastDNAparsimony.h"

int precomputed16_bitcount(uint32_t word) { return bits_in_16bits[word & 0xFFFF] + bits_in_16bits[word >> 16]; }

static inline bool isTip(const Node *p, int32_t mxtips) { return p->nodeId <= mxtips; }

void computeTraversalInfoParsimony(Node *p, int32_t *traversalList, int32_t *counter, int32_t mxtips, int full) {
  if (!p->oriented) {
    if (p->ringLink->oriented) {
      p->oriented = 1;
      p->ringLink->oriented = 0;
    } else if (p->ringLink->ringLink->oriented) {
      p->oriented = 1;
      p->ringLink->ringLink->oriented = 0;
    }
  }
  Node *a = p->ringLink->back;
  Node *b = p->ringLink->ringLink->back;
  if (full) {
    if (!isTip(a, mxtips)) computeTraversalInfoParsimony(a, traversalList, counter, mxtips, full);
    if (!isTip(b, mxtips)) computeTraversalInfoParsimony(b, traversalList, counter, mxtips, full);
  } else {
    if (!isTip(a, mxtips) && !a->oriented) computeTraversalInfoParsimony(a, traversalList, counter, mxtips, full);
    if (!isTip(b, mxtips) && !b->oriented) computeTraversalInfoParsimony(b, traversalList, counter, mxtips, full);
  }
  int32_t *entry = traversalList + *counter;
  entry[0] = p->nodeId;
  entry[1] = a->nodeId;
  entry[2] = b->nodeId;
  *counter += 4;
}

static inline __m128i countBitsPerLane(__m128i v) {
  const __m128i m1 = _mm_set1_epi32(0x55555555), m2 = _mm_set1_epi32(0x33333333),
                m4 = _mm_set1_epi32(0x0F0F0F0F), m6 = _mm_set1_epi32(0x3F);
  __m128i x = _mm_add_epi32(_mm_and_si128(v, m1), _mm_and_si128(_mm_srli_epi32(v, 1), m1));
  x = _mm_add_epi32(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi32(x, 2), m2));
  x = _mm_and_si128(_mm_add_epi32(x, _mm_srli_epi32(x, 4)), m4);
  x = _mm_add_epi32(x, _mm_srli_epi32(x, 8));
  return _mm_and_si128(_mm_add_epi32(x, _mm_srli_epi32(x, 16)), m6);
}

static void updateNode(Tree *tree, int32_t n, int32_t a, int32_t b) {
  uint32_t *const *vectors[4] = {tree->stateVectorsA, tree->stateVectorsC, tree->stateVectorsG,
                                 tree->stateVectorsT};
  const __m128i *left[4], *right[4];
  __m128i *out[4];
  for (int x = 0; x < 4; x++) {
    left[x] = (const __m128i *)vectors[x][a];
    right[x] = (const __m128i *)vectors[x][b];
    out[x] = (__m128i *)vectors[x][n];
  }
  const __m128i allOnes = _mm_set1_epi32(-1);
  __m128i steps = _mm_setzero_si128();
  const uint32_t blocks = tree->packedWidth / 4;
  for (uint32_t i = 0; i < blocks; i++) {
    __m128i both[4], either[4];
    for (int x = 0; x < 4; x++) {
      __m128i l = _mm_load_si128(left[x] + i), r = _mm_load_si128(right[x] + i);
      both[x] = _mm_and_si128(l, r);
      either[x] = _mm_or_si128(l, r);
    }
    __m128i shared = _mm_or_si128(_mm_or_si128(both[0], both[1]), _mm_or_si128(both[2], both[3]));
    for (int x = 0; x < 4; x++) _mm_store_si128(out[x] + i, _mm_or_si128(both[x], _mm_andnot_si128(shared, either[x])));
    steps = _mm_add_epi32(steps, countBitsPerLane(_mm_xor_si128(shared, allOnes)));
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_si128((__m128i *)lanes, steps);
  tree->subtreeScore[n] = lanes[0] + lanes[1] + lanes[2] + lanes[3] + tree->subtreeScore[a] + tree->subtreeScore[b];
}

void newviewParsimonyIterativeFast(Tree *tree) {
  const int32_t *list = tree->traversalList;
  const int32_t used = list[0];
  for (int32_t entry = 4; entry < used; entry += 4) updateNode(tree, list[entry], list[entry + 1], list[entry + 2]);
}

void newviewParsimony(Tree *tree, Node *p) {
  if (isTip(p, tree->mxtips)) return;
  int32_t counter = 4;
  computeTraversalInfoParsimony(p, tree->traversalList, &counter, tree->mxtips, 0);
  tree->traversalList[0] = counter;
  newviewParsimonyIterativeFast(tree);
}

uint32_t evaluateParsimony(Tree *tree, Node *p, int full) {
  Node *q = p->back;
  const int32_t mxtips = tree->mxtips;
  int32_t *list = tree->traversalList;
  list[1] = p->nodeId;
  list[2] = q->nodeId;
  int32_t counter = 4;
  if (full) {
    if (!isTip(p, mxtips)) computeTraversalInfoParsimony(p, list, &counter, mxtips, full);
    if (!isTip(q, mxtips)) computeTraversalInfoParsimony(q, list, &counter, mxtips, full);
  } else {
    if (!isTip(p, mxtips) && !p->oriented) computeTraversalInfoParsimony(p, list, &counter, mxtips, full);
    if (!isTip(q, mxtips) && !q->oriented) computeTraversalInfoParsimony(q, list, &counter, mxtips, full);
  }
  list[0] = counter;
  if (counter > 4) newviewParsimonyIterativeFast(tree);

  const int32_t pn = p->nodeId, qn = q->nodeId;
  uint32_t sum = tree->subtreeScore[pn] + tree->subtreeScore[qn];
  const uint32_t bound = tree->bestScore;
  const __m128i *pv[4] = {(const __m128i *)tree->stateVectorsA[pn], (const __m128i *)tree->stateVectorsC[pn],
                          (const __m128i *)tree->stateVectorsG[pn], (const __m128i *)tree->stateVectorsT[pn]};
  const __m128i *qv[4] = {(const __m128i *)tree->stateVectorsA[qn], (const __m128i *)tree->stateVectorsC[qn],
                          (const __m128i *)tree->stateVectorsG[qn], (const __m128i *)tree->stateVectorsT[qn]};
  const __m128i allOnes = _mm_set1_epi32(-1);
  const uint32_t blocks = tree->packedWidth / 4;
  for (uint32_t i = 0; i < blocks; i++) {
    __m128i shared = _mm_setzero_si128();
    for (int x = 0; x < 4; x++)
      shared = _mm_or_si128(shared, _mm_and_si128(_mm_load_si128(pv[x] + i), _mm_load_si128(qv[x] + i)));
    alignas(16) uint32_t words[4];
    _mm_store_si128((__m128i *)words, _mm_xor_si128(shared, allOnes));
    for (uint32_t w : words) sum += (uint32_t)precomputed16_bitcount(w);
    if (sum >= bound) return sum;
  }
  return sum;
}
