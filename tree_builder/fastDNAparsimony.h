// The parsimony engine and tree search: packing of informative sites, the
// bit-parallel Fitch kernel, random addition orders, stepwise addition, SPR
// rearrangement, the driver and the Newick writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records.h"

constexpr uint32_t unboundedScore = 2147483647u;

// Packing.
int testInformativeSite(const Tree *tree, int32_t site);
void packInformativeSites(Tree *tree);
// Gives the tree its inner nodes' vectors, its subtree scores (zeroed) and
// the path of the walk that updates them, for the packed width it holds.
void makeSearchVectors(Tree *tree);

// Kernel.
void newviewParsimony(Tree *tree, Node *p);
// newviewParsimony less the update of p's own node: the orientation marks and
// everything below p end up as newviewParsimony leaves them, p's vectors and
// score as they were. For a caller that scores p with scoreTrialBetween.
void newviewParsimonyBelow(Tree *tree, Node *p);
// The tree's score across the branch between p and p's back, counted until it
// reaches bound. Full mode (full != 0) first updates every inner node, partial
// mode only those whose marks do not face the branch.
uint32_t evaluateParsimony(Tree *tree, Node *p, int full, uint32_t bound);
// The same for the branch between node cn and a parent of nodes an and bn
// that is not computed: below bound, the score that updating the parent and
// scoring the branch would give; otherwise some count at or above bound.
uint32_t scoreTrialBetween(const Tree *tree, int32_t an, int32_t bn, int32_t cn, uint32_t bound);

// Random order.
double randum(int64_t *seed);
// The generator's state after `draws` draws from `seed`, in a few steps.
uint32_t seedAfterDraws(int64_t seed, uint64_t draws);
void makePermutationFast(Tree *tree, RunOptions *options);
void orderMissingTaxa(Tree *tree, RunOptions *options);

// Stepwise addition.
void joinSlots(Node *a, Node *b);
void insertAtBranch(Node *p, Node *q);
void buildInitialTree(Tree *tree);
void addRemainingTaxa(Tree *tree);
void stepwiseAddition(Tree *tree, Node *p, Node *q);
void continueStartingTree(Tree *tree);

// Asks for the slots of q's two children, where the next trials of a
// pre-order search start, so that they arrive while the trial at q runs.
inline void prefetchChildSlots(const Node *q, int32_t mxtips) {
  if (!isInner(q, mxtips)) return;
  __builtin_prefetch(q->ringLink->back);
  __builtin_prefetch(q->ringLink->ringLink->back);
}

// SPR rearrangement.
void detachNode(Node *p);
void addTraverseParsimony(Tree *tree, Node *p, Node *q, int32_t minDistance, int32_t maxDistance);
void nodeRectifierFast(Tree *tree);
void rearrangeBySpr(Tree *tree);

// Driver and output.
char *Tree2StringREC(char *position, Tree *tree, Node *p);
void makeParsimonyTreeFastDNA(Tree *tree, RunOptions *options);
void readStartingTree(Tree *tree);
void completeTree(Tree *tree, RunOptions *options);
void reportTree(int32_t index, const Tree *tree, size_t textLength, double startTime);

// Parallel trees.
// Generator draws of one tree: one per taxon it adds.
uint64_t drawsPerTree(const Tree *tree, const RunOptions *options);
// The most memory one worker takes for an alignment of this size, all sites informative.
uint64_t workerBytes(int32_t mxtips, int32_t siteCount);
void computeTreesInParallel(Tree *tree, RunOptions *options);
// Links `to`'s node slots as reading the starting tree into them would, from
// `from`, whose slots hold that tree as it was read.
void copyStartingTree(Tree *to, const Tree *from);
// Makes `kept` node slots of its own that hold the starting tree just read into `tree`.
void keepStartingTree(Tree *kept, const Tree *tree);
