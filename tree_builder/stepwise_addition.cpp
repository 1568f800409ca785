// Randomized stepwise addition: each taxon goes on the branch that gives the
// lowest score, the first such branch in pre-order from the start tip.
#include "fastDNAparsimony.h"
#include "progress.h"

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
  const int32_t *order = tree->taxonOrder.get();
  Node **nodep = tree->nodep.get();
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

// Tries the new node p on branch (q, q's back) against the best score found
// so far, and restores the branch.
static void tryBranch(Tree *tree, Node *p, Node *q) {
  const uint32_t bound = tree->bestScore;
  Node *r = q->back;
  insertAtBranch(p, q);
  // newviewParsimony(p) and the branch score toward the new tip, with the
  // update of p's node (read by that score alone: the next candidate and the
  // final insertion recompute it) fused into the score.
  newviewParsimonyBelow(tree, p);
  uint32_t score = scoreTrialBetween(tree, q->nodeId, r->nodeId, p->back->nodeId, bound);
  // The count stops once it reaches the bound; with no packed sites there is
  // nothing to count and the candidate is always taken.
  if (score < bound || tree->packedWidth == 0) {
    tree->bestScore = score;
    tree->bestInsertBranch = q;
  }
  joinSlots(q, r);
}

// Branches in pre-order from q: the branch at q, then the subtree through q's
// ringLink, then the one through its ringLink's ringLink. walkStack holds the
// ring slots whose branches are still to be entered; a branch is read from
// its slot only when its turn comes, as a recursive search would.
void stepwiseAddition(Tree *tree, Node *p, Node *q) {
  Node **pending = tree->walkStack.get();
  size_t count = 0;
  for (;;) {
    prefetchChildSlots(q, tree->mxtips);
    tryBranch(tree, p, q);
    // Read after the trial, which has just made q's node current for the
    // view away from the start.
    if (isInner(q, tree->mxtips) && tree->subtreeScore[q->nodeId] != 0) {
      pending[count++] = q->ringLink->ringLink;
      pending[count++] = q->ringLink;
    }
    if (count == 0) return;
    q = pending[--count]->back;
  }
}

void addRemainingTaxa(Tree *tree) {
  while (tree->placedTips < tree->mxtips) {
    progressAddingTaxa(tree->placedTips, tree->mxtips);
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
  while (isInner(tree->start, tree->mxtips)) tree->start = tree->start->ringLink->back;
  tree->bestScore = evaluateParsimony(tree, tree->start->back, 1, unboundedScore);
}
