// The one-pass matcher against the plain per-accession scan of the lines, on
// randomised inputs: first the matcher alone (every dense/sparse split, text
// fed in random blocks), then the whole tool through the real binary.
#include <gtest/gtest.h>

#include <random>

#include "run_sellwyn.h"
#include "scan_helpers.h"
#include "sellwyn.h"

namespace {

TEST(SellwynMatcher, AgreesWithPlainScan) {
  std::mt19937 rng(20240611);
  // The explicit length keeps the bytes that follow the embedded NUL.
  const std::string textAlphabets[] = {"ABC\n", "AB\r\nC b", std::string("ABCD\r\n\0\xff\t", 10)};
  for (int round = 0; round < 600; round++) {
    // Every seventh round has at most 3 bytes of text, so empty and tiny texts come up often.
    std::string text = randomBytes(&rng, textAlphabets[round % 3], round % 7 == 0 ? 3 : 300);
    std::vector<std::string> patterns = randomPatterns(&rng, text, 1 + rng() % 60);
    std::vector<std::string> lines = splitLines(text);
    // The same text and patterns go through each split limit, with a fresh matcher every time
    // because scanning changes its state.
    for (uint32_t maxDense : {1u, 2u, 7u, UINT32_MAX}) {
      Matcher m;
      buildMatcher(&m, patterns, maxDense);
      // Rounds take turns among the available searches; with two of them, even rounds use the
      // first and odd rounds the second.
      m.findCandidate = candidateSearches()[round % candidateSearches().size()].search;
      size_t fed = 0;
      while (fed < text.size()) {
        // Blocks of 1 to 40 bytes let a pattern or a CR LF pair fall across two calls, so
        // m.progress has to carry the scan over the gap.
        size_t block = std::min<size_t>(text.size() - fed, 1 + rng() % 40);
        scanBytes(&m, &m.progress, (const unsigned char *)text.data() + fed, block);
        fed += block;
      }
      for (size_t i = 0; i < patterns.size(); i++)
        ASSERT_EQ(patternFound(&m, i), plainScan(lines, patterns[i]))
            << "round " << round << " dense " << maxDense << " pattern '" << patterns[i] << "' text '" << text << "'";
    }
  }
}

TEST(SellwynMatcher, EveryByteValueAndManyPatterns) {
  std::mt19937 rng(7);
  std::string all;
  for (int b = 0; b < 256; b++) all += (char)b;
  std::string text = randomBytes(&rng, all, 20000);
  std::vector<std::string> patterns = randomPatterns(&rng, text, 3000);
  // Patterns with a line end are kept out, since the line-by-line reference could never find one.
  std::string noLineEnds = all;
  noLineEnds.erase(noLineEnds.find("\r"), 1);
  noLineEnds.erase(noLineEnds.find("\n"), 1);
  for (int i = 0; i < 500; i++)  // a header-list field never holds a line end
    patterns.push_back(randomBytes(&rng, noLineEnds, 3));
  std::vector<std::string> lines = splitLines(text);
  for (uint32_t maxDense : {1u, 50u, UINT32_MAX})
    for (const NamedSearch &named : candidateSearches()) {
      Matcher m;
      buildMatcher(&m, patterns, maxDense);
      m.findCandidate = named.search;
      // Here the text goes in as one block, so the candidate searches get long stretches to work
      // on.
      scanBytes(&m, &m.progress, (const unsigned char *)text.data(), text.size());
      for (size_t i = 0; i < patterns.size(); i++)
        ASSERT_EQ(patternFound(&m, i), plainScan(lines, patterns[i])) << named.name << " pattern " << i;
    }
}

// The whole tool: header lists with every kind of line end, the second field
// taken plainly, verdicts and the output file compared byte for byte.
TEST(SellwynBinary, AgreesWithPlainScan) {
  std::mt19937 rng(99);
  const char *lineEnds[] = {"\n", "\r\n", "\r"};
  for (int round = 0; round < 40; round++) {
    // Rounds 0, 10, 20 and 30 run with an empty GenBank file.
    std::string genbank = randomBytes(&rng, "ABC\r\n b", round % 10 == 0 ? 0 : 400);
    std::vector<std::string> fields = randomPatterns(&rng, genbank, rng() % 25);
    std::string headers;
    for (size_t i = 0; i < fields.size(); i++) {
      // A tail begins with a space and so closes the field; without one, the field runs up to the
      // line end.
      std::string tail = rng() % 2 ? " " + randomBytes(&rng, "xy ", 4) : "";
      headers += "g" + std::to_string(i) + " " + fields[i] + tail;
      // The last line goes without a terminator about half the time. A lone CR cannot merge with
      // what follows, as the next line starts with "g".
      if (i + 1 < fields.size() || rng() % 2) headers += lineEnds[rng() % 3];
    }
    std::vector<std::string> lines = splitLines(genbank);
    std::string verdicts, missing;
    // Expected values are read back from the header text, not taken from fields: a piece of
    // GenBank text may hold a space, which cuts the accession number short.
    for (const std::string &line : splitLines(headers)) {
      size_t start = line.find(' ') + 1;
      // For "g3 AB x", start is 3 and the next space is at 5, giving "AB". With no further space
      // the count becomes huge and substr stops at the end of the line.
      std::string accNum = line.substr(start, line.find(' ', start) - start);
      bool present = plainScan(lines, accNum);
      verdicts += accNum + (present ? " \t Present\n" : " \t Missing\n");
      if (!present) missing += accNum + "\n";
    }
    ScratchDir dir;
    writeFile(dir.file("headers.annotate_list"), headers);
    writeFile(dir.file("genbank_from_NCBI.gbk"), genbank);
    RunResult r = runSellwyn(dir);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(r.out, verdicts) << "round " << round;
    ASSERT_EQ(readFile(dir.file("missing_accession_numbers.txt")), missing);
  }
}

}  // namespace
