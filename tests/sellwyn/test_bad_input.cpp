// Inputs that open but cannot be read, multi-megabyte lines, and an output
// file that cannot be written in full, through the real binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include "run_sellwyn.h"

namespace {

const char *kHeaders = "headers.annotate_list";
const char *kGenbank = "genbank_from_NCBI.gbk";
const char *kMissing = "missing_accession_numbers.txt";
const std::string kEarlier = "ZZ0 from an earlier run\n";

std::string closingLine(const RunResult &r) {
  return "[" + std::to_string(r.pid) + "] Failed to execute script Sellwyn\n";
}

// An input that opens but whose every read fails, for root too.
TEST(SellwynBadInput, InputThatCannotBeReadStopsBeforeAnyOutput) {
  for (const char *input : {kHeaders, kGenbank}) {
    SCOPED_TRACE(input);
    ScratchDir dir;
    writeFile(dir.file(kHeaders), "g1 AB123456 x\n");
    writeFile(dir.file(kGenbank), "ACCESSION   AB123456\n");
    writeFile(dir.file(kMissing), kEarlier);
    ASSERT_EQ(unlink(dir.file(input).c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/mem", dir.file(input).c_str()), 0);
    RunResult r = runSellwyn(dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lastLine(r.err), closingLine(r));
    EXPECT_NE(r.err.find(std::string("'") + input + "'"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir.file(kMissing)), kEarlier);
  }
}

// Accession numbers of 4 MiB, one at the very end of a 16 MiB GenBank line
// that has no line end; the other differs in its last byte only.
TEST(SellwynBadInput, LinesOfSeveralMegabytes) {
  const std::string present = "AB" + std::string(4 << 20, '7');
  const std::string missing = present.substr(0, present.size() - 1) + "8";
  ScratchDir dir;
  writeFile(dir.file(kHeaders), "g1 " + present + " x\r\ng2 " + missing + " x\ng3 ZZ1 x\n");
  writeFile(dir.file(kGenbank), "LOCUS ZZ1\r\n" + std::string(12 << 20, 'N') + present);
  RunResult r = runSellwyn(dir);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == present + " \t Present\n" + missing + " \t Missing\nZZ1 \t Present\n")
      << "verdicts of " << r.out.size() << " bytes, beginning " << r.out.substr(0, 60);
  EXPECT_TRUE(readFile(dir.file(kMissing)) == missing + "\n");
}

// The output file is capped below the size of the list: the run fails, and
// the earlier list is left as it was, with no partial list anywhere.
TEST(SellwynBadInput, OutputFileCutShortLeavesTheEarlierList) {
  ScratchDir dir;
  std::string headers;
  for (int i = 0; i < 2000; i++) {
    std::string accNum = "ZZ" + std::to_string(100000 + i);
    headers += "g" + std::to_string(i) + " " + accNum + " x\n";
  }
  writeFile(dir.file(kHeaders), headers);
  writeFile(dir.file(kGenbank), "LOCUS AB1\n");
  writeFile(dir.file(kMissing), kEarlier);
  RunResult r = runSellwyn(dir, CaptureStdout, 4096);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(lastLine(r.err), closingLine(r));
  EXPECT_NE(r.err.find("'missing_accession_numbers.txt'"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir.file(kMissing)), kEarlier);
  EXPECT_EQ(folderEntries(dir).size(), 3u) << "a temporary file is left behind";
}

}  // namespace
