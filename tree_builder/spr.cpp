// SPR sweeps within a fixed radius: every node is pruned in turn and tried on
// the branches near its old place; the best strictly better move is applied.
#include <vector>

#include "fastDNAparsimony.h"
#include "progress.h"

void detachNode(Node *p) {
  joinSlots(p->ringLink->back, p->ringLink->ringLink->back);
  p->ringLink->back = nullptr;
  p->ringLink->ringLink->back = nullptr;
}

void addTraverseParsimony(Tree *tree, Node *p, Node *q, int32_t minDistance, int32_t maxDistance) {
  prefetchChildSlots(q, tree->mxtips);
  if (--minDistance <= 0) {
    Node *r = q->back;
    insertAtBranch(p, q);
    // newviewParsimony(p) and evaluateParsimony(p->ringLink->ringLink), with
    // the update of p's node (oriented toward r, then read by the branch
    // score alone) fused into the trial score. The first call orients q and
    // r toward p, so the evaluation would have recomputed nothing on r's side.
    newviewParsimonyBelow(tree, p);
    newviewParsimonyBelow(tree, p->ringLink->ringLink);
    uint32_t score = scoreTrialBetween(tree, p->back->nodeId, q->nodeId, r->nodeId, tree->bestScore);
    if (score < tree->bestScore) {
      tree->bestScore = score;
      tree->bestInsertBranch = q;
      tree->bestPrunedNode = p;
    }
    joinSlots(q, r);
    p->ringLink->back = nullptr;
    p->ringLink->ringLink->back = nullptr;
  }
  if (!isInner(q, tree->mxtips)) return;
  if (--maxDistance <= 0) return;
  addTraverseParsimony(tree, p, q->ringLink->back, minDistance, maxDistance);
  addTraverseParsimony(tree, p, q->ringLink->ringLink->back, minDistance, maxDistance);
}

// Pre-order walk from p that lists every inner node once, by the slot through
// which the walk entered it. `listed` marks the rings that may be listed.
// The walk follows first children and keeps, in walkStack, the slots whose
// second children are still to be walked.
static void reorderNodes(Tree *tree, const std::vector<char> &listed, Node *p, int32_t *counter) {
  Node **pending = tree->walkStack.get();
  size_t count = 0;
  for (;;) {
    while (isInner(p, tree->mxtips)) {
      if (listed[p->nodeId]) {
        tree->nodep[tree->mxtips + 1 + *counter] = p;
        (*counter)++;
      }
      pending[count++] = p->ringLink->ringLink;
      p = p->ringLink->back;
    }
    if (count == 0) return;
    p = pending[--count]->back;
  }
}

void nodeRectifierFast(Tree *tree) {
  const int32_t mxtips = tree->mxtips;
  std::vector<char> listed(2 * (size_t)mxtips, 0);
  for (int32_t i = mxtips + 1; i <= 2 * mxtips - 1; i++) listed[tree->nodep[i]->nodeId] = 1;
  tree->start = tree->nodep[1];
  int32_t counter = 0;
  reorderNodes(tree, listed, tree->start->back, &counter);
}

static void tryBothSidesOf(Tree *tree, Node *pruned, Node *end, int32_t minDistance, int32_t radius) {
  if (!isInner(end, tree->mxtips)) return;
  addTraverseParsimony(tree, pruned, end->ringLink->back, minDistance, radius);
  addTraverseParsimony(tree, pruned, end->ringLink->ringLink->back, minDistance, radius);
}

static bool hasInnerNeighbourBeyond(const Node *u, int32_t mxtips) {
  return isInner(u, mxtips) && (isInner(u->ringLink->back, mxtips) || isInner(u->ringLink->ringLink->back, mxtips));
}

// Prunes node p with the subtree at its back, tries it on the branches from
// minDistance to radius around the gap it leaves, and puts it back.
static void tryRegrafts(Tree *tree, Node *p, int32_t minDistance, int32_t radius) {
  Node *a = p->ringLink->back, *b = p->ringLink->ringLink->back;
  detachNode(p);
  tryBothSidesOf(tree, p, a, minDistance, radius);
  tryBothSidesOf(tree, p, b, minDistance, radius);
  insertAtBranch(p, a);
  newviewParsimony(tree, p);
}

static void tryMovesOf(Tree *tree, Node *p, int32_t radius) {
  const int32_t mxtips = tree->mxtips;
  const uint32_t scoreBefore = tree->bestScore;

  // Each detachment is made only when a branch exists at its first distance.
  if (isInner(p, mxtips) && (isInner(p->ringLink->back, mxtips) || isInner(p->ringLink->ringLink->back, mxtips)))
    tryRegrafts(tree, p, 1, radius);
  Node *q = p->back;
  if (isInner(q, mxtips) && (hasInnerNeighbourBeyond(q->ringLink->back, mxtips) ||
                             hasInnerNeighbourBeyond(q->ringLink->ringLink->back, mxtips)))
    tryRegrafts(tree, q, 2, radius);

  if (tree->bestScore < scoreBefore) {
    detachNode(tree->bestPrunedNode);
    insertAtBranch(tree->bestPrunedNode, tree->bestInsertBranch);
    newviewParsimony(tree, tree->bestPrunedNode);
  }
}

void rearrangeBySpr(Tree *tree) {
  const int32_t radius = tree->placedTips - 3 < 20 ? tree->placedTips - 3 : 20;
  uint32_t score = tree->bestScore;
  for (int32_t sweep = 1;; sweep++) {
    progressSweep(sweep);
    nodeRectifierFast(tree);
    for (int32_t i = 1; i <= 2 * tree->mxtips - 2; i++) tryMovesOf(tree, tree->nodep[i], radius);
    if (tree->bestScore >= score) break;
    score = tree->bestScore;
  }
}
