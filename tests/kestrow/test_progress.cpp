// What a user watching a run sees: report lines that reach a pipe as each
// tree is written, and the progress display on a terminal. The display is
// checked by calling it directly with its clock set back, and in whole runs
// paced through a starting tree that is a FIFO: every tree waits until the
// test hands it the tree, so the run's timing is the test's to set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "progress.h"
#include "run_helpers.h"

namespace {

using namespace kr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- the display itself

// Runs `draw` against a display that writes into a string, as if stderr were
// a terminal of the given width on which the tree search began `age` seconds ago.
std::string drawn(double age, bool oneTreeAtATime, int32_t treeCount, const std::function<void()> &draw,
                  size_t width = 79) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  progress_display = {out, oneTreeAtATime, treeCount, 0, progressClock() - age, 0, width, 0};
  draw();
  progress_display = {};
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// Lets the next drawing through, as if the interval had passed.
void intervalPassed() { progress_display.drawnTime -= progressInterval; }

TEST(ProgressDisplay, AppearsAfterASecondAndIsErased) {
  auto addAndSweep = [] {
    progressAddingTaxa(5, 9);
    progressAddingTaxa(6, 9);  // too soon after the first drawing
    intervalPassed();
    progressSweep(2);
    clearProgress();
    clearProgress();  // nothing shown any more
  };
  EXPECT_EQ(drawn(0, true, 3, addAndSweep), "");
  const std::string adding = "Kestrow: tree 1 of 3, adding taxa, 5 of 9 placed";
  const std::string sweep = "Kestrow: tree 1 of 3, SPR sweep 2";
  // Each drawing covers what the last one left; the cursor stays at the start.
  EXPECT_EQ(drawn(1.5, true, 3, addAndSweep), "\r" + adding + "\r" + "\r" + sweep +
                                                  std::string(adding.size() - sweep.size(), ' ') + "\r" + "\r" +
                                                  std::string(sweep.size(), ' ') + "\r");
  // A narrow terminal gets what fits.
  EXPECT_EQ(drawn(1.5, true, 3, [] { progressSweep(1); }, 20), "\r" + sweep.substr(0, 20) + "\r");
}

TEST(ProgressDisplay, CountsTreesAndShowsStagesOnlyOneTreeAtATime) {
  auto twoTrees = [] {
    progressTreeWritten();
    intervalPassed();
    progressSweep(1);
    intervalPassed();
    progressTreeWritten();
    intervalPassed();
    progressTreeWritten();  // the last: nothing left to show
  };
  EXPECT_EQ(drawn(1.5, true, 3, twoTrees),
            "\rKestrow: tree 2 of 3\r\rKestrow: tree 2 of 3, SPR sweep 1\r\rKestrow: tree 3 of 3" +
                std::string(13, ' ') + "\r");
  // Worker threads build the trees: only the count of trees done is shown.
  EXPECT_EQ(drawn(1.5, false, 3, twoTrees), "\rKestrow: 1 of 3 trees done\r\rKestrow: 2 of 3 trees done\r");
}

// ---------------------------------------------------------------- whole runs

const std::string kStartingTree = "(Alpha,beta_2,(Gamma.x,delta-4));\n";  // four of the six taxa

std::string sixTaxaAlignment() {
  std::string text = "6 10\n";
  for (size_t i = 0; i < kSixTaxa.size(); ++i) text += kSixTaxa[i] + " " + kSixRows[i] + "\n";
  return text;
}

// Reads from fd into *text until it holds `wanted` or the deadline passes.
bool readUntil(int fd, const std::string &wanted, std::string *text, Clock::time_point deadline) {
  while (text->find(wanted) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready = {fd, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, (int)left) <= 0) return false;
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    text->append(buffer, (size_t)got);
  }
  return true;
}

struct PacedRun {
  bool firstLineWhileWaiting = false;  // tree 0's report line came while tree 1 waited
  RunResult result;
};

// Two trees, each from the FIFO starting tree, the second handed over more
// than a second after the first; standard error is a terminal or a pipe.
PacedRun runPaced(bool stderrIsTerminal) {
  PacedRun run;
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxaAlignment());
  // The test holds the FIFO open for reading and writing (Linux allows
  // that), so the run's every open of it returns at once and never meets an
  // end of file: each tree's read waits until the test writes a tree.
  const fs::path fifo = dir.path / "start.tre";
  if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  const int treeFeed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (treeFeed < 0) throw std::runtime_error("cannot open the FIFO");
  auto feedTree = [treeFeed] {
    return write(treeFeed, kStartingTree.data(), kStartingTree.size()) == (ssize_t)kStartingTree.size();
  };

  RunSetup setup;
  setup.stderrTerminal = stderrIsTerminal;
  StartedRun started =
      startKestrow(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "2", "-t", "start.tre"}, setup);
  std::string firstPart;
  if (feedTree()) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kTimeoutSeconds);
    run.firstLineWhileWaiting = readUntil(started.outFd, "Tolvik_parsimonyTree.r.0\n", &firstPart, deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    feedTree();
  }
  run.result = finishKestrow(started, setup);
  run.result.out = firstPart + run.result.out;
  close(treeFeed);
  return run;
}

std::string pacedOutput() {
  const std::string readTree = "Read Starting tree with 4 tips, total 6\n";
  return banner(10, 6, 2) + readTree + report(0, 6, treeName("r", 0)) + readTree + report(1, 6, treeName("r", 1));
}

TEST(KestrowProgress, ReportLinesReachAPipeAsTreesAreWrittenAndStandardErrorStaysEmpty) {
  PacedRun run = runPaced(false);
  EXPECT_TRUE(run.firstLineWhileWaiting) << "tree 0's report line did not come before the run ended";
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(maskTimes(run.result.out), pacedOutput());
  EXPECT_EQ(run.result.err, "");
}

TEST(KestrowProgress, TerminalShowsTheSecondTreeAndIsErased) {
  PacedRun run = runPaced(true);
  EXPECT_TRUE(run.firstLineWhileWaiting);
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(maskTimes(run.result.out), pacedOutput());
  const std::string &err = run.result.err;
  // First one line on the sites that the lengths count. The first tree came
  // too soon to be shown; the second one's first stage is (a slow machine
  // may show later stages too); the last thing written erases the line.
  const std::string sites =
      "Kestrow: 6 of the 10 sites are parsimony-informative; the lengths reported count the steps at those sites "
      "only\r\n";
  ASSERT_EQ(err.substr(0, sites.size()), sites) << err;
  const std::string first = "\rKestrow: tree 2 of 2, adding taxa, 4 of 6 placed\r";
  ASSERT_EQ(err.substr(sites.size(), first.size()), first) << err;
  const size_t lastDrawing = err.rfind("\rKestrow: ");
  std::string lastText = err.substr(lastDrawing + 1, err.find('\r', lastDrawing + 1) - lastDrawing - 1);
  const size_t shown = lastText.find_last_not_of(' ') + 1;  // without the padding
  EXPECT_EQ(err.substr(err.size() - shown - 2), "\r" + std::string(shown, ' ') + "\r") << err;
  EXPECT_EQ(err.find("tree 1 of 2"), std::string::npos) << err;
}

}  // namespace
