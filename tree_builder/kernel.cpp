// Bit-parallel Fitch parsimony: the traversal builder, the node update and
// the branch score with its early stop. The vector work itself is done by the
// kernel chosen at start-up (vector_kernels.h).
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

void computeTraversalInfoParsimony(Node *p, int32_t *traversalList, int32_t *counter, int32_t mxtips, int full,
                                   Node **path) {
  int32_t *entry = traversalList + *counter;
  walkStaleNodes(p, mxtips, full, path, [&entry](const Node *n, const Node *a, const Node *b) {
    entry[0] = n->nodeId;
    entry[1] = a->nodeId;
    entry[2] = b->nodeId;
    entry += 4;
  });
  *counter = (int32_t)(entry - traversalList);
}

// The walk of computeTraversalInfoParsimony with each node updated as the
// walk reaches it, in the same order. It does updateNode's work with the
// kernel and width read once: calling updateNode per node took 1.07x the
// time of a whole run.
static void updateStaleNodes(Tree *tree, Node *p) {
  uint32_t *score = tree->subtreeScore;
  const uint32_t width = tree->packedWidth;
  const UpdateVectorsFn update = activeKernel.updateVectors;
  walkStaleNodes(p, tree->mxtips, 0, tree->traversalPath, [&](const Node *n, const Node *a, const Node *b) {
    const int32_t nn = n->nodeId, an = a->nodeId, bn = b->nodeId;
    score[nn] = update(nodeVectors(tree, nn), nodeVectors(tree, an), nodeVectors(tree, bn), width) + score[an] +
                score[bn];
  });
}

static void updateNode(Tree *tree, int32_t n, int32_t a, int32_t b) {
  uint32_t steps =
      activeKernel.updateVectors(nodeVectors(tree, n), nodeVectors(tree, a), nodeVectors(tree, b), tree->packedWidth);
  tree->subtreeScore[n] = steps + tree->subtreeScore[a] + tree->subtreeScore[b];
}

uint32_t scoreBranchBetween(const Tree *tree, int32_t pn, int32_t qn, uint32_t bound) {
  uint32_t sum = tree->subtreeScore[pn] + tree->subtreeScore[qn];
  return activeKernel.branchScore(nodeVectors(tree, pn), nodeVectors(tree, qn), tree->packedWidth, sum, bound);
}

uint32_t scoreTrialBetween(const Tree *tree, int32_t an, int32_t bn, int32_t cn, uint32_t bound) {
  const uint32_t *score = tree->subtreeScore;
  return activeKernel.trialScore(nodeVectors(tree, an), nodeVectors(tree, bn), nodeVectors(tree, cn), tree->packedWidth,
                                 score[an] + score[bn] + score[cn], bound);
}

void newviewParsimonyIterativeFast(Tree *tree) {
  const int32_t *list = tree->traversalList;
  const int32_t used = list[0];
  for (int32_t entry = 4; entry < used; entry += 4) updateNode(tree, list[entry], list[entry + 1], list[entry + 2]);
}

// The walk from p visits the stale side below its first child, then that
// below its second, then p itself: the same updates, in the same order, as
// walks from the two children.
void newviewParsimonyBelow(Tree *tree, Node *p) {
  if (isTip(p, tree->mxtips)) return;
  orientAt(p);
  for (Node *child : {p->ringLink->back, p->ringLink->ringLink->back})
    if (needsVisit(child, tree->mxtips, 0)) updateStaleNodes(tree, child);
}

void newviewParsimony(Tree *tree, Node *p) {
  if (!isTip(p, tree->mxtips)) updateStaleNodes(tree, p);
}

uint32_t evaluateParsimony(Tree *tree, Node *p, int full) {
  Node *q = p->back;
  const int32_t mxtips = tree->mxtips;
  int32_t *list = tree->traversalList;
  list[1] = p->nodeId;
  list[2] = q->nodeId;
  int32_t counter = 4;
  if (needsVisit(p, mxtips, full)) computeTraversalInfoParsimony(p, list, &counter, mxtips, full, tree->traversalPath);
  if (needsVisit(q, mxtips, full)) computeTraversalInfoParsimony(q, list, &counter, mxtips, full, tree->traversalPath);
  list[0] = counter;
  if (counter > 4) newviewParsimonyIterativeFast(tree);

  return scoreBranchBetween(tree, p->nodeId, q->nodeId, tree->bestScore);
}
