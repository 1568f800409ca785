// The records of a tree-builder run: the options, the alignment as read, the
// node slots, the Tree that every stage works on (the run's input, the
// memory of one tree and its search) and the taxon-name table. Node
// numbers: tips 1 to mxtips, inner nodes mxtips + 1 to 2 * mxtips - 1.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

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

// Memory from allocateOrStop (run_files.h), freed with the record that holds it.
struct FreeBlock {
  void operator()(void *block) const { free(block); }
};
template <typename T>
using OwnedArray = std::unique_ptr<T[], FreeBlock>;

// What every tree of the run reads and none changes once the trees begin:
// the sizes, the alignment, the taxon names and the tips' packed vectors.
// Start-up and the packing fill it; it points at the run's memory, which is
// never freed, and a tree worker takes it over as it is.
struct RunInput {
  int32_t mxtips = 0;
  AlignmentData *alignment = nullptr;
  char **taxonNames = nullptr;
  NameTable *nameLookup = nullptr;
  // The tips' vectors (A, C, G and T interleaved by block,
  // vector_kernels.h), a node after the other, node 0's place unused; found
  // by nodeVectors().
  uint32_t *tipVectors = nullptr;
  size_t vectorStride = 0;  // words per node
  uint32_t packedWidth = 0;
  int32_t informativeSiteCount = 0;  // the sites packed
  int64_t newickBufferSize = 0;
};

// The memory one tree is built in, freed with it: the run's tree has one, and
// each tree worker one of its own. A tree cannot be copied, so two trees
// never share any of it.
struct TreeMemory {
  OwnedArray<Node> slots;  // the 4 * mxtips - 3 node slots, reached through nodep
  OwnedArray<Node *> nodep;
  OwnedArray<uint32_t> innerVectors;  // laid out as tipVectors, from node mxtips + 1
  OwnedArray<uint32_t> subtreeScore;
  OwnedArray<Node *> traversalPath;  // the stack of the walk that updates nodes: mxtips slots
  // Slots still to visit in the addition search and the tree walks: mxtips entries.
  OwnedArray<Node *> walkStack;
  OwnedArray<char> newickBuffer;
  OwnedArray<int32_t> taxonOrder;  // addition order, entries 1..mxtips
  OwnedArray<int32_t> tipPlaced;
};

// The tree being built and the state of its search.
struct SearchState {
  Node *start = nullptr;
  int32_t placedTips = 0;
  int32_t nextInnerNode = 0;
  uint32_t bestScore = 0;
  Node *bestPrunedNode = nullptr;
  Node *bestInsertBranch = nullptr;
};

// Every stage works on a Tree: the run's input, the memory this tree is built
// in and its search, each a record of its own so that a tree worker
// (parallel_trees.cpp) takes over the first and makes the other two.
struct Tree : RunInput, TreeMemory, SearchState {};
static_assert(!std::is_copy_assignable_v<Tree>, "a tree's memory is its own: a Tree is never copied");

// Gives `tree` the input that `run` holds; its memory and search stay its own.
inline void shareRunInput(Tree *tree, const Tree *run) { static_cast<RunInput &>(*tree) = *run; }

// Reached by arithmetic, not through a table of pointers: the table's lines
// missed the cache on most node updates.
inline uint32_t *nodeVectors(const Tree *tree, int32_t n) {
  return n <= tree->mxtips ? tree->tipVectors + (size_t)n * tree->vectorStride
                           : tree->innerVectors.get() + (size_t)(n - tree->mxtips - 1) * tree->vectorStride;
}
