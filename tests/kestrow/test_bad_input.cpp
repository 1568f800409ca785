// Hostile and broken inputs given to the real Kestrow binary: unreadable
// files, NUL bytes, multi-megabyte lines, header numbers at and past the
// 32-bit limit, and output files that cannot be written in full. Every case
// must end in its message (or a clear one of the program's own), the right
// exit status, no crash, no report line for a tree that was not written and
// no partial file left behind.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

using namespace kr;

// A stop that must come at once. A sanitizer build marks every block it hands
// out, which for a block of gigabytes alone takes seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kQuickStopSeconds = 60;
#else
constexpr int kQuickStopSeconds = 10;
#endif

// ---------------------------------------------------------------- texts

const std::string kBannerFirstText =
    "\nKestrow version 1.0.2 a fast open-source code for builiding DNA parsimony start trees\n\n";

std::string readingMessage(const std::string &file) {
  return "The file " + file + " you want to open for reading does not exist, exiting ...\n";
}

const char *const kReadTree6 = "Read Starting tree with 6 tips, total 6\n";

// The six-taxon alignment of the run helpers, whose one shortest tree has length 6.
std::string alignment(const std::string &header = "6 10", std::vector<std::string> names = kSixTaxa,
                      const std::string &rowTail = "") {
  std::string text = header + "\n";
  for (size_t i = 0; i < names.size(); ++i) text += names[i] + " " + kSixRows[i] + rowTail + "\n";
  return text;
}

std::string alignmentWithName(size_t taxon, const std::string &name) {
  std::vector<std::string> names = kSixTaxa;
  names[taxon - 1] = name;
  return alignment("6 10", names);
}

std::string startingTree(const std::vector<std::string> &names = kSixTaxa) {
  return "((" + names[0] + "," + names[1] + "),(" + names[2] + "," + names[3] + "),(" + names[4] + "," + names[5] +
         "));\n";
}

// ---------------------------------------------------------------- cases

enum class Out {
  Exact,        // the whole output, times masked
  ThenMessage,  // the text, then a message of the program's own, and no report line after it
};

const std::string kTree = "<a well-formed tree>";
const std::string kOptionalTree = "<a well-formed tree, or no file>";

struct BadInputCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<InputFile> inputs;
  Out outCheck;
  std::string out;
  int status;
  std::map<std::string, std::string> files;  // what the run leaves besides its unchanged inputs
  rlim_t fileSizeLimit = 0;
  int timeoutSeconds = 30;
};

std::ostream &operator<<(std::ostream &os, const BadInputCase &c) { return os << c.name; }

const std::vector<std::string> kRun = {"-s", "aln.phy", "-n", "r", "-p", "5"};

std::vector<std::string> withArgs(std::vector<std::string> more) {
  std::vector<std::string> args = kRun;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Stopped before anything is written.
BadInputCase refusedAlignment(const std::string &name, const std::string &text, Out check, const std::string &out,
                              int status) {
  return {name, kRun, {{"aln.phy", text}}, check, out, status, {}};
}

// A starting tree that stops the run after the banner: the log holds the
// banner alone and no tree is written.
BadInputCase refusedTree(const std::string &name, InputFile tree, Out check, const std::string &message, int status) {
  std::string treeFile = tree.name;
  return {
      name,   withArgs({"-t", treeFile}),           {{"aln.phy", alignment()}, tree}, check, banner(10, 6, 1) + message,
      status, {{"Tolvik_info.r", banner(10, 6, 1)}}};
}

std::vector<BadInputCase> unreadableCases() {
  return {
      {"alignment_dangling_link",
       kRun,
       {{"aln.phy", "no_such_file", InputFile::Link}},
       Out::Exact,
       readingMessage("aln.phy"),
       255,
       {}},
      // Opens, then every read fails (as root too).
      {"alignment_read_fails", {"-s", "/proc/self/mem", "-n", "r", "-p", "5"}, {}, Out::Exact, kHeaderMessage, 255, {}},
      refusedTree("tree_is_folder", {"t.tre", "", InputFile::Folder}, Out::ThenMessage, "", kAnyFailure),
      refusedTree("tree_dangling_link", {"t.tre", "no_such_file", InputFile::Link}, Out::Exact, readingMessage("t.tre"),
                  255),
      refusedTree("tree_read_fails", {"t.tre", "/proc/self/mem", InputFile::Link}, Out::ThenMessage, "", kAnyFailure),
      refusedTree("tree_empty", {"t.tre", ""}, Out::ThenMessage, "", kAnyFailure),
      refusedTree("tree_binary_garbage", {"t.tre", std::string("(\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe,;:", 22)},
                  Out::ThenMessage, "", kAnyFailure),
      refusedTree("tree_truncated", {"t.tre", "((Alpha,beta_2),(Gamma.x,delta-4),(Eps|5,zeta"}, Out::Exact,
                  "ERROR: Expecting ')' in tree; found:End-of-File\n", kAnyFailure),
  };
}

std::vector<BadInputCase> nulCases() {
  return {
      refusedAlignment("nul_in_header", std::string("6\0 10\n", 6) + alignment().substr(5), Out::Exact, kHeaderMessage,
                       255),
      // An unquoted label ends at a NUL byte, which then stands where the
      // "," should be.
      refusedTree("nul_after_tree_label",
                  {"t.tre", std::string("((Alpha\0,beta_2),(Gamma.x,delta-4),(Eps|5,zeta));", 49)}, Out::Exact,
                  "ERROR: Expecting ',' in tree; found:,beta_2),(Gamma.x,delta-4),(Eps|5,zeta))\n", kAnyFailure),
  };
}

std::vector<BadInputCase> longLineCases() {
  const std::string megabytes(4 << 20, 'A');
  const std::string name255(255, 'n');
  std::vector<std::string> names255 = kSixTaxa;
  names255[2] = name255;
  return {
      // Four million constant sites after the ten of the alignment, on each
      // taxon's one line: read in full, and only the informative sites count.
      {"rows_of_four_megabytes",
       kRun,
       {{"aln.phy", alignment("6 4194314", kSixTaxa, megabytes)}},
       Out::Exact,
       banner(4194314, 6, 1) + report(0, 6, treeName("r", 0)),
       0,
       {{"Tolvik_info.r", "<output>"}, {treeName("r", 0), kTree}}},
      refusedAlignment("name_of_four_megabytes", alignmentWithName(2, megabytes), Out::Exact,
                       "Taxon Name to long at taxon 2, adapt constant nmlngth in\ntolvik.h, current setting 256\n",
                       255),
      refusedTree("tree_label_of_four_megabytes", {"t.tre", "(Alpha,beta_2,(" + megabytes + ",zeta));"}, Out::Exact,
                  "ERROR: Cannot find tree species: " + std::string(257, 'A') + "\n", kAnyFailure),
      // A taxon name of the largest length is found by a tree label.
      {"tree_label_of_255_bytes",
       withArgs({"-t", "t.tre"}),
       {{"aln.phy", alignment("6 10", names255)}, {"t.tre", startingTree(names255)}},
       Out::Exact,
       banner(10, 6, 1) + kReadTree6 + report(0, 6, treeName("r", 0)),
       0,
       {{"Tolvik_info.r", "<output>"}, {treeName("r", 0), kTree}}},
  };
}

std::vector<BadInputCase> headerCases() {
  std::vector<BadInputCase> cases;
  // Signs and leading zeros are read as formatted input reads them, in decimal.
  for (const auto &[name, header] : std::vector<std::pair<std::string, std::string>>{
           {"header_plus_signs", "+6 +10"}, {"header_leading_zeros", "006 0010"}, {"header_both", "+0006\t+010"}})
    cases.push_back({name,
                     kRun,
                     {{"aln.phy", alignment(header)}},
                     Out::Exact,
                     banner(10, 6, 1) + report(0, 6, treeName("r", 0)),
                     0,
                     {{"Tolvik_info.r", "<output>"}, {treeName("r", 0), kTree}}});
  cases.push_back(refusedAlignment("header_two_signs", alignment("+-6 10"), Out::Exact, kHeaderMessage, 255));
  cases.push_back(refusedAlignment("header_sign_alone", alignment("+ 6 10"), Out::Exact, kHeaderMessage, 255));
  cases.push_back(
      refusedAlignment("header_hex_sites_read_as_zero", alignment("6 0x10"), Out::Exact, "TOO FEW SITES\n", 255));
  // Past 32 bits: never wrapped round to a small count (4294967302 would be 6).
  for (const auto &[name, header] :
       std::vector<std::pair<std::string, std::string>>{{"header_taxa_overflow", "99999999999 10"},
                                                        {"header_sites_overflow", "6 99999999999"},
                                                        {"header_taxa_wrap_to_six", "4294967302 10"},
                                                        {"header_sites_wrap_to_ten", "6 4294967306"},
                                                        {"header_negative_overflow", "-99999999999 10"}})
    cases.push_back(refusedAlignment(name, alignment(header), Out::ThenMessage, "", kAnyFailure));
  // Counts that fit but that no memory holds, on a tiny file: a quick, clear stop.
  for (const auto &[name, text] :
       std::vector<std::pair<std::string, std::string>>{{"header_largest_taxon_count", "2147483647 1\nA C\n"},
                                                        {"header_largest_site_count", "4 2147483647\nA ACGT\n"}}) {
    BadInputCase c = refusedAlignment(name, text, Out::ThenMessage, "", kAnyFailure);
    c.timeoutSeconds = kQuickStopSeconds;
    cases.push_back(c);
  }
  return cases;
}

std::vector<BadInputCase> outputCases() {
  std::vector<std::string> longNames;
  for (char c : std::string("abcdef")) longNames.push_back(std::string(255, c));
  const std::string bannerText = banner(10, 6, 1);
  const std::string oneTree = bannerText + report(0, 6, treeName("r", 0));
  const InputFile elsewhere = {"elsewhere.txt", "a file the run must leave alone\n"};
  return {
      // A link at a tree file's name is replaced by the tree, never written
      // through: the file it points at stays as it was, or is not made.
      {"tree_file_name_is_link_to_full_device",
       kRun,
       {{"aln.phy", alignment()}, {treeName("r", 0), "/dev/full", InputFile::Link}},
       Out::Exact,
       oneTree,
       0,
       {{"Tolvik_info.r", oneTree}, {treeName("r", 0), kTree}}},
      {"tree_file_name_is_live_link",
       kRun,
       {{"aln.phy", alignment()}, elsewhere, {treeName("r", 0), "elsewhere.txt", InputFile::Link}},
       Out::Exact,
       oneTree,
       0,
       {{"Tolvik_info.r", oneTree}, {treeName("r", 0), kTree}}},
      {"tree_file_name_is_dangling_link",
       kRun,
       {{"aln.phy", alignment()}, {treeName("r", 0), "made_through_link", InputFile::Link}},
       Out::Exact,
       oneTree,
       0,
       {{"Tolvik_info.r", oneTree}, {treeName("r", 0), kTree}}},
      {"second_tree_file_name_is_link_with_workers",
       withArgs({"-N", "3", "-T", "2"}),
       {{"aln.phy", alignment()}, {treeName("r", 1), "/dev/full", InputFile::Link}},
       Out::Exact,
       banner(10, 6, 3) + report(0, 6, treeName("r", 0)) + report(1, 6, treeName("r", 1)) +
           report(2, 6, treeName("r", 2)),
       0,
       {{"Tolvik_info.r", "<output>"},
        {treeName("r", 0), kTree},
        {treeName("r", 1), kTree},
        {treeName("r", 2), kTree}}},
      // A link at the log's name, live or dangling, is an earlier log.
      {"log_name_is_live_link",
       kRun,
       {{"aln.phy", alignment()}, elsewhere, {"Tolvik_info.r", "elsewhere.txt", InputFile::Link}},
       Out::Exact,
       "Tolvik output files with the run ID <r> already exist \n",
       255,
       {}},
      // Files capped at 1 KiB: the banner fits, the tree of six 255-byte
      // names does not, and what was written of it is removed; a tree file
      // of that name from an earlier run stays as it was.
      {"tree_file_cut_short",
       kRun,
       {{"aln.phy", alignment("6 10", longNames)}, {treeName("r", 0), "((a,b),c,d);\n"}},
       Out::ThenMessage,
       bannerText,
       kAnyFailure,
       {{"Tolvik_info.r", bannerText}},
       1024},
  };
}

// Faults these inputs once exposed: an empty taxon name and a torn run log.
std::vector<BadInputCase> mendedCases() {
  const std::string bannerText = banner(10, 6, 1);
  return {
      // A name cut at a NUL byte before its first byte would be empty, and a
      // tree with an unnamed tip names no taxon.
      refusedAlignment("nul_opens_a_name", alignmentWithName(3, std::string("\0amma.x", 7)), Out::ThenMessage, "",
                       kAnyFailure),
      refusedAlignment("name_of_nul_bytes", alignmentWithName(1, std::string(4, '\0')), Out::ThenMessage, "",
                       kAnyFailure),
      // The run log cut inside the banner: the log keeps whole texts only,
      // those that were also printed.
      {"log_cut_in_banner",
       kRun,
       {{"aln.phy", alignment()}},
       Out::ThenMessage,
       kBannerFirstText,
       kAnyFailure,
       {{"Tolvik_info.r", kBannerFirstText}},
       kBannerFirstText.size() + 10},
      // ... and cut in the report line: that line is neither printed nor left
      // torn in the log. The tree file itself was complete.
      {"log_cut_in_report_line",
       kRun,
       {{"aln.phy", alignment()}},
       Out::ThenMessage,
       bannerText,
       kAnyFailure,
       {{"Tolvik_info.r", bannerText}, {treeName("r", 0), kOptionalTree}},
       bannerText.size() + 10},
      // ... and in the second report line while workers compute later trees:
      // the run stops at that tree as one worker stops, nothing of a later
      // tree is written.
      {"log_cut_in_second_report_line_with_workers",
       withArgs({"-N", "6", "-T", "3"}),
       {{"aln.phy", alignment()}},
       Out::ThenMessage,
       banner(10, 6, 6) + report(0, 6, treeName("r", 0)),
       kAnyFailure,
       {{"Tolvik_info.r", banner(10, 6, 6) + report(0, 6, treeName("r", 0))},
        {treeName("r", 0), kTree},
        {treeName("r", 1), kOptionalTree}},
       banner(10, 6, 6).size() + report(0, 6, treeName("r", 0)).size() + 10},
  };
}

// ---------------------------------------------------------------- checks

class KestrowBadInput : public testing::TestWithParam<BadInputCase> {};

void checkOutput(const BadInputCase &c, const RunResult &result) {
  std::string out = maskTimes(result.out);
  if (c.outCheck == Out::Exact) {
    EXPECT_EQ(out, c.out);
    return;
  }
  ASSERT_EQ(out.substr(0, c.out.size()), c.out) << "whole output:\n" << out;
  std::string message = out.substr(c.out.size());
  EXPECT_NE(message.find_first_not_of(" \t\r\n"), std::string::npos) << "no message of its own";
  EXPECT_TRUE(!message.empty() && message.back() == '\n') << "message not ended by a newline: " << message;
  EXPECT_EQ(message.find("Parsimony tree ["), std::string::npos) << message;
}

bool isWrittenTree(const std::string &text) {
  return text.size() > 4 && text.front() == '(' && text.compare(text.size() - 3, 3, ");\n") == 0 &&
         text.find('\n') == text.size() - 1;
}

void checkFiles(const BadInputCase &c, const std::string &out, const std::map<std::string, std::string> &after) {
  std::map<std::string, std::string> left;
  for (const auto &[name, content] : after)
    if (!isUnchangedInput(c.inputs, name, content)) left[name] = content;
  for (const auto &[name, expected] : c.files) {
    auto found = left.find(name);
    if (found == left.end()) {
      EXPECT_EQ(expected, kOptionalTree) << name << " was not written";
      continue;
    }
    const std::string &content = found->second;
    if (expected == kTree || expected == kOptionalTree)
      EXPECT_TRUE(isWrittenTree(content)) << name << " holds: " << content.substr(0, 300);
    else if (expected == "<output>")
      EXPECT_EQ(content, out) << name;
    else
      EXPECT_EQ(maskTimes(content), expected) << name;
    left.erase(found);
  }
  for (const auto &[name, content] : left)
    ADD_FAILURE() << "left behind: " << name << " holding " << content.size() << " bytes: " << content.substr(0, 200);
}

TEST_P(KestrowBadInput, Run) {
  const BadInputCase &c = GetParam();
  ScratchDir dir;
  placeInputs(dir.path, c.inputs);
  RunSetup setup;
  setup.timeoutSeconds = c.timeoutSeconds;
  setup.fileSizeLimit = c.fileSizeLimit;
  RunResult result = runKestrow(dir.path, c.args, setup);
  ASSERT_FALSE(result.timedOut) << "still running after " << c.timeoutSeconds << " s; output so far:\n"
                                << result.out.substr(0, 2000);
  ASSERT_EQ(result.signalNumber, 0) << "killed by a signal; output:\n" << result.out << result.err;
  if (c.status == kAnyFailure)
    EXPECT_NE(result.exitStatus, 0) << "output:\n" << result.out.substr(0, 2000);
  else
    EXPECT_EQ(result.exitStatus, c.status);
  EXPECT_EQ(helpProblem(c.outCheck == Out::Exact ? c.out : "", result.err), "");
  for (const InputFile &input : c.inputs)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path / input.name)))
        << input.name << " is gone";
  checkOutput(c, result);
  checkFiles(c, result.out, folderContents(dir.path));
}

std::string caseName(const testing::TestParamInfo<BadInputCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Unreadable, KestrowBadInput, testing::ValuesIn(unreadableCases()), caseName);
INSTANTIATE_TEST_SUITE_P(NulBytes, KestrowBadInput, testing::ValuesIn(nulCases()), caseName);
INSTANTIATE_TEST_SUITE_P(LongLines, KestrowBadInput, testing::ValuesIn(longLineCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Header, KestrowBadInput, testing::ValuesIn(headerCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Output, KestrowBadInput, testing::ValuesIn(outputCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Mended, KestrowBadInput, testing::ValuesIn(mendedCases()), caseName);

}  // namespace
