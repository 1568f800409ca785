// Inputs kept from fuzzing (tests/fuzz_regressions): the real Kestrow reads
// each stored alignment, and each stored starting tree over the fuzzer's fixed
// alignment, and must end on its own with one of its exit statuses (0, 1 or
// 255), neither killed by a signal nor hanging, with no sanitizer report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutSeconds = 60;

// Runs Kestrow with args in a fresh scratch folder.
kr::RunResult runInScratch(const std::vector<std::string> &args) {
  kr::ScratchDir dir;
  kr::RunSetup setup;
  setup.timeoutSeconds = kTimeoutSeconds;
  return kr::runKestrow(dir.path, args, setup);
}

void expectOrderlyEnd(const kr::RunResult &outcome) {
  EXPECT_FALSE(outcome.timedOut) << "still running after " << kTimeoutSeconds << " s";
  EXPECT_EQ(outcome.signalNumber, 0) << "killed by signal " << outcome.signalNumber;
  if (!outcome.timedOut && outcome.signalNumber == 0) {
    int status = outcome.exitStatus;
    EXPECT_TRUE(status == 0 || status == 1 || status == 255) << "exit status " << status;
  }
  // Kestrow itself writes nothing to standard error: anything there is a
  // sanitizer's report.
  EXPECT_EQ(outcome.err, "");
}

fs::path regressionDir(const char *target) { return fs::path(SOURCE_DIR) / "tests" / "fuzz_regressions" / target; }

std::vector<std::string> casesOf(const char *target) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const fs::directory_entry &entry : fs::directory_iterator(regressionDir(target), missing))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string testName(const testing::TestParamInfo<std::string> &info) {
  std::string name = info.param;
  for (char &c : name)
    if (!isalnum((unsigned char)c)) c = '_';
  return name;
}

class StoredAlignment : public testing::TestWithParam<std::string> {};

TEST_P(StoredAlignment, EndsInAnOrderlyWay) {
  fs::path input = regressionDir("alignment") / GetParam();
  expectOrderlyEnd(runInScratch({"-s", input.string(), "-n", "fuzz", "-p", "12345"}));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StoredAlignment, testing::ValuesIn(casesOf("alignment")), testName);

// The starting-tree fuzzer reads every input as the tree of a two-tree run
// over fuzz/starting_tree_taxa.phy; so does this test.
class StoredStartingTree : public testing::TestWithParam<std::string> {};

TEST_P(StoredStartingTree, EndsInAnOrderlyWay) {
  fs::path taxa = fs::path(SOURCE_DIR) / "fuzz" / "starting_tree_taxa.phy";
  fs::path input = regressionDir("starting_tree") / GetParam();
  expectOrderlyEnd(runInScratch({"-s", taxa.string(), "-t", input.string(), "-n", "fuzz", "-p", "12345", "-N", "2"}));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StoredStartingTree, testing::ValuesIn(casesOf("starting_tree")), testName);

}  // namespace
