// Inputs kept from fuzzing (tests/fuzz_regressions/sellwyn) and the fuzz
// target's seeds (fuzz/corpus/sellwyn), in the target's layout: a control byte (used only by the fuzzer), the header list,
// then "@@GBK@@" and the GenBank text. The real Sellwyn runs on each pair of
// files and must end with status 0 or 255, not by a signal, not hanging, with
// no sanitizer report; after status 0 its verdicts must match a plain
// substring search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "run_sellwyn.h"
#include "sellwyn.h"
#include "stored_cases.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutSeconds = 60;

// In the source folder, whatever the build folder.
const fs::path regressionDir = fs::path(SOURCE_DIR) / "tests" / "fuzz_regressions" / "sellwyn";
const fs::path seedDir = fs::path(SOURCE_DIR) / "fuzz" / "corpus" / "sellwyn";

std::string expectedVerdicts(const std::string &headerText, const std::string &genbank) {
  AccessionList acc;
  parseHeaderList(headerText, headersList, &acc);
  std::string text;
  for (const std::string &number : acc.numbers) {
    bool present = number.empty() ? !genbank.empty() : genbank.find(number) != std::string::npos;
    text += number + (present ? " \t Present\n" : " \t Missing\n");
  }
  return text;
}

class StoredSellwynInput : public testing::TestWithParam<std::string> {};

TEST_P(StoredSellwynInput, EndsInAnOrderlyWay) {
  std::string input = readFile(GetParam());
  ASSERT_FALSE(input.empty());
  std::string rest = input.substr(1);
  size_t split = rest.find("@@GBK@@");
  std::string headerText = rest.substr(0, split);
  std::string genbank = split == std::string::npos ? std::string() : rest.substr(split + 7);

  ScratchDir runDir;
  writeFile(runDir.file("headers.annotate_list"), headerText);
  writeFile(runDir.file("genbank_from_NCBI.gbk"), genbank);
  RunResult outcome = runSellwyn(runDir, CaptureStdout, 0, kTimeoutSeconds);

  ASSERT_FALSE(outcome.timedOut) << "still running after " << kTimeoutSeconds << " s";
  ASSERT_NE(outcome.exitStatus, -1) << "killed by a signal";
  EXPECT_EQ(outcome.err.find("runtime error"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
  if (outcome.exitStatus == 0)
    EXPECT_EQ(outcome.out, expectedVerdicts(headerText, genbank));
  else
    EXPECT_EQ(outcome.exitStatus, 255) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StoredSellwynInput, testing::ValuesIn(storedCases(regressionDir)), storedCaseName);
INSTANTIATE_TEST_SUITE_P(Corpus, StoredSellwynInput, testing::ValuesIn(storedCases(seedDir)), storedCaseName);

}  // namespace
