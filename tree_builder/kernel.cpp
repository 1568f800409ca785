// Bit-parallel Fitch parsimony: the walk that updates stale nodes, and the
// branch and trial scores with their early stop. The vector work itself is
// done by the kernel chosen at start-up (vector_kernels.h).
#include <initializer_list>

#include "fastDNAparsimony.h"
#include "vector_kernels.h"

// Moves the node's orientation mark to p, from whichever ring slot holds it.
static inline void orientAt(Node *p) {
  if (p->oriented) return;
  if (p->ringLink->oriented) {
    p->oriented = 1;
    p->ringLink->oriented = 0;
  } else if (p->ringLink->ringLink->oriented) {
    p->oriented = 1;
    p->ringLink->ringLink->oriented = 0;
  }
}

// Whether the node behind slot p is to be (re)computed for orientation p: in
// full mode every inner node is; in partial mode one already oriented at p is
// taken to be current.
static inline bool needsVisit(const Node *p, int32_t mxtips, int full) {
  return !isTip(p, mxtips) && (full || !p->oriented);
}

// Depth-first from p, with the nodes above the one in hand kept on `path`
// instead of the call stack: each node is oriented on the way down and handed
// to visit(node, a, b), with its two children, once both of them have been,
// so nodes come in post-order and p last.
template <typename Visit>
static inline void walkStaleNodes(Node *p, int32_t mxtips, int full, Node **path, Visit visit) {
  size_t depth = 0;
  for (;;) {
    orientAt(p);
    Node *a = p->ringLink->back, *b = p->ringLink->ringLink->back;
    if (needsVisit(a, mxtips, full) || needsVisit(b, mxtips, full)) {
      path[depth++] = p;
      p = needsVisit(a, mxtips, full) ? a : b;
      continue;
    }
    visit(p, a, b);
    // Up the path to a node whose second child is still to be visited,
    // handing over the nodes that are complete.
    Node *next = nullptr;
    while (depth > 0 && !next) {
      Node *parent = path[depth - 1];
      Node *first = parent->ringLink->back, *second = parent->ringLink->ringLink->back;
      if (p == first && needsVisit(second, mxtips, full)) {
        next = second;
      } else {
        visit(parent, first, second);
        p = parent;
        depth--;
      }
    }
    if (!next) return;
    p = next;
  }
}

// Updates, with the walk, the nodes that the view from p needs: in full mode
// every inner node below p, in partial mode those not already oriented at the
// slot that faces their parent. The kernel and width are read once: calling
// a function per node for the update took 1.07x the time of a whole run. The
// mode is fixed when compiling, so that the searches' partial walk does not
// test it at every node.
template <int full>
static void updateStaleNodes(Tree *tree, Node *p) {
  uint32_t *score = tree->subtreeScore.get();
  const uint32_t width = tree->packedWidth;
  const UpdateVectorsFn update = activeKernel.updateVectors;
  walkStaleNodes(p, tree->mxtips, full, tree->traversalPath.get(), [&](const Node *n, const Node *a, const Node *b) {
    const int32_t nn = n->nodeId, an = a->nodeId, bn = b->nodeId;
    score[nn] =
        update(nodeVectors(tree, nn), nodeVectors(tree, an), nodeVectors(tree, bn), width) + score[an] + score[bn];
  });
}

static uint32_t scoreBranchBetween(const Tree *tree, int32_t pn, int32_t qn, uint32_t bound) {
  uint32_t sum = tree->subtreeScore[pn] + tree->subtreeScore[qn];
  return activeKernel.branchScore(nodeVectors(tree, pn), nodeVectors(tree, qn), tree->packedWidth, sum, bound);
}

uint32_t scoreTrialBetween(const Tree *tree, int32_t an, int32_t bn, int32_t cn, uint32_t bound) {
  const uint32_t *score = tree->subtreeScore.get();
  return activeKernel.trialScore(nodeVectors(tree, an), nodeVectors(tree, bn), nodeVectors(tree, cn), tree->packedWidth,
                                 score[an] + score[bn] + score[cn], bound);
}

// The walk from p visits the stale side below its first child, then that
// below its second, then p itself: the same updates, in the same order, as
// walks from the two children.
void newviewParsimonyBelow(Tree *tree, Node *p) {
  if (isTip(p, tree->mxtips)) return;
  orientAt(p);
  for (Node *child : {p->ringLink->back, p->ringLink->ringLink->back})
    if (needsVisit(child, tree->mxtips, 0)) updateStaleNodes<0>(tree, child);
}

void newviewParsimony(Tree *tree, Node *p) {
  if (!isTip(p, tree->mxtips)) updateStaleNodes<0>(tree, p);
}

uint32_t evaluateParsimony(Tree *tree, Node *p, int full, uint32_t bound) {
  Node *q = p->back;
  for (Node *side : {p, q}) {
    if (!needsVisit(side, tree->mxtips, full)) continue;
    if (full)
      updateStaleNodes<1>(tree, side);
    else
      updateStaleNodes<0>(tree, side);
  }
  return scoreBranchBetween(tree, p->nodeId, q->nodeId, bound);
}
