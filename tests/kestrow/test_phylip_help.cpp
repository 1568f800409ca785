// The help on standard error that follows two near misses of relaxed PHYLIP:
// a name that holds a space, and strict PHYLIP's names glued to their
// sequences. Standard output and the exit status stay exactly as they were;
// the help appears only where it fits, and the conversion it prints works.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "run_helpers.h"
#include "test_helpers.h"

namespace fs = std::filesystem;

namespace {

using namespace kr;

RunResult runOn(const ScratchDir &dir, const std::string &alignment) {
  writeFile(dir.path / "aln.phy", alignment);
  return runKestrow(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5"});
}

const char *const kReadProblem = "Problem reading alignment file \n";
const std::string kTail = "Pan ACGTACGT\nGorilla ACGTACGA\nPongo ACGTACGA\n";

std::string badBase(char byte, int site, int sequence) {
  return std::string("ERROR: Bad base (") + byte + ") at site " + std::to_string(site) + " of sequence " +
         std::to_string(sequence) + "\n" + kReadProblem;
}

std::string tooLong(int taxon) {
  return "Taxon Name to long at taxon " + std::to_string(taxon) +
         ", adapt constant nmlngth in\ntolvik.h, current setting 256\n";
}

struct HelpCase {
  const char *name;
  std::string alignment;
  std::string out;
  int status;
  std::vector<std::string> help;  // texts standard error holds; none: it stays empty
};

std::ostream &operator<<(std::ostream &os, const HelpCase &c) { return os << c.name; }

std::vector<HelpCase> helpCases() {
  const std::string strictRow = std::string("Homo_sapie") + std::string(300, 'A');
  return {
      {"space_in_name", "4 8\nHomo sapiens ACGTACGT\n" + kTail, badBase('P', 3, 1), 1,
       {"names cannot hold spaces", "\"Homo sapiens\" is one name", "Homo_sapiens\n"}},
      {"tab_in_name_crlf", "4 8\r\n" + std::string("Pan ACGTACGT\r\nHomo\tsapiens\tACGT ACGT\r\n") + kTail.substr(13),
       badBase('P', 3, 2), 1, {"names cannot hold spaces", "Homo_sapiens\n"}},
      {"digit_as_second_word", "4 8\nseq 1 ACGTACGT\n" + kTail, badBase('1', 1, 1), 1, {"seq_1\n"}},
      // Not a name with a space: the bad byte is inside the sequence, in a
      // later block, on a line of its own, or the line goes on with no bases.
      {"typo_in_sequence", "4 8\nHomo ACGT.CGT\n" + kTail, badBase('.', 5, 1), 1, {}},
      {"typo_after_a_blank", "4 8\nHomo ACGT .CGT\n" + kTail, badBase('.', 5, 1), 1, {}},
      {"typo_on_the_next_line", "4 8\nHomo\nACGJACGT\n" + kTail, badBase('J', 4, 1), 1, {}},
      {"typo_in_later_block", "4 8\nHomo ACGT\n" + std::string("Pan ACGT\nGorilla ACGT\nPongo ACGT\nAJGT\n"),
       badBase('J', 6, 1), 1, {}},
      {"no_bases_after_the_word", "4 8\nHomo sapiens\nACGTACGT\n" + kTail, badBase('P', 3, 1), 1, {}},
      {"other_bad_bytes_after_the_word", "4 8\nHomo sapiens ACGT.ACG\n" + kTail, badBase('P', 3, 1), 1, {}},
      {"strict_names_glued", "4 300\n" + strictRow + "\n" + kTail, tooLong(1), 255,
       {"\"Homo_sapie\"", "strict PHYLIP", "awk 'NR > 1 && NR <= 5 {"}},
      {"strict_name_with_space", "4 20\nHomo sapieACGTACGTAC GTACGTACGT\n" + kTail, badBase('P', 3, 1), 1,
       {"\"Homo sapie\" followed by bases", "strict PHYLIP", "awk 'NR > 1 && NR <= 5 {"}},
      {"long_name_not_glued", "4 8\n" + std::string(300, 'z') + " ACGTACGT\n" + kTail, tooLong(1), 255,
       {"at most 255 bytes"}},
  };
}

class PhylipHelp : public testing::TestWithParam<HelpCase> {};

TEST_P(PhylipHelp, FollowsTheUnchangedMessage) {
  const HelpCase &c = GetParam();
  ScratchDir dir;
  RunResult result = runOn(dir, c.alignment);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.exitStatus, c.status);
  if (c.help.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.err.rfind("Kestrow: ", 0), 0u) << result.err;
  }
  for (const std::string &text : c.help) EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Reader, PhylipHelp, testing::ValuesIn(helpCases()),
                         [](const testing::TestParamInfo<HelpCase> &info) { return info.param.name; });

// The command printed for strict PHYLIP, run on the file as printed, makes
// a file whose run is the run on the same alignment written as relaxed
// PHYLIP by hand: sequential and interleaved, the first name glued to its
// sequence or holding a space, the others padded with blanks or holding one.
TEST(PhylipHelp, StrictConversionWorks) {
  std::vector<std::string> names = {"Hylobates1", "Homo sapie", "Pan", "Gorilla", "Pongo pygm"};
  std::mt19937 rng(3);
  std::vector<std::string> rows = kt::uniformRows(rng, (int)names.size(), 400, "ACGT");
  for (int order = 0; order < 2; order++) {
    if (order == 1) std::swap(names[0], names[1]), std::swap(rows[0], rows[1]);
    std::string header = std::to_string(names.size()) + " 400\n";
    std::string sequential = header, interleaved = header, relaxed = header;
    for (size_t t = 0; t < names.size(); t++) {
      std::string field = names[t] + std::string(10 - names[t].size(), ' ');
      std::string joined = names[t];
      std::replace(joined.begin(), joined.end(), ' ', '_');
      sequential += field + rows[t] + "\n";
      interleaved += field + rows[t].substr(0, 300) + "\n";
      relaxed += joined + " " + rows[t] + "\n";
    }
    interleaved += "\n";
    for (const std::string &row : rows) interleaved += row.substr(300) + "\n";

    ScratchDir expectedDir;
    RunResult expected = runOn(expectedDir, relaxed);
    ASSERT_EQ(expected.exitStatus, 0) << expected.out;
    for (const std::string *strict : {&sequential, &interleaved}) {
      ScratchDir dir;
      RunResult refused = runOn(dir, *strict);
      ASSERT_NE(refused.exitStatus, 0);
      EXPECT_NE(refused.err.find("\"" + names[0] + "\" followed by bases"), std::string::npos) << refused.err;
      size_t at = refused.err.find("\n  awk ");
      ASSERT_NE(at, std::string::npos) << refused.err;
      std::string command = refused.err.substr(at + 3);
      command.pop_back();  // the line end
      ASSERT_EQ(command.substr(command.size() - 24), "strict.phy > relaxed.phy") << command;
      fs::rename(dir.path / "aln.phy", dir.path / "strict.phy");
      std::string shell = "cd '" + dir.path.string() + "' && " + command;
      ASSERT_EQ(std::system(shell.c_str()), 0) << command;
      RunResult converted = runKestrow(dir.path, {"-s", "relaxed.phy", "-n", "r", "-p", "5"});
      EXPECT_EQ(maskTimes(converted.out), maskTimes(expected.out));
      EXPECT_EQ(readFile(dir.path / treeName("r", 0)), readFile(expectedDir.path / treeName("r", 0)));
    }
  }
}

}  // namespace
