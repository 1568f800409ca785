// The tree-building driver: per tree, build or read, rearrange, write the
// Newick line and report it.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fastDNAparsimony.h"
#include "progress.h"
#include "run_files.h"
#include "tolvik.h"
#include "usage.h"

static char *writeName(char *position, const Tree *tree, const Node *tip) {
  const char *name = tree->taxonNames[tip->nodeId];
  size_t length = strlen(name);
  memcpy(position, name, length);
  return position + length;
}

// The subtree written after the one at slot `done`, inside the parentheses of
// inner slot q: its second subtree after the first, and at the top of the
// tree its back after that. Null when q is complete.
static Node *subtreeAfter(Node *q, const Node *done, const Node *top) {
  if (done == q->ringLink->back) return q->ringLink->ringLink->back;
  if (q == top && done == q->ringLink->ringLink->back) return q->back;
  return nullptr;
}

// The inner nodes whose parentheses are open are kept in walkStack.
char *Tree2StringREC(char *position, Tree *tree, Node *p) {
  const Node *top = tree->start->back;
  Node **open = tree->walkStack.get();
  size_t depth = 0;
  for (;;) {
    while (isInner(p, tree->mxtips)) {
      *position++ = '(';
      open[depth++] = p;
      p = p->ringLink->back;
    }
    position = writeName(position, tree, p);
    Node *next = nullptr;
    while (depth > 0 && !(next = subtreeAfter(open[depth - 1], p, top))) {
      *position++ = ')';
      p = open[--depth];
    }
    if (!next) break;
    *position++ = ',';
    p = next;
  }
  if (p == top) {
    *position++ = ';';
    *position++ = '\n';
  }
  *position = '\0';
  return position;
}

// Writes the finished tree to `fileName`, whole or not at all: under a
// temporary name first, put in place only once all of it is written. A file
// of that name from an earlier run stays as it was until then.
static void writeTreeFile(const char *fileName, const char *text, size_t length) {
  FILE *out = openTemporaryFor(fileName);
  if (!out) refuseFile(fileName, "wb");
  bool written = writeWhole(out, text, length);
  int writeError = errno;
  if (fclose(out) != 0 && written) {
    written = false;
    writeError = errno;
  }
  if (!written) {
    removeTemporaryFile();
    printf("ERROR: could not write the tree file %s: %s, exiting ...\n", fileName, strerror(writeError));
    stopRun(statusFailed);
  }
  if (!putTemporaryInPlace(fileName)) refuseFile(fileName, "wb");
}

void readStartingTree(Tree *tree) {
  FILE *stream = myfopen(tree_file, "rb");
  treeReadLen(stream, tree);
  fclose(stream);
}

// Builds the rest of the tree (a random order of all taxa, or the taxa that
// a starting tree just read lacks) and improves it by SPR.
void completeTree(Tree *tree, RunOptions *options) {
  if (options->haveStartingTree) {
    continueStartingTree(tree);
    orderMissingTaxa(tree, options);
    addRemainingTaxa(tree);
  } else {
    makePermutationFast(tree, options);
    buildInitialTree(tree);
    addRemainingTaxa(tree);
  }
  rearrangeBySpr(tree);
}

// Writes tree `index`, whose text stands in its Newick buffer, and reports it.
void reportTree(int32_t index, const Tree *tree, size_t textLength, double startTime) {
  char fileName[fileNameLimit + 16];
  snprintf(fileName, sizeof fileName, "%s.%d", resultFileName, index);
  writeTreeFile(fileName, tree->newickBuffer.get(), textLength);
  printBothOpen("Parsimony tree [%d] with length %u computed in %f seconds written to file: %s\n", index,
                tree->bestScore, gettime() - startTime, fileName);
  progressTreeWritten();
}

void makeParsimonyTreeFastDNA(Tree *tree, RunOptions *options) {
  const size_t entries = (size_t)tree->mxtips + 1;
  tree->taxonOrder.reset(
      (int32_t *)allocateOrStop(entries * sizeof(int32_t), "ERROR: Unable to allocate memory for the taxon order\n"));
  packInformativeSites(tree);
  explainInformativeSites(tree);
  if (options->haveStartingTree)
    tree->tipPlaced.reset((int32_t *)allocateOrStop(entries * sizeof(int32_t),
                                                    "ERROR: Unable to allocate memory for the starting tree\n"));
  const int32_t treesToCompute = options->lastTree - options->firstTree + 1;
  const bool parallel = options->threadCount > 1 && treesToCompute > 1 && options->seedGiven;
  startProgress(options->firstTree, options->lastTree, options->treeCount, !parallel);
  if (parallel) {
    computeTreesInParallel(tree, options);
    return;
  }
  // The starting tree is read once, for the first tree, and kept in slots of
  // its own until the process ends: a file that can be read only once (a
  // pipe) serves every tree.
  static Tree startingTree;
  for (int32_t i = options->firstTree; i <= options->lastTree; i++) {
    double startTime = gettime();
    if (options->haveStartingTree) {
      if (i == options->firstTree) {
        readStartingTree(tree);
        if (treesToCompute > 1) keepStartingTree(&startingTree, tree);
      } else {
        copyStartingTree(tree, &startingTree);
      }
      printBothOpen("Read Starting tree with %d tips, total %d\n", tree->placedTips, tree->mxtips);
      if (i == options->firstTree) explainSameTrees(tree, options);
    }
    // A range (-R) starts from the generator state its first tree has in the
    // whole run; with a starting tree that is known once the tree is read.
    if (i == options->firstTree && i > 0)
      options->parsimonySeed = seedAfterDraws(options->parsimonySeed, drawsPerTree(tree, options) * (uint64_t)i);
    completeTree(tree, options);
    char *text = tree->newickBuffer.get();
    char *end = Tree2StringREC(text, tree, tree->start->back);
    reportTree(i, tree, (size_t)(end - text), startTime);
  }
}
