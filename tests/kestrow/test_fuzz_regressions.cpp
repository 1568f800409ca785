// Inputs kept from fuzzing (tests/fuzz_regressions): the real Kestrow reads
// each stored alignment, and each stored starting tree over the fuzzer's fixed
// alignment, and must end on its own with one of its exit statuses (0, 1 or
// 255), neither killed by a signal nor hanging, with no sanitizer report.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutSeconds = 60;

struct Outcome {
  bool timedOut = false;
  int signalNumber = 0;
  int exitStatus = -1;
  std::string out, err;
};

std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs Kestrow with args in a fresh scratch folder, output into files there.
Outcome runKestrow(const std::vector<std::string> &args) {
  std::string pattern = (fs::temp_directory_path() / "kestrow_fuzz_XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  fs::path dir = pattern;
  std::vector<std::string> words{KESTROW_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "rb", stdin) || !freopen("out", "wb", stdout) ||
        !freopen("err", "wb", stderr))
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signalNumber = WTERMSIG(status);
  outcome.out = slurp(dir / "out");
  outcome.err = slurp(dir / "err");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return outcome;
}

void expectOrderlyEnd(const Outcome &outcome) {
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
  expectOrderlyEnd(runKestrow({"-s", input.string(), "-n", "fuzz", "-p", "12345"}));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StoredAlignment, testing::ValuesIn(casesOf("alignment")), testName);

// The starting-tree fuzzer reads every input as the tree of a two-tree run
// over fuzz/starting_tree_taxa.phy; so does this test.
class StoredStartingTree : public testing::TestWithParam<std::string> {};

TEST_P(StoredStartingTree, EndsInAnOrderlyWay) {
  fs::path taxa = fs::path(SOURCE_DIR) / "fuzz" / "starting_tree_taxa.phy";
  fs::path input = regressionDir("starting_tree") / GetParam();
  expectOrderlyEnd(runKestrow(
      {"-s", taxa.string(), "-t", input.string(), "-n", "fuzz", "-p", "12345", "-N", "2"}));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StoredStartingTree, testing::ValuesIn(casesOf("starting_tree")), testName);

}  // namespace
