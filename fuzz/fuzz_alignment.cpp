// Fuzz target: the alignment header and body, read from INFILE exactly as
// kestrowMain and readAndBuild read them, up to the end of getdata. The
// records are freed after every input so that leak reports stay meaningful.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tolvik.h"

namespace {

// Headers whose rows alone would exceed this are skipped: a real run would
// only allocate more of the same, and the fuzzer would spend its time in
// malloc and page faults instead of in the reader.
constexpr int32_t taxonLimit = 10000;
constexpr size_t rowBytesLimit = 16u << 20;

// makeNodeSlots takes all slots in one block that starts with tip 1.
void releaseRecords(AlignmentData *alignment, Tree *tree) {
  for (int32_t i = 1; i <= tree->mxtips; i++) free(tree->taxonNames[i]);
  free(tree->taxonNames);
  free(tree->taxonRows);
  free(tree->newickBuffer);
  free(tree->nodep[1]);
  free(tree->nodep);
  free(alignment->y);
  free(alignment->rowBlock);
}

// A successful read must have filled every site of every taxon with a state
// code and given every taxon a valid name (empty when it began with a NUL).
void checkRead(const AlignmentData *alignment, const Tree *tree) {
  for (int32_t i = 1; i <= tree->mxtips; i++) {
    const char *name = tree->taxonNames[i];
    if (!name || strlen(name) >= (size_t)nmlngth || strpbrk(name, "\t\n\r '(),:;[]")) {
      fprintf(stderr, "taxon %d has a bad name after a successful read\n", i);
      abort();
    }
    for (int32_t j = 0; j < alignment->siteCount; j++) {
      unsigned code = alignment->y[i][j];
      if (code < 1 || code > 15) {
        fprintf(stderr, "taxon %d site %d holds code %u after a successful read\n", i, j + 1, code);
        abort();
      }
    }
  }
}

void readAlignment(AlignmentData *alignment, Tree *tree) {
  if (!readAlignmentHeader(alignment)) return;
  if (alignment->taxonCount < 4 || alignment->siteCount < 1) return;
  size_t width = ((size_t)alignment->siteCount / 4 + 1) * 4;
  if (alignment->taxonCount > taxonLimit || ((size_t)alignment->taxonCount + 1) * width > rowBytesLimit) return;

  tree->mxtips = alignment->taxonCount;
  getyspace(alignment);
  allocateTree(tree);
  try {
    if (getdata(alignment, tree)) checkRead(alignment, tree);
  } catch (const RunStopped &) {
  }
  releaseRecords(alignment, tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // In read mode fmemopen gives exactly `size` bytes, NUL bytes included.
  INFILE = fmemopen((void *)data, size, "rb");
  if (!INFILE) abort();

  AlignmentData alignment{};
  Tree tree{};
  try {
    readAlignment(&alignment, &tree);
  } catch (const RunStopped &) {
    // The header held a number too large to store.
  }
  fclose(INFILE);
  INFILE = nullptr;
  return 0;
}
