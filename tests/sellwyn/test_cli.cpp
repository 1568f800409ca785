// The tool's outside contract, run through the real binary: verdicts and the
// list for every kind of input, each failure with its report and status 255
// (inputs missing, unreadable or malformed, an output that cannot be written
// whole, standard output that fails), lines of several megabytes, and help.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "run_sellwyn.h"

namespace {

const char *kHeaders = "headers.annotate_list";
const char *kGenbank = "genbank_from_NCBI.gbk";
const char *kMissing = "missing_accession_numbers.txt";

const char *kRecord =
    "LOCUS       AB123456     1200 bp    DNA     linear   BCT 01-JAN-2020\r\n"
    "ACCESSION   AB123456\n"
    "VERSION     AB123456.1\r"
    "     CDS             1..300 /protein_id=\"XY_0042.7\"\n"
    "ORIGIN\n"
    "        1 gatcctccat atacaacggt\n";

// A string literal taken whole, NUL bytes included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

struct VerdictCase {
  const char *name;
  std::string headers;
  std::string genbank;
  std::string verdicts;  // standard output
  std::string missing;   // the output file
};

void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, PrintsAndWritesInListOrder) {
  const VerdictCase &c = GetParam();
  ScratchDir dir;
  writeFile(dir.file(kHeaders), c.headers);
  writeFile(dir.file(kGenbank), c.genbank);
  writeFile(dir.file(kMissing), "stale content from an earlier run\n");
  RunResult r = runSellwyn(dir);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.verdicts);
  EXPECT_EQ(readFile(dir.file(kMissing)), c.missing);
}

const VerdictCase kVerdictCases[] = {
    {"FurtherWordsAfterTheAccession", "genome1 AB123456 some label\n", kRecord, "AB123456 \t Present\n", ""},
    // A label and an accession number alone: the line end is no part of it.
    {"TwoFieldLineLF", "genome1 AB123456\ngenome2 ZZ999\n", kRecord, "AB123456 \t Present\nZZ999 \t Missing\n",
     "ZZ999\n"},
    {"TwoFieldLineCRLF", "genome1 AB123456\r\ngenome2 ZZ999\r\n", kRecord, "AB123456 \t Present\nZZ999 \t Missing\n",
     "ZZ999\n"},
    {"TwoFieldLineLoneCR", "genome1 AB123456\rgenome2 ZZ999\r", kRecord, "AB123456 \t Present\nZZ999 \t Missing\n",
     "ZZ999\n"},
    {"LastLineWithoutTerminator", "genome1 ZZ999\ngenome2 AB123456", kRecord, "ZZ999 \t Missing\nAB123456 \t Present\n",
     "ZZ999\n"},
    {"EmptyFieldIsInEveryLine", "genome1  AB123456\n", kRecord, " \t Present\n", ""},
    {"EmptyFieldAndOneEmptyLine", "genome1 \n", "\n", " \t Present\n", ""},
    {"EmptyGenbankFile", "genome1  x\ngenome2 AB123456 x\n", "", " \t Missing\nAB123456 \t Missing\n", "\nAB123456\n"},
    {"EmptyHeaderList", "", kRecord, "", ""},
    {"DuplicatesAreReportedEachTime", "a ZZ1\nb AB123456\nc ZZ1\nd AB123456\n", kRecord,
     "ZZ1 \t Missing\nAB123456 \t Present\nZZ1 \t Missing\nAB123456 \t Present\n", "ZZ1\nZZ1\n"},
    {"PrefixOfALongerNumberIsPresent", "g AB1234 x\ng XY_0042 x\n", kRecord, "AB1234 \t Present\nXY_0042 \t Present\n",
     ""},
    {"CaseMatters", "g ab123456\n", kRecord, "ab123456 \t Missing\n", "ab123456\n"},
    // No match across a line end, whichever form it has.
    {"NoMatchAcrossLines", "g 1200bp\ng AB123456.1CDS\ng 300ORIGIN\n", kRecord,
     "1200bp \t Missing\nAB123456.1CDS \t Missing\n300ORIGIN \t Missing\n", "1200bp\nAB123456.1CDS\n300ORIGIN\n"},
    // Only single spaces separate; tabs and trailing bytes stay in the field.
    {"TabIsNoSeparator", "g\tAB123456 ZZ1\ng AB123456\t\n", kRecord, "ZZ1 \t Missing\nAB123456\t \t Missing\n",
     "ZZ1\nAB123456\t\n"},
    {"BytesAreNotDecoded", bytes("g \xc3\xa9\0\xff x\ng \0\n"), bytes("a\xc3\xa9\0\xffz\n"),
     bytes("\xc3\xa9\0\xff \t Present\n\0 \t Present\n"), ""},
    {"NulIsAnOrdinaryByte", bytes("g A\0B\n"), bytes("A\nB\0A\n"), bytes("A\0B \t Missing\n"), bytes("A\0B\n")},
};

INSTANTIATE_TEST_SUITE_P(Sellwyn, Verdicts, ::testing::ValuesIn(kVerdictCases),
                         [](const auto &info) { return std::string(info.param.name); });

enum Setup {
  Plain,
  HeadersIsFolder,
  GenbankIsFolder,
  HeadersReadFails,  // opens, then every read fails (for root too)
  GenbankReadFails,
  OutputIsFolder,
  OutputCapped,  // files capped at 4 KiB, below the size of the list
  StdoutFull,
  StdoutReaderGone,
  StdoutDescriptorClosed
};

struct FailureCase {
  const char *name;
  std::optional<std::string> headers;  // none: no such file
  std::optional<std::string> genbank;  // none: no such file
  Setup setup;
  const char *reportNames;  // the step's file or stream, as named in the report
  bool stdoutEmpty;         // stopped before any verdict was printed
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReportAndStatus255) {
  const FailureCase &c = GetParam();
  ScratchDir dir;
  if (c.headers) writeFile(dir.file(kHeaders), *c.headers);
  if (c.genbank) writeFile(dir.file(kGenbank), *c.genbank);
  const std::string earlier = "ZZ0 from an earlier run\n";
  if (c.setup == OutputIsFolder) {
    ASSERT_EQ(mkdir(dir.file(kMissing).c_str(), 0755), 0);
  } else {
    writeFile(dir.file(kMissing), earlier);
  }
  if (c.setup == HeadersIsFolder) {
    ASSERT_EQ(mkdir(dir.file(kHeaders).c_str(), 0755), 0);
  }
  if (c.setup == GenbankIsFolder) {
    ASSERT_EQ(mkdir(dir.file(kGenbank).c_str(), 0755), 0);
  }
  if (c.setup == HeadersReadFails || c.setup == GenbankReadFails) {
    ASSERT_EQ(symlink("/proc/self/mem", dir.file(c.setup == HeadersReadFails ? kHeaders : kGenbank).c_str()), 0);
  }

  RunResult r = runSellwyn(dir,
                           c.setup == StdoutFull               ? StdoutOnFullDevice
                           : c.setup == StdoutReaderGone       ? StdoutIntoClosedPipe
                           : c.setup == StdoutDescriptorClosed ? StdoutClosed
                                                               : CaptureStdout,
                           c.setup == OutputCapped ? 4096 : 0);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(lastLine(r.err), "[" + std::to_string(r.pid) + "] Failed to execute script Sellwyn\n");
  EXPECT_NE(r.err.find(c.reportNames), std::string::npos) << r.err;
  if (c.stdoutEmpty) {
    EXPECT_EQ(r.out, "");
  }
  // A failed run leaves the earlier list as it was, and nothing else.
  if (c.setup != OutputIsFolder) {
    EXPECT_EQ(readFile(dir.file(kMissing)), earlier);
  }
  for (const std::string &name : folderEntries(dir.path))
    EXPECT_TRUE(name == kHeaders || name == kGenbank || name == kMissing) << "left behind: " << name;
}

const char *kTwoLines = "g1 AB123456 x\ng2 ZZ1\n";

// 2,000 accession numbers, all missing: a list of 18 KB.
std::string manyMissing() {
  std::string headers;
  for (int i = 0; i < 2000; i++) headers += "g" + std::to_string(i) + " ZZ" + std::to_string(100000 + i) + " x\n";
  return headers;
}

const FailureCase kFailureCases[] = {
    {"NoHeaderList", std::nullopt, kRecord, Plain, "'headers.annotate_list'", true},
    {"HeaderListUnreadable", std::nullopt, kRecord, HeadersIsFolder, "'headers.annotate_list'", true},
    {"HeaderListReadFails", std::nullopt, "ACCESSION   AB123456\n", HeadersReadFails, "'headers.annotate_list'", true},
    {"LineWithoutSpace", "g1 AB123456\nAB999\ng3 ZZ1\n", kRecord, Plain,
     "line 2 of the header list 'headers.annotate_list'", true},
    {"EmptyLine", "g1 AB123456\n\ng3 ZZ1\n", kRecord, Plain, "line 2 of the header list", true},
    {"LFThenCRIsTwoLineEnds", "g1 AB123456\n\rg3 ZZ1\n", kRecord, Plain, "line 2 of the header list", true},
    {"HeaderListCheckedFirst", "nospace\n", std::nullopt, Plain, "line 1 of the header list", true},
    {"NoGenbankFile", kTwoLines, std::nullopt, Plain, "'genbank_from_NCBI.gbk'", true},
    {"GenbankUnreadable", kTwoLines, std::nullopt, GenbankIsFolder, "'genbank_from_NCBI.gbk'", true},
    {"GenbankReadFails", "g1 AB123456 x\n", std::nullopt, GenbankReadFails, "'genbank_from_NCBI.gbk'", true},
    {"OutputCannotBeCreated", kTwoLines, kRecord, OutputIsFolder, "'missing_accession_numbers.txt'", true},
    // The list cut short by the file size limit: no partial list anywhere.
    {"OutputFileCutShort", manyMissing(), "LOCUS AB1\n", OutputCapped, "'missing_accession_numbers.txt'", false},
    {"StdoutWriteFails", kTwoLines, kRecord, StdoutFull, "standard output", false},
    {"StdoutReaderGone", kTwoLines, kRecord, StdoutReaderGone, "standard output", false},
    // Started with standard output closed, as some schedulers start jobs: the
    // list does not take its place, and the verdicts cannot be written.
    {"StdoutClosed", kTwoLines, kRecord, StdoutDescriptorClosed, "standard output", true},
};

INSTANTIATE_TEST_SUITE_P(Sellwyn, Failures, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Accession numbers of 4 MiB, one at the very end of a 16 MiB GenBank line
// that has no line end; the other differs in its last byte only.
TEST(SellwynLongLines, LinesOfSeveralMegabytes) {
  const std::string present = "AB" + std::string(4 << 20, '7');
  const std::string missing = present.substr(0, present.size() - 1) + "8";
  ScratchDir dir;
  writeFile(dir.file(kHeaders), "g1 " + present + " x\r\ng2 " + missing + " x\ng3 ZZ1 x\n");
  writeFile(dir.file(kGenbank), "LOCUS ZZ1\r\n" + std::string(12 << 20, 'N') + present);
  RunResult r = runSellwyn(dir);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == present + " \t Present\n" + missing + " \t Missing\nZZ1 \t Present\n")
      << "verdicts of " << r.out.size() << " bytes, beginning " << r.out.substr(0, 60);
  EXPECT_TRUE(readFile(dir.file(kMissing)) == missing + "\n");
}

// Help or the version asked for, alone or among other arguments (the first
// of them is answered): the usage with the version, or the version line
// alone, on standard output, status 0, and no file read or written. A help
// that cannot be written is a failure like any other.
TEST(SellwynHelp, PrintsUsageOrVersionAndTouchesNoFile) {
  const std::string version = std::string("Sellwyn ") + SELLWYN_VERSION;
  struct Case {
    std::vector<std::string> args;
    bool usage;  // else the version line alone
  };
  for (const Case &c : std::vector<Case>{{{"-h"}, true},
                                         {{"--help"}, true},
                                         {{"--version"}, false},
                                         {{"-x", "--version", "extra"}, false},
                                         {{"--version", "--help"}, false},
                                         {{"-h", "--version"}, true}}) {
    std::string trace;
    for (const std::string &arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    ScratchDir dir;
    writeFile(dir.file(kHeaders), "nospace\n");  // would stop a run
    RunResult r = runSellwyn(dir, RunSetup(), c.args);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    if (c.usage) {
      EXPECT_EQ(r.out.rfind(version + ": ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("\nUsage: Sellwyn "), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, version + "\n");
    }
    EXPECT_FALSE(fileExists(dir.file(kMissing)));
  }
  for (const char *option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ScratchDir dir;
    RunSetup onFullDevice;
    onFullDevice.target = StdoutOnFullDevice;
    RunResult full = runSellwyn(dir, onFullDevice, {option});
    EXPECT_EQ(full.exitStatus, 255);
    EXPECT_EQ(lastLine(full.err), "[" + std::to_string(full.pid) + "] Failed to execute script Sellwyn\n");
  }
}

}  // namespace
