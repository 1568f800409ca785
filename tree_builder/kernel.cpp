// Bit-parallel Fitch parsimony: the traversal builder, the node update and
// the branch score with its early stop. The vector work itself is done by the
// kernel chosen at start-up (vector_kernels.h).
#include <initializer_list>

#include "fastDNAparsimony.h"
#include "vector_kernels.h"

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

static void updateNode(Tree *tree, int32_t n, int32_t a, int32_t b) {
  uint32_t *const out[4] = {tree->stateVectorsA[n], tree->stateVectorsC[n], tree->stateVectorsG[n],
                            tree->stateVectorsT[n]};
  const uint32_t *const left[4] = {tree->stateVectorsA[a], tree->stateVectorsC[a], tree->stateVectorsG[a],
                                   tree->stateVectorsT[a]};
  const uint32_t *const right[4] = {tree->stateVectorsA[b], tree->stateVectorsC[b], tree->stateVectorsG[b],
                                    tree->stateVectorsT[b]};
  uint32_t steps = activeKernel.updateVectors(out, left, right, tree->packedWidth);
  tree->subtreeScore[n] = steps + tree->subtreeScore[a] + tree->subtreeScore[b];
}

uint32_t scoreBranchBetween(const Tree *tree, int32_t pn, int32_t qn, uint32_t bound) {
  const uint32_t *const pv[4] = {tree->stateVectorsA[pn], tree->stateVectorsC[pn], tree->stateVectorsG[pn],
                                 tree->stateVectorsT[pn]};
  const uint32_t *const qv[4] = {tree->stateVectorsA[qn], tree->stateVectorsC[qn], tree->stateVectorsG[qn],
                                 tree->stateVectorsT[qn]};
  uint32_t sum = tree->subtreeScore[pn] + tree->subtreeScore[qn];
  return activeKernel.branchScore(pv, qv, tree->packedWidth, sum, bound);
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

  return scoreBranchBetween(tree, p->nodeId, q->nodeId, tree->bestScore);
}

VectorKernel activeKernel = kernelSse2;

bool kernelSupported(const VectorKernel *kernel) {
  __builtin_cpu_init();
  if (kernel == &kernelAvx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  if (kernel == &kernelAvx512) return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  if (kernel == &kernelAvx512Popcnt) return kernelSupported(&kernelAvx512) && __builtin_cpu_supports("avx512vpopcntdq");
  return true;
}

// Whether `kernel` gives the reference kernel's vectors, step counts and
// branch scores (early stops included) on pseudo-random vectors of widths
// that cover every tail a wide kernel has to handle. A kernel that does not
// is never used, so a fault in one can cost speed but never change a tree.
bool kernelAgreesWithReference(const VectorKernel *kernel) {
  constexpr uint32_t maxWidth = 44;
  alignas(64) static uint32_t words[8][maxWidth];
  uint32_t state = 12345;
  for (auto &vector : words)
    for (uint32_t &word : vector) {
      state = state * 1664525u + 1013904223u;
      word = state & (state << 7);  // sparse enough to leave sites disjoint
    }
  const uint32_t *const a[4] = {words[0], words[1], words[2], words[3]};
  const uint32_t *const b[4] = {words[4], words[5], words[6], words[7]};
  alignas(64) static uint32_t found[4][maxWidth];
  uint32_t *const out[4] = {found[0], found[1], found[2], found[3]};
  for (uint32_t width = 4; width <= maxWidth; width += 4) {
    alignas(64) uint32_t reference[4][maxWidth];
    uint32_t *const referenceOut[4] = {reference[0], reference[1], reference[2], reference[3]};
    if (kernelSse2.updateVectors(referenceOut, a, b, width) != kernel->updateVectors(out, a, b, width)) return false;
    for (int x = 0; x < 4; x++)
      for (uint32_t i = 0; i < width; i++)
        if (reference[x][i] != found[x][i]) return false;
    uint32_t full = kernelSse2.branchScore(a, b, width, 3, UINT32_MAX);
    for (uint32_t bound : {0u, 3u, 4u, full / 3, full / 2, full, full + 1, UINT32_MAX})
      if (kernelSse2.branchScore(a, b, width, 3, bound) != kernel->branchScore(a, b, width, 3, bound)) return false;
  }
  return true;
}

void selectVectorKernel(KernelLevel limit) {
  const VectorKernel *candidates[] = {&kernelAvx512Popcnt, &kernelAvx512, &kernelAvx2};
  const KernelLevel levels[] = {kernelLevelAvx512, kernelLevelAvx512, kernelLevelAvx2};
  activeKernel = kernelSse2;
  for (int i = 0; i < 3; i++)
    if (limit >= levels[i] && kernelSupported(candidates[i]) && kernelAgreesWithReference(candidates[i])) {
      activeKernel = *candidates[i];
      return;
    }
}
