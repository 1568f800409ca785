// Inputs kept from fuzzing (tests/fuzz_regressions) and the fuzzers' seeds
// (fuzz/corpus): the real Kestrow reads each stored alignment, and each stored
// starting tree over the fuzzer's fixed alignment, and must end on its own with one of its exit statuses (0, 1 or
// 255), neither killed by a signal nor hanging, with no sanitizer report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_helpers.h"
#include "stored_cases.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutSeconds = 60;

// Runs Kestrow with args in a fresh scratch folder.
RunResult runInScratch(const std::vector<std::string> &args) {
  ScratchDir dir;
  RunSetup setup;
  setup.timeoutSeconds = kTimeoutSeconds;
  return kr::runKestrow(dir.path, args, setup);
}

void expectOrderlyEnd(const RunResult &outcome) {
  EXPECT_FALSE(outcome.timedOut) << "still running after " << kTimeoutSeconds << " s";
  EXPECT_EQ(outcome.signalNumber, 0) << "killed by signal " << outcome.signalNumber;
  if (!outcome.timedOut && outcome.signalNumber == 0) {
    int status = outcome.exitStatus;
    EXPECT_TRUE(status == 0 || status == 1 || status == 255) << "exit status " << status;
  }
  // Kestrow itself writes to standard error only its help, lines that
  // begin with its name and their indented continuations: anything else
  // there is a sanitizer's report.
  std::istringstream lines(outcome.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.rfind("Kestrow: ", 0) == 0 || line.rfind("  ", 0) == 0) << outcome.err;
}

fs::path regressionDir(const char *target) { return fs::path(SOURCE_DIR) / "tests" / "fuzz_regressions" / target; }

fs::path seedDir(const char *target) { return fs::path(SOURCE_DIR) / "fuzz" / "corpus" / target; }

class StoredAlignment : public testing::TestWithParam<std::string> {};

TEST_P(StoredAlignment, EndsInAnOrderlyWay) {
  expectOrderlyEnd(runInScratch({"-s", GetParam(), "-n", "fuzz", "-p", "12345"}));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StoredAlignment, testing::ValuesIn(storedCases(regressionDir("alignment"))),
                         storedCaseName);
INSTANTIATE_TEST_SUITE_P(Corpus, StoredAlignment, testing::ValuesIn(storedCases(seedDir("alignment"))),
                         storedCaseName);

// The starting-tree fuzzer reads every input as the tree of a two-tree run
// over fuzz/starting_tree_taxa.phy; so does this test.
class StoredStartingTree : public testing::TestWithParam<std::string> {};

TEST_P(StoredStartingTree, EndsInAnOrderlyWay) {
  fs::path taxa = fs::path(SOURCE_DIR) / "fuzz" / "starting_tree_taxa.phy";
  expectOrderlyEnd(runInScratch({"-s", taxa.string(), "-t", GetParam(), "-n", "fuzz", "-p", "12345", "-N", "2"}));
}

// The trees above are only read when the alignment under them is: a run
// on it alone builds its tree.
TEST(StoredStartingTreeAlignment, IsRead) {
  fs::path taxa = fs::path(SOURCE_DIR) / "fuzz" / "starting_tree_taxa.phy";
  RunResult outcome = runInScratch({"-s", taxa.string(), "-n", "fuzz", "-p", "12345"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StoredStartingTree, testing::ValuesIn(storedCases(regressionDir("starting_tree"))),
                         storedCaseName);
INSTANTIATE_TEST_SUITE_P(Corpus, StoredStartingTree, testing::ValuesIn(storedCases(seedDir("starting_tree"))),
                         storedCaseName);

}  // namespace
