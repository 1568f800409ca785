// FASTA alignments. A run on a FASTA file must print and write exactly what
// a run on the same alignment in relaxed PHYLIP does: checked over many
// random alignments in every layout the reader accepts, and on real files
// from other tools' example data (fixtures/fasta). Malformed files end with
// a clear message, a failure status and no file. The reader's buffer
// boundaries, which small files never reach, are checked in-process.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_helpers.h"
#include "test_helpers.h"

namespace fs = std::filesystem;

namespace {

using namespace kr;

// ---------------------------------------------------------------- runs

Outcome runOn(const std::string &fileName, const std::string &content, const std::vector<std::string> &more = {}) {
  std::vector<std::string> args = {"-s", fileName, "-n", "r", "-p", "12345"};
  args.insert(args.end(), more.begin(), more.end());
  return runInFolder({{fileName, content}}, args);
}

// ---------------------------------------------------------------- layouts

// Distinct names of 1 to 20 bytes that PHYLIP allows, '>' among them.
std::vector<std::string> randomNames(std::mt19937 &rng, int count) {
  static const std::string allowed = "ABCXYZabcxyz0189_.-|/>*#~";
  std::uniform_int_distribution<int> length(1, 20), pick(0, (int)allowed.size() - 1);
  std::set<std::string> seen;
  std::vector<std::string> names;
  while ((int)names.size() < count) {
    std::string name;
    for (int n = length(rng); n > 0; n--) name += allowed[pick(rng)];
    if (seen.insert(name).second) names.push_back(name);
  }
  return names;
}

// The alignment as FASTA in a random layout: blank lines before the first
// header and anywhere between lines, descriptions after the names, sequences
// wrapped at one width or at random widths, LF, CRLF or CR line ends (now
// and then a mix), lower case, blanks inside sequence lines, and the last
// line with or without its line end.
std::string fastaText(std::mt19937 &rng, const std::vector<std::string> &names, const std::vector<std::string> &rows) {
  auto chance = [&rng](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  auto number = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  static const char *const ends[] = {"\n", "\r\n", "\r"};
  const int endKind = number(0, 2);
  const bool mixedEnds = chance(15);
  const int width = chance(25) ? 0 : number(1, 80);  // 0: random width per line
  const bool lower = chance(30), blanksInside = chance(20);
  auto lineEnd = [&]() { return std::string(ends[mixedEnds ? number(0, 2) : endKind]); };
  auto blankLines = [&]() {
    std::string text;
    while (chance(10)) text += (chance(50) ? " \t" : "") + lineEnd();
    return text;
  };

  std::string text = chance(20) ? blankLines() + lineEnd() : "";
  for (size_t t = 0; t < names.size(); t++) {
    text += ">" + names[t];
    if (chance(40)) text += (chance(50) ? " " : "\t") + std::string("a description: (with) [anything], 'at all';");
    text += lineEnd() + blankLines();
    const std::string &row = rows[t];
    for (size_t at = 0; at < row.size();) {
      size_t take = std::min(row.size() - at, (size_t)(width ? width : number(1, 120)));
      std::string line = row.substr(at, take);
      if (lower)
        for (char &c : line) c = (char)tolower((unsigned char)c);
      if (blanksInside && line.size() > 1) line.insert((size_t)number(1, (int)line.size() - 1), chance(50) ? " " : "\t");
      at += take;
      text += line;
      if (at < row.size() || t + 1 < names.size() || chance(70)) text += lineEnd() + blankLines();
    }
  }
  return text;
}

TEST(FastaRuns, EqualTheRunOnTheSameAlignmentInPhylip) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 60; round++) {
    int taxa = std::uniform_int_distribution<int>(4, 24)(rng);
    int sites = std::uniform_int_distribution<int>(1, 250)(rng);
    std::vector<std::string> rows = kt::randomRows(rng, taxa, sites);
    std::vector<std::string> names = randomNames(rng, taxa);
    std::string fasta = fastaText(rng, names, rows);
    std::string trees = std::to_string(std::uniform_int_distribution<int>(1, 3)(rng));
    Outcome fromFasta = runOn("aln.fa", fasta, {"-N", trees});
    Outcome fromPhylip = runOn("aln.phy", phylipText(names, rows), {"-N", trees});
    ASSERT_EQ(fromPhylip.result.exitStatus, 0) << fromPhylip.result.out;
    ASSERT_EQ(differences(fromFasta, fromPhylip), "") << "round " << round << ", FASTA file:\n" << fasta;
  }
}

// ---------------------------------------------------------------- real files

std::string fixture(const std::string &name) { return readFile(fs::path(FIXTURE_DIR) / "fasta" / name); }

// Names and rows of a plain FASTA file, for the PHYLIP form to compare with.
void splitFasta(const std::string &text, std::vector<std::string> *names, std::vector<std::string> *rows) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '>') {
      names->push_back(line.substr(1, line.find_first_of(" \t") - 1));
      rows->emplace_back();
    } else {
      rows->back() += line;
    }
  }
}

TEST(FastaRuns, RealFilesGiveTheTreesOfTheirPhylipForm) {
  // woodmouse.fasta (CRLF, one line per sequence) holds the alignment of
  // examples/woodmouse.phy; H3N2_NA_20.fasta is wrapped at 60 columns.
  for (const char *name : {"woodmouse.fasta", "H3N2_NA_20.fasta"}) {
    std::string fasta = fixture(name);
    std::vector<std::string> names, rows;
    splitFasta(fasta, &names, &rows);
    std::string phylip = phylipText(names, rows);
    if (std::string(name) == "woodmouse.fasta") {
      std::string example = readFile(fs::path(SOURCE_DIR) / "examples" / "woodmouse.phy");
      Outcome fromExample = runOn("aln.phy", example, {"-N", "2"});
      ASSERT_EQ(differences(runOn("aln.phy", phylip, {"-N", "2"}), fromExample), "") << "not the example's alignment";
    }
    Outcome fromFasta = runOn("aln.fa", fasta, {"-N", "2"});
    Outcome fromPhylip = runOn("aln.phy", phylip, {"-N", "2"});
    EXPECT_EQ(fromFasta.result.exitStatus, 0) << name << ":\n" << fromFasta.result.out;
    EXPECT_EQ(differences(fromFasta, fromPhylip), "") << name;
  }
}

// ---------------------------------------------------------------- malformed files

struct Malformed {
  const char *name;
  std::string text;
  std::string out;  // the whole standard output
  int status;
};

std::ostream &operator<<(std::ostream &os, const Malformed &c) { return os << c.name; }

const char *const kReadProblem = "Problem reading alignment file \n";
const std::string kFour = ">a\nACGT\n>b\nACGT\n>c\nACGA\n>d\nACGA\n";

std::string badBase(const std::string &shown, int site, int sequence) {
  return "ERROR: Bad base (" + shown + ") at site " + std::to_string(site) + " of sequence " +
         std::to_string(sequence) + "\n" + kReadProblem;
}

std::string outOfAlignment(const std::string &line) {
  return "ERROR: Sequences out of alignment\n" + line + "\n" + kReadProblem;
}

const std::string kName255(255, 'n');

std::vector<Malformed> malformedCases() {
  return {
      {"bad_base", kFour + ">e\nAJGT\n", badBase("J", 2, 5), 1},
      {"bad_base_in_lower_case", ">a\nACGT\n>b\nACgt\nacjt\n>c\nACGT\n>d\nACGT\n", badBase("J", 7, 2), 1},
      {"numbered_lines", ">a\n1 ACGT\n>b\n1 ACGT\n>c\n1 ACGT\n>d\n1 ACGT\n", badBase("1", 1, 1), 1},
      {"dot_for_a_match", kFour + ">e\nA.GT\n", badBase(".", 2, 5), 1},
      {"header_not_at_line_start", ">a\nACGT>b\nACGT\n>c\nACGT\n>d\nACGT\n", badBase(">", 5, 1), 1},
      {"comment_line", ">a\n;old comment\nACGT\n>b\nACGT\n>c\nACGT\n>d\nACGT\n", badBase(";", 1, 1), 1},
      {"nul_byte_in_sequence", std::string(">a\nAC") + '\0' + "T\n>b\nACGT\n>c\nACGT\n>d\nACGT\n",
       badBase(std::string(1, '\0'), 3, 1), 1},
      {"shorter_sequence", kFour + ">e\nACG\n", outOfAlignment("Sequence 5 e has 3 sites, 1 fewer than the 4 of sequence 1 a"),
       1},
      {"longer_sequence", ">a\nACGT\n>b\nACGT\n>c\nAC\nGT\nACGTAC\n>d\nACGT\n",
       outOfAlignment("Sequence 3 c has 10 sites, 6 more than the 4 of sequence 1 a"), 1},
      {"header_at_the_end", kFour + ">e", outOfAlignment("Sequence 5 e has 0 sites, 4 fewer than the 4 of sequence 1 a"),
       1},
      {"no_name_after_the_sign", kFour + "> e\nACGT\n",
       "ERROR: The header line of sequence 5 holds no name right after '>'\n", 255},
      {"header_of_a_sign_alone", ">\r\nACGT\r\n>b\r\nACGT\r\n",
       "ERROR: The header line of sequence 1 holds no name right after '>'\n", 255},
      {"name_of_256_bytes", kFour + ">" + kName255 + "x\nACGT\n", "ERROR: The name of sequence 5 is longer than 255 bytes\n",
       255},
      {"illegal_character_in_name", kFour + ">Taxon:1 desc\nACGT\n",
       "ERROR: Taxon Name \"Taxon:1\" is invalid at position 5, it contains illegal character :\n"
       "Illegal characters in taxon-names are: tabulators, carriage returns, spaces, \":\", \",\", \")\", \"(\", \";\", "
       "\"]\", \"[\", \"'\"\nExiting\n",
       255},
      {"same_name_twice", ">a\nACGT\n>b x\nACGT\n>c\nACGT\n>b y\nACGT\n",
       "ERROR: Sequences 2 and 4 have the same name b; every taxon needs a name of its own\n", 255},
      {"three_sequences", ">a\nACGT\n>b\nACGT\n>c\nACGT\n", "TOO FEW SPECIES\n", 255},
      {"no_sites", ">a\n>b\n\n>c\n>d\n", "TOO FEW SITES\n", 255},
      {"sign_alone", ">", "ERROR: The header line of sequence 1 holds no name right after '>'\n", 255},
  };
}

class MalformedFasta : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedFasta, EndsWithItsMessageAndNoFile) {
  const Malformed &c = GetParam();
  Outcome outcome = runOn("aln.fa", c.text);
  EXPECT_FALSE(outcome.result.timedOut);
  EXPECT_EQ(outcome.result.signalNumber, 0);
  EXPECT_EQ(outcome.result.out, c.out);
  EXPECT_EQ(outcome.result.exitStatus, c.status);
  EXPECT_EQ(outcome.result.err, "");
  EXPECT_TRUE(outcome.files.empty()) << outcome.files.begin()->first;
}

INSTANTIATE_TEST_SUITE_P(Fasta, MalformedFasta, testing::ValuesIn(malformedCases()),
                         [](const testing::TestParamInfo<Malformed> &info) { return info.param.name; });

// A name of 255 bytes is kept whole.
TEST(FastaRuns, NameOf255BytesIsKept) {
  std::string fasta = ">" + kName255 + " description\nACGTAC\n>b\nACGTAA\n>c\nACCTAC\n>d\nACCTAA\n";
  Outcome outcome = runOn("aln.fa", fasta);
  ASSERT_EQ(outcome.result.exitStatus, 0) << outcome.result.out;
  EXPECT_NE(outcome.files[treeName("r", 0)].find(kName255), std::string::npos);
}

// ---------------------------------------------------------------- buffer boundaries

struct ReadResult {
  int status = 0;  // 0: read; otherwise the stop's status, or 1 for a failed read
  std::vector<std::string> names, rows;
};

// Reads text as start-up does, in this process.
ReadResult readInProcess(const std::string &text) {
  ReadResult result;
  INFILE = fmemopen((void *)text.data(), text.size(), "rb");
  AlignmentData alignment{};
  Tree tree{};
  std::string out;
  result.status = kt::stopStatusOf(
      [&] {
        if (!readAlignmentHeader(&alignment)) stopRun(255);
        tree.mxtips = alignment.taxonCount;
        getyspace(&alignment);
        allocateTree(&tree);
        if (!getdata(&alignment, &tree)) stopRun(1);
        for (int32_t i = 1; i <= tree.mxtips; i++) {
          result.names.emplace_back(tree.taxonNames[i]);
          result.rows.emplace_back((const char *)alignment.y[i], (size_t)(alignment.y[1] - alignment.y[0]));
        }
      },
      &out);
  if (result.status == -1) result.status = 0;
  fclose(INFILE);
  INFILE = nullptr;
  for (int32_t i = 1; i <= tree.mxtips && tree.taxonNames; i++) free(tree.taxonNames[i]);
  free(tree.taxonNames);
  free(alignment.y);
  free(alignment.rowBlock);
  return result;
}

// A header, a line end or a base at the last byte of the reader's 1 MiB
// buffer, or at the first of the next: leading blanks move the whole file
// across the boundary. Rows are compared with the bytes past their last
// site, which must be zero as getyspace leaves them.
TEST(FastaReader, ReadsAcrossItsBufferAlike) {
  const std::vector<std::string> names = {"a", "bb", "c", "d"};
  const std::vector<std::string> rows = {"ACGTA", "CCGTT", "AGGTN", "TC-TA"};
  const std::string fasta = ">a x\r\nACG\r\nTA\r\n>bb\nCCGTT\n>c\rAGGTN\r>d\n\nTC-TA";
  ReadResult expected = readInProcess(phylipText(names, rows));
  ASSERT_EQ(expected.status, 0);
  const size_t buffer = 1 << 20;
  for (size_t shift = 0; shift <= fasta.size() + 1; shift++) {
    ReadResult read = readInProcess(std::string(buffer - shift, '\n') + fasta);
    EXPECT_EQ(read.status, 0) << "shift " << shift;
    EXPECT_EQ(read.names, expected.names) << "shift " << shift;
    EXPECT_EQ(read.rows, expected.rows) << "shift " << shift;
  }
}

// A first sequence longer than the room the reader starts with, wrapped
// and not, and in lines longer than its buffer.
TEST(FastaReader, ReadsLongSequences) {
  std::mt19937 rng(7);
  std::vector<std::string> rows = kt::randomRows(rng, 4, 3 << 20);
  const std::vector<std::string> names = {"w", "x", "y", "z"};
  ReadResult expected = readInProcess(phylipText(names, rows));
  ASSERT_EQ(expected.status, 0);
  std::string wrapped, whole;
  for (size_t t = 0; t < rows.size(); t++) {
    whole += ">" + names[t] + "\n" + rows[t] + "\n";
    wrapped += ">" + names[t] + "\n";
    for (size_t at = 0; at < rows[t].size(); at += 61) wrapped += rows[t].substr(at, 61) + "\n";
  }
  for (const std::string *text : {&whole, &wrapped}) {
    ReadResult read = readInProcess(*text);
    EXPECT_EQ(read.status, 0);
    EXPECT_TRUE(read.names == expected.names && read.rows == expected.rows);
  }
}

}  // namespace
