// What a user of Kestrow meets, run by run: every case runs the real program
// in a fresh scratch folder and checks its standard output (each message by
// its text), its standard error, its exit status and the files it leaves
// behind (names and contents, or their absence). The tables follow what the
// user hands the program: options, the alignment file and its header, the
// alignment's body, a starting tree, and the output files; hostile forms of
// each (unreadable files, NUL bytes, multi-megabyte lines, numbers past 32
// bits, files cut short, links at output names) stand beside the plain ones.
// Every case must end in its message (or a clear one of the program's own),
// the right exit status, no crash, no report line for a tree that was not
// written and no partial file left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "program_emulator.h"
#include "run_helpers.h"
#include "test_helpers.h"

namespace fs = std::filesystem;

namespace {

using namespace kr;

std::string fixture(const std::string &name) {
  fs::path path = fs::path(FIXTURE_DIR) / "cli" / name;
  if (!fs::exists(path)) throw std::runtime_error("missing fixture " + path.string());
  return readFile(path);
}

// ---------------------------------------------------------------- texts

const char *const kReadProblem = "Problem reading alignment file \n";
const char *const kReadTree6 = "Read Starting tree with 6 tips, total 6\n";
const std::string kBannerFirstText = std::string("\nKestrow version ") + KESTROW_VERSION +
                                     " a fast open-source code for builiding DNA parsimony start trees\n\n";

std::string readingMessage(const std::string &file) {
  return "The file " + file + " you want to open for reading does not exist, exiting ...\n";
}
const char *const kSeedMessage = "Parsimony seed specified via -p must be greater than zero\n";
const char *const kIllegalNameList =
    "Illegal characters in taxon-names are: tabulators, carriage returns, spaces, \":\", "
    "\",\", \")\", \"(\", \";\", \"]\", \"[\", \"'\"\nExiting\n";

std::string illegalName(const std::string &name, int position, char byte) {
  return "ERROR: Taxon Name \"" + name + "\" is invalid at position " + std::to_string(position) +
         ", it contains illegal character " + byte + "\n" + kIllegalNameList;
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// ---------------------------------------------------------------- data

using Clade = std::set<std::string>;

// The clades of the one shortest tree of the six-taxon alignment.
const std::set<Clade> kSixClades = {{"Gamma.x", "delta-4"}, {"Eps|5", "zeta"}, {"Gamma.x", "delta-4", "Eps|5", "zeta"}};

std::string sixTaxa(const std::vector<std::string> &names = kSixTaxa, const std::vector<std::string> &rows = kSixRows,
                    const std::string &header = "6 10") {
  std::string text = header + "\n";
  for (size_t i = 0; i < names.size(); ++i) text += names[i] + " " + rows[i] + "\n";
  return text;
}

// The same alignment with one row replaced.
std::string sixTaxaWithRow(size_t taxon, const std::string &row) {
  std::vector<std::string> rows = kSixRows;
  rows[taxon - 1] = row;
  return sixTaxa(kSixTaxa, rows);
}

std::string sixTaxaWithName(size_t taxon, const std::string &name) {
  std::vector<std::string> names = kSixTaxa;
  names[taxon - 1] = name;
  return sixTaxa(names);
}

// Every row with the same bytes after its ten sites.
std::string sixTaxaWithRowTail(const std::string &tail, const std::string &header) {
  std::vector<std::string> rows = kSixRows;
  for (std::string &row : rows) row += tail;
  return sixTaxa(kSixTaxa, rows, header);
}

std::string startingTree(const std::vector<std::string> &names = kSixTaxa) {
  return "((" + names[0] + "," + names[1] + "),(" + names[2] + "," + names[3] + "),(" + names[4] + "," + names[5] +
         "));\n";
}

// Two blocks of five sites, separated by a blank line.
std::string sixTaxaInterleaved(const std::string &secondBlockPrefix = "") {
  std::string text = "6 10\n";
  for (size_t i = 0; i < kSixTaxa.size(); ++i) text += kSixTaxa[i] + " " + kSixRows[i].substr(0, 5) + "\n";
  text += "\n";
  for (size_t i = 0; i < kSixTaxa.size(); ++i) text += (i == 0 ? secondBlockPrefix : "") + kSixRows[i].substr(5) + "\n";
  return text;
}

// Five taxa, no informative site: the trees follow the random addition order alone.
const std::vector<std::string> kFiveTaxa = {"t1", "t2", "t3", "t4", "t5"};
const char *const kFiveConstant = "5 8\nt1 ACGTACGT\nt2 ACGTACGT\nt3 ACGTACGT\nt4 ACGTACGT\nt5 ACGTACGT\n";

// ---------------------------------------------------------------- trees

// The taxa below each inner node but the top.
std::set<Clade> cladesOf(const kt::RefTree &ref, const std::vector<std::string> &taxa) {
  std::vector<Clade> below(ref.taxon.size());
  std::set<Clade> clades;
  std::function<void(int)> collect = [&](int node) {
    if (ref.taxon[node] > 0) below[node].insert(taxa[ref.taxon[node] - 1]);
    for (int child : ref.children[node]) {
      collect(child);
      below[node].insert(below[child].begin(), below[child].end());
    }
    if (ref.taxon[node] == 0 && node != ref.root) clades.insert(below[node]);
  };
  collect(ref.root);
  return clades;
}

// A written tree is one line: a three-way top whose last subtree is taxon 1,
// two-way nodes below it, every taxon exactly once, no lengths or labels.
testing::AssertionResult isWellFormedTree(const std::string &text, const std::vector<std::string> &taxa,
                                          std::set<Clade> *cladesOut = nullptr) {
  kt::RefTree ref;
  std::string problem = kt::checkWrittenTree(text, taxa, &ref);
  if (!problem.empty()) return testing::AssertionFailure() << problem << " in: " << text;
  if (cladesOut != nullptr) *cladesOut = cladesOf(ref, taxa);
  return testing::AssertionSuccess();
}

bool isTreeFile(const std::string &name) { return name.rfind("Tolvik_parsimonyTree.", 0) == 0; }

// ---------------------------------------------------------------- table

enum class OutCheck {
  Exact,        // the whole output, times masked
  ThenMessage,  // the text, then a message of the program's own, and no report line after it
  LastLine,     // the last line is the text
  Help,         // the answer to -h: the usage block with the input formats named
  Anything,
};

enum class FileCheck {
  Exact,         // the content given, times masked
  SameAsOutput,  // the run log: exactly what was printed
  Tree,          // a well-formed tree over the case's taxa
  OptionalTree,  // the same, or no file at all
};

struct ExpectedFile {
  std::string name;
  FileCheck check;
  std::string content = "";
};

struct RunCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<InputFile> inputs;
  OutCheck outCheck;
  std::string out;
  int status;
  std::vector<ExpectedFile> files;           // every file the run leaves besides unchanged inputs
  std::vector<std::string> taxa = kSixTaxa;  // the alignment's taxa, taxon 1 first
  std::set<Clade> clades = {};               // when given: the clades every written tree has
  rlim_t fileSizeLimit = 0;
  int timeoutSeconds = kTimeoutSeconds;
  std::string err = "";  // when given, the whole standard error; else what helpProblem allows
  // When given: the arguments of a run on the same inputs that must print,
  // end and write exactly as this one (standard error aside).
  std::vector<std::string> sameRunAs = {};
};

std::ostream &operator<<(std::ostream &os, const RunCase &c) { return os << c.name; }

const std::vector<std::string> kRun = {"-s", "aln.phy", "-n", "r", "-p", "5"};

std::vector<std::string> withArgs(std::vector<std::string> more) {
  std::vector<std::string> args = kRun;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A successful run on the six-taxon alignment (file aln.phy).
RunCase runs(const std::string &name, const std::vector<std::string> &args, int trees, const std::string &runId,
             std::vector<InputFile> inputs = {}) {
  inputs.push_back({"aln.phy", sixTaxa()});
  RunCase c{name, args, inputs, OutCheck::Exact, banner(10, 6, trees), 0, {}, kSixTaxa, kSixClades};
  for (int i = 0; i < trees; ++i) c.out += report(i, 6, treeName(runId, i));
  c.files.push_back({"Tolvik_info." + runId, FileCheck::SameAsOutput});
  for (int i = 0; i < trees; ++i) c.files.push_back({treeName(runId, i), FileCheck::Tree});
  return c;
}

// A run stopped with an exact message before anything is written.
RunCase refused(const std::string &name, const std::vector<std::string> &args, const std::string &message, int status) {
  return {name, args, {{"aln.phy", sixTaxa()}}, OutCheck::Exact, message, status, {}};
}

// A run on the alignment text given, stopped before anything is written:
// with an exact message, or (ThenMessage and "") with one of the program's own.
RunCase badAlignment(const std::string &name, const std::string &alignment, const std::string &message, int status,
                     OutCheck check = OutCheck::Exact) {
  return {name, kRun, {{"aln.phy", alignment}}, check, message, status, {}};
}

// A run without a usable seed: banner, a message, a failure, and no file:
// a run that wrote no tree takes its log away again.
RunCase noSeed(const std::string &name, const std::vector<std::string> &args, int trees) {
  return {name, args, {{"aln.phy", sixTaxa()}}, OutCheck::ThenMessage, banner(10, 6, trees), kAnyFailure, {}};
}

// A starting tree that stops the run after the banner: no tree is written,
// and no log is left.
RunCase refusedTree(const std::string &name, InputFile tree, OutCheck check, const std::string &message, int status) {
  std::string treeFile = tree.name;
  return {name, withArgs({"-t", treeFile}), {{"aln.phy", sixTaxa()}, tree}, check, banner(10, 6, 1) + message, status,
          {}};
}

// The case with the whole standard error it must print.
RunCase sayingOnError(RunCase c, const std::string &err) {
  c.err = err;
  return c;
}

// A run that must end, print and write exactly as the run with `plain`.
RunCase sameRun(RunCase c, const std::vector<std::string> &plain) {
  c.sameRunAs = plain;
  return c;
}

// -h and --help, -v and --version: the answer on standard output, status 0,
// and nothing else.
RunCase answers(const std::string &name, const std::vector<std::string> &args, OutCheck check,
                const std::string &out = "") {
  return {name, args, {{"aln.phy", sixTaxa()}}, check, out, 0, {}};
}

std::string partlyRead(const std::string &option, const std::string &argument, const std::string &value) {
  return "Kestrow: " + option + " " + argument + " was read as " + value +
         ": a number ends at its first character that is not a digit\n";
}

std::string noNumber(const std::string &option, const std::string &argument, const std::string &setting,
                     const std::string &kept) {
  return "Kestrow: " + option + " \"" + argument + "\" holds no number, so " + setting + " stays " + kept + "\n";
}

std::string notRead(const std::string &words) {
  return "Kestrow: options end at the word \"" + words.substr(0, words.find(' ')) +
         "\", so these words were not read: " + words + "\n";
}

// A stop that must come at once. A sanitizer build marks every block it hands
// out, which for a block of gigabytes alone takes seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kQuickStopSeconds = 60;
#else
constexpr int kQuickStopSeconds = 10;
#endif

const std::string kId128(128, 'r');
const std::string kName255(255, 'n');

std::vector<RunCase> optionCases() {
  std::vector<RunCase> cases = {
      runs("basic", {"-s", "aln.phy", "-n", "run1", "-p", "12345"}, 1, "run1"),
      runs("three_trees", {"-s", "aln.phy", "-n", "run1", "-p", "12345", "-N", "3"}, 3, "run1"),
      runs("twelve_trees_numbered_in_decimal", {"-s", "aln.phy", "-n", "r", "-p", "8", "-N", "12"}, 12, "r"),
      runs("glued_arguments", {"-saln.phy", "-nrun1", "-p12345", "-N3"}, 3, "run1"),
      // A number read in part, or not at all, gives the run what it read,
      // and standard error says so.
      sayingOnError(runs("trees_3x_reads_3", {"-s", "aln.phy", "-n", "r", "-p", "1", "-N", "3x"}, 3, "r"),
                    partlyRead("-N", "3x", "3")),
      sayingOnError(runs("trees_1e3_reads_1", {"-s", "aln.phy", "-n", "r", "-p", "1", "-N", "1e3"}, 1, "r"),
                    partlyRead("-N", "1e3", "1")),
      sayingOnError(runs("trees_abc_keeps_1", {"-s", "aln.phy", "-n", "r", "-p", "1", "-N", "abc"}, 1, "r"),
                    noNumber("-N", "abc", "the number of trees", "1")),
      sayingOnError(
          runs("trees_abc_keeps_earlier", {"-s", "aln.phy", "-n", "r", "-p", "1", "-N", "2", "-N", "abc"}, 2, "r"),
          noNumber("-N", "abc", "the number of trees", "2")),
      sayingOnError(runs("trees_glued_letter_is_argument", {"-s", "aln.phy", "-n", "r", "-p", "1", "-Np"}, 1, "r"),
                    noNumber("-N", "p", "the number of trees", "1")),
      sayingOnError(runs("trees_empty_argument", {"-s", "aln.phy", "-n", "r", "-p", "1", "-N", ""}, 1, "r"),
                    noNumber("-N", "", "the number of trees", "1")),
      runs("trees_sign_and_blanks", {"-s", "aln.phy", "-n", "r", "-p", " 1", "-N", " +2 "}, 2, "r"),
      // The words from the one that ends the option scan on are named.
      sayingOnError(runs("double_dash_ends_scan", {"-s", "aln.phy", "-n", "r", "-p", "5", "--", "-N", "3"}, 1, "r"),
                    notRead("-- -N 3")),
      sayingOnError(runs("lone_dash_ends_scan", {"-s", "aln.phy", "-n", "r", "-p", "5", "-", "-N", "3"}, 1, "r"),
                    notRead("- -N 3")),
      sayingOnError(runs("word_ends_scan", {"-s", "aln.phy", "-n", "r", "-p", "5", "extra", "-N", "3", "-x"}, 1, "r"),
                    notRead("extra -N 3 -x")),
      sayingOnError(runs("seed_3x_reads_3", {"-s", "aln.phy", "-n", "r", "-p", "3x"}, 1, "r"),
                    partlyRead("-p", "3x", "3")),
      sayingOnError(runs("seed_abc_keeps_earlier", {"-s", "aln.phy", "-n", "r", "-p", "7", "-p", "abc"}, 1, "r"),
                    noNumber("-p", "abc", "the seed", "7")),
      sayingOnError(runs("seed_past_64_bits", {"-s", "aln.phy", "-n", "r", "-p", "99999999999999999999"}, 1, "r"),
                    "Kestrow: -p 99999999999999999999 was read as 9223372036854775807: the largest number it can "
                    "take\n"),
      runs("last_run_id_counts", {"-s", "aln.phy", "-n", "first", "-p", "5", "-n", "second"}, 1, "second"),
      runs("last_alignment_counts", {"-s", "nope.phy", "-s", "aln.phy", "-n", "r", "-p", "5"}, 1, "r"),
      runs("no_run_id", {"-s", "aln.phy", "-p", "5"}, 1, ""),
      runs("run_id_of_128", {"-s", "aln.phy", "-n", kId128, "-p", "5"}, 1, kId128),
      runs("run_id_with_blank_and_dot", {"-s", "aln.phy", "-n", "a b.c", "-p", "5"}, 1, "a b.c"),

      refused("illegal_option", {"-s", "aln.phy", "-x"}, ": illegal option -- x \n", kAnyFailure),
      refused("illegal_colon", {"-:"}, ": illegal option -- : \n", kAnyFailure),
      refused("illegal_question_mark", {"-s", "aln.phy", "-?"}, ": illegal option -- ? \n", kAnyFailure),
      refused("illegal_in_glued_word_after_options", {"-p", "5", "-hs", "aln.phy"}, ": illegal option -- h \n",
              kAnyFailure),
      // Help and version, each a word of its own, answer wherever the scan
      // meets them, before any file is opened; glued to more letters, or as
      // an option's argument, they are what they always were.
      answers("help_short", {"-h"}, OutCheck::Help),
      answers("help_long", {"--help", "-s", "aln.phy"}, OutCheck::Help),
      answers("help_after_options", {"-s", "nope.phy", "-n", "r", "-p", "5", "-h"}, OutCheck::Help),
      answers("version_short", {"-v"}, OutCheck::Exact, "Kestrow 1.0.2\n"),
      answers("version_long", {"--version", "-x"}, OutCheck::Exact, "Kestrow 1.0.2\n"),
      refused("help_glued_to_a_letter", {"-hv"}, ": illegal option -- h \n", kAnyFailure),
      refused("help_longer_word", {"--helpme"}, ": illegal option -- - \n", kAnyFailure),
      refused("version_after_illegal_option", {"-x", "--version"}, ": illegal option -- x \n", kAnyFailure),
      runs("help_as_run_id", {"-s", "aln.phy", "-n", "-h", "-p", "5"}, 1, "-h"),
      refused("missing_argument", {"-s", "aln.phy", "-n", "r", "-p"}, ": option requires an argument -- p\n",
              kAnyFailure),
      refused("missing_alignment_argument", {"-s"}, ": option requires an argument -- s\n", kAnyFailure),
      refused("trees_zero", {"-s", "aln.phy", "-N", "0"}, "number of trees can't be smaller than 1\n", 255),
      refused("trees_dash_word_is_argument", {"-s", "aln.phy", "-N", "-2"}, "number of trees can't be smaller than 1\n",
              255),
      refused("trees_later_zero", {"-s", "aln.phy", "-N", "3", "-N", "0"}, "number of trees can't be smaller than 1\n",
              255),
      refused("seed_zero", {"-s", "aln.phy", "-p", "0"}, kSeedMessage, 255),
      refused("seed_negative", {"-s", "aln.phy", "-p", "-5"}, kSeedMessage, 255),
      refused("seed_abc", {"-s", "aln.phy", "-p", "abc"}, kSeedMessage, 255),
      refused("seed_glued_letter", {"-s", "aln.phy", "-pq"}, kSeedMessage, 255),
      refused("seed_checked_before_file", {"-s", "nope.phy", "-p", "0"}, kSeedMessage, 255),
      refused("run_id_empty", {"-s", "aln.phy", "-n", ""},
              "Error: please provide a string for the run id after \"-n\" \n", kAnyFailure),
      refused("run_id_slash", {"-s", "aln.phy", "-n", "a/b"}, "Error character / not allowed in run ID\n", kAnyFailure),
      refused("run_id_slash_at_128", {"-s", "aln.phy", "-n", std::string(127, 'r') + "/"},
              "Error character / not allowed in run ID\n", kAnyFailure),
      refused("run_id_of_129", {"-s", "aln.phy", "-n", kId128 + "r"},
              "Error: run id after \"-n\" is too long, it has 128 characters please use a shorter one\n", kAnyFailure),
      refused("run_id_slash_at_129", {"-s", "aln.phy", "-n", kId128 + "/"},
              "Error: run id after \"-n\" is too long, it has 128 characters please use a shorter one\n", kAnyFailure),
      refused("run_id_checked_when_met", {"-s", "nope.phy", "-n", "a/b", "-x"},
              "Error character / not allowed in run ID\n", kAnyFailure),
      refused("option_checked_when_met", {"-x", "-n", "a/b"}, ": illegal option -- x \n", kAnyFailure),
      refused("no_alignment_option", {"-n", "r", "-p", "5"},
              "The file  you want to open for reading does not exist, exiting ...\n", 255),
      refused("alignment_missing", {"-s", "nope.phy", "-n", "r", "-p", "5"},
              "The file nope.phy you want to open for reading does not exist, exiting ...\n", 255),

      refused("alignment_path_too_long", {"-s", std::string(3000, 'p'), "-n", "r", "-p", "5"}, "", kAnyFailure),

      noSeed("no_seed", {"-s", "aln.phy", "-n", "r"}, 1),
      noSeed("no_seed_two_trees", {"-s", "aln.phy", "-n", "r", "-N", "2"}, 2),
      sayingOnError(noSeed("seed_after_word_not_seen", {"-s", "aln.phy", "-n", "r", "extra", "-p", "5"}, 1),
                    notRead("extra -p 5")),
      sayingOnError(noSeed("seed_after_double_dash_not_seen", {"-s", "aln.phy", "-n", "r", "--", "-p", "5"}, 1),
                    notRead("-- -p 5")),
  };

  // -T is read like -N, and the number of workers changes nothing in the run.
  const std::vector<std::string> fourTrees = withArgs({"-N", "4"});
  const std::string noWorkers = "number of threads can't be smaller than 1\n";
  for (RunCase c : {
           sayingOnError(runs("threads_3x_reads_3", withArgs({"-N", "4", "-T3x"}), 4, "r"), partlyRead("-T", "3x", "3")),
           sayingOnError(runs("threads_abc_keeps_1", withArgs({"-N", "4", "-T", "abc"}), 4, "r"),
                         noNumber("-T", "abc", "the number of threads", "1")),
           sayingOnError(runs("threads_abc_keeps_earlier", withArgs({"-N", "4", "-T", "4", "-T", "abc"}), 4, "r"),
                         noNumber("-T", "abc", "the number of threads", "4")),
           runs("threads_sign_and_blanks", withArgs({"-N", "4", "-T", " +2"}), 4, "r"),
           runs("threads_one", withArgs({"-N", "4", "-T", "1"}), 4, "r"),
           runs("threads_64", withArgs({"-N", "4", "-T", "64"}), 4, "r"),
       })
    cases.push_back(sameRun(c, fourTrees));
  for (RunCase c : {
           refused("threads_zero", withArgs({"-N", "4", "-T", "0"}), noWorkers, 255),
           refused("threads_zero_glued", withArgs({"-N", "4", "-T0"}), noWorkers, 255),
           refused("threads_negative", withArgs({"-N", "4", "-T", "-3"}), noWorkers, 255),
           refused("threads_later_zero", withArgs({"-N", "4", "-T", "2", "-T", "0"}), noWorkers, 255),
           refused("threads_below_32_bits", withArgs({"-N", "4", "-T", "-2147483649"}), noWorkers, 255),
           refused("threads_missing_argument", withArgs({"-N", "4", "-T"}), ": option requires an argument -- T\n",
                   kAnyFailure),
       })
    cases.push_back(c);

  // -R is read strictly and checked against the run's tree count once every
  // option is read. A range over the whole run is the whole run.
  for (RunCase c : {
           sameRun(runs("range_of_one_tree_without_trees", withArgs({"-R", "0-0"}), 1, "r"), kRun),
           sameRun(runs("range_glued", withArgs({"-R0-3", "-N", "4"}), 4, "r"), fourTrees),
           sameRun(runs("range_with_leading_zeros", withArgs({"-R", "00-003", "-N4"}), 4, "r"), fourTrees),
           sameRun(runs("range_last_counts", withArgs({"-R", "3-3", "-N", "4", "-R", "0-3"}), 4, "r"), fourTrees),
       })
    cases.push_back(c);
  // A refused range stops the run before the alignment (which does not
  // exist here) is opened, with nothing written.
  auto malformed = [](const std::string &text) {
    return "ERROR: -R takes a range FIRST-LAST of tree numbers counted from 0, such as 0-9, not \"" + text + "\"\n";
  };
  auto pastTheRun = [](const std::string &range, int trees) {
    return "ERROR: the tree range " + range + " after -R goes past the run's last tree, number " +
           std::to_string(trees - 1) + " (-N gives the number of trees of the whole run)\n";
  };
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> rangeRefusals = {
      {"range_word", {"-N", "5", "-R", "abc"}, malformed("abc")},
      {"range_negative_first", {"-N", "5", "-R", "-1-3"}, malformed("-1-3")},
      {"range_negative_last", {"-N", "5", "-R", "1--3"}, malformed("1--3")},
      {"range_one_number", {"-N", "5", "-R", "2"}, malformed("2")},
      {"range_no_last", {"-N", "5", "-R", "2-"}, malformed("2-")},
      {"range_empty", {"-N", "5", "-R", ""}, malformed("")},
      {"range_leading_blank", {"-N", "5", "-R", " 1-3"}, malformed(" 1-3")},
      {"range_trailing_letter", {"-N", "5", "-R", "1-3x"}, malformed("1-3x")},
      {"range_sign", {"-N", "5", "-R", "+1-3"}, malformed("+1-3")},
      {"range_past_31_bits", {"-N", "5", "-R", "0-2147483648"}, malformed("0-2147483648")},
      {"range_reversed", {"-N", "5", "-R", "3-2"},
       "ERROR: the tree range 3-2 after -R is reversed: FIRST must not be above LAST\n"},
      {"range_past_the_run", {"-N", "5", "-R", "3-5"}, pastTheRun("3-5", 5)},
      {"range_past_a_run_of_one", {"-R", "0-1"}, pastTheRun("0-1", 1)},
      {"range_past_later_trees", {"-R", "2-3", "-N", "3"}, pastTheRun("2-3", 3)},
      {"range_later_counts", {"-N", "5", "-R", "0-1", "-R", "0-9"}, pastTheRun("0-9", 5)},
      {"range_checked_after_last_trees", {"-R", "0-1", "-N", "2", "-N", "1"}, pastTheRun("0-1", 1)},
  };
  for (const auto &[name, extra, message] : rangeRefusals) {
    std::vector<std::string> args = {"-s", "missing.phy", "-n", "r", "-p", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    cases.push_back(refused(name, args, message, 255));
  }
  cases.push_back(refused("range_missing_argument", {"-s", "missing.phy", "-n", "r", "-p", "5", "-N", "5", "-R"},
                          ": option requires an argument -- R\n", kAnyFailure));

  // A path longer than the program keeps may be refused in any way, but safely.
  for (RunCase &c : cases)
    if (c.name == "alignment_path_too_long") c.outCheck = OutCheck::Anything;

  // A tree count past 32 bits is read as the largest one; -R keeps the run
  // to its first tree.
  RunCase saturated =
      runs("trees_past_32_bits", {"-s", "aln.phy", "-n", "r", "-p", "1", "-N", "99999999999", "-R", "0-0"}, 1, "r");
  saturated.out = banner(10, 6, 2147483647) + report(0, 6, treeName("r", 0));
  saturated.err = "Kestrow: -N 99999999999 was read as 2147483647: the largest number it can take\n";
  cases.push_back(saturated);

  // Five taxa without an informative site: with seed 12345 the addition
  // orders are 4,1,5,3,2 and then 3,2,5,4,1, which fixes both trees.
  cases.push_back({"seeded_trees_exact",
                   {"-s", "five.phy", "-n", "r", "-p", "12345", "-N", "2"},
                   {{"five.phy", kFiveConstant}},
                   OutCheck::Exact,
                   banner(8, 5, 2) + report(0, 0, treeName("r", 0)) + report(1, 0, treeName("r", 1)),
                   0,
                   {{"Tolvik_info.r", FileCheck::SameAsOutput},
                    {treeName("r", 0), FileCheck::Exact, "(t2,(t3,(t5,t4)),t1);\n"},
                    {treeName("r", 1), FileCheck::Exact, "((t4,(t5,t3)),t2,t1);\n"}},
                   kFiveTaxa});
  return cases;
}

std::vector<RunCase> alignmentFileCases() {
  std::vector<RunCase> cases = {
      badAlignment("empty_file", "", kHeaderMessage, 255),
      badAlignment("binary_garbage", fixture("garbage.bin"), kHeaderMessage, 255),
      badAlignment("header_one_number", "6\n", kHeaderMessage, 255),
      badAlignment("header_not_numbers", "x 6 10\n", kHeaderMessage, 255),
      badAlignment("header_decimal_point", "6.5 10\n", kHeaderMessage, 255),
      badAlignment("header_comma", "6,10\n", kHeaderMessage, 255),
      badAlignment("text_on_header_line_is_first_name", sixTaxa(kSixTaxa, kSixRows, "6 10 X"),
                   std::string("ERROR: Bad base (L) at site 2 of sequence 1\n") + kReadProblem, 1),
      badAlignment("three_taxa", "3 10\na ACGT\nb ACGT\nc ACGT\n", "TOO FEW SPECIES\n", 255),
      badAlignment("negative_taxa", "-4 10\n", "TOO FEW SPECIES\n", 255),
      badAlignment("taxa_checked_before_sites", "3 0\n", "TOO FEW SPECIES\n", 255),
      badAlignment("zero_sites", "4 0\n", "TOO FEW SITES\n", 255),
      badAlignment("negative_sites", "4 -3\n", "TOO FEW SITES\n", 255),

      badAlignment("header_two_signs", sixTaxa(kSixTaxa, kSixRows, "+-6 10"), kHeaderMessage, 255),
      badAlignment("header_sign_alone", sixTaxa(kSixTaxa, kSixRows, "+ 6 10"), kHeaderMessage, 255),
      badAlignment("header_hex_sites_read_as_zero", sixTaxa(kSixTaxa, kSixRows, "6 0x10"), "TOO FEW SITES\n", 255),
      badAlignment("nul_in_header", std::string("6\0 10\n", 6) + sixTaxa().substr(5), kHeaderMessage, 255),
      {"alignment_dangling_link",
       kRun,
       {{"aln.phy", "no_such_file", InputFile::Link}},
       OutCheck::Exact,
       readingMessage("aln.phy"),
       255,
       {}},
      // Opens, then every read fails (as root too).
      {"alignment_read_fails",
       {"-s", "/proc/self/mem", "-n", "r", "-p", "5"},
       {},
       OutCheck::Exact,
       kHeaderMessage,
       255,
       {}},
  };

  // Signs and leading zeros are read as formatted input reads them, in decimal.
  for (const auto &[name, header] : std::vector<std::pair<std::string, std::string>>{
           {"header_plus_signs", "+6 +10"}, {"header_leading_zeros", "006 0010"}, {"header_both", "+0006\t+010"}})
    cases.push_back({name,
                     kRun,
                     {{"aln.phy", sixTaxa(kSixTaxa, kSixRows, header)}},
                     OutCheck::Exact,
                     banner(10, 6, 1) + report(0, 6, treeName("r", 0)),
                     0,
                     {{"Tolvik_info.r", FileCheck::SameAsOutput}, {treeName("r", 0), FileCheck::Tree}}});
  // Past 32 bits: never wrapped round to a small count (4294967302 would be 6).
  for (const auto &[name, header] :
       std::vector<std::pair<std::string, std::string>>{{"header_taxa_overflow", "99999999999 10"},
                                                        {"header_sites_overflow", "6 99999999999"},
                                                        {"header_taxa_wrap_to_six", "4294967302 10"},
                                                        {"header_sites_wrap_to_ten", "6 4294967306"},
                                                        {"header_negative_overflow", "-99999999999 10"}})
    cases.push_back(badAlignment(name, sixTaxa(kSixTaxa, kSixRows, header), "", kAnyFailure, OutCheck::ThenMessage));
  // Counts that fit but that no memory holds, on a tiny file: a quick, clear stop.
  for (const auto &[name, text] :
       std::vector<std::pair<std::string, std::string>>{{"header_largest_taxon_count", "2147483647 1\nA C\n"},
                                                        {"header_largest_site_count", "4 2147483647\nA ACGT\n"}}) {
    RunCase c = badAlignment(name, text, "", kAnyFailure, OutCheck::ThenMessage);
    c.timeoutSeconds = kQuickStopSeconds;
    cases.push_back(c);
  }

  // A folder given as the alignment opens but holds no header.
  cases.push_back({"directory_as_alignment",
                   {"-s", "adir", "-n", "r", "-p", "5"},
                   {{"adir", "", InputFile::Folder}},
                   OutCheck::Exact,
                   "ERROR: Problem reading number of species and sites\n",
                   255,
                   {},
                   kSixTaxa});

  return cases;
}

std::vector<RunCase> alignmentBodyCases() {
  const std::string interleavedNoBlank = replaceAll(sixTaxaInterleaved(), "\n\n", "\n");
  const std::string megabytes(4 << 20, 'A');
  std::vector<RunCase> cases = {
      badAlignment("bad_base_dot", sixTaxaWithRow(2, "AG.TGCAC?g"),
                   std::string("ERROR: Bad base (.) at site 3 of sequence 2\n") + kReadProblem, 1),
      badAlignment("bad_base_upper_cased", sixTaxaWithRow(4, "CTAGGjACAg"),
                   std::string("ERROR: Bad base (J) at site 6 of sequence 4\n") + kReadProblem, 1),
      badAlignment("bad_base_digit", sixTaxaWithRow(6, "CTCTA1ACAg"),
                   std::string("ERROR: Bad base (1) at site 6 of sequence 6\n") + kReadProblem, 1),
      badAlignment("bad_base_letter_e", sixTaxaWithRow(5, "CTCTATECAg"),
                   std::string("ERROR: Bad base (E) at site 7 of sequence 5\n") + kReadProblem, 1),
      badAlignment("bad_base_high_byte", sixTaxaWithRow(1, "AGC\xe9GCAA-g"),
                   std::string("ERROR: Bad base (\xe9) at site 4 of sequence 1\n") + kReadProblem, 1),
      badAlignment("bad_base_control_byte",
                   sixTaxaWithRow(3,
                                  "CTAGG\x01"
                                  "CACNg"),
                   std::string("ERROR: Bad base (\x01) at site 6 of sequence 3\n") + kReadProblem, 1),
      badAlignment("bad_base_nul", sixTaxaWithRow(2, std::string("AG\0TGCAC?g", 10)),
                   "ERROR: Bad base (" + std::string(1, '\0') + ") at site 3 of sequence 2\n" + kReadProblem, 1),
      badAlignment("bad_base_in_later_block", replaceAll(sixTaxaInterleaved(), "CACNg", "CA*Ng"),
                   std::string("ERROR: Bad base (*) at site 8 of sequence 3\n") + kReadProblem, 1),
      badAlignment("names_repeated_in_later_block", sixTaxaInterleaved("Alpha "),
                   std::string("ERROR: Bad base (L) at site 7 of sequence 1\n") + kReadProblem, 1),
      badAlignment("fewer_sites_than_header", sixTaxa(kSixTaxa, kSixRows, "6 12"),
                   std::string("ERROR: End-of-file at site 11 of sequence 1\n") + kReadProblem, 1),
      badAlignment("end_inside_last_row", sixTaxa().substr(0, sixTaxa().size() - 4),
                   std::string("ERROR: End-of-file at site 8 of sequence 6\n") + kReadProblem, 1),
      badAlignment("end_after_last_name", sixTaxa().substr(0, sixTaxa().size() - 11),
                   std::string("ERROR: End-of-file at site 1 of sequence 6\n") + kReadProblem, 1),
      badAlignment("row_too_short", sixTaxaWithRow(3, "CTAGGCAC"),
                   std::string("ERROR: Sequences out of alignment\n"
                               "8 (instead of 10) residues read in sequence 3 Gamma.x\n") +
                       kReadProblem,
                   1),
      badAlignment("row_too_short_in_first_block", replaceAll(interleavedNoBlank, "Alpha AGCTG\n", "Alpha AGCTGC\n"),
                   std::string("ERROR: Sequences out of alignment\n"
                               "5 (instead of 6) residues read in sequence 2 beta_2\n") +
                       kReadProblem,
                   1),
      badAlignment("name_of_256", sixTaxaWithName(3, std::string(256, 'x')),
                   "Taxon Name to long at taxon 3, adapt constant nmlngth in\n"
                   "tolvik.h, current setting 256\n",
                   255),
      badAlignment("name_with_colon", sixTaxaWithName(1, "Taxon:1"), illegalName("Taxon:1", 5, ':'), 255),
      badAlignment("name_with_comma", sixTaxaWithName(2, "beta,2"), illegalName("beta,2", 4, ','), 255),
      badAlignment("name_with_parenthesis", sixTaxaWithName(3, "(Gamma"), illegalName("(Gamma", 0, '('), 255),
      badAlignment("name_with_quote", sixTaxaWithName(4, "del'ta"), illegalName("del'ta", 3, '\''), 255),
      badAlignment("name_with_bracket", sixTaxaWithName(6, "zeta]"), illegalName("zeta]", 4, ']'), 255),
      badAlignment("name_with_semicolon", sixTaxaWithName(5, "E;5"), illegalName("E;5", 1, ';'), 255),
      badAlignment("name_of_four_megabytes", sixTaxaWithName(2, megabytes),
                   "Taxon Name to long at taxon 2, adapt constant nmlngth in\ntolvik.h, current setting 256\n", 255),
      // Four million constant sites after the ten of the alignment, on each
      // taxon's one line: read in full, and only the informative sites count.
      {"rows_of_four_megabytes",
       kRun,
       {{"aln.phy", sixTaxaWithRowTail(megabytes, "6 4194314")}},
       OutCheck::Exact,
       banner(4194314, 6, 1) + report(0, 6, treeName("r", 0)),
       0,
       {{"Tolvik_info.r", FileCheck::SameAsOutput}, {treeName("r", 0), FileCheck::Tree}}},
      // A name cut at a NUL byte before its first byte would be empty, and a
      // tree with an unnamed tip names no taxon.
      badAlignment("nul_opens_a_name", sixTaxaWithName(3, std::string("\0amma.x", 7)), "", kAnyFailure,
                   OutCheck::ThenMessage),
      badAlignment("name_of_nul_bytes", sixTaxaWithName(1, std::string(4, '\0')), "", kAnyFailure,
                   OutCheck::ThenMessage),
  };

  // End of input inside a first-block name: a message of the program's own
  // may come first; the last line and the status are fixed.
  for (const auto &[name, text] :
       std::vector<std::pair<std::string, std::string>>{{"end_inside_name", sixTaxa().substr(0, sixTaxa().size() - 12)},
                                                        {"end_right_after_header", "6 10\n"},
                                                        {"end_after_header_blanks", "6 10\n\n  \n"}}) {
    RunCase c = badAlignment(name, text, "Problem reading alignment file ", 1);
    c.outCheck = OutCheck::LastLine;
    cases.push_back(c);
  }

  // Garbage after a valid header: a clean failure, never a crash or a tree.
  cases.push_back({"garbage_after_header",
                   {"-s", "aln.phy", "-n", "r", "-p", "5"},
                   {{"aln.phy", "5 20\n" + fixture("garbage.bin")}},
                   OutCheck::Anything,
                   "",
                   kAnyFailure,
                   {},
                   kSixTaxa});

  // A name of 255 bytes is kept whole, up to the written tree.
  std::vector<std::string> longTaxa = kSixTaxa;
  longTaxa[0] = kName255;
  cases.push_back({"name_of_255",
                   {"-s", "aln.phy", "-n", "r", "-p", "5"},
                   {{"aln.phy", sixTaxaWithName(1, kName255)}},
                   OutCheck::Exact,
                   banner(10, 6, 1) + report(0, 6, treeName("r", 0)),
                   0,
                   {{"Tolvik_info.r", FileCheck::SameAsOutput}, {treeName("r", 0), FileCheck::Tree}},
                   longTaxa});

  // Two taxa of the same name are refused, both named: a tree would name
  // that taxon twice.
  std::vector<std::string> twinTaxa = kSixTaxa;
  twinTaxa[5] = twinTaxa[4];
  cases.push_back(badAlignment("same_name_twice", sixTaxa(twinTaxa),
                               "ERROR: Sequences 5 and 6 have the same name Eps|5; every taxon needs a name of its "
                               "own\n",
                               255));
  return cases;
}

std::vector<RunCase> startingTreeCases() {
  const std::string megabytes(4 << 20, 'A');
  std::vector<std::string> names255 = kSixTaxa;
  names255[2] = std::string(255, 'n');
  std::vector<RunCase> cases = {
      refusedTree("tree_is_folder", {"t.tre", "", InputFile::Folder}, OutCheck::ThenMessage, "", kAnyFailure),
      refusedTree("tree_dangling_link", {"t.tre", "no_such_file", InputFile::Link}, OutCheck::Exact,
                  readingMessage("t.tre"), 255),
      refusedTree("tree_read_fails", {"t.tre", "/proc/self/mem", InputFile::Link}, OutCheck::ThenMessage, "",
                  kAnyFailure),
      refusedTree("tree_empty", {"t.tre", ""}, OutCheck::ThenMessage, "", kAnyFailure),
      refusedTree("tree_binary_garbage", {"t.tre", std::string("(\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe,;:", 22)},
                  OutCheck::ThenMessage, "", kAnyFailure),
      refusedTree("tree_truncated", {"t.tre", "((Alpha,beta_2),(Gamma.x,delta-4),(Eps|5,zeta"}, OutCheck::Exact,
                  "ERROR: Expecting ')' in tree; found:End-of-File\n", kAnyFailure),
      // An unquoted label ends at a NUL byte, which then stands where the
      // "," should be.
      refusedTree("nul_after_tree_label",
                  {"t.tre", std::string("((Alpha\0,beta_2),(Gamma.x,delta-4),(Eps|5,zeta));", 49)}, OutCheck::Exact,
                  "ERROR: Expecting ',' in tree; found:,beta_2),(Gamma.x,delta-4),(Eps|5,zeta))\n", kAnyFailure),
      refusedTree("tree_label_of_four_megabytes", {"t.tre", "(Alpha,beta_2,(" + megabytes + ",zeta));"},
                  OutCheck::Exact, "ERROR: Cannot find tree species: " + std::string(257, 'A') + "\n", kAnyFailure),
  };
  // A starting tree that holds every taxon gives the same tree each time,
  // with one worker or two: standard error says so once. A tree that lacks
  // taxa gets no such note.
  for (const auto &[name, more] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"complete_tree_two_trees", {}}, {"complete_tree_two_trees_two_workers", {"-T", "2"}}}) {
    std::vector<std::string> args = withArgs({"-t", "t.tre", "-N", "2"});
    args.insert(args.end(), more.begin(), more.end());
    RunCase c = runs(name, args, 2, "r", {{"t.tre", startingTree()}});
    c.out =
        banner(10, 6, 2) + kReadTree6 + report(0, 6, treeName("r", 0)) + kReadTree6 + report(1, 6, treeName("r", 1));
    c.err =
        "Kestrow: the starting tree holds all 6 taxa, so no taxon is added at random and all 2 trees of the run "
        "will be the same\n";
    cases.push_back(c);
  }

  // A taxon name of the largest length is found by a tree label.
  cases.push_back({"tree_label_of_255_bytes",
                   withArgs({"-t", "t.tre"}),
                   {{"aln.phy", sixTaxa(names255)}, {"t.tre", startingTree(names255)}},
                   OutCheck::Exact,
                   banner(10, 6, 1) + kReadTree6 + report(0, 6, treeName("r", 0)),
                   0,
                   {{"Tolvik_info.r", FileCheck::SameAsOutput}, {treeName("r", 0), FileCheck::Tree}},
                   names255});
  return cases;
}

// Tree files and the run log: earlier files and links at their names, files
// that cannot be made, and files cut short by the file size limit.
std::vector<RunCase> outputFileCases() {
  std::vector<std::string> longNames;
  for (char c : std::string("abcdef")) longNames.push_back(std::string(255, c));
  const std::string bannerText = banner(10, 6, 1);
  const std::string oneTree = bannerText + report(0, 6, treeName("r", 0));
  const InputFile elsewhere = {"elsewhere.txt", "a file the run must leave alone\n"};
  const std::vector<ExpectedFile> logAndTree = {{"Tolvik_info.r", FileCheck::Exact, oneTree},
                                                {treeName("r", 0), FileCheck::Tree}};
  std::vector<RunCase> cases = {
      runs("earlier_tree_file_without_log_replaced", {"-s", "aln.phy", "-n", "r", "-p", "5"}, 1, "r",
           {{"Tolvik_parsimonyTree.r.0", "old tree\n"}}),
      // A link at a tree file's name is replaced by the tree, never written
      // through: the file it points at stays as it was, or is not made.
      {"tree_file_name_is_link_to_full_device",
       kRun,
       {{"aln.phy", sixTaxa()}, {treeName("r", 0), "/dev/full", InputFile::Link}},
       OutCheck::Exact,
       oneTree,
       0,
       logAndTree},
      {"tree_file_name_is_live_link",
       kRun,
       {{"aln.phy", sixTaxa()}, elsewhere, {treeName("r", 0), "elsewhere.txt", InputFile::Link}},
       OutCheck::Exact,
       oneTree,
       0,
       logAndTree},
      {"tree_file_name_is_dangling_link",
       kRun,
       {{"aln.phy", sixTaxa()}, {treeName("r", 0), "made_through_link", InputFile::Link}},
       OutCheck::Exact,
       oneTree,
       0,
       logAndTree},
      {"second_tree_file_name_is_link_with_workers",
       withArgs({"-N", "3", "-T", "2"}),
       {{"aln.phy", sixTaxa()}, {treeName("r", 1), "/dev/full", InputFile::Link}},
       OutCheck::Exact,
       banner(10, 6, 3) + report(0, 6, treeName("r", 0)) + report(1, 6, treeName("r", 1)) +
           report(2, 6, treeName("r", 2)),
       0,
       {{"Tolvik_info.r", FileCheck::SameAsOutput},
        {treeName("r", 0), FileCheck::Tree},
        {treeName("r", 1), FileCheck::Tree},
        {treeName("r", 2), FileCheck::Tree}}},
      // A link at the log's name, live or dangling, is an earlier log.
      {"log_name_is_live_link",
       kRun,
       {{"aln.phy", sixTaxa()}, elsewhere, {"Tolvik_info.r", "elsewhere.txt", InputFile::Link}},
       OutCheck::Exact,
       "Tolvik output files with the run ID <r> already exist \n",
       255,
       {}},
      // Files capped at 1 KiB: the banner fits, the tree of six 255-byte
      // names does not, and what was written of it is removed; a tree file
      // of that name from an earlier run stays as it was.
      {"tree_file_cut_short",
       kRun,
       {{"aln.phy", sixTaxa(longNames)}, {treeName("r", 0), "((a,b),c,d);\n"}},
       OutCheck::ThenMessage,
       bannerText,
       kAnyFailure,
       {},
       longNames,
       {},
       1024},
      // The run log cut inside the banner: the log keeps whole texts only,
      // those that were also printed, and as no tree was written it is
      // taken away.
      {"log_cut_in_banner",
       kRun,
       {{"aln.phy", sixTaxa()}},
       OutCheck::ThenMessage,
       kBannerFirstText,
       kAnyFailure,
       {},
       kSixTaxa,
       {},
       kBannerFirstText.size() + 10},
      // ... and cut in the report line: that line is neither printed nor left
      // torn in the log. The tree file itself was complete, so the log stays.
      {"log_cut_in_report_line",
       kRun,
       {{"aln.phy", sixTaxa()}},
       OutCheck::ThenMessage,
       bannerText,
       kAnyFailure,
       {{"Tolvik_info.r", FileCheck::Exact, bannerText}, {treeName("r", 0), FileCheck::OptionalTree}},
       kSixTaxa,
       {},
       bannerText.size() + 10},
      // ... and in the second report line while workers compute later trees:
      // the run stops at that tree as one worker stops, nothing of a later
      // tree is written.
      {"log_cut_in_second_report_line_with_workers",
       withArgs({"-N", "6", "-T", "3"}),
       {{"aln.phy", sixTaxa()}},
       OutCheck::ThenMessage,
       banner(10, 6, 6) + report(0, 6, treeName("r", 0)),
       kAnyFailure,
       {{"Tolvik_info.r", FileCheck::Exact, banner(10, 6, 6) + report(0, 6, treeName("r", 0))},
        {treeName("r", 0), FileCheck::Tree},
        {treeName("r", 1), FileCheck::OptionalTree}},
       kSixTaxa,
       {},
       banner(10, 6, 6).size() + report(0, 6, treeName("r", 0)).size() + 10},
  };

  // A dangling link at the log's name is an earlier log too: the run is
  // refused, and nothing is made where the link points.
  cases.push_back({"log_name_is_dangling_link",
                   {"-s", "aln.phy", "-n", "r", "-p", "5"},
                   {{"aln.phy", sixTaxa()}, {"Tolvik_info.r", "made_through_link", InputFile::Link}},
                   OutCheck::Exact,
                   "Tolvik output files with the run ID <r> already exist \n",
                   255,
                   {},
                   kSixTaxa});

  // The first tree file cannot be written: banner, the message, no report
  // line and no log.
  cases.push_back({"tree_file_cannot_be_created",
                   {"-s", "aln.phy", "-n", "r", "-p", "5"},
                   {{"aln.phy", sixTaxa()}, {treeName("r", 0), "", InputFile::Folder}},
                   OutCheck::Exact,
                   banner(10, 6, 1) + "The file " + treeName("r", 0) +
                       " Tolvik wants to open for writing or appending can not be opened "
                       "[mode: wb], exiting ...\n",
                   255,
                   {},
                   kSixTaxa});

  return cases;
}

// ---------------------------------------------------------------- checks

class KestrowCli : public testing::TestWithParam<RunCase> {};

void checkOutput(const RunCase &c, const std::string &out) {
  std::string masked = maskTimes(out);
  switch (c.outCheck) {
    case OutCheck::Exact:
      EXPECT_EQ(masked, c.out);
      break;
    case OutCheck::ThenMessage: {
      ASSERT_EQ(masked.substr(0, c.out.size()), c.out) << "whole output:\n" << masked.substr(0, 2000);
      std::string message = masked.substr(c.out.size());
      EXPECT_NE(message.find_first_not_of(" \t\r\n"), std::string::npos) << "no message of its own";
      EXPECT_TRUE(!message.empty() && message.back() == '\n') << "message not ended by a newline: " << message;
      EXPECT_EQ(message.find("Parsimony tree ["), std::string::npos) << message;
      break;
    }
    case OutCheck::LastLine: {
      std::string body = out;
      ASSERT_FALSE(body.empty());
      EXPECT_EQ(body.back(), '\n') << "the last line is not ended";
      if (body.back() == '\n') body.pop_back();
      EXPECT_EQ(body.substr(body.rfind('\n') == std::string::npos ? 0 : body.rfind('\n') + 1), c.out)
          << "whole output:\n"
          << out;
      break;
    }
    case OutCheck::Help:
      EXPECT_EQ(usageProblem(out), "");
      EXPECT_NE(out.find("relaxed PHYLIP, FASTA or NEXUS"), std::string::npos) << out;
      EXPECT_NE(out.find("\n  -h, --help "), std::string::npos) << out;
      EXPECT_NE(out.find("\n  -v, --version "), std::string::npos) << out;
      break;
    case OutCheck::Anything:
      break;
  }
}

void checkFiles(const RunCase &c, const std::string &out, const std::map<std::string, std::string> &after) {
  std::map<std::string, std::string> left;
  for (const auto &[name, content] : after)
    if (!isUnchangedInput(c.inputs, name, content)) left[name] = content;
  for (const ExpectedFile &file : c.files) {
    SCOPED_TRACE("file " + file.name);
    auto found = after.find(file.name);
    if (found == after.end()) {
      EXPECT_EQ(file.check, FileCheck::OptionalTree) << "not written";
      continue;
    }
    left.erase(file.name);
    const std::string &content = found->second;
    if (file.check == FileCheck::SameAsOutput) {
      EXPECT_EQ(content, out);
    }
    if (file.check == FileCheck::Exact) {
      EXPECT_EQ(maskTimes(content), file.content);
    }
    if (isTreeFile(file.name)) {
      std::set<Clade> clades;
      EXPECT_TRUE(isWellFormedTree(content, c.taxa, &clades)) << content.substr(0, 300);
      if (!c.clades.empty()) {
        EXPECT_EQ(clades, c.clades) << content;
      }
    }
  }
  for (const auto &[name, content] : left)
    ADD_FAILURE() << "left behind: " << name << " holding " << content.size() << " bytes: " << content.substr(0, 200);
}

// The files a run left besides its unchanged inputs, times masked.
std::map<std::string, std::string> writtenFiles(const RunCase &c, const fs::path &dir) {
  std::map<std::string, std::string> written;
  for (const auto &[name, content] : folderContents(dir))
    if (!isUnchangedInput(c.inputs, name, content)) written[name] = maskTimes(content);
  return written;
}

void checkSameRun(const RunCase &c, const RunResult &result, const fs::path &dir) {
  RunSetup setup;
  setup.timeoutSeconds = c.timeoutSeconds;
  Outcome plain = runInFolder(c.inputs, c.sameRunAs, setup);
  EXPECT_EQ(result.exitStatus, plain.result.exitStatus);
  EXPECT_EQ(maskTimes(result.out), plain.result.out);
  EXPECT_EQ(writtenFiles(c, dir), plain.files);
}

TEST_P(KestrowCli, Run) {
  const RunCase &c = GetParam();
  ScratchDir dir;
  placeInputs(dir.path, c.inputs);
  RunSetup setup;
  setup.timeoutSeconds = c.timeoutSeconds;
  setup.fileSizeLimit = c.fileSizeLimit;
  RunResult result = runKestrow(dir.path, c.args, setup);
  ASSERT_FALSE(result.timedOut) << "still running after " << c.timeoutSeconds << " s; output so far:\n"
                                << result.out.substr(0, 2000);
  ASSERT_EQ(result.signalNumber, 0) << "killed by a signal; output:\n" << result.out << result.err;
  if (c.status == kAnyFailure) {
    EXPECT_NE(result.exitStatus, 0) << "output:\n" << result.out.substr(0, 2000);
  } else {
    EXPECT_EQ(result.exitStatus, c.status);
  }
  if (!c.err.empty()) {
    EXPECT_EQ(result.err, c.err);
  } else {
    EXPECT_EQ(helpProblem(c.outCheck == OutCheck::Exact ? c.out : "", result.err), "");
  }
  for (const InputFile &input : c.inputs)
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path / input.name))) << input.name << " is gone";
  checkOutput(c, result.out);
  checkFiles(c, result.out, folderContents(dir.path));
  if (!c.sameRunAs.empty()) {
    SCOPED_TRACE("against the run without the option");
    checkSameRun(c, result, dir.path);
  }
}

std::string caseName(const testing::TestParamInfo<RunCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Options, KestrowCli, testing::ValuesIn(optionCases()), caseName);
INSTANTIATE_TEST_SUITE_P(AlignmentFile, KestrowCli, testing::ValuesIn(alignmentFileCases()), caseName);
INSTANTIATE_TEST_SUITE_P(AlignmentBody, KestrowCli, testing::ValuesIn(alignmentBodyCases()), caseName);
INSTANTIATE_TEST_SUITE_P(StartingTree, KestrowCli, testing::ValuesIn(startingTreeCases()), caseName);
INSTANTIATE_TEST_SUITE_P(OutputFiles, KestrowCli, testing::ValuesIn(outputFileCases()), caseName);

// ---------------------------------------------------------------- runs in sequence

struct FinishedRun {
  RunResult result;
  std::map<std::string, std::string> files;
};

FinishedRun runIn(const fs::path &dir, const std::vector<std::string> &args) {
  FinishedRun run{runKestrow(dir, args), {}};
  run.files = folderContents(dir);
  return run;
}

FinishedRun runOnce(const std::string &alignment, const std::vector<std::string> &args) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", alignment);
  return runIn(dir.path, args);
}

TEST(KestrowCliRuns, SecondRunWithSameIdIsRefusedAndFirstRunKept) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxa());
  FinishedRun first = runIn(dir.path, {"-s", "aln.phy", "-n", "run1", "-p", "5"});
  ASSERT_EQ(first.result.exitStatus, 0) << first.result.out;

  FinishedRun second = runIn(dir.path, {"-s", "aln.phy", "-n", "run1", "-p", "9", "-N", "3"});
  EXPECT_EQ(second.result.exitStatus, 255);
  EXPECT_EQ(second.result.out, "Tolvik output files with the run ID <run1> already exist \n");
  EXPECT_EQ(helpProblem(second.result.out, second.result.err), "");
  EXPECT_EQ(second.files, first.files);

  // The log is looked for only after the alignment has been read.
  writeFile(dir.path / "bad.phy", sixTaxaWithRow(2, "AG.TGCAC?g"));
  FinishedRun third = runIn(dir.path, {"-s", "bad.phy", "-n", "run1", "-p", "9"});
  EXPECT_EQ(third.result.exitStatus, 1);
  EXPECT_EQ(third.result.out, std::string("ERROR: Bad base (.) at site 3 of sequence 2\n") + kReadProblem);
  third.files.erase("bad.phy");
  EXPECT_EQ(third.files, first.files);

  // Another run id in the same folder is free to run.
  FinishedRun fourth = runIn(dir.path, {"-s", "aln.phy", "-n", "run2", "-p", "5"});
  EXPECT_EQ(fourth.result.exitStatus, 0);
  EXPECT_EQ(fourth.files.at(treeName("run2", 0)), first.files.at(treeName("run1", 0)));
}

// A run that stops before its first tree takes its log away, so the
// corrected run with the same identifier goes ahead; a log that this run
// did not create is never taken away.
TEST(KestrowCliRuns, FailedRunLeavesNoLogAndTheRerunGoesAhead) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxa());
  writeFile(dir.path / "multi.tre", "(Alpha,beta_2,(Gamma.x,delta-4,Eps|5),zeta);\n");
  writeFile(dir.path / "start.tre", startingTree());
  const std::map<std::string, std::string> inputs = folderContents(dir.path);

  FinishedRun noSeed = runIn(dir.path, {"-s", "aln.phy", "-n", "run1"});
  EXPECT_NE(noSeed.result.exitStatus, 0);
  EXPECT_EQ(noSeed.result.out.substr(0, banner(10, 6, 1).size()), banner(10, 6, 1));
  EXPECT_EQ(noSeed.files, inputs);

  FinishedRun badTree = runIn(dir.path, {"-s", "aln.phy", "-n", "run1", "-p", "5", "-t", "multi.tre"});
  EXPECT_NE(badTree.result.exitStatus, 0);
  EXPECT_EQ(badTree.result.out, banner(10, 6, 1) + "ERROR: Expecting ')' in tree; found:,Eps|5),zeta); \n");
  EXPECT_EQ(badTree.files, inputs);

  FinishedRun rerun = runIn(dir.path, {"-s", "aln.phy", "-n", "run1", "-p", "5", "-t", "start.tre", "-N", "2"});
  ASSERT_EQ(rerun.result.exitStatus, 0) << rerun.result.out;
  EXPECT_EQ(maskTimes(rerun.result.out), banner(10, 6, 2) + kReadTree6 + report(0, 6, treeName("run1", 0)) +
                                             kReadTree6 + report(1, 6, treeName("run1", 1)));
  EXPECT_EQ(rerun.files.at("Tolvik_info.run1"), rerun.result.out);

  // A banner-only log left by an earlier program refuses the run and stays.
  writeFile(dir.path / "Tolvik_info.old", banner(10, 6, 1));
  FinishedRun refused = runIn(dir.path, {"-s", "aln.phy", "-n", "old"});
  EXPECT_EQ(refused.result.exitStatus, 255);
  EXPECT_EQ(refused.files.at("Tolvik_info.old"), banner(10, 6, 1));
  EXPECT_EQ(refused.files.size(), rerun.files.size() + 1);
}

// A log that is no longer the one the run created (here another file put at
// its name while the run waits for its starting tree) is left alone when
// the run then fails.
TEST(KestrowCliRuns, FailedRunLeavesAnotherFileAtTheLogNameAlone) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxa());
  const fs::path fifo = dir.path / "start.tre";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  StartedRun started = startKestrow(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5", "-t", "start.tre"});
  const fs::path log = dir.path / "Tolvik_info.r";
  for (int wait = 0; wait < 1000 && !(fileExists(log) && readFile(log) == banner(10, 6, 1)); wait++) usleep(10000);
  writeFile(dir.path / "other", "another run's log\n");
  fs::rename(dir.path / "other", log);
  // Opening the FIFO for writing waits for the run, which is opening it for reading.
  int feed = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const std::string rooted = "((Alpha,beta_2),((Gamma.x,delta-4),(Eps|5,zeta)));";
  ASSERT_EQ(write(feed, rooted.data(), rooted.size()), (ssize_t)rooted.size());
  close(feed);
  RunResult result = finishKestrow(started);
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_EQ(result.out.substr(0, banner(10, 6, 1).size()), banner(10, 6, 1));
  EXPECT_EQ(readFile(log), "another run's log\n");
}

// The note on a complete starting tree is for complete trees and runs of
// more than one tree only.
TEST(KestrowCliRuns, NoNoteOnAStartingTreeThatGivesDifferentTrees) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxa());
  writeFile(dir.path / "part.tre", "(Alpha,(beta_2,Gamma.x),delta-4);");
  writeFile(dir.path / "all.tre", startingTree());
  int run = 0;
  for (const std::vector<std::string> &tree :
       std::vector<std::vector<std::string>>{{"-t", "part.tre", "-N", "2"}, {"-t", "all.tre", "-N", "1"}}) {
    std::vector<std::string> args = {"-s", "aln.phy", "-p", "5", "-n", "r" + std::to_string(run++)};
    args.insert(args.end(), tree.begin(), tree.end());
    FinishedRun finished = runIn(dir.path, args);
    EXPECT_EQ(finished.result.exitStatus, 0) << finished.result.out;
    EXPECT_EQ(finished.result.err, "") << tree[1];
  }
}

// A compressed alignment needs no file of its own: the shell hands the
// program a pipe's /dev/fd path, and the run is the run on the file.
TEST(KestrowCliRuns, CompressedAlignmentThroughAProcessSubstitution) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxa());
  FinishedRun plain = runIn(dir.path, {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "2"});
  ASSERT_EQ(plain.result.exitStatus, 0) << plain.result.out;

  ScratchDir other;
  writeFile(other.path / "aln.phy", sixTaxa());
  RunSetup shell;
  shell.program = "/bin/bash";
  shell.hostProgram = true;
  std::vector<std::string> words = {"-c", "gzip aln.phy && exec \"$@\" -s <(gzip -dc aln.phy.gz) -n r -p 5 -N 2",
                                    "bash"};
  for (const std::string &word : commandFor(KESTROW_BIN)) words.push_back(word);
  RunResult piped = runProgram("/bin/bash", other.path, words, shell);
  ASSERT_EQ(piped.exitStatus, 0) << piped.out << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(maskTimes(piped.out), maskTimes(plain.result.out));
  std::map<std::string, std::string> files = folderContents(other.path), plainFiles = plain.files;
  files.erase("aln.phy.gz");
  plainFiles.erase("aln.phy");
  EXPECT_EQ(maskTimes(files.at("Tolvik_info.r")), maskTimes(plainFiles.at("Tolvik_info.r")));
  files.erase("Tolvik_info.r");
  plainFiles.erase("Tolvik_info.r");
  EXPECT_EQ(files, plainFiles);
}

TEST(KestrowCliRuns, SameSeedWritesSameTrees) {
  const std::string alignment = fixture("twelve_taxa.phy");
  std::vector<std::string> taxa;
  for (int i = 1; i <= 12; ++i) taxa.push_back("t" + std::to_string(i));
  const std::vector<std::string> args{"-s", "aln.phy", "-n", "r", "-p", "4242", "-N", "4"};
  FinishedRun first = runOnce(alignment, args);
  FinishedRun second = runOnce(alignment, args);
  ASSERT_EQ(first.result.exitStatus, 0) << first.result.out;
  EXPECT_EQ(first.result.err, "");

  EXPECT_EQ(maskTimes(first.result.out), maskTimes(second.result.out));
  EXPECT_EQ(first.files.at("Tolvik_info.r"), first.result.out);
  EXPECT_EQ(second.files.at("Tolvik_info.r"), second.result.out);
  std::map<std::string, std::string> firstTrees = first.files, secondTrees = second.files;
  firstTrees.erase("Tolvik_info.r");
  secondTrees.erase("Tolvik_info.r");
  EXPECT_EQ(firstTrees, secondTrees);

  // Banner, then one report line per tree, each naming its own file.
  std::string out = maskTimes(first.result.out);
  ASSERT_EQ(out.substr(0, banner(60, 12, 4).size()), banner(60, 12, 4));
  std::istringstream lines(out.substr(banner(60, 12, 4).size()));
  std::string line;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << out;
    std::regex expected("Parsimony tree \\[" + std::to_string(i) +
                        "\\] with length [0-9]+ computed in T seconds written to file: "
                        "Tolvik_parsimonyTree\\.r\\." +
                        std::to_string(i));
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
    ASSERT_TRUE(first.files.count(treeName("r", i))) << treeName("r", i);
    EXPECT_TRUE(isWellFormedTree(first.files.at(treeName("r", i)), taxa));
  }
  EXPECT_FALSE(std::getline(lines, line)) << "unexpected line: " << line;
  EXPECT_EQ(first.files.count(treeName("r", 4)), 0u);
}

TEST(KestrowCliRuns, UnreadableSeedKeepsTheEarlierOne) {
  FinishedRun plain = runOnce(kFiveConstant, {"-s", "aln.phy", "-n", "r", "-p", "7", "-N", "3"});
  FinishedRun repeated = runOnce(kFiveConstant, {"-s", "aln.phy", "-n", "r", "-p", "7", "-p", "abc", "-N", "3"});
  ASSERT_EQ(plain.result.exitStatus, 0) << plain.result.out;
  ASSERT_EQ(repeated.result.exitStatus, 0) << repeated.result.out;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(repeated.files.at(treeName("r", i)), plain.files.at(treeName("r", i)));
}

// Layouts that spell the same alignment give the same run, byte for byte.
TEST(KestrowCliRuns, EquivalentLayoutsGiveTheSameRun) {
  const std::vector<std::string> args{"-s", "aln.phy", "-n", "r", "-p", "31", "-N", "2"};
  const FinishedRun base = runOnce(sixTaxa(), args);
  ASSERT_EQ(base.result.exitStatus, 0) << base.result.out;

  std::vector<std::string> spaced = kSixRows, trailing = kSixRows, lower = kSixRows, withU = kSixRows;
  for (std::string &row : spaced) row = row.substr(0, 3) + " " + row.substr(3, 2) + "\t" + row.substr(5);
  for (std::string &row : trailing) row += " 12*.;(";
  for (std::string &row : lower)
    std::transform(row.begin(), row.end(), row.begin(), [](unsigned char b) { return std::tolower(b); });
  for (std::string &row : withU) std::replace(row.begin(), row.end(), 'T', 'U');
  std::string nameAlone = sixTaxa();
  for (const std::string &name : kSixTaxa) nameAlone = replaceAll(nameAlone, name + " ", name + "\n");

  const std::vector<std::pair<std::string, std::string>> variants = {
      {"crlf", replaceAll(sixTaxa(), "\n", "\r\n")},
      {"lone cr", replaceAll(sixTaxa(), "\n", "\r")},
      {"interleaved", sixTaxaInterleaved()},
      {"interleaved crlf", replaceAll(sixTaxaInterleaved(), "\n", "\r\n")},
      {"interleaved lone cr", replaceAll(sixTaxaInterleaved(), "\n", "\r")},
      {"first row on the header line", replaceAll(sixTaxa(), "6 10\n", "6 10 ")},
      {"interleaved, blank and blank-only lines between blocks",
       replaceAll(sixTaxaInterleaved(), "\n\n", "\n\n \t\n\n")},
      {"interleaved without blank line", replaceAll(sixTaxaInterleaved(), "\n\n", "\n")},
      {"name on its own line", nameAlone},
      {"tabs between name and row, blank lines between taxa",
       replaceAll(replaceAll(sixTaxa(), " ", "\t"), "\n", "\n\n")},
      {"blanks and tabs inside rows", sixTaxa(kSixTaxa, spaced)},
      {"bytes after the last site", sixTaxa(kSixTaxa, trailing)},
      {"lower case", sixTaxa(kSixTaxa, lower)},
      {"U for T", sixTaxa(kSixTaxa, withU)},
      {"blanks around the header", sixTaxa(kSixTaxa, kSixRows, "  6\t 10 ")},
      {"text after the last row", sixTaxa() + "this line is never read\n"},
      {"name cut at a NUL byte", sixTaxaWithName(6, std::string("zeta\0junk", 9))},
  };
  for (const auto &[label, text] : variants) {
    SCOPED_TRACE(label);
    FinishedRun run = runOnce(text, args);
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_EQ(maskTimes(run.result.out), maskTimes(base.result.out));
    std::map<std::string, std::string> outputs = run.files, baseOutputs = base.files;
    outputs.erase("aln.phy");
    baseOutputs.erase("aln.phy");
    outputs.erase("Tolvik_info.r");
    baseOutputs.erase("Tolvik_info.r");
    EXPECT_EQ(outputs, baseOutputs);
  }
}

}  // namespace
