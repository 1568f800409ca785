// Alignment rows and node slots: made once per run, never freed.
#include <cstdlib>
#include <cstring>

#include "tolvik.h"

static void *allocateOrStop(size_t size, const char *what) {
  void *block = malloc(size ? size : 1);
  if (!block) {
    printf("ERROR: Unable to allocate memory for %s\n", what);
    stopRun(EXIT_FAILURE);
  }
  return block;
}

void getyspace(AlignmentData *alignment) {
  size_t taxa = (size_t)alignment->taxonCount;
  size_t width = ((size_t)alignment->siteCount / 4 + 1) * 4;
  alignment->y = (unsigned char **)allocateOrStop((taxa + 1) * sizeof(unsigned char *), "the alignment");
  alignment->rowBlock = (unsigned char *)allocateOrStop((taxa + 1) * width, "the alignment");
  for (size_t i = 0; i <= taxa; i++) alignment->y[i] = alignment->rowBlock + i * width;
}

void releaseAlignmentRows(AlignmentData *alignment) {
  free(alignment->rowBlock);
  free(alignment->y);
  alignment->rowBlock = nullptr;
  alignment->y = nullptr;
}

// The 4n - 3 node slots and the node table, linked as every tree expects
// to find them.
void makeNodeSlots(Tree *tree) {
  size_t n = (size_t)tree->mxtips;
  Node *slots = (Node *)malloc((4 * n - 3) * sizeof(Node));
  if (!slots) {
    printf("ERROR: Unable to obtain sufficient tree memory\n");
    stopRun(EXIT_FAILURE);
  }
  tree->nodep = (Node **)malloc(2 * n * sizeof(Node *));
  if (!tree->nodep) {
    printf("ERROR: Unable to obtain sufficient tree memory, too\n");
    stopRun(EXIT_FAILURE);
  }
  tree->nodep[0] = nullptr;

  Node *slot = slots;
  for (size_t i = 1; i <= n; i++, slot++) {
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
    third->ringLink = second;
    second->ringLink = first;
    first->ringLink = third;
    tree->nodep[i] = third;
  }
  tree->start = nullptr;
  tree->placedTips = 0;
  tree->nextInnerNode = 0;
}

int64_t newickBufferBytes(int32_t mxtips) { return (int64_t)mxtips * 386 + 256; }

void allocateTree(Tree *tree) {
  size_t n = (size_t)tree->mxtips;
  tree->taxonRows = (unsigned char **)allocateOrStop((n + 1) * sizeof(unsigned char *), "the taxon rows");
  tree->newickBufferSize = newickBufferBytes(tree->mxtips);
  tree->newickBuffer = (char *)calloc((size_t)tree->newickBufferSize, 1);
  if (!tree->newickBuffer) {
    printf("ERROR: Unable to allocate memory for the tree text\n");
    stopRun(EXIT_FAILURE);
  }
  tree->taxonNames = (char **)calloc(n + 1, sizeof(char *));
  if (!tree->taxonNames) {
    printf("ERROR: Unable to allocate memory for the taxon names\n");
    stopRun(EXIT_FAILURE);
  }

  makeNodeSlots(tree);
  tree->walkStack = makeSlotStack(tree->mxtips);
}

Node **makeSlotStack(int32_t mxtips) {
  return (Node **)allocateOrStop((size_t)mxtips * sizeof(Node *), "the tree walks");
}

void attachAlignment(Tree *tree, AlignmentData *alignment, SiteData *siteData) {
  tree->alignment = alignment;
  tree->siteData = siteData;
  for (int32_t i = 0; i <= alignment->taxonCount; i++) tree->taxonRows[i] = alignment->y[i];
}
