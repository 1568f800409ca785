// Fuzz target: the starting-tree reader (Newick, or a NEXUS tree file) over a
// small fixed alignment (TAXA_FILE), set up as a run with -t sets it up: rows
// read by getdata, taxon-name table built from the names, sites packed. Each input is read as
// the starting tree of a run of two trees; a tree that is read is completed,
// rearranged and written, and the written text must name every taxon once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fastDNAparsimony.h"
#include "run_files.h"
#include "tolvik.h"
#include "vector_kernels.h"

namespace {

AlignmentData alignment;
Tree tree;

void setUpRun() {
  selectVectorKernel(kernelLevelAvx512);
  INFILE = myfopen(TAXA_FILE, "rb");
  if (!readAlignmentHeader(&alignment)) abort();
  tree.mxtips = alignment.taxonCount;
  getyspace(&alignment);
  allocateTree(&tree);
  if (!getdata(&alignment, &tree)) abort();
  tree.nameLookup = initStringHashTable(10u * (uint32_t)tree.mxtips);
  for (int32_t k = 1; k <= tree.mxtips; k++) addword(tree.taxonNames[k], k, tree.nameLookup);
  fclose(INFILE);
  INFILE = nullptr;
  attachAlignment(&tree, &alignment);
  tree.taxonOrder.reset((int32_t *)calloc((size_t)tree.mxtips + 1, sizeof(int32_t)));
  tree.tipPlaced.reset((int32_t *)calloc((size_t)tree.mxtips + 1, sizeof(int32_t)));
  packInformativeSites(&tree);
}

// Fresh node slots, as the first tree of a run finds them; the old ones are
// freed as they are replaced.
void renewSlots() { makeNodeSlots(&tree); }

void fail(const char *what, const char *text) {
  fprintf(stderr, "written tree %s: %s\n", what, text);
  abort();
}

// The written text is one unrooted binary tree over all taxa: n - 2 inner
// nodes, every taxon name exactly once, ";" and a line end at its end.
void checkWrittenTree(const char *text, const char *end) {
  if (end - text >= tree.newickBufferSize) fail("overruns its buffer", text);
  std::string written(text, end);
  if (written.size() < 2 || written.compare(written.size() - 2, 2, ";\n") != 0) fail("lacks the closing ;", text);
  std::vector<std::string> tips;
  std::string label;
  int depth = 0, opened = 0;
  for (char c : written.substr(0, written.size() - 2)) {
    if (c == '(' || c == ')' || c == ',') {
      if (!label.empty()) tips.push_back(label);
      label.clear();
      if (c == '(') depth++, opened++;
      if (c == ')' && --depth < 0) fail("closes too many subtrees", text);
    } else {
      label += c;
    }
  }
  if (!label.empty() || depth != 0) fail("is unbalanced", text);
  if (opened != tree.mxtips - 2) fail("has the wrong number of inner nodes", text);
  std::vector<std::string> names(tree.taxonNames + 1, tree.taxonNames + tree.mxtips + 1);
  std::sort(tips.begin(), tips.end());
  std::sort(names.begin(), names.end());
  if (tips != names) fail("does not name every taxon once", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (setUpRun(), true);
  (void)ready;
  renewSlots();
  memset(tree.tipPlaced.get(), 0, ((size_t)tree.mxtips + 1) * sizeof(int32_t));
  RunOptions options{};
  options.parsimonySeed = 12345;
  options.seedGiven = 1;
  options.haveStartingTree = 1;
  options.treeCount = 2;
  options.threadCount = 1;

  // Like the driver, every tree of the run reads the file anew.
  for (int32_t i = 0; i < options.treeCount; i++) {
    FILE *stream = fmemopen((void *)data, size, "rb");
    if (!stream) abort();
    try {
      treeReadLen(stream, &tree);
    } catch (const RunStopped &) {
      fclose(stream);
      return 0;
    }
    fclose(stream);
    completeTree(&tree, &options);
    char *end = Tree2StringREC(tree.newickBuffer.get(), &tree, tree.start->back);
    checkWrittenTree(tree.newickBuffer.get(), end);
  }
  return 0;
}
