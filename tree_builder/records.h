// The records of a tree-builder run: the options, the alignment as read, the
// node slots and the Tree that every stage works on, and the taxon-name
// table. Node numbers: tips 1 to mxtips, inner nodes mxtips + 1 to
// 2 * mxtips - 1.
#pragma once

#include <cstdint>

struct RunOptions {
  int64_t parsimonySeed;  // also the state of the random generator
  int32_t haveStartingTree;
  int32_t treeCount;
  int32_t seedGiven;    // 1 once -p has set a seed; the state may later reach 0
  int32_t threadCount;  // workers computing trees side by side (-T)
  // The trees this process computes (-R), numbered as in the whole run of
  // treeCount trees; lastTree is -1 until the range is settled.
  int32_t firstTree;
  int32_t lastTree;
};

struct AlignmentData {
  int32_t taxonCount;
  int32_t siteCount;
  unsigned char **y;        // y[i]: row of taxon i, one state code per site
  unsigned char *rowBlock;  // the block that holds all rows
};

struct Node {
  Node *ringLink;  // next slot of the same ring; a tip links to itself
  Node *back;      // slot across the branch
  int32_t nodeId;
  uint8_t oriented;  // the slot toward which the node's vectors were computed
};

inline bool isTip(const Node *p, int32_t mxtips) { return p->nodeId <= mxtips; }
inline bool isInner(const Node *p, int32_t mxtips) { return p->nodeId > mxtips; }

struct NameEntry {
  int32_t taxonNumber;
  char *name;
  NameEntry *nextEntry;
};

struct NameTable {
  uint32_t bucketCount;
  NameEntry **buckets;
};

struct Tree {
  // Node vectors (A, C, G and T interleaved by block, vector_kernels.h), found
  // by nodeVectors(): one block for the tips (node 0's place unused) and one
  // for the inner nodes, each a node after the other. Tree workers share the
  // tips' block and have inner ones of their own.
  uint32_t *tipVectors;
  uint32_t *innerVectors;
  size_t vectorStride;  // words per node
  uint32_t *subtreeScore;
  Node **traversalPath;  // the stack of the walk that updates nodes: mxtips slots
  uint32_t packedWidth;
  int32_t informativeSiteCount;  // the sites packed

  NameTable *nameLookup;
  Node **nodep;
  Node *start;
  int32_t mxtips;
  int32_t placedTips;
  int32_t nextInnerNode;
  AlignmentData *alignment;
  char **taxonNames;
  char *newickBuffer;
  int32_t *tipPlaced;
  int64_t newickBufferSize;
  uint32_t bestScore;
  Node *bestPrunedNode;
  Node *bestInsertBranch;
  Node **walkStack;  // slots still to visit in the addition search and the tree walks: mxtips entries

  int32_t *taxonOrder;  // addition order, entries 1..mxtips
};

// Reached by arithmetic, not through a table of pointers: the table's lines
// missed the cache on most node updates.
inline uint32_t *nodeVectors(const Tree *tree, int32_t n) {
  return n <= tree->mxtips ? tree->tipVectors + (size_t)n * tree->vectorStride
                           : tree->innerVectors + (size_t)(n - tree->mxtips - 1) * tree->vectorStride;
}
