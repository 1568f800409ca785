// The tree-building driver: per tree, build or read, rearrange, write the
// Newick line and report it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fastDNAparsimony.h"

char *Tree2StringREC(char *position, Tree *tree, Node *p) {
  if (p->nodeId >= 1 && p->nodeId <= tree->mxtips) {
    const char *name = tree->taxonNames[p->nodeId];
    size_t length = strlen(name);
    memcpy(position, name, length);
    position += length;
  } else {
    const bool top = p == tree->start->back;
    *position++ = '(';
    position = Tree2StringREC(position, tree, p->ringLink->back);
    *position++ = ',';
    position = Tree2StringREC(position, tree, p->ringLink->ringLink->back);
    if (top) {
      *position++ = ',';
      position = Tree2StringREC(position, tree, p->back);
    }
    *position++ = ')';
  }
  if (p == tree->start->back) {
    *position++ = ';';
    *position++ = '\n';
  }
  *position = '\0';
  return position;
}

// Writes the finished tree to `fileName`. A file that cannot be written in
// full is removed, so that no partial tree is left behind as a result.
static void writeTreeFile(const char *fileName, const char *text, size_t length) {
  FILE *out = myfopen(fileName, "wb");
  bool written = fwrite(text, 1, length, out) == length;
  int writeError = errno;
  if (fclose(out) != 0 && written) {
    written = false;
    writeError = errno;
  }
  if (!written) {
    printf("ERROR: could not write the tree file %s: %s, exiting ...\n", fileName, strerror(writeError));
    unlink(fileName);
    stopRun(EXIT_FAILURE);
  }
}

static void buildFromStartingTree(Tree *tree, RunOptions *options) {
  FILE *stream = myfopen(tree_file, "rb");
  treeReadLen(stream, tree);
  printBothOpen("Read Starting tree with %d tips, total %d\n", tree->placedTips, tree->mxtips);
  fclose(stream);
  continueStartingTree(tree);
  orderMissingTaxa(tree, options);
  addRemainingTaxa(tree);
}

void makeParsimonyTreeFastDNA(Tree *tree, RunOptions *options) {
  tree->taxonOrder = (int32_t *)calloc((size_t)tree->mxtips + 1, sizeof(int32_t));
  if (!tree->taxonOrder) {
    printf("ERROR: Unable to allocate memory for the taxon order\n");
    stopRun(EXIT_FAILURE);
  }
  packInformativeSites(tree);
  if (options->haveStartingTree) {
    tree->tipPlaced = (int32_t *)calloc((size_t)tree->mxtips + 1, sizeof(int32_t));
    if (!tree->tipPlaced) {
      printf("ERROR: Unable to allocate memory for the starting tree\n");
      stopRun(EXIT_FAILURE);
    }
  }

  for (int32_t i = 0; i < options->treeCount; i++) {
    double startTime = gettime();
    if (options->haveStartingTree) {
      buildFromStartingTree(tree, options);
    } else {
      makePermutationFast(tree, options);
      buildInitialTree(tree);
      addRemainingTaxa(tree);
    }
    rearrangeBySpr(tree);

    char fileName[fileNameLimit + 16];
    snprintf(fileName, sizeof fileName, "%s.%d", resultFileName, i);
    char *end = Tree2StringREC(tree->newickBuffer, tree, tree->start->back);
    writeTreeFile(fileName, tree->newickBuffer, (size_t)(end - tree->newickBuffer));
    printBothOpen("Parsimony tree [%d] with length %u computed in %f seconds written to file: %s\n", i,
                  tree->bestScore, gettime() - startTime, fileName);
  }
}
