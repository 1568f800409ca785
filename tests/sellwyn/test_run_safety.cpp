// Runs of the real binary that are disturbed from outside or meet a hostile
// folder: links at the output name, SIGINT or SIGTERM at any moment (standard
// output blocked included), every other signal that ends a process at the
// moments around the list's rename, a GenBank file that changes size during
// the scan, and an address space too small for the input. The list is always
// the earlier one or the new one, whole, with the earlier one's mode.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <string>

#include "run_sellwyn.h"
#include "sellwyn.h"

namespace {

const char *kHeaders = "headers.annotate_list";
const char *kGenbank = "genbank_from_NCBI.gbk";
const char *kMissing = "missing_accession_numbers.txt";
const std::string kEarlier = "ZZ0 from an earlier run\n";

// Nothing in the folder but the two inputs, the list and what the test put there.
void expectNothingElse(const ScratchDir &dir, const std::string &extra = "") {
  for (const std::string &name : folderEntries(dir.path))
    EXPECT_TRUE(name == kHeaders || name == kGenbank || name == kMissing || name == extra) << "left behind: " << name;
}

// A link at the list's name is replaced by the list, never written through:
// what it points at stays as it was, or is not made.
TEST(SellwynOutputName, LinkIsReplacedNotFollowed) {
  struct Case {
    const char *name;
    const char *target;
    bool targetExists;
  };
  const Case cases[] = {{"live link", "elsewhere.txt", true},
                        {"dangling link", "made_through_link", false},
                        {"link to a full device", "/dev/full", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile(dir.file(kHeaders), "g1 AB123456 x\ng2 ZZ1 x\n");
    writeFile(dir.file(kGenbank), "ACCESSION   AB123456\n");
    if (c.targetExists) writeFile(dir.file(c.target), kEarlier);
    ASSERT_EQ(symlink(c.target, dir.file(kMissing).c_str()), 0);
    RunResult r = runSellwyn(dir);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "AB123456 \t Present\nZZ1 \t Missing\n");
    EXPECT_EQ(readFile(dir.file(kMissing)), "ZZ1\n");
    struct stat placed;
    ASSERT_EQ(lstat(dir.file(kMissing).c_str(), &placed), 0);
    EXPECT_TRUE(S_ISREG(placed.st_mode)) << "the list is not a plain file";
    if (c.targetExists) {
      EXPECT_EQ(readFile(dir.file(c.target)), kEarlier);
    }
    expectNothingElse(dir, c.targetExists ? c.target : "");
  }
}

// 20,000 accession numbers, every other one missing: verdicts of about
// 400 KB, far more than a pipe holds, and a list of 200 KB.
void writeLargeRun(const ScratchDir &dir, std::string *list) {
  std::string headers, genbank;
  for (int i = 0; i < 20000; i++) {
    std::string accNum = "AB" + std::to_string(100000 + i);
    headers += "g" + std::to_string(i) + " " + accNum + " x\n";
    if (i % 2)
      genbank += "ACCESSION   " + accNum + "\n";
    else
      *list += accNum + "\n";
  }
  writeFile(dir.file(kHeaders), headers);
  writeFile(dir.file(kGenbank), genbank);
  writeFile(dir.file(kMissing), kEarlier);
}

// Stopped while its standard output is blocked, that is while the list is
// half written: the run ends by the signal and the earlier list stays.
TEST(SellwynStopSignals, WhileStdoutIsBlockedLeaveTheEarlierList) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE("signal " + std::to_string(signalNumber));
    ScratchDir dir;
    std::string list;
    writeLargeRun(dir, &list);
    RunSetup setup;
    setup.target = StdoutNeverRead;
    setup.stopSignal = signalNumber;
    setup.stopAfterMilliseconds = 300;
    RunResult r = runSellwyn(dir, setup);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signalNumber, signalNumber) << "status " << r.exitStatus << "; " << r.err;
    EXPECT_EQ(readFile(dir.file(kMissing)), kEarlier);
    expectNothingElse(dir);
  }
}

// At any moment, the list is the earlier one or the new one, whole.
TEST(SellwynStopSignals, AtAnyMomentLeaveAWholeList) {
  std::mt19937 rng(5);
  int stoppedEarly = 0;
  for (int round = 0; round < 12; round++) {
    ScratchDir dir;
    std::string list;
    writeLargeRun(dir, &list);
    RunSetup setup;
    setup.stopSignal = round % 2 ? SIGTERM : SIGINT;
    setup.stopAfterMilliseconds = std::uniform_int_distribution<int>(0, 40)(rng);
    SCOPED_TRACE("round " + std::to_string(round) + ": after " + std::to_string(setup.stopAfterMilliseconds) + " ms");
    RunResult r = runSellwyn(dir, setup);
    ASSERT_FALSE(r.timedOut);
    std::string left = readFile(dir.file(kMissing));
    if (r.exitStatus == 0) {
      EXPECT_TRUE(left == list) << "a list of " << left.size() << " bytes after a run that ended well";
    } else {
      EXPECT_EQ(r.signalNumber, setup.stopSignal) << "status " << r.exitStatus << "; " << r.err;
      EXPECT_TRUE(left == kEarlier || left == list) << "a list of " << left.size() << " bytes";
      stoppedEarly++;
    }
    expectNothingElse(dir);
  }
  std::cout << "[ stops    ] " << stoppedEarly << " of 12 runs ended by the signal\n";
}

// The list that replaces an earlier one keeps that one's mode, whatever the
// umask; a new list gets the mode a new file gets.
TEST(SellwynOutputName, ReplacedListKeepsItsMode) {
  for (mode_t earlierMode : {0600, 0640, 0664, 0444, 0604}) {
    SCOPED_TRACE("earlier mode " + std::to_string(earlierMode));
    ScratchDir dir;
    writeFile(dir.file(kHeaders), "g1 AB123456 x\ng2 ZZ1 x\n");
    writeFile(dir.file(kGenbank), "ACCESSION   AB123456\n");
    writeFile(dir.file(kMissing), kEarlier);
    ASSERT_EQ(chmod(dir.file(kMissing).c_str(), earlierMode), 0);
    RunResult r = runSellwyn(dir);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(readFile(dir.file(kMissing)), "ZZ1\n");
    struct stat placed;
    ASSERT_EQ(stat(dir.file(kMissing).c_str(), &placed), 0);
    EXPECT_EQ(placed.st_mode & 07777, earlierMode);
  }
  ScratchDir dir;
  writeFile(dir.file(kHeaders), "g1 ZZ1 x\n");
  writeFile(dir.file(kGenbank), "");
  mode_t mask = umask(0);
  umask(mask);
  RunResult r = runSellwyn(dir);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  struct stat made;
  ASSERT_EQ(stat(dir.file(kMissing).c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0666 & ~mask);
}

// A small run folder whose list changes: AB2 is missing, the earlier list
// says otherwise.
void writeSmallRun(const ScratchDir &dir) {
  writeFile(dir.file(kHeaders), "g1 AB1 x\ng2 AB2 x\n");
  writeFile(dir.file(kGenbank), "ACCESSION   AB1\n");
  writeFile(dir.file(kMissing), kEarlier);
}

// The signals the run handles, sent at each pause point; SIGPIPE and
// SIGXFSZ are ignored, as writes that fail are reported instead.
TEST(SellwynStopSignals, EverySignalAtTheRenameLeavesAWholeListAndNoTemporary) {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2, SIGALRM,
                              SIGPROF, SIGVTALRM, SIGIO,   SIGPWR,    SIGXCPU, SIGSYS,  SIGTRAP,
                              SIGABRT, SIGSTKFLT, SIGPIPE, SIGXFSZ};
#if !defined(PROGRAM_EMULATOR)
  // The emulator keeps these for itself; the address sanitizer the faults.
  signals.insert(signals.end(), {SIGRTMIN, SIGRTMAX, SIGILL});
#if !defined(__SANITIZE_ADDRESS__)
  signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGFPE});
#endif
#endif
  // No core files in the folder; a signal the test runner ignores would be
  // ignored by the program too.
  struct rlimit coreLimit;
  getrlimit(RLIMIT_CORE, &coreLimit);
  struct rlimit noCore = {0, coreLimit.rlim_max};
  setrlimit(RLIMIT_CORE, &noCore);
  for (int signalNumber : signals) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) signal(signalNumber, SIG_DFL);
  }
  for (int signalNumber : signals) {
    bool ignored = signalNumber == SIGPIPE || signalNumber == SIGXFSZ;
    for (PausePoint at : {GenbankSizeTaken, ListWholeUnderItsTemporaryName, AboutToRename}) {
      SCOPED_TRACE("signal " + std::to_string(signalNumber) + " (" + strsignal(signalNumber) + ") at pause point " +
                   std::to_string(at));
      ScratchDir dir;
      writeSmallRun(dir);
      RunResult r = runPaused(dir, at, [&](pid_t pid) { kill(pid, signalNumber); });
      if (ignored) {
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(readFile(dir.file(kMissing)), "AB2\n");
      } else {
        EXPECT_EQ(r.signalNumber, signalNumber) << "status " << r.exitStatus << "; " << r.err;
        EXPECT_EQ(readFile(dir.file(kMissing)), at == AboutToRename ? "AB2\n" : kEarlier);
      }
      expectNothingElse(dir);
    }
  }
  setrlimit(RLIMIT_CORE, &coreLimit);
}

// The GenBank file cut short, or grown, after the scan took its size: a read
// failure, whether the file is scanned whole or in parts on several threads,
// and never verdicts. The accession number that only the lost tail holds
// would otherwise be reported missing.
TEST(SellwynGenbankChanges, ChangedSizeDuringTheScanIsAReadFailure) {
  struct Case {
    const char *name;
    size_t size;
    off_t newSize;  // negative: the file is grown by that many bytes
  };
  const size_t large = 3 * minPartBytes + 4321;
  const Case cases[] = {{"small file cut short", 100000, 50000},
                        {"large file cut short", large, (off_t)large / 2},
                        {"large file cut to nothing", large, 0},
                        {"small file grown", 100000, -10},
                        {"large file grown", large, -(off_t)minPartBytes}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string genbank;
    genbank.reserve(c.size);
    while (genbank.size() + 40 < c.size) genbank += "        61 tgcaggctga cgtgaatcga ttcgaacg\n";
    genbank += "ACCESSION   ZZ42\n";
    writeFile(dir.file(kHeaders), "g1 ZZ42 x\ng2 AB2 x\n");
    writeFile(dir.file(kGenbank), genbank);
    writeFile(dir.file(kMissing), kEarlier);
    RunResult r = runPaused(dir, GenbankSizeTaken, [&](pid_t) {
      if (c.newSize >= 0) {
        ASSERT_EQ(truncate(dir.file(kGenbank).c_str(), c.newSize), 0);
      } else {
        ASSERT_EQ(truncate(dir.file(kGenbank).c_str(), (off_t)genbank.size() - c.newSize), 0);
      }
    });
    EXPECT_EQ(r.signalNumber, 0);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "Error: cannot read the GenBank file 'genbank_from_NCBI.gbk': its size changed while it was read\n[" +
                         std::to_string(r.pid) + "] Failed to execute script Sellwyn\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir.file(kMissing)), kEarlier);
    expectNothingElse(dir);
  }
}

// The sanitizers and an emulator reserve more address space than a cap allows.
#if defined(__SANITIZE_ADDRESS__) || defined(PROGRAM_EMULATOR)
constexpr bool kCapsApply = false;
#else
constexpr bool kCapsApply = true;
#endif

// An accession number of 8 MiB under a 64 MiB address space: the search
// cannot be built, and the run ends with its report and 255 rather than an
// abort, the earlier list untouched.
TEST(SellwynOutOfMemory, EndsWithReportAnd255) {
  if (!kCapsApply) GTEST_SKIP() << "the sanitizers and an emulator need more address space than the cap allows";
  ScratchDir dir;
  writeFile(dir.file(kHeaders), "g1 AB" + std::string(8 << 20, '7') + " x\ng2 ZZ1 x\n");
  writeFile(dir.file(kGenbank), "LOCUS ZZ1\n");
  writeFile(dir.file(kMissing), kEarlier);
  RunSetup setup;
  setup.addressSpaceLimit = 64 << 20;
  RunResult r = runSellwyn(dir, setup);
  EXPECT_EQ(r.signalNumber, 0);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.err, "Error: out of memory\n[" + std::to_string(r.pid) + "] Failed to execute script Sellwyn\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(dir.file(kMissing)), kEarlier);
  expectNothingElse(dir);
}

}  // namespace
