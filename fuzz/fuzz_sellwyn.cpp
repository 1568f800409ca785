// Fuzz target: Sellwyn's header-list parsing and the accession-number search.
//
// Input layout: one control byte, then the header-list text, then the marker
// "@@GBK@@" and the GenBank text (no marker: the GenBank text is empty).
// Control byte, low four bits: cap on dense automaton states, 1 to 15, or 15
// for no cap beyond the program's own; high four bits: the GenBank text is
// scanned in blocks of that many bytes, or whole for 0.
//
// The text is scanned once with each search for where a hit may begin that
// this processor runs. An input whose length is a multiple of 8 is scanned
// once more as a file cut into four parts (the cuts moved by the control
// byte), read by threads in blocks; only every eighth, as starting threads
// costs ten times the rest of a run.
//
// Every verdict is checked against a plain substring search: no accession
// number holds a line end, so it is in some line exactly when it is in the
// text; the empty one is in every line, so present when the text has one.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sellwyn.h"

static const std::string_view marker = "@@GBK@@";

static void checkVerdicts(const Matcher &matcher, const AccessionList &acc, std::string_view genbank, const char *how) {
  for (size_t i = 0; i < acc.numbers.size(); i++) {
    const std::string &number = acc.numbers[i];
    if (number.find_first_of("\r\n") != std::string::npos) {
      fprintf(stderr, "accession number %zu holds a line end\n", i);
      abort();
    }
    bool expected = number.empty() ? !genbank.empty() : genbank.find(number) != std::string_view::npos;
    if (patternFound(&matcher, i) != expected) {
      fprintf(stderr, "%s: accession number %zu (%zu bytes) found %d, expected %d\n", how, i, number.size(),
              (int)!expected, (int)expected);
      abort();
    }
  }
}

// The text as a file in memory, cut near its quarters.
static void scanAsFile(Matcher *matcher, std::string_view genbank, unsigned control, size_t blockSize) {
  int fd = memfd_create("genbank", 0);
  if (fd < 0 || write(fd, genbank.data(), genbank.size()) != (ssize_t)genbank.size() || lseek(fd, 0, SEEK_SET) != 0) {
    perror("memfd");
    abort();
  }
  std::vector<uint64_t> splits;
  for (uint64_t i = 1; i < 4; i++) splits.push_back(genbank.size() * i / 4 + control % 7);
  startProgress(matcher, &matcher->progress);
  if (scanFileParts(fd, splits, blockSize ? blockSize : 4096, matcher) != 0) {
    perror("scanFileParts");
    abort();
  }
  close(fd);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  unsigned control = data[0];
  std::string_view rest((const char *)data + 1, size - 1);
  size_t split = rest.find(marker);
  std::string headerText(rest.substr(0, split));
  std::string_view genbank = split == std::string_view::npos ? std::string_view() : rest.substr(split + marker.size());

  AccessionList acc;
  try {
    parseHeaderList(headerText, headersList, &acc);
  } catch (const RunFailed &) {
    return 0;
  }

  uint32_t denseCap = (control & 15) == 15 ? UINT32_MAX : (control & 15) + 1;
  size_t blockSize = control >> 4;
  Matcher matcher;
  buildMatcher(&matcher, acc.numbers, denseCap);
  CandidateSearch searches[] = {findCandidatePortable, findCandidateAvx2};
  for (CandidateSearch search : searches) {
    if (!search) continue;
    matcher.findCandidate = search;
    startProgress(&matcher, &matcher.progress);
    size_t step = blockSize ? blockSize : genbank.size();
    for (size_t at = 0; at < genbank.size(); at += step) {
      size_t length = std::min(step, genbank.size() - at);
      scanBytes(&matcher, &matcher.progress, (const unsigned char *)genbank.data() + at, length);
    }
    checkVerdicts(matcher, acc, genbank, search == findCandidatePortable ? "portable search" : "AVX2 search");
  }
  if (size % 8 == 0) {
    scanAsFile(&matcher, genbank, control, blockSize);
    checkVerdicts(matcher, acc, genbank, "file in parts");
  }
  return 0;
}
