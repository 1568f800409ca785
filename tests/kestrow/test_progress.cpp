// What a user watching a run sees: report lines that reach a pipe as each
// tree is written, and the progress display on a terminal. The display is
// checked by calling it directly with its clock set back, and in whole runs
// of the build that pauses before each tree file is put in place, so the
// run's timing is the test's to set: on a terminal of the test's own, which
// narrows during the run, and in a terminal session whose shell holds the
// run in the foreground or in the background.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "paused_run.h"
#include "program_emulator.h"
#include "progress.h"
#include "run_helpers.h"

namespace {

using namespace kr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- the display itself

// Runs `draw` against a display that writes into a string, as if stderr were
// a terminal of the given width on which the tree search began `age` seconds ago.
// firstTree: the trees are those of a range (-R) from that number on.
std::string drawn(double age, bool oneTreeAtATime, int32_t treeCount, const std::function<void()> &draw,
                  size_t width = 79, int32_t firstTree = -1) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  progress_display = {out, oneTreeAtATime, treeCount, 0, progressClock() - age, 0, width, 0, firstTree >= 0,
                      firstTree >= 0 ? firstTree : 0};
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
  // Trees 32 to 34 of a longer run are shown by the numbers of their report lines.
  EXPECT_EQ(drawn(1.5, true, 3, twoTrees, 79, 32),
            "\rKestrow: tree [33] of [32]-[34]\r\rKestrow: tree [33] of [32]-[34], SPR sweep 1\r"
            "\rKestrow: tree [34] of [32]-[34]" +
                std::string(13, ' ') + "\r");
  EXPECT_EQ(drawn(1.5, false, 3, twoTrees, 79, 32),
            "\rKestrow: 1 of 3 trees done, [32]-[34]\r\rKestrow: 2 of 3 trees done, [32]-[34]\r");
}

// ---------------------------------------------------------------- whole runs

const std::string kStartingTree = "(Alpha,beta_2,(Gamma.x,delta-4));\n";  // four of the six taxa

std::string sixTaxaAlignment() {
  std::string text = "6 10\n";
  for (size_t i = 0; i < kSixTaxa.size(); ++i) text += kSixTaxa[i] + " " + kSixRows[i] + "\n";
  return text;
}

// The display appears only after a second of tree search: the first pause
// lasts longer than that.
void waitPastTheDelay() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }

struct PacedRun {
  bool firstLineWhileWaiting = false;  // tree 0's report line came while tree 1 waited
  RunResult result;
};

// Two trees from a starting tree, the first put in place more than a second
// after the run began; standard error is a terminal or a pipe.
PacedRun runPaced(bool stderrIsTerminal) {
  PacedRun run;
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxaAlignment());
  writeFile(dir.path / "start.tre", kStartingTree);
  RunSetup setup;
  setup.stderrTerminal = stderrIsTerminal;
  run.result = runPausing(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "2", "-t", "start.tre"}, setup,
                          [&run](int pause, StartedRun *, RunResult *soFar) {
                            if (pause == 0) waitPastTheDelay();
                            if (pause == 1)
                              run.firstLineWhileWaiting =
                                  soFar->out.find("Tolvik_parsimonyTree.r.0\n") != std::string::npos;
                          });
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

// What a terminal received after the line on the informative sites that
// comes before any drawing; "" when that line is not first.
std::string afterSitesLine(const std::string &err) {
  static const std::string start = "Kestrow: 6 of the 10 sites are parsimony-informative;";
  if (err.rfind(start, 0) != 0) return "";
  const size_t end = err.find("\r\n");
  return end == std::string::npos ? "" : err.substr(end + 2);
}

// The text of the last drawing in what a terminal received, without its padding.
std::string lastDrawing(const std::string &err) {
  const size_t at = err.rfind("\rKestrow: ");
  if (at == std::string::npos) return "";
  std::string text = err.substr(at + 1, err.find('\r', at + 1) - at - 1);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(KestrowProgress, TerminalShowsTheSecondTreeAndIsErased) {
  PacedRun run = runPaced(true);
  EXPECT_TRUE(run.firstLineWhileWaiting);
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(maskTimes(run.result.out), pacedOutput());
  const std::string &err = run.result.err;
  // First one line on the sites that the lengths count. The first tree came
  // too soon to be shown; the second one is, as soon as the first is written
  // (a slow machine may show its stages too); the last thing written erases
  // the line.
  const std::string sites =
      "Kestrow: 6 of the 10 sites are parsimony-informative; the lengths reported count the steps at those sites "
      "only\r\n";
  ASSERT_EQ(err.substr(0, sites.size()), sites) << err;
  const std::string first = "\rKestrow: tree 2 of 2\r";
  ASSERT_EQ(err.substr(sites.size(), first.size()), first) << err;
  const size_t shown = lastDrawing(err).size();
  EXPECT_EQ(err.substr(err.size() - shown - 2), "\r" + std::string(shown, ' ') + "\r") << err;
  EXPECT_EQ(err.find("tree 1 of 2"), std::string::npos) << err;
}

// A run of trees 32 to 34 of 36 shows the numbers of its report lines.
TEST(KestrowProgress, RangeShowsTheRunsOwnTreeNumbers) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxaAlignment());
  RunSetup setup;
  setup.stderrTerminal = true;
  RunResult run = runPausing(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "36", "-R", "32-34"}, setup,
                             [](int pause, StartedRun *, RunResult *) {
                               if (pause == 0) waitPastTheDelay();
                             });
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(afterSitesLine(run.err).substr(0, 33), "\rKestrow: tree [33] of [32]-[34]\r") << run.err;
}

// Narrowed to 12 columns after its first drawing, the terminal gets no
// line, and no erasing, wider than its 11 usable columns: nothing wraps.
TEST(KestrowProgress, NarrowedTerminalGetsLinesWithinItsWidth) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxaAlignment());
  RunSetup setup;
  setup.stderrTerminal = true;
  size_t narrowedAt = std::string::npos;
  RunResult run = runPausing(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "3"}, setup,
                             [&narrowedAt](int pause, StartedRun *started, RunResult *soFar) {
                               if (pause == 0) waitPastTheDelay();
                               if (pause != 1) return;
                               winsize narrow = {};
                               narrow.ws_col = 12;
                               narrow.ws_row = 24;
                               ioctl(started->errFd, TIOCSWINSZ, &narrow);
                               narrowedAt = soFar->err.size();
                               // the next drawing is due a quarter of a second after the last
                               std::this_thread::sleep_for(std::chrono::milliseconds(300));
                             });
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_NE(narrowedAt, std::string::npos);
  EXPECT_EQ(afterSitesLine(run.err.substr(0, narrowedAt)), "\rKestrow: tree 2 of 3\r") << run.err;
  const std::string after = run.err.substr(narrowedAt);
  EXPECT_NE(after.find("\rKestrow: tr\r"), std::string::npos) << after;
  size_t from = 0;
  for (size_t end; (end = after.find('\r', from)) != std::string::npos; from = end + 1)
    EXPECT_LE(end - from, 11u) << "a line of " << end - from << " characters in: " << after;
}

// ---------------------------------------------------------------- in a terminal session

enum class Job { Foreground, Background };

struct SessionRun {
  int status = -1;         // the run's exit status; kStoppedByTerminal when the terminal stopped it
  std::string terminal;    // what reached the terminal
  std::string out;         // its standard output, to a file as with "> out"
};

constexpr int kStoppedByTerminal = 99;

// A session with a terminal of its own, under `stty tostop`, whose "shell"
// starts the pausing build as a job of its own, in the foreground or the
// background, with standard error on the terminal and standard output to a
// file. The shell keeps the first pause longer than the display's delay and
// reports a stop by the terminal (SIGTTOU) as kStoppedByTerminal.
SessionRun runInSession(Job job, const std::vector<std::string> &args) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxaAlignment());
  std::vector<std::string> words = commandFor(KESTROW_PAUSE_BIN);  // a cross build's in its emulator
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string outName = (dir.path / "out").string();

  int master, slave;
  winsize size = {};
  size.ws_col = 80;
  size.ws_row = 24;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  fflush(nullptr);
  pid_t shell = fork();
  if (shell == 0) {  // only async-signal-safe calls from here
    close(master);
    termios modes;
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || tcgetattr(slave, &modes) != 0) _exit(126);
    modes.c_lflag |= TOSTOP;
    tcsetattr(slave, TCSANOW, &modes);
    int gate[2];
    if (pipe(gate) != 0) _exit(126);
    pid_t kid = fork();
    if (kid == 0) {
      close(gate[1]);
      char ignored;
      while (read(gate[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0 || chdir(dir.path.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(slave, 2);
      for (int fd = 3; fd < 1024; fd++) close(fd);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(kid, kid);
    if (job == Job::Foreground) tcsetpgrp(slave, kid);
    close(gate[0]);
    close(gate[1]);
    int pauses = 0, status;
    for (;;) {
      if (waitpid(kid, &status, WUNTRACED) < 0) _exit(126);
      if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
      if (WIFSIGNALED(status)) _exit(125);
      if (WSTOPSIG(status) != SIGSTOP) {
        kill(kid, SIGKILL);
        _exit(kStoppedByTerminal);
      }
      if (pauses++ == 0) {
        timespec delay = {1, 200000000};
        nanosleep(&delay, nullptr);
      }
      kill(kid, SIGCONT);
    }
  }
  close(slave);
  SessionRun run;
  int terminal = master;
  while (terminal >= 0) readReady(&terminal, &run.terminal, kTimeoutSeconds * 1000);
  int status = 0;
  waitpid(shell, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = readFile(outName);
  return run;
}

// In the background the display is never drawn, so `stty tostop` does not
// stop the run and nothing lands on the shell's prompt; in the foreground
// it is drawn as ever.
TEST(KestrowProgress, DrawnOnlyWhileTheRunIsInTheForeground) {
  const std::vector<std::string> args = {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "2"};
  SessionRun background = runInSession(Job::Background, args);
  EXPECT_EQ(background.status, 0) << (background.status == kStoppedByTerminal ? "stopped by the terminal" : "");
  EXPECT_EQ(background.terminal, "");
  EXPECT_NE(background.out.find(treeName("r", 1)), std::string::npos) << background.out;

  SessionRun foreground = runInSession(Job::Foreground, args);
  EXPECT_EQ(foreground.status, 0);
  EXPECT_NE(foreground.terminal.find("\rKestrow: tree 2 of 2\r"), std::string::npos) << foreground.terminal;
  EXPECT_EQ(maskTimes(foreground.out), maskTimes(background.out));
}

}  // namespace
