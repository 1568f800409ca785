// Fuzz target: the alignment header and body, read from INFILE exactly as
// kestrowMain and readAndBuild read them, up to the end of getdata, in every
// format the first bytes choose (relaxed PHYLIP, FASTA, read whole with its
// header, or NEXUS). The records are freed after every input so that leak
// reports stay meaningful.
//
// One input in 256 (chosen by a hash of its bytes) is read a second time,
// behind enough leading blanks that the reader's 1 MiB buffer is refilled at
// a byte of the input chosen from its content. Blanks before the header
// change nothing, so both reads must end alike and store the same names and
// state codes. Only one in 256, because skipping a megabyte of blanks in an
// instrumented build costs as much as some hundred ordinary inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run_files.h"
#include "tolvik.h"

namespace {

// Headers whose rows alone would exceed this are skipped: a real run would
// only allocate more of the same, and the fuzzer would spend its time in
// malloc and page faults instead of in the reader.
constexpr int32_t taxonLimit = 10000;
constexpr size_t rowBytesLimit = 16u << 20;
constexpr size_t readerBufferBytes = 1u << 20;  // as in alignment_reader.cpp

struct Outcome {
  int stage = 0;        // 0 no header, 1 header refused or skipped, 2 body failed, 3 body read
  int stopStatus = -1;  // status of a stopRun, if one ended the read
  int32_t taxa = 0, sites = 0;
  std::vector<std::string> names, rows;

  bool operator==(const Outcome &other) const {
    return stage == other.stage && stopStatus == other.stopStatus && taxa == other.taxa && sites == other.sites &&
           names == other.names && rows == other.rows;
  }
};

// The tree's own memory goes with the tree; its names and the rows are the
// run's, kept until a run ends.
void releaseRecords(AlignmentData *alignment, Tree *tree) {
  for (int32_t i = 1; i <= tree->mxtips; i++) free(tree->taxonNames[i]);
  free(tree->taxonNames);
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

void readBody(AlignmentData *alignment, Tree *tree, Outcome *outcome) {
  tree->mxtips = alignment->taxonCount;
  getyspace(alignment);
  allocateTree(tree);
  try {
    if (getdata(alignment, tree)) {
      checkRead(alignment, tree);
      outcome->stage = 3;
      for (int32_t i = 1; i <= tree->mxtips; i++) {
        outcome->names.emplace_back(tree->taxonNames[i]);
        outcome->rows.emplace_back((const char *)alignment->y[i], (size_t)alignment->siteCount);
      }
    } else {
      outcome->stage = 2;
    }
  } catch (const RunStopped &stop) {
    outcome->stage = 2;
    outcome->stopStatus = stop.status;
  }
  releaseRecords(alignment, tree);
}

Outcome readAlignment(const uint8_t *data, size_t size) {
  Outcome outcome;
  // In read mode fmemopen gives exactly `size` bytes, NUL bytes included.
  INFILE = fmemopen((void *)data, size, "rb");
  if (!INFILE) abort();
  AlignmentData alignment{};
  Tree tree{};
  try {
    if (readAlignmentHeader(&alignment)) {
      outcome.stage = 1;
      outcome.taxa = alignment.taxonCount;
      outcome.sites = alignment.siteCount;
      size_t width = ((size_t)alignment.siteCount / 4 + 1) * 4;
      if (alignment.taxonCount >= 4 && alignment.siteCount >= 1 && alignment.taxonCount <= taxonLimit &&
          ((size_t)alignment.taxonCount + 1) * width <= rowBytesLimit)
        readBody(&alignment, &tree, &outcome);
    }
  } catch (const RunStopped &stop) {
    // The header held a number too large to store, or a FASTA file was
    // refused while it was read whole.
    outcome.stage = 1;
    outcome.stopStatus = stop.status;
  }
  fclose(INFILE);
  INFILE = nullptr;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Outcome plain = readAlignment(data, size);

  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 16777619u;
  if (hash % 256 != 0) return 0;
  size_t boundary = size ? (data[size - 1] * 131u + size) % size : 0;
  static std::vector<uint8_t> padded;
  padded.assign(readerBufferBytes - boundary, ' ');
  padded.insert(padded.end(), data, data + size);
  Outcome shifted = readAlignment(padded.data(), padded.size());
  if (!(plain == shifted)) {
    fprintf(stderr, "reading behind %zu blanks ends differently (stage %d vs %d, status %d vs %d)\n",
            padded.size() - size, plain.stage, shifted.stage, plain.stopStatus, shifted.stopStatus);
    abort();
  }
  return 0;
}
