// Runs of the real Kestrow binary that are disturbed from outside: two runs
// with one identifier started together, an earlier log this user cannot
// read, standard output closed or its reader gone, a signal at any moment
// or just before a tree file is put in place, a tree count that no memory
// could hold the trees of, and an address space too small. Whatever happens,
// every file left is whole and the run says what stopped it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "paused_run.h"
#include "run_helpers.h"
#include "test_helpers.h"

namespace fs = std::filesystem;

namespace {

using namespace kr;

const std::string kLog = "Tolvik_info.r";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(PROGRAM_EMULATOR)
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

std::string alreadyExists(const std::string &runId) {
  return "Tolvik output files with the run ID <" + runId + "> already exist \n";
}

// Random bases, so that almost every site is informative.
std::string randomAlignment(int taxa, int sites, unsigned seed) {
  std::mt19937 rng(seed);
  return phylipText(kt::numberedNames(taxa), kt::uniformRows(rng, taxa, sites, "ACGT"));
}

bool isWholeTree(const std::string &text) {
  return text.size() > 4 && text.front() == '(' && text.compare(text.size() - 3, 3, ");\n") == 0 &&
         text.find('\n') == text.size() - 1;
}

// The files of a folder besides its inputs, the times in the log masked.
std::map<std::string, std::string> outputsIn(const fs::path &dir, const std::set<std::string> &inputs = {"aln.phy"}) {
  std::map<std::string, std::string> files = folderContents(dir);
  for (const std::string &input : inputs) files.erase(input);
  for (auto &[name, content] : files) content = maskTimes(content);
  return files;
}

// The files of an undisturbed run of args on the alignment, in a folder of
// its own.
std::map<std::string, std::string> undisturbedRun(const std::string &alignment,
                                                  const std::vector<std::string> &args) {
  ScratchDir whole;
  writeFile(whole.path / "aln.phy", alignment);
  EXPECT_EQ(runKestrow(whole.path, args).exitStatus, 0);
  return outputsIn(whole.path);
}

// ---------------------------------------------------------------- same id

// Of two runs with one identifier started together, exactly one proceeds;
// the other is refused before it writes anything, and the folder then holds
// the survivor's log and trees, never a mix.
TEST(KestrowSameRunId, OfTwoRunsStartedTogetherExactlyOneProceeds) {
  const std::string alignment = randomAlignment(12, 60, 3);
  const std::vector<std::vector<std::string>> args = {{"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "2"},
                                                      {"-s", "aln.phy", "-n", "r", "-p", "9", "-N", "3"}};
  std::vector<std::map<std::string, std::string>> alone;
  for (const std::vector<std::string> &words : args) {
    ScratchDir dir;
    writeFile(dir.path / "aln.phy", alignment);
    RunResult run = runKestrow(dir.path, words);
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    alone.push_back(outputsIn(dir.path));
  }
  ASSERT_NE(alone[0], alone[1]);

  // Under an emulator every start is slow, and the race is the kernel's, not the processor's.
  const int trials = kEmulated ? 20 : 100;
  int survivors[2] = {0, 0};
  for (int trial = 0; trial < trials; trial++) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ScratchDir dir;
    writeFile(dir.path / "aln.phy", alignment);
    // Both wait at one gate, so that they start within microseconds.
    RunSetup setup;
    ASSERT_EQ(pipe2(setup.startGate, O_CLOEXEC), 0);
    StartedRun started[2] = {startKestrow(dir.path, args[0], setup), startKestrow(dir.path, args[1], setup)};
    close(setup.startGate[0]);
    close(setup.startGate[1]);
    RunResult runs[2] = {finishKestrow(started[0]), finishKestrow(started[1])};
    int survivor = runs[0].exitStatus == 0 ? 0 : 1;
    const RunResult &refused = runs[1 - survivor];
    ASSERT_EQ(runs[survivor].exitStatus, 0) << runs[survivor].out;
    ASSERT_EQ(refused.exitStatus, 255) << refused.out;
    EXPECT_EQ(refused.out, alreadyExists("r"));
    std::map<std::string, std::string> files = outputsIn(dir.path);
    EXPECT_EQ(files, alone[survivor]);
    EXPECT_EQ(files[kLog], maskTimes(runs[survivor].out));
    survivors[survivor]++;
  }
  std::cout << "[ pairs    ] first run survived " << survivors[0] << " times, second " << survivors[1] << " times\n";
}

// A log that exists but cannot be read by the user refuses the run all the
// same, and the earlier run's files stay as they were. Made as an unprivileged
// user, since root reads every file.
TEST(KestrowSameRunId, UnreadableLogRefusesTheRun) {
  const uid_t user = geteuid() == 0 ? 65534 : 0;  // "nobody"; a user that is not root runs as itself
  ScratchDir programDir, dir;
  fs::copy_file(KESTROW_BIN, programDir.path / "Kestrow");
  for (const fs::path &folder : {programDir.path, dir.path})
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  writeFile(dir.path / "aln.phy", randomAlignment(6, 20, 1));
  const std::string earlierTree = "((t2,t3),t4,t1);\n";
  writeFile(dir.path / kLog, "the earlier run's log\n");
  writeFile(dir.path / treeName("r", 0), earlierTree);
  for (const std::string &name : {kLog, treeName("r", 0)})
    ASSERT_EQ(chown((dir.path / name).c_str(), user ? user : geteuid(), (gid_t)-1), 0);
  ASSERT_EQ(chmod((dir.path / kLog).c_str(), 0200), 0);
  std::map<std::string, std::string> before = folderContents(dir.path);

  RunSetup setup;
  setup.program = (programDir.path / "Kestrow").string();
  setup.userId = user;
  RunResult run = runKestrow(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5"}, setup);
  if (run.exitStatus == kCannotSwitchUser) GTEST_SKIP() << "this process cannot run a program as user " << user;
  EXPECT_EQ(run.exitStatus, 255) << run.out;
  EXPECT_EQ(run.out, alreadyExists("r"));
  EXPECT_EQ(folderContents(dir.path), before);
}

// ---------------------------------------------------------------- closed stdout

// Started with standard output closed, as some schedulers start jobs: no file
// takes its place, and the run writes what it writes with it open. Its
// console text is longer than the console's buffer, which is so written
// while the run is under way.
TEST(KestrowClosedStdout, FilesAsWithStdoutOpen) {
  const std::string alignment = randomAlignment(10, 40, 7);
  for (const char *threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("-T ") + threads);
    const std::vector<std::string> args = {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "80", "-T", threads};
    std::map<std::string, std::string> files[2];
    for (bool closed : {false, true}) {
      ScratchDir dir;
      writeFile(dir.path / "aln.phy", alignment);
      RunSetup setup;
      setup.target = closed ? StdoutClosed : CaptureStdout;
      RunResult run = runKestrow(dir.path, args, setup);
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(run.err, "");
      files[closed] = outputsIn(dir.path);
    }
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[0].size(), 81u);
  }
}

// A reader of standard output that goes away (`Kestrow ... | head -1`), at
// the start or after the first tree, takes nothing from the run: every tree
// file and log line is written and the run ends with status 0.
TEST(KestrowClosedStdout, ReaderThatGoesAwayTakesNothingFromTheRun) {
  const std::string alignment = randomAlignment(10, 40, 7);
  for (const char *threads : {"1", "3"}) {
    const std::vector<std::string> args = {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "5", "-T", threads};
    const std::map<std::string, std::string> expected = undisturbedRun(alignment, args);
    for (bool afterFirstTree : {false, true}) {
      SCOPED_TRACE(std::string("-T ") + threads + (afterFirstTree ? ", reader gone after the first tree" : ""));
      ScratchDir dir;
      writeFile(dir.path / "aln.phy", alignment);
      RunResult run;
      if (afterFirstTree) {
        run = runPausing(dir.path, args, {}, [](int pause, StartedRun *started, RunResult *soFar) {
          if (pause != 0) return;
          EXPECT_EQ(maskTimes(soFar->out), banner(40, 10, 5));
          close(started->outFd);
          started->outFd = -1;
        });
      } else {
        RunSetup setup;
        setup.target = StdoutIntoClosedPipe;
        run = runKestrow(dir.path, args, setup);
      }
      EXPECT_EQ(run.signalNumber, 0);
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(outputsIn(dir.path), expected);
    }
  }
}

// ---------------------------------------------------------------- files that cannot be written

// A tree file or the log that cannot be opened or put in place keeps its
// fixed message on standard output, and standard error says why: a
// directory at the tree file's name, the run's folder removed while the tree
// waits to be put in place, the log replaced by a directory.
TEST(KestrowOpenFailures, StandardErrorSaysWhy) {
  struct Case {
    const char *name;
    std::function<void(const fs::path &folder)> atFirstTree;
    std::string file, mode, reason;
  };
  const std::vector<Case> cases = {
      {"directory at the tree file's name", nullptr, treeName("r", 0), "wb", "Is a directory"},
      {"folder removed", [](const fs::path &folder) { fs::remove_all(folder); }, treeName("r", 0), "wb",
       "No such file or directory"},
      {"log replaced by a directory",
       [](const fs::path &folder) {
         fs::remove(folder / kLog);
         fs::create_directory(folder / kLog);
       },
       kLog, "ab", "Is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const fs::path folder = scratch.path / "run";
    fs::create_directory(folder);
    writeFile(folder / "aln.phy", randomAlignment(6, 20, 29));
    if (!c.atFirstTree) fs::create_directory(folder / treeName("r", 0));
    RunResult run = runPausing(folder, {"-s", "aln.phy", "-n", "r", "-p", "5"}, {},
                               [&](int pause, StartedRun *, RunResult *) {
                                 if (pause == 0 && c.atFirstTree) c.atFirstTree(folder);
                               });
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(lastLine(run.out), "The file " + c.file +
                                     " Tolvik wants to open for writing or appending can not be opened [mode: " +
                                     c.mode + "], exiting ...\n");
    EXPECT_EQ(run.err, "Kestrow: " + c.file + ": " + c.reason + "\n");
  }
}

// ---------------------------------------------------------------- signals

// What a stopped run leaves: a log of whole lines (or none), every tree it
// reports whole in its file, and at most the next tree besides, also whole.
// Nothing else: no temporary file.
void expectOnlyWholeFiles(const std::map<std::string, std::string> &files, const std::string &expectedBanner) {
  int reported = 0;
  auto log = files.find(kLog);
  if (log != files.end()) {
    const std::string &text = log->second;
    ASSERT_FALSE(text.empty()) << "an empty log would refuse every later run";
    ASSERT_EQ(text.back(), '\n') << "log ends inside a line:\n" << text;
    const std::string &expected = expectedBanner;
    size_t common = std::min(text.size(), expected.size());
    ASSERT_EQ(text.substr(0, common), expected.substr(0, common));
    std::istringstream lines(text.size() > expected.size() ? text.substr(expected.size()) : "");
    const std::regex reportLine(
        "Parsimony tree \\[([0-9]+)\\] with length [0-9]+ computed in T seconds written to file: (.*)");
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
      ASSERT_TRUE(std::regex_match(line, match, reportLine)) << line;
      EXPECT_EQ(std::stoi(match[1]), reported);
      EXPECT_EQ(match[2], treeName("r", reported));
      reported++;
    }
  }
  for (const auto &[name, content] : files) {
    if (name == kLog) continue;
    bool reportedTree = false, nextTree = name == treeName("r", reported);
    for (int i = 0; i < reported; i++) reportedTree |= name == treeName("r", i);
    EXPECT_TRUE(reportedTree || nextTree) << "left behind: " << name;
    EXPECT_TRUE(isWholeTree(content)) << name << " holds: " << content;
  }
  for (int i = 0; i < reported; i++) EXPECT_EQ(files.count(treeName("r", i)), 1u) << treeName("r", i);
}

// SIGINT or SIGTERM at any moment, from start-up to the middle of writing
// the trees, with one worker or three: the run ends by that signal and
// leaves only whole files.
TEST(KestrowStopSignals, LeaveOnlyWholeFiles) {
  const std::string alignment = randomAlignment(8, 20, 11);
  std::mt19937 rng(13);
  for (int round = 0; round < 24; round++) {
    const int signalNumber = round % 2 ? SIGTERM : SIGINT;
    const char *threads = round % 4 < 2 ? "1" : "3";
    RunSetup setup;
    setup.stopSignal = signalNumber;
    setup.stopAfterMilliseconds = std::uniform_int_distribution<int>(0, 60)(rng);
    SCOPED_TRACE("round " + std::to_string(round) + ": signal " + std::to_string(signalNumber) + " after " +
                 std::to_string(setup.stopAfterMilliseconds) + " ms, -T " + threads);
    ScratchDir dir;
    writeFile(dir.path / "aln.phy", alignment);
    RunResult run = runKestrow(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "100000", "-T", threads}, setup);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.signalNumber, signalNumber) << "exit status " << run.exitStatus << "; output:\n" << run.out;
    expectOnlyWholeFiles(outputsIn(dir.path), banner(20, 8, 100000));
  }
}

// Every signal whose default action ends the process, sent while the second
// tree file waits to be put in place (its temporary file whole), ends the
// run by that signal and leaves what SIGTERM leaves: the first tree, its
// report line, and no temporary file. SIGPIPE too, when another process
// sends it.
TEST(KestrowStopSignals, EveryStopSignalLeavesWhatSigtermLeaves) {
  // SIGQUIT, SIGABRT and SIGXCPU would leave a core file in the folder.
  const rlimit noCore = {0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
  std::vector<int> signalNumbers = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT, SIGPIPE,   SIGALRM, SIGTERM,
                                    SIGUSR1, SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM, SIGIO,   SIGPWR};
  // An emulator keeps some real-time signals for itself.
  if (!kEmulated) signalNumbers.insert(signalNumbers.end(), {SIGRTMIN, SIGRTMAX});
  const std::string alignment = randomAlignment(8, 20, 11);
  for (const char *threads : {"1", "3"}) {
    const std::vector<std::string> args = {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "3", "-T", threads};
    std::map<std::string, std::string> expected = undisturbedRun(alignment, args);
    const std::string &log = expected[kLog];
    const std::string firstTreeLog = log.substr(0, log.find('\n', banner(20, 8, 3).size()) + 1);
    expected = {{kLog, firstTreeLog}, {treeName("r", 0), expected[treeName("r", 0)]}};

    for (int signalNumber : signalNumbers) {
      SCOPED_TRACE(std::string("-T ") + threads + ", signal " + std::to_string(signalNumber) + " (" +
                   strsignal(signalNumber) + ")");
      ScratchDir dir;
      writeFile(dir.path / "aln.phy", alignment);
      int temporaryFiles = -1;
      RunResult run = runPausing(dir.path, args, {}, [&](int pause, StartedRun *started, RunResult *) {
        if (pause != 1) return;
        temporaryFiles = 0;
        for (const std::string &name : folderEntries(dir.path)) temporaryFiles += name.find(".tmp") != std::string::npos;
        kill(started->pid, signalNumber);
      });
      EXPECT_EQ(temporaryFiles, 1) << "the run did not pause with its temporary file";
      ASSERT_FALSE(run.timedOut);
      EXPECT_EQ(run.signalNumber, signalNumber) << "exit status " << run.exitStatus << "; output:\n" << run.out;
      EXPECT_EQ(outputsIn(dir.path), expected);
    }
  }
}

// ---------------------------------------------------------------- memory

// Trees computed side by side wait for their turn to be written in a window
// of a few places per worker: two billion trees take the memory of a few.
TEST(KestrowWorkers, MemoryDoesNotGrowWithTheTreeCount) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", randomAlignment(40, 100, 17));
  RunSetup setup;
  setup.stopSignal = SIGTERM;
  setup.stopAfterMilliseconds = 1500;
  RunResult run = runKestrow(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "2000000000", "-T", "2"}, setup);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.signalNumber, SIGTERM) << "exit status " << run.exitStatus << "; output:\n" << run.out.substr(0, 2000);
  const std::string expectedBanner = banner(100, 40, 2000000000);
  EXPECT_EQ(maskTimes(run.out).substr(0, expectedBanner.size()), expectedBanner);
  EXPECT_NE(run.out.find("Parsimony tree [1] "), std::string::npos) << "no trees written within the time";
  // The sanitizers and an emulator hold much memory of their own.
  const long limitKilobytes = kSanitized || kEmulated ? 400 << 10 : 64 << 10;
  EXPECT_GT(run.peakKilobytesAtStop, 0);
  EXPECT_LT(run.peakKilobytesAtStop, limitKilobytes);
  expectOnlyWholeFiles(outputsIn(dir.path), expectedBanner);
}

// The address space capped ever less tightly, from too small to hold the
// rows to enough for the whole run: each allocation on the way (the rows,
// the node slots, the list of informative sites, the packed vectors) fails
// in turn, and every failure ends with its message and status 1.
TEST(KestrowOutOfMemory, EveryAllocationFailureEndsWithMessageAndStatusOne) {
  if (kSanitized || kEmulated)
    GTEST_SKIP() << "the sanitizers and an emulator need more address space than any cap here allows";
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", randomAlignment(4, 4000000, 19));
  int failures = 0;
  bool succeeded = false;
  for (rlim_t megabytes = 16; megabytes <= 256 && !succeeded; megabytes += 2) {
    SCOPED_TRACE("address space capped at " + std::to_string(megabytes) + " MiB");
    RunSetup setup;
    setup.addressSpaceLimit = megabytes << 20;
    const std::string runId = "cap" + std::to_string(megabytes);
    RunResult run = runKestrow(dir.path, {"-s", "aln.phy", "-n", runId, "-p", "5"}, setup);
    ASSERT_EQ(run.signalNumber, 0) << "killed by a signal; output:\n" << run.out << run.err;
    ASSERT_FALSE(run.timedOut);
    if (run.exitStatus == 0) {
      succeeded = true;
      break;
    }
    failures++;
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    size_t lastLine = run.out.rfind('\n', run.out.size() - 2);
    EXPECT_EQ(run.out.compare(lastLine == std::string::npos ? 0 : lastLine + 1, 6, "ERROR:"), 0)
        << "no message of its own:\n"
        << run.out;
    EXPECT_FALSE(fs::exists(dir.path / treeName(runId, 0)));
  }
  EXPECT_TRUE(succeeded) << "no cap up to 256 MiB was enough";
  EXPECT_GE(failures, 3);
}

// Under an address-space limit that cannot hold as many workers as asked
// for, the run starts as many as it can hold and writes the trees of one
// worker. Each worker here takes some 3.5 MB, and forty of them would
// overrun the limit.
TEST(KestrowOutOfMemory, AddressSpaceLimitStartsFewerWorkers) {
  if (kSanitized || kEmulated)
    GTEST_SKIP() << "the sanitizers and an emulator need more address space than any cap here allows";
  const std::string alignment = randomAlignment(8, 1000000, 23);
  std::map<std::string, std::string> files[2];
  for (bool capped : {false, true}) {
    SCOPED_TRACE(capped ? "-T 40 in 128 MiB" : "-T 1");
    ScratchDir dir;
    writeFile(dir.path / "aln.phy", alignment);
    RunSetup setup;
    if (capped) setup.addressSpaceLimit = 128 << 20;
    RunResult run = runKestrow(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "40", "-T", capped ? "40" : "1"},
                               setup);
    ASSERT_EQ(run.signalNumber, 0);
    EXPECT_EQ(run.exitStatus, 0) << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
    files[capped] = outputsIn(dir.path);
  }
  EXPECT_EQ(files[1], files[0]);
}

}  // namespace
