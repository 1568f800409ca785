// Whole runs of Kestrow as a user makes them: starting trees given with -t,
// trees computed by several workers with -T, and the builds held to narrower
// vector kernels. Every run happens in a fresh scratch folder; what counts is
// the standard output, the exit status and the files left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_helpers.h"
#include "test_helpers.h"

namespace fs = std::filesystem;

namespace {

using namespace kr;

// The program built for the widest kernel, or one held to a narrower one.
std::string kestrowBinary(const std::string &suffix = "") {
  return (fs::path(KESTROW_BIN).parent_path() / ("Kestrow" + suffix)).string();
}

// A run of the given build.
RunSetup onProgram(const std::string &binary) {
  RunSetup setup;
  setup.program = binary;
  return setup;
}

// A run that ended by itself with the given status (-1: any failure) and
// wrote to standard error only the help that its output calls for.
testing::AssertionResult endedWith(const RunResult &result, int status) {
  if (result.timedOut) return testing::AssertionFailure() << "timed out; output:\n" << result.out;
  if (result.signalNumber != 0)
    return testing::AssertionFailure() << "killed by signal " << result.signalNumber << "; output:\n" << result.out;
  std::string help = helpProblem(result.out, result.err);
  if (!help.empty()) return testing::AssertionFailure() << help;
  bool good = status < 0 ? result.exitStatus != 0 : result.exitStatus == status;
  if (!good)
    return testing::AssertionFailure() << "exit status " << result.exitStatus << " (wanted "
                                       << (status < 0 ? std::string("a failure") : std::to_string(status))
                                       << "); output:\n"
                                       << result.out;
  return testing::AssertionSuccess();
}

// ---------------------------------------------------------------- texts

std::string readLine(int tips, int taxa) {
  return "Read Starting tree with " + std::to_string(tips) + " tips, total " + std::to_string(taxa) + "\n";
}

std::string cannotWrite(const std::string &file) {
  return "The file " + file +
         " Tolvik wants to open for writing or appending can not be opened [mode: wb], "
         "exiting ...\n";
}

// The lengths of the report lines, in the order printed.
std::vector<unsigned> reportedLengths(const std::string &out) {
  static const std::regex line("Parsimony tree \\[[0-9]+\\] with length ([0-9]+) computed in");
  std::vector<unsigned> lengths;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    lengths.push_back((unsigned)std::stoul((*it)[1]));
  return lengths;
}

// ---------------------------------------------------------------- alignments

struct Alignment {
  std::vector<std::string> rows;  // taxon t is row t - 1, named "t<t>"
  int taxa() const { return (int)rows.size(); }
  int sites() const { return (int)rows[0].size(); }
  std::string phylip() const { return phylipText(kt::numberedNames(taxa()), rows); }
};

// Sequences evolved down a random tree (see kt::evolvedRows).
Alignment simulate(std::mt19937 &rng, int taxa, int sites, double change, double oddRate = 0.03) {
  return {kt::evolvedRows(rng, taxa, sites, change, oddRate)};
}

// Reference data for the plain Fitch count of test_helpers.h.
const kt::TestRun *referenceData(const Alignment &alignment) {
  auto run = std::make_unique<kt::TestRun>();
  run->alignment.taxonCount = alignment.taxa();
  run->alignment.siteCount = alignment.sites();
  run->codes.assign(alignment.taxa() + 1, std::vector<uint8_t>(alignment.sites(), 0));
  for (int t = 1; t <= alignment.taxa(); t++)
    for (int s = 0; s < alignment.sites(); s++) run->codes[t][s] = kt::stateCode(alignment.rows[t - 1][s]);
  kt::keptRuns().push_back(std::move(run));
  return kt::keptRuns().back().get();
}

// ---------------------------------------------------------------- trees

// An unrooted tree. Node t (1..taxa) is the leaf of taxon t, inner nodes
// follow; a taxon outside the tree has no links.
struct Topology {
  int taxa = 0;
  std::vector<std::vector<int>> links;
};

Topology emptyTopology(int taxa) {
  Topology tree;
  tree.taxa = taxa;
  tree.links.resize(taxa + 1);
  return tree;
}

int addInnerNode(Topology *tree) {
  tree->links.emplace_back();
  return (int)tree->links.size() - 1;
}

void connect(Topology *tree, int a, int b) {
  tree->links[a].push_back(b);
  tree->links[b].push_back(a);
}

// Puts leaf on a new inner node in the middle of the branch a-b.
void insertLeaf(Topology *tree, int leaf, int a, int b) {
  auto &la = tree->links[a], &lb = tree->links[b];
  la.erase(std::find(la.begin(), la.end(), b));
  lb.erase(std::find(lb.begin(), lb.end(), a));
  int middle = addInnerNode(tree);
  connect(tree, a, middle);
  connect(tree, middle, b);
  connect(tree, middle, leaf);
}

std::vector<int> members(const Topology &tree) {
  std::vector<int> taxa;
  for (int t = 1; t <= tree.taxa; t++)
    if (!tree.links[t].empty()) taxa.push_back(t);
  return taxa;
}

// A random tree over the given taxa, each inserted on a random branch.
Topology randomTopology(std::mt19937 &rng, int taxa, std::vector<int> chosen) {
  std::shuffle(chosen.begin(), chosen.end(), rng);
  Topology tree = emptyTopology(taxa);
  int hub = addInnerNode(&tree);
  for (int i = 0; i < 3; i++) connect(&tree, hub, chosen[i]);
  for (size_t i = 3; i < chosen.size(); i++) {
    std::vector<std::pair<int, int>> branches;
    for (int a = 1; a < (int)tree.links.size(); a++)
      for (int b : tree.links[a])
        if (a < b) branches.push_back({a, b});
    auto [a, b] = branches[std::uniform_int_distribution<size_t>(0, branches.size() - 1)(rng)];
    insertLeaf(&tree, chosen[i], a, b);
  }
  return tree;
}

std::vector<int> firstTaxa(int count) {
  std::vector<int> taxa(count);
  for (int i = 0; i < count; i++) taxa[i] = i + 1;
  return taxa;
}

// Reads a tree written as the program writes them (names t1..tn).
Topology topologyOf(const std::string &text, int taxa, std::string *problem) {
  kt::RefTree ref;
  *problem = kt::parseNewick(text, taxa, &ref);
  Topology tree = emptyTopology(taxa);
  if (!problem->empty()) return tree;
  std::vector<int> nodeOf(ref.taxon.size());
  for (size_t i = 0; i < ref.taxon.size(); i++) nodeOf[i] = ref.taxon[i] > 0 ? ref.taxon[i] : addInnerNode(&tree);
  for (size_t i = 0; i < ref.taxon.size(); i++)
    for (int child : ref.children[i]) connect(&tree, nodeOf[i], nodeOf[child]);
  return tree;
}

// Every branch as the set of taxa on the side away from the tree's lowest taxon.
std::set<std::vector<int>> splitsOf(const Topology &tree) {
  std::vector<int> taxa = members(tree);
  std::set<std::vector<int>> splits;
  for (int a = 1; a < (int)tree.links.size(); a++)
    for (int b : tree.links[a]) {
      std::vector<int> side;
      std::vector<std::pair<int, int>> pending = {{b, a}};
      while (!pending.empty()) {
        auto [node, from] = pending.back();
        pending.pop_back();
        if (node <= tree.taxa) side.push_back(node);
        for (int next : tree.links[node])
          if (next != from) pending.push_back({next, node});
      }
      std::sort(side.begin(), side.end());
      if (side.front() == taxa.front()) continue;  // the same branch seen from its other end
      splits.insert(side);
    }
  return splits;
}

// How a starting tree is spelled: the program must read every spelling alike.
struct Spelling {
  bool shuffle = false;   // top node and subtree order at random
  bool decorate = false;  // lengths, inner labels, comments, quotes and blanks
};

void writeSubtree(const Topology &tree, int node, int from, std::mt19937 &rng, const Spelling &how, std::string *text) {
  std::uniform_int_distribution<int> coin(0, 1);
  if (node <= tree.taxa) {
    *text += how.decorate && coin(rng) ? "'" + kt::taxonName(node) + "'" : kt::taxonName(node);
  } else {
    std::vector<int> children;
    for (int next : tree.links[node])
      if (next != from) children.push_back(next);
    if (how.shuffle) std::shuffle(children.begin(), children.end(), rng);
    *text += "(";
    for (size_t i = 0; i < children.size(); i++) {
      if (i > 0) *text += how.decorate && coin(rng) ? ", [c[n]] " : ",";
      writeSubtree(tree, children[i], node, rng, how, text);
    }
    *text += ")";
    if (how.decorate && coin(rng)) *text += "0.95";
  }
  if (how.decorate && from >= 0 && coin(rng)) *text += ": 1.5e-2";
}

// The tree as Newick text, from its first inner node or, when shuffled, from
// a random one.
std::string newick(const Topology &tree, std::mt19937 &rng, const Spelling &how = {}) {
  std::vector<int> inner;
  for (int node = tree.taxa + 1; node < (int)tree.links.size(); node++)
    if (!tree.links[node].empty()) inner.push_back(node);
  int top = inner[0];
  if (how.shuffle) top = inner[std::uniform_int_distribution<size_t>(0, inner.size() - 1)(rng)];
  std::string text = how.decorate ? "[start] tree one = " : "";
  writeSubtree(tree, top, -1, rng, how, &text);
  return text + ";\n";
}

// "" when text is a tree as the program writes it (kt::checkWrittenTree);
// fills *tree.
std::string readWrittenTree(const std::string &text, int taxa, Topology *tree) {
  kt::RefTree ref;
  std::string problem = kt::checkWrittenTree(text, kt::numberedNames(taxa), &ref);
  if (problem.empty()) *tree = topologyOf(text, taxa, &problem);
  return problem;
}

uint32_t fitchLength(const std::string &text, int taxa, const kt::TestRun *data) {
  kt::RefTree ref;
  if (!kt::parseNewick(text, taxa, &ref).empty()) return UINT32_MAX;
  return kt::referenceLength(ref, data);
}

// The standard output a successful run must print, given the lengths.
std::string successOutput(const Alignment &alignment, const std::vector<unsigned> &lengths, const std::string &runId,
                          int startingTips) {
  std::string out = banner(alignment.sites(), alignment.taxa(), (int)lengths.size());
  for (size_t i = 0; i < lengths.size(); i++) {
    if (startingTips > 0) out += readLine(startingTips, alignment.taxa());
    out += report((int)i, lengths[i], treeName(runId, (int)i));
  }
  return out;
}

// Checks a finished run against a plain Fitch count: each tree file holds a
// well-formed tree whose length is the one reported, the output is exactly
// what the run must print, and the run log holds the same text.
void expectSoundRun(const Outcome &run, const Alignment &alignment, const kt::TestRun *data, int trees,
                    const std::string &runId, int startingTips) {
  ASSERT_TRUE(endedWith(run.result, 0));
  std::vector<unsigned> lengths;
  for (int i = 0; i < trees; i++) {
    auto file = run.files.find(treeName(runId, i));
    ASSERT_NE(file, run.files.end()) << "no file for tree " << i;
    Topology tree;
    ASSERT_EQ(readWrittenTree(file->second, alignment.taxa(), &tree), "") << file->second;
    lengths.push_back(fitchLength(file->second, alignment.taxa(), data));
  }
  EXPECT_EQ(run.result.out, successOutput(alignment, lengths, runId, startingTips));
  EXPECT_EQ(run.files.at("Tolvik_info." + runId), run.result.out);
  EXPECT_EQ(run.files.size(), (size_t)trees + 1);
}

// ---------------------------------------------------------------- starting trees

// A tree that SPR cannot improve comes back as it went in, from any spelling;
// since no draw is made, the seed and the tree index change nothing.
TEST(KestrowStartingTree, LocalOptimumComesBackUnchanged) {
  std::mt19937 rng(41);
  for (int round = 0; round < 3; round++) {
    Alignment alignment = simulate(rng, 14 + 6 * round, 120 + 100 * round, 0.08);
    const kt::TestRun *data = referenceData(alignment);
    Outcome found = runInFolder({{"aln.phy", alignment.phylip()}}, {"-s", "aln.phy", "-n", "r", "-p", "7"});
    ASSERT_TRUE(endedWith(found.result, 0));
    const std::string optimum = found.files.at(treeName("r", 0));
    const uint32_t length = fitchLength(optimum, alignment.taxa(), data);
    ASSERT_EQ(reportedLengths(found.result.out), std::vector<unsigned>{length});
    std::string problem;
    const std::set<std::vector<int>> splits = splitsOf(topologyOf(optimum, alignment.taxa(), &problem));

    // Given back verbatim, it is written back byte for byte.
    Outcome verbatim = runInFolder({{"aln.phy", alignment.phylip()}, {"start.nwk", optimum}},
                                   {"-s", "aln.phy", "-n", "v", "-p", "3", "-N", "2", "-t", "start.nwk"});
    expectSoundRun(verbatim, alignment, data, 2, "v", alignment.taxa());
    EXPECT_EQ(verbatim.files[treeName("v", 0)], optimum);
    EXPECT_EQ(verbatim.files[treeName("v", 1)], optimum);

    // Spelled from another node with lengths and comments: the same tree.
    std::string respelled = newick(topologyOf(optimum, alignment.taxa(), &problem), rng, {true, true});
    std::vector<InputFile> inputs = {{"aln.phy", alignment.phylip()}, {"start.nwk", respelled}};
    Outcome first = runInFolder(inputs, {"-s", "aln.phy", "-n", "v", "-p", "3", "-N", "2", "-t", "start.nwk"});
    expectSoundRun(first, alignment, data, 2, "v", alignment.taxa());
    EXPECT_EQ(reportedLengths(first.result.out), (std::vector<unsigned>{length, length})) << respelled;
    Topology written;
    ASSERT_EQ(readWrittenTree(first.files[treeName("v", 0)], alignment.taxa(), &written), "");
    EXPECT_EQ(splitsOf(written), splits) << "from " << respelled;
    EXPECT_EQ(first.files[treeName("v", 0)], first.files[treeName("v", 1)]);
    Outcome otherSeed = runInFolder(inputs, {"-s", "aln.phy", "-n", "v", "-p", "987654", "-N", "2", "-t", "start.nwk"});
    EXPECT_EQ(differences(first, otherSeed), "");
  }
}

// A random complete tree is improved by SPR alone: every tree of the run is
// the same whatever the seed, and none is longer than the tree given.
TEST(KestrowStartingTree, CompleteTreeGoesStraightToRearrangement) {
  std::mt19937 rng(43);
  for (int round = 0; round < 4; round++) {
    Alignment alignment = simulate(rng, 10 + 9 * round, 150, 0.1);
    const kt::TestRun *data = referenceData(alignment);
    Topology start = randomTopology(rng, alignment.taxa(), firstTaxa(alignment.taxa()));
    std::string text = newick(start, rng, {true, round % 2 == 1});
    std::vector<InputFile> inputs = {{"aln.phy", alignment.phylip()}, {"start.nwk", text}};
    Outcome run = runInFolder(inputs, {"-s", "aln.phy", "-n", "c", "-p", "5", "-N", "3", "-t", "start.nwk"});
    expectSoundRun(run, alignment, data, 3, "c", alignment.taxa());
    EXPECT_EQ(run.files[treeName("c", 0)], run.files[treeName("c", 1)]);
    EXPECT_EQ(run.files[treeName("c", 0)], run.files[treeName("c", 2)]);
    std::vector<unsigned> lengths = reportedLengths(run.result.out);
    ASSERT_EQ(lengths.size(), 3u);
    kt::RefTree given;
    ASSERT_EQ(kt::parseNewick(newick(start, rng), alignment.taxa(), &given), "");
    EXPECT_LE(lengths[0], kt::referenceLength(given, data)) << text;
    Outcome otherSeed =
        runInFolder(inputs, {"-s", "aln.phy", "-n", "c", "-p", "4294967296", "-N", "3", "-t", "start.nwk"});
    EXPECT_EQ(differences(run, otherSeed), "");
  }
}

// Without informative sites every missing taxon joins the branch of the
// starting tree's lowest taxon, so each written tree spells out the order in
// which its taxa were added: the generator's order, continued tree by tree.
TEST(KestrowStartingTree, PartialTreeCompletedInDrawnOrder) {
  const int taxa = 10;
  Alignment flat;
  for (int t = 1; t <= taxa; t++) flat.rows.push_back(t == 3 ? "ACGTTCGTAC" : "ACGTACGTAC");
  const std::string startText = "((t4,t8),t9:0.2,(t5,t2)0.9);\n";
  std::string problem;
  const Topology start = topologyOf("((t4,t8),t9,(t5,t2));\n", taxa, &problem);
  ASSERT_EQ(problem, "");
  const std::vector<int> missing = {1, 3, 6, 7, 10};
  const int lowest = 2, trees = 3;

  for (int64_t seed : {int64_t(1), int64_t(12345), int64_t(4294967296), int64_t(987654321987)}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<InputFile> inputs = {{"flat.phy", flat.phylip()}, {"start.nwk", startText}};
    std::vector<std::string> args = {
        "-s", "flat.phy", "-n", "o", "-p", std::to_string(seed), "-N", std::to_string(trees), "-t", "start.nwk"};
    Outcome run = runInFolder(inputs, args);
    ASSERT_TRUE(endedWith(run.result, 0));
    EXPECT_EQ(run.result.out, successOutput(flat, std::vector<unsigned>(trees, 0), "o", 5));
    EXPECT_EQ(run.files["Tolvik_info.o"], run.result.out);

    uint32_t state = (uint32_t)seed;
    for (int i = 0; i < trees; i++) {
      std::vector<int> order = missing;
      for (size_t j = 0; j < order.size(); j++) {
        double r = kt::referenceDraw(&state);
        size_t p = j + (size_t)((double)(order.size() - j) * r);
        std::swap(order[j], order[p]);
      }
      Topology expected = start;
      for (int taxon : order) insertLeaf(&expected, taxon, lowest, expected.links[lowest][0]);
      Topology written;
      const std::string &text = run.files[treeName("o", i)];
      ASSERT_EQ(readWrittenTree(text, taxa, &written), "") << text;
      EXPECT_EQ(splitsOf(written), splitsOf(expected)) << "tree " << i << ": " << text;
    }
    args.insert(args.end(), {"-T", "3"});
    EXPECT_EQ(differences(run, runInFolder(inputs, args)), "");
  }
}

// Without -p the run stops right after the first starting-tree line, also
// when the tree holds every taxon and no draw would be needed; having
// written no tree, it leaves no log.
TEST(KestrowStartingTree, NoSeedStopsAfterReadLine) {
  std::mt19937 rng(47);
  Alignment alignment = simulate(rng, 9, 40, 0.1);
  for (int tips : {4, 9}) {
    std::vector<InputFile> inputs = {{"aln.phy", alignment.phylip()},
                                     {"start.nwk", newick(randomTopology(rng, 9, firstTaxa(tips)), rng)}};
    for (const char *threads : {"1", "4"}) {
      Outcome run = runInFolder(inputs, {"-s", "aln.phy", "-n", "r", "-N", "2", "-t", "start.nwk", "-T", threads});
      std::string expected = banner(40, 9, 2) + readLine(tips, 9);
      EXPECT_TRUE(endedWith(run.result, -1));
      EXPECT_EQ(run.result.out.substr(0, expected.size()), expected);
      EXPECT_EQ(run.result.out.find("Parsimony tree ["), std::string::npos) << run.result.out;
      EXPECT_EQ(run.files, (std::map<std::string, std::string>{}));
    }
  }
}

struct BadStart {
  std::string name;
  std::string text;     // the starting-tree file
  std::string message;  // printed after the banner; "*" for any message of the program's own
  int status;           // -1 for any failure
  bool isDirectory = false;
  bool missing = false;
};

// Every fault of the starting tree stops the run at its first tree, before
// anything is written: the banner is printed, and the log taken away again;
// the same with one worker or four and for a range of the run's trees.
TEST(KestrowStartingTree, FaultyTreeStopsBeforeAnyTree) {
  const std::vector<BadStart> cases = {
      {"unknown_species", "(t1,t2,tX);\n", "ERROR: Cannot find tree species: tX\n", -1},
      {"name_in_other_case", "(t1,T2,t3);\n", "ERROR: Cannot find tree species: T2\n", -1},
      {"rooted_over_all_taxa", "((t1,(t2,t3)),((t4,t5),t6));\n", "*", -1},
      {"rooted_partial", "((t1,t2),t3);\n", "*", -1},
      {"no_semicolon", "(t1,t2,t3)", "ERROR: Expecting ';' at end of tree; found:End-of-File\n", -1},
      {"four_at_top", "(t1,t2,t3,t4);", "ERROR: Expecting ')' in tree; found:,t4);\n", -1},
      {"tip_named_twice", "(t1,(t2,t3),t2);\n", "*", -1},
      {"no_tree_in_file", "t1,t2,t3;\n", "*", -1},
      {"empty_file", "", "*", -1},
      {"directory", "", "*", -1, true},
      {"missing_file", "", "The file start.nwk you want to open for reading does not exist, exiting ...\n", 255, false,
       true},
  };
  std::mt19937 rng(53);
  Alignment alignment = simulate(rng, 6, 30, 0.1);
  const std::string head = banner(30, 6, 3);
  for (const BadStart &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<InputFile> inputs = {{"aln.phy", alignment.phylip()}};
    if (!c.missing) inputs.push_back({"start.nwk", c.text, c.isDirectory ? InputFile::Folder : InputFile::File});
    Outcome serial;
    // A range of trees (-R) stops exactly as the whole run does.
    for (std::vector<std::string> extra : std::vector<std::vector<std::string>>{
             {"-T", "1"}, {"-T", "4"}, {"-R", "1-2"}, {"-R", "1-2", "-T", "4"}, {"-R", "2-2", "-T", "4"}}) {
      SCOPED_TRACE(extra[0] + " " + extra[1]);
      std::vector<std::string> args = {"-s", "aln.phy", "-n", "r", "-p", "5", "-N", "3", "-t", "start.nwk"};
      args.insert(args.end(), extra.begin(), extra.end());
      Outcome run = runInFolder(inputs, args);
      EXPECT_TRUE(endedWith(run.result, c.status));
      if (c.message == "*") {
        EXPECT_EQ(run.result.out.substr(0, head.size()), head);
        EXPECT_GT(run.result.out.size(), head.size()) << "no message";
      } else {
        EXPECT_EQ(run.result.out, head + c.message);
      }
      EXPECT_EQ(run.files, (std::map<std::string, std::string>{}));
      if (extra == std::vector<std::string>{"-T", "1"})
        serial = run;
      else
        EXPECT_EQ(differences(serial, run), "");
    }
  }
}

// The starting tree is closed again after every tree, and workers copy it
// rather than read it again: with descriptors for one file at a time besides
// the standard three, a run of many trees does not run out of them. (An
// emulator holds a few descriptors of its own; so do the sanitizers, whose
// runtime checks an object through a pipe before a virtual call, such as the
// one that starts each worker thread.)
TEST(KestrowStartingTree, FileClosedAfterEveryTree) {
#if defined(PROGRAM_EMULATOR) || defined(__SANITIZE_ADDRESS__)
  const int descriptors = 16;
#else
  const int descriptors = 4;
#endif
  std::mt19937 rng(59);
  Alignment alignment = simulate(rng, 7, 30, 0.1);
  const kt::TestRun *data = referenceData(alignment);
  for (int tips : {3, 7}) {
    std::vector<InputFile> inputs = {{"aln.phy", alignment.phylip()},
                                     {"start.nwk", newick(randomTopology(rng, 7, firstTaxa(tips)), rng)}};
    for (const char *threads : {"1", "4"}) {
      RunSetup setup;
      setup.fileLimit = descriptors;
      Outcome run = runInFolder(
          inputs, {"-s", "aln.phy", "-n", "r", "-p", "9", "-N", "40", "-t", "start.nwk", "-T", threads}, setup);
      expectSoundRun(run, alignment, data, 40, "r", tips);
    }
  }
}

// ---------------------------------------------------------------- workers

enum class Start { None, Partial, Complete };

std::string startName(Start start) {
  return start == Start::None ? "NoStartingTree" : start == Start::Partial ? "PartialTree" : "CompleteTree";
}

void PrintTo(Start start, std::ostream *os) { *os << startName(start); }

// A run set up at random: its alignment, its arguments and its starting tree.
struct RandomRun {
  Alignment alignment;
  std::vector<InputFile> inputs;
  std::vector<std::string> args;
  int trees = 1;
  int startingTips = 0;
};

RandomRun randomRun(std::mt19937 &rng, Start start, int64_t seed, int minTaxa, int maxTaxa, int minSites, int maxSites,
                    int maxTrees) {
  auto uniform = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  RandomRun run;
  int taxa = uniform(minTaxa, maxTaxa);
  run.alignment =
      simulate(rng, taxa, uniform(minSites, maxSites), std::uniform_real_distribution<double>(0.01, 0.2)(rng));
  run.trees = uniform(1, maxTrees);
  run.inputs = {{"aln.phy", run.alignment.phylip()}};
  run.args = {"-s", "aln.phy", "-n", "w", "-p", std::to_string(seed), "-N", std::to_string(run.trees)};
  if (start != Start::None) {
    run.startingTips = start == Start::Complete ? taxa : uniform(3, taxa - 1);
    std::vector<int> chosen = firstTaxa(taxa);
    std::shuffle(chosen.begin(), chosen.end(), rng);
    chosen.resize(run.startingTips);
    Topology tree = randomTopology(rng, taxa, chosen);
    run.inputs.push_back({"start.nwk", newick(tree, rng, {true, uniform(0, 1) == 1})});
    run.args.insert(run.args.end(), {"-t", "start.nwk"});
  }
  return run;
}

std::vector<std::string> withThreads(std::vector<std::string> args, const std::string &threads) {
  args.insert(args.end(), {"-T", threads});
  return args;
}

class KestrowWorkers : public testing::TestWithParam<Start> {};

// Trees computed side by side come out exactly as one worker computes them,
// over many seeds, sizes and tree counts, seeds of more than 32 bits included.
TEST_P(KestrowWorkers, SameRunAsOneWorker) {
  std::mt19937 rng(71 + (int)GetParam());
  const std::vector<int64_t> special = {1, 12345, 4294967296, 4294967297, INT64_MAX, 2147483648};
  for (int round = 0; round < 20; round++) {
    int64_t seed =
        round < (int)special.size() ? special[round] : std::uniform_int_distribution<int64_t>(1, 1000000000000)(rng);
    RandomRun setup = randomRun(rng, GetParam(), seed, 8, 60, 20, 400, 12);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(setup.alignment.taxa()) + " taxa, " +
                 std::to_string(setup.alignment.sites()) + " sites, -p " + std::to_string(seed) + " -N " +
                 std::to_string(setup.trees));
    Outcome serial = runInFolder(setup.inputs, withThreads(setup.args, "1"));
    expectSoundRun(serial, setup.alignment, referenceData(setup.alignment), setup.trees, "w", setup.startingTips);
    for (const char *threads : {"3", "8"})
      EXPECT_EQ(differences(serial, runInFolder(setup.inputs, withThreads(setup.args, threads))), "")
          << "-T " << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, KestrowWorkers, testing::Values(Start::None, Start::Partial, Start::Complete),
                         [](const testing::TestParamInfo<Start> &info) { return startName(info.param); });

// A tree file that cannot be opened stops the run at that tree: what was
// printed and written before it is what one worker leaves, and nothing of
// a later tree appears, however far ahead the workers are.
TEST(KestrowWorkersStop, WriteFailureAtTheSameTree) {
  std::mt19937 rng(73);
  Alignment alignment = simulate(rng, 20, 200, 0.1);
  std::vector<int> chosen = {2, 5, 7, 11, 13, 17, 19, 20};
  const std::string startText = newick(randomTopology(rng, 20, chosen), rng);
  for (bool withStart : {false, true}) {
    SCOPED_TRACE(withStart ? "with a starting tree" : "without a starting tree");
    std::vector<InputFile> inputs = {{"aln.phy", alignment.phylip()}, {"start.nwk", startText}};
    std::vector<std::string> args = {"-s", "aln.phy", "-n", "r", "-p", "31", "-N", "8"};
    if (withStart) args.insert(args.end(), {"-t", "start.nwk"});
    const Outcome full = runInFolder(inputs, args);
    ASSERT_TRUE(endedWith(full.result, 0));

    for (int failAt : {0, 1, 3, 7}) {
      SCOPED_TRACE("tree " + std::to_string(failAt) + " blocked");
      std::vector<InputFile> blocked = inputs;
      blocked.push_back({treeName("r", failAt), "", InputFile::Folder});
      Outcome serial = runInFolder(blocked, withThreads(args, "1"));
      EXPECT_TRUE(endedWith(serial.result, 255));
      std::string before =
          full.result.out.substr(0, full.result.out.find("Parsimony tree [" + std::to_string(failAt) + "]"));
      EXPECT_EQ(serial.result.out, before + cannotWrite(treeName("r", failAt)));
      // Tree 0 blocked: no tree written, so no log left.
      std::map<std::string, std::string> files;
      if (failAt > 0) files["Tolvik_info.r"] = before;
      for (int i = 0; i < failAt; i++) files[treeName("r", i)] = full.files.at(treeName("r", i));
      EXPECT_EQ(serial.files, files);
      for (const char *threads : {"4", "8", "4"})
        EXPECT_EQ(differences(serial, runInFolder(blocked, withThreads(args, threads))), "") << "-T " << threads;
    }
  }
}

// ---------------------------------------------------------------- ranges

// A run's output cut into the banner and, per tree, the lines printed for it
// (the starting-tree line with -t, then the report line).
struct RunText {
  std::string banner;
  std::vector<std::string> trees;
};

RunText splitRunText(const std::string &out) {
  const std::string bannerEnd = "will be computed\n\n";
  size_t at = out.find(bannerEnd);
  if (at == std::string::npos) return {out, {}};
  at += bannerEnd.size();
  RunText text{out.substr(0, at), {}};
  std::string lines;
  while (at < out.size()) {
    size_t end = std::min(out.find('\n', at), out.size() - 1) + 1;
    lines += out.substr(at, end - at);
    if (out.compare(at, 16, "Parsimony tree [") == 0) text.trees.push_back(std::move(lines)), lines.clear();
    at = end;
  }
  if (!lines.empty()) text.trees.push_back(lines);
  return text;
}

std::vector<std::string> withRange(std::vector<std::string> args, int first, int last, bool inFront) {
  std::vector<std::string> range = {"-R", std::to_string(first) + "-" + std::to_string(last)};
  args.insert(inFront ? args.begin() : args.end(), range.begin(), range.end());
  return args;
}

class KestrowRanges : public testing::TestWithParam<Start> {};

// Ranges that share a run out between them, each computed in a folder of its
// own (some by several workers, some of one tree), write exactly the whole
// run's tree files, and each range prints and logs the whole run's banner and
// the whole run's lines of its own trees.
TEST_P(KestrowRanges, TogetherTheyAreTheWholeRun) {
  std::mt19937 rng(83 + (int)GetParam());
  auto uniform = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  for (int round = 0; round < 8; round++) {
    int64_t seed = round == 0 ? 4294967297 : std::uniform_int_distribution<int64_t>(1, 1000000000000)(rng);
    RandomRun setup;
    do setup = randomRun(rng, GetParam(), seed, 8, 40, 20, 300, 10);
    while (setup.trees < 3);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(setup.alignment.taxa()) + " taxa, -p " +
                 std::to_string(seed) + " -N " + std::to_string(setup.trees));
    const Outcome whole = runInFolder(setup.inputs, setup.args);
    ASSERT_TRUE(endedWith(whole.result, 0));
    const RunText wholeText = splitRunText(whole.result.out);
    ASSERT_EQ(wholeText.trees.size(), (size_t)setup.trees);
    EXPECT_EQ(differences(whole, runInFolder(setup.inputs, withRange(setup.args, 0, setup.trees - 1, true))), "");

    // Trees 0 and 1 alone, then ranges of up to four trees, half of them
    // computed by three workers.
    std::map<std::string, std::string> united;
    for (int first = 0; first < setup.trees;) {
      int last = first < 2 ? first : std::min(setup.trees - 1, first + uniform(0, 3));
      std::vector<std::string> args = withRange(setup.args, first, last, round % 2 == 1);
      if (first >= 2 && uniform(0, 1) == 1) args = withThreads(args, "3");
      SCOPED_TRACE("-R " + std::to_string(first) + "-" + std::to_string(last) + (args.back() == "3" ? " -T 3" : ""));
      Outcome part = runInFolder(setup.inputs, args);
      ASSERT_TRUE(endedWith(part.result, 0));
      std::string expected = wholeText.banner;
      for (int i = first; i <= last; i++) expected += wholeText.trees[(size_t)i];
      EXPECT_EQ(part.result.out, expected);
      EXPECT_EQ(part.files["Tolvik_info.w"], expected);
      part.files.erase("Tolvik_info.w");
      for (const auto &[name, content] : part.files) EXPECT_TRUE(united.emplace(name, content).second) << name;
      first = last + 1;
    }
    std::map<std::string, std::string> wholeTrees = whole.files;
    wholeTrees.erase("Tolvik_info.w");
    EXPECT_EQ(united, wholeTrees);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, KestrowRanges, testing::Values(Start::None, Start::Partial, Start::Complete),
                         [](const testing::TestParamInfo<Start> &info) { return startName(info.param); });

// ---------------------------------------------------------------- kernels

struct Shape {
  int taxa, sites;
  double change;
};

std::string shapeName(const Shape &shape) {
  return std::to_string(shape.taxa) + "_taxa_" + std::to_string(shape.sites) + "_sites";
}

void PrintTo(const Shape &shape, std::ostream *os) { *os << shapeName(shape); }

class KestrowKernels : public testing::TestWithParam<Shape> {};

// The builds held to the 128-bit, 256-bit and portable kernels and the
// widest build write the same runs. A build whose kernel this processor lacks
// falls back to a narrower one, so it is still run and compared. The test
// programs held to the emulated 512-bit kernels run on every x86-64
// processor. Other processors have one build, whose runs are still checked
// for soundness.
TEST_P(KestrowKernels, SameRunsOnEveryBuild) {
  const Shape shape = GetParam();
#ifdef __x86_64__
  const std::string reference = kestrowBinary("-sse2");
  const std::vector<std::string> others = {kestrowBinary("-portable"), kestrowBinary("-avx2"), kestrowBinary(),
#ifdef SIMDE_KERNELS
                                           KESTROW_AVX512_SIMDE_BIN, KESTROW_AVX512_VPOPCNT_SIMDE_BIN
#endif
  };
#else
  const std::string reference = kestrowBinary();
  const std::vector<std::string> others;
#endif
  ASSERT_TRUE(fs::exists(reference)) << reference;
  for (const std::string &binary : others) ASSERT_TRUE(fs::exists(binary)) << "build the " << binary << " target";
  std::string running = "kernels this processor runs:";
  for (const VectorKernel *kernel : kt::supportedKernels()) running += std::string(" ") + kernel->name;
  RecordProperty("kernels", running);

  std::mt19937 rng(79 + shape.sites);
  for (Start start : {Start::None, Start::Partial, Start::Complete}) {
    for (int round = 0; round < 2; round++) {
      int64_t seed = std::uniform_int_distribution<int64_t>(1, 100000)(rng);
      RandomRun setup = randomRun(rng, start, seed, shape.taxa, shape.taxa, shape.sites, shape.sites, 3);
      SCOPED_TRACE(std::to_string(shape.taxa) + " taxa, " + std::to_string(shape.sites) + " sites, -p " +
                   std::to_string(seed) + (start == Start::None ? "" : ", starting tree"));
      Outcome narrow = runInFolder(setup.inputs, setup.args, onProgram(reference));
      expectSoundRun(narrow, setup.alignment, referenceData(setup.alignment), setup.trees, "w", setup.startingTips);
      for (const std::string &binary : others)
        EXPECT_EQ(differences(narrow, runInFolder(setup.inputs, setup.args, onProgram(binary))), "") << binary;
    }
  }
}

// Widths below one block, across block and 128-site boundaries, and long.
INSTANTIATE_TEST_SUITE_P(Shapes, KestrowKernels,
                         testing::Values(Shape{12, 60, 0.1}, Shape{8, 1030, 0.3}, Shape{30, 900, 0.08},
                                         Shape{45, 2100, 0.05}, Shape{24, 4500, 0.15}),
                         [](const testing::TestParamInfo<Shape> &info) { return shapeName(info.param); });

}  // namespace
