// Randomized stepwise addition: each taxon goes on the branch that gives the
// lowest score, the first such branch in pre-order from the start tip.
#include <emmintrin.h>

#include "fastDNAparsimony.h"

void joinSlots(Node *a, Node *b) {
  a->back = b;
  b->back = a;
}

void insertAtBranch(Node *p, Node *q) {
  Node *r = q->back;
  joinSlots(p->ringLink, q);
  joinSlots(p->ringLink->ringLink, r);
}

void buildInitialTree(Tree *tree) {
  const int32_t *order = tree->taxonOrder;
  Node **nodep = tree->nodep;
  int32_t t1 = order[1], t2 = order[2], t3 = order[3];
  Node *s = nodep[tree->mxtips + 1];

  tree->placedTips = 3;
  tree->nextInnerNode = tree->mxtips + 2;
  int32_t smallest = t1 < t2 ? t1 : t2;
  if (t3 < smallest) smallest = t3;
  tree->start = nodep[smallest];

  joinSlots(nodep[t1], nodep[t2]);
  joinSlots(nodep[t3], s);
  insertAtBranch(s, nodep[t1]);
  newviewParsimony(tree, s);
}

// Score of the whole tree across the branch between the new inner node p and
// its tip, given up as soon as it reaches `bound`; returns whether it stayed
// below.
static bool scoreBelow(const Tree *tree, int32_t pn, int32_t tip, uint32_t bound, uint32_t *score) {
  uint32_t sum = tree->subtreeScore[pn] + tree->subtreeScore[tip];
  const __m128i *pv[4] = {(const __m128i *)tree->stateVectorsA[pn], (const __m128i *)tree->stateVectorsC[pn],
                          (const __m128i *)tree->stateVectorsG[pn], (const __m128i *)tree->stateVectorsT[pn]};
  const __m128i *tv[4] = {(const __m128i *)tree->stateVectorsA[tip], (const __m128i *)tree->stateVectorsC[tip],
                          (const __m128i *)tree->stateVectorsG[tip], (const __m128i *)tree->stateVectorsT[tip]};
  const __m128i allOnes = _mm_set1_epi32(-1);
  const uint32_t blocks = tree->packedWidth / 4;
  for (uint32_t i = 0; i < blocks; i++) {
    __m128i shared = _mm_setzero_si128();
    for (int x = 0; x < 4; x++)
      shared = _mm_or_si128(shared, _mm_and_si128(_mm_load_si128(pv[x] + i), _mm_load_si128(tv[x] + i)));
    alignas(16) uint32_t words[4];
    _mm_store_si128((__m128i *)words, _mm_xor_si128(shared, allOnes));
    for (uint32_t w : words) sum += (uint32_t)precomputed16_bitcount(w);
    if (sum >= bound) return false;
  }
  *score = sum;
  return true;
}

void stepwiseAddition(Tree *tree, Node *p, Node *q) {
  const uint32_t bound = tree->bestScore;
  Node *r = q->back;
  insertAtBranch(p, q);
  newviewParsimony(tree, p);
  uint32_t score;
  if (scoreBelow(tree, p->nodeId, p->back->nodeId, bound, &score)) {
    tree->bestScore = score;
    tree->bestInsertBranch = q;
  }
  joinSlots(q, r);
  if (q->nodeId > tree->mxtips && tree->subtreeScore[q->nodeId] != 0) {
    stepwiseAddition(tree, p, q->ringLink->back);
    stepwiseAddition(tree, p, q->ringLink->ringLink->back);
  }
}

void addRemainingTaxa(Tree *tree) {
  while (tree->placedTips < tree->mxtips) {
    tree->placedTips++;
    int32_t taxon = tree->taxonOrder[tree->placedTips];
    tree->bestScore = unboundedScore;
    Node *p = tree->nodep[tree->nextInnerNode++];
    joinSlots(tree->nodep[taxon], p);
    stepwiseAddition(tree, p, tree->start->back);
    insertAtBranch(p, tree->bestInsertBranch);
    newviewParsimony(tree, p);
  }
}

void continueStartingTree(Tree *tree) {
  while (tree->start->nodeId > tree->mxtips) tree->start = tree->start->ringLink->back;
  tree->bestScore = unboundedScore;
  tree->bestScore = evaluateParsimony(tree, tree->start->back, 1);
}
