// Randomized stepwise addition: each taxon goes on the branch that gives the
// lowest score, the first such branch in pre-order from the start tip.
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

void stepwiseAddition(Tree *tree, Node *p, Node *q) {
  const uint32_t bound = tree->bestScore;
  Node *r = q->back;
  insertAtBranch(p, q);
  newviewParsimony(tree, p);
  uint32_t score = scoreBranchBetween(tree, p->nodeId, p->back->nodeId, bound);
  // The count stops once it reaches the bound; with no packed sites there is
  // nothing to count and the candidate is always taken.
  if (score < bound || tree->packedWidth == 0) {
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
