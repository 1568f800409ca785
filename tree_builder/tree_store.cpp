// Alignment rows, node slots and the other memory of a tree. The run's rows
// and names are made once and kept until the process ends; a tree's memory
// is freed with the tree (records.h).
#include <cstdlib>

#include "run_files.h"
#include "tolvik.h"

// Each row is rounded to a multiple of four with at least one byte beyond the last site: 10 sites
// take 12 bytes, 12 sites take 16. The extra row lets taxon numbers, which start at 1, index y
// directly.
void getyspace(AlignmentData *alignment) {
  size_t taxa = (size_t)alignment->taxonCount;
  size_t width = ((size_t)alignment->siteCount / 4 + 1) * 4;
  const char *failure = "ERROR: Unable to allocate memory for the alignment\n";
  alignment->y = (unsigned char **)allocateOrStop((taxa + 1) * sizeof(unsigned char *), failure);
  alignment->rowBlock = (unsigned char *)allocateOrStop((taxa + 1) * width, failure);
  for (size_t i = 0; i <= taxa; i++) alignment->y[i] = alignment->rowBlock + i * width;
}

// The y entries point into rowBlock, so these two frees cover every row.
void releaseAlignmentRows(AlignmentData *alignment) {
  free(alignment->rowBlock);
  free(alignment->y);
  alignment->rowBlock = nullptr;
  alignment->y = nullptr;
}

// The 4n - 3 node slots and the node table, linked as every tree expects
// to find them.
void makeNodeSlots(Tree *tree) {
  // n tips with one slot and n - 1 inner nodes with three make 4n - 3: for n = 5, 17 slots and
  // node numbers 1 to 9.
  size_t n = (size_t)tree->mxtips;
  tree->slots.reset(
      (Node *)allocateOrStop((4 * n - 3) * sizeof(Node), "ERROR: Unable to obtain sufficient tree memory\n"));
  tree->nodep.reset(
      (Node **)allocateOrStop(2 * n * sizeof(Node *), "ERROR: Unable to obtain sufficient tree memory, too\n"));
  tree->nodep[0] = nullptr;

  Node *slot = tree->slots.get();
  for (size_t i = 1; i <= n; i++, slot++) {
    // A tip is a ring of one.
    slot->ringLink = slot;
    slot->back = nullptr;
    slot->nodeId = (int32_t)i;
    slot->oriented = 0;
    tree->nodep[i] = slot;
  }
  for (size_t i = n + 1; i <= 2 * n - 1; i++, slot += 3) {
    Node *first = slot, *second = slot + 1, *third = slot + 2;
    for (Node *s = first; s <= third; s++) {
      s->nodeId = (int32_t)i;
      s->back = nullptr;
      s->oriented = 0;
    }
    first->oriented = 1;
    // The ring runs third, second, first, third, and nodep holds third. insertAtBranch joins the
    // two slots after it to the branch, leaving its own back for the new tip.
    third->ringLink = second;
    second->ringLink = first;
    first->ringLink = third;
    tree->nodep[i] = third;
  }
  tree->start = nullptr;
  tree->placedTips = 0;
  tree->nextInnerNode = 0;
}

// Widened before multiplying, since 32 bits would overflow beyond about 5.5 million taxa.
int64_t newickBufferBytes(int32_t mxtips) { return (int64_t)mxtips * 386 + 256; }

void allocateTree(Tree *tree) {
  size_t n = (size_t)tree->mxtips;
  tree->newickBufferSize = newickBufferBytes(tree->mxtips);
  tree->newickBuffer.reset(
      (char *)allocateOrStop((size_t)tree->newickBufferSize, "ERROR: Unable to allocate memory for the tree text\n"));
  tree->taxonNames =
      (char **)allocateOrStop((n + 1) * sizeof(char *), "ERROR: Unable to allocate memory for the taxon names\n");

  makeNodeSlots(tree);
  tree->walkStack = makeSlotStack(tree->mxtips);
}

// stepwiseAddition pops one slot and pushes two at an inner node, a net gain of one per level.
OwnedArray<Node *> makeSlotStack(int32_t mxtips) {
  return OwnedArray<Node *>((Node **)allocateOrStop((size_t)mxtips * sizeof(Node *),
                                                    "ERROR: Unable to allocate memory for the tree walks\n"));
}

// Only the pointer is kept, so the alignment must outlive the tree's use of it.
void attachAlignment(Tree *tree, AlignmentData *alignment) { tree->alignment = alignment; }
