// NEXUS alignments and NEXUS starting-tree files, run through the real
// program: a run on a NEXUS file must leave exactly what a run on the same
// alignment (or tree) in relaxed PHYLIP (or Newick) leaves, over many random
// layouts and over real files that other tools wrote; every malformed or
// unsupported input ends with its own message and a failure status, never a
// crash, a hang or a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "run_helpers.h"
#include "test_helpers.h"

namespace fs = std::filesystem;

namespace {

using namespace kr;

// Reads a stored NEXUS sample by its bare file name, so the tests can pass its text to runInFolder
// like any generated input.
std::string fixture(const std::string &name) { return readFile(fs::path(FIXTURE_DIR) / "nexus" / name); }

// The run on `nexus` against the run on `phylip`, which must have written trees.
void expectSameRun(const std::string &phylip, const std::string &nexus, const std::vector<std::string> &args,
                   const std::string &what, const std::vector<InputFile> &others = {}) {
  // Both runs get the same extra inputs, and the alignment is called "aln" in each. Output that
  // mentions the input's name therefore cannot differ between them, and the format of the
  // alignment is the one thing that varies.
  std::vector<InputFile> phylipInputs = others, nexusInputs = others;
  phylipInputs.push_back({"aln", phylip});
  nexusInputs.push_back({"aln", nexus});
  std::vector<std::string> all = {"-s", "aln", "-n", "r"};
  all.insert(all.end(), args.begin(), args.end());
  Outcome expected = runInFolder(phylipInputs, all), got = runInFolder(nexusInputs, all);
  // The reference run has to succeed and leave a parsimony tree first; otherwise two runs that
  // fail alike would pass the comparisons below. A failed ASSERT leaves this helper only, so a
  // caller that loops over rounds goes on with the next one.
  ASSERT_EQ(expected.result.exitStatus, 0) << what << "\n" << expected.result.out;
  ASSERT_TRUE(expected.files.count("Tolvik_parsimonyTree.r.0")) << what;
  EXPECT_EQ(got.result.signalNumber, 0) << what;
  EXPECT_EQ(got.result.exitStatus, expected.result.exitStatus) << what << "\n" << nexus;
  EXPECT_EQ(got.result.out, expected.result.out) << what << "\n" << nexus;
  EXPECT_EQ(got.files, expected.files) << what << "\n" << nexus;
}

// ---------------------------------------------------------------- random NEXUS writing

int pick(std::mt19937 &rng, int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng); }

// Draws the case of each letter separately, giving words such as "nTaX", because NEXUS keywords
// are read in either case. The cast to unsigned char is needed because tolower and toupper are
// undefined for negative values other than EOF.
std::string anyCase(std::mt19937 &rng, std::string word) {
  for (char &c : word) c = pick(rng, 2) ? (char)tolower((unsigned char)c) : (char)toupper((unsigned char)c);
  return word;
}

// Names a PHYLIP file may hold, with NEXUS punctuation among their bytes;
// the taxon number at the end keeps them apart.
std::string randomName(std::mt19937 &rng, int taxon) {
  // Leaves out the characters that illegalName lists, such as ":", "," and "'", since one of them
  // would end the run with a refusal. The loop below runs from pick(rng, 6) down to 0, so one to
  // six of these bytes come before the number.
  static const std::string bytes = "abcXYZ019_.-|+=*&^%$#@!~/\\<>{}\"`?";
  std::string name;
  for (int i = pick(rng, 6); i >= 0; i--) name += bytes[pick(rng, (int)bytes.size())];
  return name + std::to_string(taxon);
}

// White space and comments between the words of a command or of the matrix.
std::string gap(std::mt19937 &rng, bool lineEnds) {
  // The bound 7 in the draw below has to match the length of both arrays. The plain space stands
  // twice in each, which makes it the likeliest gap. A line break inside a comment belongs to the
  // one-line list too, because it must not end an interleaved row.
  static const char *const withLineEnds[] = {" ", "\n", "\n\n  ", " [a comment]\n", "[x [nested] y]", "\t", " "};
  static const char *const onOneLine[] = {" ", "  ", "\t", "[c]", " [line\nbreak in a comment] ", "[[nested]]", " "};
  return lineEnds ? withLineEnds[pick(rng, 7)] : onOneLine[pick(rng, 7)];
}

std::string quotedOrNot(std::mt19937 &rng, const std::string &name) {
  // Quotes about one name in three. No quote inside the name needs doubling, because randomName
  // does not produce any.
  return pick(rng, 3) == 0 ? "'" + name + "'" : name;
}

// A name with its gap to the sequence, as the first or a later block holds it.
std::string rowStart(std::mt19937 &rng, const std::string &name, bool lineEnds) {
  // The fixed space separates name and sequence even when the gap drawn is a bare comment such as
  // "[c]".
  return quotedOrNot(rng, name) + " " + gap(rng, lineEnds);
}

// A piece of a sequence, broken up by gaps that stay on one line.
std::string piece(std::mt19937 &rng, const std::string &bases, bool lineEnds) {
  std::string text;
  for (size_t i = 0; i < bases.size();) {
    // Takes 1 to 30 bases at a time; substr shortens the last piece. A gap follows only while
    // bases remain, and then in about one case of three. With lineEnds set, a row can thus run
    // over several lines, which is allowed only when the matrix is not interleaved.
    size_t width = 1 + pick(rng, 30);
    text += bases.substr(i, width);
    i += width;
    if (i < bases.size() && pick(rng, 3) == 0) text += gap(rng, lineEnds);
  }
  return text;
}

// Blocks that the alignment reader has to pass over. They hold traps for a reader that just
// searches for ";" or "END;": a semicolon inside a comment, and a quoted text with "; and END;"
// and doubled quotes. One closes with ENDBLOCK. The draws in nexusText use 5, the length of this
// array.
const char *const kOtherBlocks[] = {
    "BEGIN TREES;\n  TREE one = [&U] ((a,b),c,(d,e));\nEND;\n",
    "begin sets;\n  charset first = 1-2;\nend;\n",
    "BEGIN ASSUMPTIONS;\n  OPTIONS DEFTYPE=unord;\nEND;\n",
    "begin mrbayes;\n  lset nst=6 rates=invgamma;\n  mcmc ngen=1000 [; in a comment]; \nend;\n",
    "BEGIN NOTES;\n  TEXT SOURCE='a quoted ; and END; inside, O''Brien''s';\nENDBLOCK;\n",
};

// The choices that stay the same through one generated file; nexusText draws the smaller
// variations itself. taxonLabels has an effect only together with taxaBlock, because TAXLABELS is
// written inside the TAXA block.
struct Layout {
  bool interleaved, taxaBlock, taxonLabels;
  char gapSymbol, missingSymbol;
  const char *lineEnd;
};

// Writes the same alignment that phylipText gets, in NEXUS form. The rows are passed by value
// because symbols and letter case are changed in them, while the caller's rows stay as they were
// for the PHYLIP side.
std::string nexusText(std::mt19937 &rng, const std::vector<std::string> &names, std::vector<std::string> rows,
                      const Layout &layout) {
  for (std::string &row : rows)
    for (char &c : row) {
      if (c == '-') c = layout.gapSymbol;
      if (c == '?') c = layout.missingSymbol;
      // Comes after the symbols are replaced, so a missing symbol "N" may be written as "n" and
      // has to be read the same way.
      if (pick(rng, 4) == 0) c = (char)tolower((unsigned char)c);
    }
  const int taxa = (int)names.size(), sites = (int)rows[0].size();
  auto keyword = [&](const char *word) { return anyCase(rng, word); };
  auto assign = [&](const char *word, const std::string &value) {
    // Writes the equals sign with or without spaces around it, so the reader has to take "ntax=5"
    // and "ntax = 5" alike.
    return keyword(word) + (pick(rng, 2) ? "=" : " = ") + value;
  };
  std::string text = keyword("#nexus") + gap(rng, true) + "\n";
  for (int extra = pick(rng, 3); extra > 0; extra--) text += kOtherBlocks[pick(rng, 5)];

  std::string ntax = assign("ntax", std::to_string(taxa)), nchar = assign("nchar", std::to_string(sites));
  // With a TAXA block, NTAX is given there and the CHARACTERS block holds NCHAR alone, so the
  // reader has to carry the count from one block to the next. Otherwise a single DATA block gives
  // both.
  if (layout.taxaBlock) {
    text += keyword("begin") + " " + keyword("taxa") + ";\n" + keyword("dimensions") + " " + ntax + ";\n";
    if (layout.taxonLabels) {
      text += keyword("taxlabels");
      // The gap may be a bare comment, as in "a1[x [nested] y]b2", so a comment alone has to
      // separate two labels. Were they read as one, the number of labels would no longer agree
      // with NTAX.
      for (const std::string &name : names) text += gap(rng, true) + quotedOrNot(rng, name);
      text += ";\n";
    }
    text += keyword("end") + ";\n" + keyword("begin") + " " + keyword("characters") + ";\n";
    text += keyword("dimensions") + gap(rng, true) + nchar + ";\n";
  } else {
    text += keyword("begin") + " " + keyword("data") + ";\n" + keyword("dimensions") + " ";
    // NTAX and NCHAR come in either order, so neither may depend on the other having been read.
    text += pick(rng, 2) ? ntax + gap(rng, true) + nchar : nchar + " " + ntax;
    text += ";\n";
  }
  static const char *const types[] = {"DNA", "nucleotide", "RNA"};
  text += keyword("format") + " " + assign("datatype", anyCase(rng, types[pick(rng, 3)])) + " " +
          assign("missing", std::string(1, layout.missingSymbol)) + gap(rng, true) +
          assign("gap", std::string(1, layout.gapSymbol));
  if (layout.interleaved) {
    // INTERLEAVE alone means the same as INTERLEAVE=YES. The branch below writes INTERLEAVE=NO in
    // half of the other files, where the word's mere presence must not switch interleaving on.
    text += " " + (pick(rng, 2) ? keyword("interleave") : assign("interleave", keyword("yes")));
  } else if (pick(rng, 2)) {
    text += " " + assign("interleave", keyword("no"));
  }
  text += ";\n" + keyword("matrix") + gap(rng, true) + "\n";

  if (layout.interleaved) {
    // One width is drawn per block and used for every taxon, so the rows of a block stay equally
    // long. With 10 sites and widths 4 and 9, the first block holds sites 0 to 3 and the second
    // sites 4 to 9, as substr stops at the end. Rows use one-line gaps, since here a line end
    // closes the row.
    for (int start = 0; start < sites;) {
      int width = 1 + pick(rng, sites);
      for (int t = 0; t < taxa; t++)
        text += rowStart(rng, names[t], false) + piece(rng, rows[t].substr(start, width), false) + "\n";
      start += width;
      // Half of the blocks are followed directly by the next one. A reader can therefore not rely
      // on a blank line and has to recognise a new block by its names.
      if (pick(rng, 2)) text += pick(rng, 2) ? "\n" : "[next block]\n";
    }
  } else {
    // Without interleaving, NCHAR tells where a row ends, so line ends may fall inside the
    // sequence and between it and the name.
    for (int t = 0; t < taxa; t++) text += rowStart(rng, names[t], true) + piece(rng, rows[t], true) + "\n";
  }
  // The semicolon stands on a line of its own, or is followed by the END keyword with nothing
  // between them.
  text += pick(rng, 2) ? ";\n" : "  ;";
  text += keyword("end") + ";\n";
  for (int extra = pick(rng, 3); extra > 0; extra--) text += kOtherBlocks[pick(rng, 5)];

  std::string ended;
  // Done last, on the whole text, so that line breaks inside comments and in the extra blocks get
  // the chosen line end as well. With "\r" the file holds no newline at all.
  for (char c : text) ended += c == '\n' ? layout.lineEnd : std::string(1, c);
  return ended;
}

Layout randomLayout(std::mt19937 &rng) {
  static const char *const lineEnds[] = {"\n", "\r\n", "\r"};
  // The two sets share no symbol, so gap and missing symbol differ whichever pair is drawn.
  static const char gaps[] = "-.", missing[] = "?N";
  bool taxaBlock = pick(rng, 2);
  // The members of a braced list are evaluated from left to right, so the draws happen in this
  // order. The comparison with 1 gives a bool, as an int from pick would be a narrowing conversion
  // here. Labels are drawn only if there is a TAXA block.
  return {pick(rng, 2) == 1,     taxaBlock, taxaBlock && pick(rng, 2), gaps[pick(rng, 2)], missing[pick(rng, 2)],
          lineEnds[pick(rng, 3)]};
}

TEST(NexusAlignment, EveryLayoutRunsAsTheSamePhylip) {
  // The fixed seed makes a failing round repeatable. All rounds share one generator, so an extra
  // draw anywhere in the writers changes the files of the rounds after it.
  std::mt19937 rng(20261218);
  for (int round = 0; round < 60; round++) {
    int taxa = 4 + pick(rng, 10), sites = 4 + pick(rng, 90);
    std::vector<std::string> rows = kt::randomRows(rng, taxa, sites), names;
    // Turns about half of the N into "?", so that the files can hold both and the MISSING symbol
    // has something to replace.
    for (std::string &row : rows)
      for (char &c : row)
        if (c == 'N' && pick(rng, 2)) c = '?';
    for (int t = 1; t <= taxa; t++) names.push_back(randomName(rng, t));
    Layout layout = randomLayout(rng);
    expectSameRun(phylipText(names, rows), nexusText(rng, names, rows, layout), {"-p", "7", "-N", "2"},
                  "round " + std::to_string(round));
  }
}

// Sets of bases, "{AG}" or "(A,G)", stand for the code of their union.
TEST(NexusAlignment, BaseSetsAreTheirAmbiguityCodes) {
  // A set fills one site however many characters it takes: "ACG{AG}TT" is the six sites ACGRTT.
  // Both kinds of bracket, lower case and spaces inside the set occur; {CT} becomes Y and {acgt}
  // becomes N.
  std::string nexus =
      "#NEXUS\nBEGIN DATA; DIMENSIONS NTAX=5 NCHAR=6; FORMAT DATATYPE=DNA;\nMATRIX\n"
      "a ACG{AG}TT\nb ACG(A,G)TA\nc CAT{CT}GA\nd CAT( c t )GT\ne AC{acgt}TGT\n;\nEND;\n";
  std::string phylip = "5 6\na ACGRTT\nb ACGRTA\nc CATYGA\nd CATYGT\ne ACNTGT\n";
  expectSameRun(phylip, nexus, {"-p", "3", "-N", "2"}, "base sets");
}

// ---------------------------------------------------------------- real files

// The woodmouse alignment as phangorn ships it (TAXA and CHARACTERS blocks,
// quoted names, SYMBOLS, LABELS=LEFT, TRANSPOSE=NO) and as examples/ holds it
// in PHYLIP, converted from ape's copy of the same data.
TEST(NexusRealFiles, WoodmouseAsPhangornWritesIt) {
  std::string phylip = readFile(fs::path(SOURCE_DIR) / "examples" / "woodmouse.phy");
  expectSameRun(phylip, fixture("woodmouse.nxs"), {"-p", "12345", "-N", "3"}, "woodmouse.nxs");
}

// A MrBayes sample of trees (TRANSLATE, many TREE commands) as the starting
// tree: its first tree, written out with the names, gives the same run.
TEST(NexusRealFiles, MrBayesTreeSampleStartsLikeItsFirstTree) {
  std::string phylip = readFile(fs::path(SOURCE_DIR) / "examples" / "woodmouse.phy");
  // Gives the topology alone, with taxon names in place of the numbers that TRANSLATE defines and
  // without branch lengths. It has to be changed together with the fixture if the first tree there
  // changes.
  std::string firstTree =
      "((((((No306,((((((No1202S,No0909S),No1208S),(No0908S,No0913S)),No1114S),No304),No1007S)),No0910S),"
      "No0912S),No0906S),No1103S),No1206S,No305);\n";
  const std::vector<std::string> args = {"-s", "aln", "-n", "r", "-p", "5", "-N", "2", "-t", "start"};
  // Both starting trees are stored under the name "start", so the command lines are identical and
  // the outputs can be compared whole.
  Outcome newick = runInFolder({{"aln", phylip}, {"start", firstTree}}, args);
  Outcome nexus = runInFolder({{"aln", phylip}, {"start", fixture("woodmouse.mrbayes.run1.t")}}, args);
  ASSERT_EQ(newick.result.exitStatus, 0) << newick.result.out;
  EXPECT_EQ(nexus.result.exitStatus, 0) << nexus.result.out;
  EXPECT_EQ(nexus.result.out, newick.result.out);
  EXPECT_EQ(nexus.files, newick.files);
}

// ---------------------------------------------------------------- NEXUS tree files

// A random tree over `tips`, three subtrees at the top; tip t stands as "@t@".
std::string randomShape(std::mt19937 &rng, std::vector<int> tips) {
  // Shuffles its own copy of the tips; the order in which they then stand decides which ones
  // become neighbours.
  std::shuffle(tips.begin(), tips.end(), rng);
  // Builds the subtree of the tips from "from" up to but not including "to". It is a std::function
  // because a lambda held in an auto variable could not call itself by name.
  std::function<std::string(size_t, size_t)> subtree = [&](size_t from, size_t to) -> std::string {
    if (to - from == 1) return "@" + std::to_string(tips[from]) + "@";
    // The cut lies between from + 1 and to - 1, so neither half is empty and the recursion ends at
    // single tips. For the range 0 to 4, pick gives 0 to 2 and the cut is 1, 2 or 3.
    size_t cut = from + 1 + (size_t)pick(rng, (int)(to - from - 1));
    return "(" + subtree(from, cut) + "," + subtree(cut, to) + ")";
  };
  // Needs at least three tips. Here first is 1 to n - 2 and second is first + 1 to n - 1, so each
  // of the three parts gets a tip. With n = 3 the only outcome is 1 and 2, one tip in each part.
  size_t n = tips.size(), first = 1 + (size_t)pick(rng, (int)n - 2);
  size_t second = first + 1 + (size_t)pick(rng, (int)(n - first - 1));
  return "(" + subtree(0, first) + "," + subtree(first, second) + "," + subtree(second, n) + ");";
}

// Replaces each "@t@" by label(t) and copies the rest, so one shape can be spelled as Newick and
// as NEXUS with the same topology. Inserted labels are not scanned again, so an "@" inside a
// random name is not mistaken for a marker.
std::string spell(const std::string &shape, const std::function<std::string(int)> &label) {
  std::string text;
  for (size_t i = 0; i < shape.size(); i++) {
    if (shape[i] != '@') {
      text += shape[i];
      continue;
    }
    size_t end = shape.find('@', i + 1);
    text += label(std::stoi(shape.substr(i + 1, end - i - 1)));
    // Continues from the closing "@"; the loop's own increment then steps past it.
    i = end;
  }
  return text;
}

TEST(NexusTreeFile, TranslatedTreeStartsLikeItsNewick) {
  std::mt19937 rng(77);
  for (int round = 0; round < 12; round++) {
    int taxa = 5 + pick(rng, 10), sites = 20 + pick(rng, 40);
    std::vector<std::string> rows = kt::randomRows(rng, taxa, sites), names;
    for (int t = 1; t <= taxa; t++) names.push_back(randomName(rng, t));
    // The first three taxa are always taken, as randomShape needs three tips, and each later one
    // with a chance of two in three. The starting tree may therefore lack some taxa of the
    // alignment.
    std::vector<int> tips;
    for (int t = 0; t < taxa; t++)
      if (tips.size() < 3 || pick(rng, 3)) tips.push_back(t);
    // Newick with the names; NEXUS with numbers (a few names left as they
    // are), comments on labels, lengths and the tree, and the same topology.
    std::string shape = randomShape(rng, tips);
    std::string newick = spell(shape, [&](int t) { return names[t]; }) + "\n";
    std::string translate = "  TRANSLATE\n";
    // Lists all taxa, including those absent from the tree, numbered from 1 while tips count from
    // 0. Entries are separated by commas and the last one ends the command with a semicolon.
    for (int t = 0; t < taxa; t++)
      translate += "    " + std::to_string(t + 1) + " " + quotedOrNot(rng, names[t]) + (t + 1 < taxa ? ",\n" : ";\n");
    std::string nexusTree = spell(shape, [&](int t) {
      // About a quarter of the labels stay names, so a label that is no TRANSLATE key has to be
      // taken as it stands. Tip 4 may come out as "5[&rate=1.5]:0.05"; comment and length have to
      // be without effect, because the Newick text has neither.
      std::string label = pick(rng, 4) ? std::to_string(t + 1) : names[t];
      if (pick(rng, 3) == 0) label += "[&rate=1.5]";
      if (pick(rng, 2)) label += ":0.0" + std::to_string(t + 1);
      return label;
    });
    // Puts an optional "*" before a quoted tree name that holds a space, and an optional [&U]
    // before the tree. The second tree has a topology of its own and has to be ignored, as the
    // first one is the starting tree.
    std::string nexus = "#NEXUS\n[written by a test]\nBEGIN TAXA;\n  DIMENSIONS NTAX=" + std::to_string(taxa) +
                        ";\nEND;\nbegin trees;\n" + translate + "  tree " + (pick(rng, 2) ? "* " : "") +
                        "'first tree' = " + (pick(rng, 2) ? "[&U] " : "") + nexusTree +
                        "\n  tree second = (1,2,(3,4));\nend;\n";
    if (pick(rng, 2)) nexus = std::regex_replace(nexus, std::regex("\n"), "\r\n");
    // Both runs read the same PHYLIP alignment and seed, so any difference in output comes from
    // how the starting tree was read.
    Outcome expected = runInFolder({{"aln", phylipText(names, rows)}, {"start", newick}},
                               {"-s", "aln", "-n", "r", "-p", "11", "-N", "2", "-t", "start"});
    Outcome got = runInFolder({{"aln", phylipText(names, rows)}, {"start", nexus}},
                          {"-s", "aln", "-n", "r", "-p", "11", "-N", "2", "-t", "start"});
    ASSERT_EQ(expected.result.exitStatus, 0) << expected.result.out << newick;
    EXPECT_EQ(got.result.exitStatus, 0) << got.result.out << nexus;
    EXPECT_EQ(got.result.out, expected.result.out) << nexus;
    EXPECT_EQ(got.files, expected.files) << nexus;
  }
}

// ---------------------------------------------------------------- refusals

const std::string kData = "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=4 NCHAR=4;\nFORMAT DATATYPE=DNA;\nMATRIX\n";
// Differs from kData only in INTERLEAVE. These strings have to be defined above kRefusals, because
// objects in one source file are initialised in order and the table is built from their contents.
const std::string kInterleaved =
    "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=4 NCHAR=4;\nFORMAT DATATYPE=DNA INTERLEAVE;\nMATRIX\n";
const std::string kRows = "t1 ACGT\nt2 ACGA\nt3 CCGT\nt4 CCGA\n;\nEND;\n";
// A plain char pointer, so the entries below wrap the text before it in std::string; two character
// pointers cannot be joined with "+".
const char *const kReadProblem = "Problem reading alignment file \n";

// Everything apart from the FORMAT items is valid, so a refusal can only be caused by the items
// passed in.
std::string withFormat(const std::string &items) {
  return "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=4 NCHAR=4;\nFORMAT " + items + ";\nMATRIX\n" + kRows;
}

// The position counts from 0, and in the name as read, without its quotes: in 'O''Brien' the
// doubled quote becomes one, at position 1. Site numbers in the other messages count from 1.
std::string illegalName(const std::string &name, int position, char byte) {
  return "ERROR: Taxon Name \"" + name + "\" is invalid at position " + std::to_string(position) +
         ", it contains illegal character " + byte +
         "\nIllegal characters in taxon-names are: tabulators, carriage returns, spaces, \":\", \",\", \")\", "
         "\"(\", \";\", \"]\", \"[\", \"'\"\nExiting\n";
}

// One input and the exact way in which the program has to refuse it. In the entries here, an
// output that ends with kReadProblem goes with status 1, and the others go with 255.
struct Refusal {
  const char *what;
  std::string file;
  std::string out;  // the whole standard output
  int status;
};

// Most entries spoil one thing in an otherwise valid file. Some expected texts show how the input
// is read: a bad base is reported in upper case ("j" as J), an empty set "{}" fails at its closing
// brace, and a comment left open swallows the rest, so the file ends at site 3. "#NEXUX" is not
// taken as NEXUS and gets the message for a bad PHYLIP header.
const std::vector<Refusal> kRefusals = {
    {"no block at all", "#NEXUS\n", "ERROR: the NEXUS file holds no DATA or CHARACTERS block with a MATRIX\n", 255},
    {"a block without MATRIX", "#NEXUS\nBEGIN DATA; DIMENSIONS NTAX=4 NCHAR=4; FORMAT DATATYPE=DNA; END;\n",
     "ERROR: the NEXUS file holds no DATA or CHARACTERS block with a MATRIX\n", 255},
    {"not quite NEXUS", "#NEXUX\n4 4\n", kHeaderMessage, 255},
    {"protein", withFormat("DATATYPE=PROTEIN"),
     "ERROR: NEXUS DATATYPE=PROTEIN is not supported: only DNA, NUCLEOTIDE and RNA are read\n", 255},
    {"standard data by default", withFormat("MISSING=?"),
     "ERROR: the NEXUS MATRIX has no FORMAT DATATYPE=DNA (or NUCLEOTIDE or RNA): only DNA and RNA are read\n", 255},
    {"MATCHCHAR", withFormat("DATATYPE=DNA MATCHCHAR=."),
     "ERROR: NEXUS MATCHCHAR is not supported: write every base out in full\n", 255},
    {"TRANSPOSE", withFormat("DATATYPE=DNA TRANSPOSE"),
     "ERROR: NEXUS TRANSPOSE is not supported: write one row per taxon\n", 255},
    {"RESPECTCASE", withFormat("datatype=dna respectcase"),
     "ERROR: NEXUS RESPECTCASE is not supported: bases are read in either case as the same base\n", 255},
    {"EQUATE", withFormat("DATATYPE=DNA EQUATE=\"X=(AG)\""),
     "ERROR: NEXUS EQUATE is not supported: write the nucleotide codes themselves\n", 255},
    {"SYMBOLS beyond the nucleotides", withFormat("DATATYPE=DNA SYMBOLS=\"ACGT 0 1\""),
     "ERROR: NEXUS SYMBOLS lists \"0\", which is no nucleotide code: only DNA and RNA alignments are read\n", 255},
    {"INTERLEAVE neither yes nor no", withFormat("DATATYPE=DNA INTERLEAVE=MAYBE"),
     "ERROR: NEXUS INTERLEAVE=MAYBE is neither YES nor NO\n", 255},
    {"GAP of two symbols", withFormat("DATATYPE=DNA GAP=--"),
     "ERROR: NEXUS GAP=-- does not give a single symbol that a MATRIX can hold\n", 255},
    {"MISSING that opens a set", withFormat("DATATYPE=DNA MISSING={"),
     "ERROR: NEXUS MISSING={ does not give a single symbol that a MATRIX can hold\n", 255},
    {"an unknown FORMAT item", withFormat("DATATYPE=DNA FOO"), "ERROR: NEXUS FORMAT \"FOO\" is not supported\n", 255},
    {"no NCHAR", "#NEXUS\nBEGIN DATA; DIMENSIONS NTAX=4; FORMAT DATATYPE=DNA; MATRIX\n" + kRows,
     "ERROR: the NEXUS file gives no DIMENSIONS NCHAR= before its MATRIX\n", 255},
    {"no NTAX", "#NEXUS\nBEGIN CHARACTERS; DIMENSIONS NCHAR=4; FORMAT DATATYPE=DNA; MATRIX\n" + kRows,
     "ERROR: the NEXUS file gives no DIMENSIONS NTAX= before its MATRIX\n", 255},
    {"NCHAR beyond 32 bits", "#NEXUS\nBEGIN DATA; DIMENSIONS NTAX=4 NCHAR=99999999999; FORMAT DATATYPE=DNA; MATRIX\n",
     "ERROR: NEXUS NCHAR=99999999999 is not a number of taxa or sites this program can take\n", 255},
    {"NTAX without a value", "#NEXUS\nBEGIN DATA; DIMENSIONS NTAX NCHAR=4;",
     "ERROR: NEXUS NTAX needs \"=\" and a value\n", 255},
    {"ELIMINATE", "#NEXUS\nBEGIN DATA; DIMENSIONS NTAX=4 NCHAR=4; ELIMINATE 2; FORMAT DATATYPE=DNA; MATRIX\n" + kRows,
     "ERROR: NEXUS ELIMINATE is not supported: remove the sites from the MATRIX instead\n", 255},
    {"too few taxa", "#NEXUS\nBEGIN DATA; DIMENSIONS NTAX=3 NCHAR=4; FORMAT DATATYPE=DNA; MATRIX\n" + kRows,
     "TOO FEW SPECIES\n", 255},
    {"no sites", "#NEXUS\nBEGIN DATA; DIMENSIONS NTAX=4 NCHAR=0; FORMAT DATATYPE=DNA; MATRIX\n;END;\n",
     "TOO FEW SITES\n", 255},
    {"TAXLABELS for fewer taxa",
     "#NEXUS\nBEGIN TAXA; DIMENSIONS NTAX=4; TAXLABELS t1 t2 t3; END;\nBEGIN CHARACTERS; DIMENSIONS NCHAR=4; "
     "FORMAT DATATYPE=DNA; MATRIX\n" +
         kRows,
     "ERROR: NEXUS TAXLABELS names 3 taxa, but NTAX=4\n", 255},
    {"a row not among the TAXLABELS",
     "#NEXUS\nBEGIN TAXA; DIMENSIONS NTAX=4; TAXLABELS t1 t2 t3 t5; END;\nBEGIN CHARACTERS; DIMENSIONS NCHAR=4; "
     "FORMAT DATATYPE=DNA; MATRIX\n" +
         kRows,
     std::string("ERROR: MATRIX row 4, t4, is not among the TAXLABELS\n") + kReadProblem, 1},
    {"a quoted name with a space", kData + "t1 ACGT\n't 2' ACGA\nt3 CCGT\nt4 CCGA\n;\n", illegalName("t 2", 1, ' '),
     255},
    {"a quoted name with ''", kData + "t1 ACGT\n'O''Brien' ACGA\nt3 CCGT\nt4 CCGA\n;\n",
     illegalName("O'Brien", 1, '\''), 255},
    {"a name with a colon", kData + "t1 ACGT\nTaxon:2 ACGA\nt3 CCGT\nt4 CCGA\n;\n", illegalName("Taxon:2", 5, ':'),
     255},
    {"a name of 256 bytes", kData + "t1 ACGT\n" + std::string(256, 'n') + " ACGA\nt3 CCGT\nt4 CCGA\n;\n",
     "Taxon Name to long at taxon 2, adapt constant nmlngth in\ntolvik.h, current setting 256\n", 255},
    {"an empty quoted name", kData + "t1 ACGT\n'' ACGA\nt3 CCGT\nt4 CCGA\n;\n",
     "ERROR: Taxon Name of sequence 2 is empty\n", 255},
    {"a dot without MATCHCHAR", kData + "t1 ACGT\nt2 AC.A\nt3 CCGT\nt4 CCGA\n;\n",
     std::string("ERROR: Bad base (.) at site 3 of sequence 2\n") + kReadProblem, 1},
    {"a letter that is no base", kData + "t1 ACGT\nt2 ACGA\nt3 CCjT\nt4 CCGA\n;\n",
     std::string("ERROR: Bad base (J) at site 3 of sequence 3\n") + kReadProblem, 1},
    {"an empty base set", kData + "t1 ACGT\nt2 AC{}A\nt3 CCGT\nt4 CCGA\n;\n",
     std::string("ERROR: Bad base (}) at site 3 of sequence 2\n") + kReadProblem, 1},
    {"a row that ends early", kData + "t1 ACGT\nt2 AC;\n",
     std::string("ERROR: the MATRIX ends at site 3 of sequence 2 (t2), which NCHAR=4 makes longer\n") + kReadProblem,
     1},
    {"fewer rows than NTAX", kData + "t1 ACGT\nt2 ACGA\nt3 CCGT\n;\n",
     std::string("ERROR: the MATRIX ends after 3 rows, but NTAX=4\n") + kReadProblem, 1},
    {"more rows than NTAX", kData + "t1 ACGT\nt2 ACGA\nt3 CCGT\nt4 CCGA\nt5 CCGA\n;\n",
     std::string("ERROR: the MATRIX goes on with \"t5\" after NTAX=4 rows of NCHAR=4 sites\n") + kReadProblem, 1},
    {"no ; after the MATRIX", kData + "t1 ACGT\nt2 ACGA\nt3 CCGT\nt4 CCGA\n",
     std::string("ERROR: End-of-file where \";\" should end the MATRIX\n") + kReadProblem, 1},
    {"the file ends in a row", kData + "t1 AC",
     std::string("ERROR: End-of-file at site 3 of sequence 1\n") + kReadProblem, 1},
    {"a comment that never closes", kData + "t1 AC[GT\nt2 ACGA\n;\nEND;\n",
     std::string("ERROR: End-of-file at site 3 of sequence 1\n") + kReadProblem, 1},
    {"an interleaved row too short", kInterleaved + "t1 ACGT\nt2 ACG\nt3 CCGT\nt4 CCGA\n;\n",
     std::string("ERROR: the MATRIX gives sequence 2 (t2) 3 sites, but NCHAR=4\n") + kReadProblem, 1},
    {"an interleaved row too long", kInterleaved + "t1 ACGT\nt2 ACGAC\nt3 CCGT\nt4 CCGA\n;\n",
     std::string("ERROR: sequence 2 (t2) holds more than the NCHAR=4 sites\n") + kReadProblem, 1},
    {"a later block names a stranger", kInterleaved + "t1 AC\nt2 AC\nt3 CC\nt4 CC\n\nt1 GT\nt9 GA\nt3 GT\nt4 GA\n;\n",
     std::string("ERROR: the MATRIX row of \"t9\" names none of the taxa of its first block\n") + kReadProblem, 1},
    {"an interleaved MATRIX cut short", kInterleaved + "t1 AC\nt2 AC\n",
     std::string("ERROR: End-of-file where the MATRIX should go on or end with \";\"\n") + kReadProblem, 1},
};

TEST(NexusAlignment, MalformedAndUnsupportedInputsAreRefused) {
  for (const Refusal &refusal : kRefusals) {
    Outcome outcome = runInFolder({{"aln.nex", refusal.file}}, {"-s", "aln.nex", "-n", "r", "-p", "1"});
    EXPECT_EQ(outcome.result.signalNumber, 0) << refusal.what;
    EXPECT_EQ(outcome.result.exitStatus, refusal.status) << refusal.what;
    EXPECT_EQ(outcome.result.out, refusal.out) << refusal.what;
    // A refused alignment must leave no file behind. The input itself is evidently not counted in
    // files, or this could not hold.
    EXPECT_TRUE(outcome.files.empty()) << refusal.what;
  }
}

// Real files that the program cannot read, refused with what stops them.
TEST(NexusRealFiles, UnreadableOnesAreRefusedClearly) {
  // In "t2 the name" the first space has index 2, and that is the position reported.
  const Refusal refusals[] = {
      // Biopython's NEXUS test file: names with spaces and punctuation.
      {"test_Nexus_input.nex", fixture("test_Nexus_input.nex"), illegalName("t2 the name", 2, ' '), 255},
      // MacClade's codon example: two taxa.
      {"codonposset.nex", fixture("codonposset.nex"), "TOO FEW SPECIES\n", 255},
  };
  for (const Refusal &refusal : refusals) {
    Outcome outcome = runInFolder({{"aln.nex", refusal.file}}, {"-s", "aln.nex", "-n", "r", "-p", "1"});
    EXPECT_EQ(outcome.result.exitStatus, refusal.status) << refusal.what;
    EXPECT_EQ(outcome.result.out, refusal.out) << refusal.what;
    EXPECT_TRUE(outcome.files.empty()) << refusal.what;
  }
}

TEST(NexusTreeFile, MalformedTreeFilesAreRefused) {
  // A valid alignment of four taxa, so whatever stops these runs lies in the tree file.
  const std::string alignment = "4 4\nt1 ACGT\nt2 ACGA\nt3 CCGT\nt4 CCGA\n";
  const std::string trees = "#NEXUS\nBEGIN TREES;\n";
  const struct {
    std::string file, lastLine;
  } cases[] = {
      {trees + "TREE one (t1,t2,(t3,t4));\nEND;\n",
       "ERROR: the NEXUS TREE command has no \"=\" between the tree's name and the tree\n"},
      {trees + "TREE one = (t1,t2,(t3,t4))", "ERROR: the NEXUS TREE does not end with \";\"\n"},
      {trees + "TREE one = (t1,t2,(t3,t4)[unclosed);", "ERROR: a comment in the NEXUS TREE is not closed\n"},
      {trees + "TREE one = (t1,t2,(t3,'t4));", "ERROR: a quoted label of the NEXUS TREE is not closed\n"},
      {trees + "TRANSLATE 1 t1 2 t2;\nTREE one = (1,2,(t3,t4));",
       "ERROR: the NEXUS TRANSLATE has \"2\" after \"t1\" where \",\" or \";\" should follow\n"},
      {trees + "TRANSLATE 1 t1, 2;\nTREE one = (1,2,(t3,t4));", "ERROR: the NEXUS TRANSLATE gives no name for \"2\"\n"},
      {trees + "TRANSLATE 1 t1, 2 nobody;\nTREE one = (1,2,(t3,t4));", "ERROR: Cannot find tree species: nobody\n"},
      {trees + "TRANSLATE 1 t1, 2 'no body';\nTREE one = (1,2,(t3,t4));", "ERROR: Cannot find tree species: no body\n"},
  };
  for (const auto &c : cases) {
    Outcome outcome =
        runInFolder({{"aln", alignment}, {"start", c.file}}, {"-s", "aln", "-n", "r", "-p", "1", "-t", "start"});
    EXPECT_EQ(outcome.result.signalNumber, 0) << c.file;
    EXPECT_NE(outcome.result.exitStatus, 0) << c.file;
    // Compares only the last line, because the alignment has been accepted by then and other
    // output may come first. For the same reason the check below asks just for the absence of the
    // parsimony tree, not for an empty folder.
    EXPECT_EQ(lastLine(outcome.result.out), c.lastLine) << c.file;
    EXPECT_FALSE(outcome.files.count("Tolvik_parsimonyTree.r.0")) << c.file;
  }
}

// Before NEXUS was read, a tree file that begins with "#" went to the Newick
// reader, which skips all text before the first "(": it still does, and so
// does a NEXUS file without a TREE in a TREES block.
TEST(NexusTreeFile, HashWithoutNexusIsStillNewick) {
  const std::string alignment = "4 4\nt1 ACGT\nt2 ACGA\nt3 CCGT\nt4 CCGA\n";
  // The plain Newick run is the reference for all the variants below, which hold the same tree
  // behind different leading text.
  Outcome plain =
      runInFolder({{"aln", alignment}, {"start", "(t1,t2,(t3,t4));"}}, {"-s", "aln", "-n", "r", "-p", "1", "-t", "start"});
  // The cases go from a mere "#" to real NEXUS files without a TREES block. In "#NEXUS [ ( ]
  // (t1,..." the bracket inside the comment must not be taken as the start of the tree.
  for (const char *start : {"# a note\n(t1,t2,(t3,t4));", "#NEX(t1,t2,(t3,t4));", "  #(t1,t2,(t3,t4));",
                            "#NEXUS [ ( ] (t1,t2,(t3,t4));", "#nexus\nbegin taxa; end;\n(t1,t2,(t3,t4));"}) {
    Outcome hashed =
        runInFolder({{"aln", alignment}, {"start", start}}, {"-s", "aln", "-n", "r", "-p", "1", "-t", "start"});
    EXPECT_EQ(hashed.result.exitStatus, 0) << start;
    EXPECT_EQ(hashed.result.out, plain.result.out) << start;
    EXPECT_EQ(hashed.files, plain.files) << start;
  }
  // With no "(" anywhere, falling back to the Newick reader finds nothing either, so its own
  // message is the one expected, even for a TREES block that is empty.
  for (const char *noTree : {"#NEXUS\n", "#NEXUS\nBEGIN TREES;\nEND;\n"}) {
    Outcome outcome =
        runInFolder({{"aln", alignment}, {"start", noTree}}, {"-s", "aln", "-n", "r", "-p", "1", "-t", "start"});
    EXPECT_NE(outcome.result.exitStatus, 0) << noTree;
    EXPECT_EQ(lastLine(outcome.result.out), "ERROR: Starting tree file holds no tree: no '(' found\n") << noTree;
  }
}

}  // namespace
