// Stepwise addition and SPR rearrangement, checked against a plain Fitch
// count over the written Newick text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace {

Node *tip(Tree *tree, int taxon) { return tree->nodep[taxon]; }

struct TreeResult {
  std::string additionText, sprText;
  uint32_t additionScore = 0, sprScore = 0, sprTrueLength = 0;
};

// How often the score kept by the rearrangement differs from the length of
// the tree it leaves.
struct SprTally {
  int trees = 0, differ = 0, below = 0, above = 0;
  uint32_t largest = 0;
};

void checkWrittenTree(Tree *tree, const std::string &text, const char *stage, uint32_t *length) {
  SCOPED_TRACE(stage);
  EXPECT_EQ(kt::checkLinks(tree), "");
  ASSERT_LT(text.size(), (size_t)tree->newickBufferSize);
  kt::RefTree ref;
  ASSERT_EQ(kt::parseNewick(text, tree->mxtips, &ref), "") << text;
  ASSERT_EQ(kt::checkBinaryTree(ref, tree->mxtips), "") << text;
  *length = kt::referenceLength(ref, kt::runOf(tree));
}

// Inner slots in pre-order from start, each the slot facing start.
void preOrder(Node *p, int mxtips, std::vector<Node *> *out) {
  if (p->nodeId <= mxtips) return;
  out->push_back(p);
  preOrder(p->ringLink->back, mxtips, out);
  preOrder(p->ringLink->ringLink->back, mxtips, out);
}

// One tree as the driver builds it without a starting tree.
TreeResult buildTree(Tree *tree, RunOptions *options) {
  TreeResult result;
  int n = tree->mxtips;
  makePermutationFast(tree, options);
  buildInitialTree(tree);
  addRemainingTaxa(tree);
  EXPECT_EQ(tree->placedTips, n);
  EXPECT_EQ(tree->nextInnerNode, 2 * n - 1);
  result.additionScore = tree->bestScore;
  result.additionText = kt::writeTree(tree);
  uint32_t length = 0;
  checkWrittenTree(tree, result.additionText, "after addition", &length);
  EXPECT_EQ(tree->bestScore, length) << result.additionText;

  Node *spare = tree->nodep[2 * n - 1];
  rearrangeBySpr(tree);
  result.sprScore = tree->bestScore;
  result.sprText = kt::writeTree(tree);
  checkWrittenTree(tree, result.sprText, "after rearrangement", &result.sprTrueLength);
  EXPECT_EQ(tree->start, tip(tree, 1));
  std::string tail = "," + kt::taxonName(1) + ");\n";
  EXPECT_EQ(result.sprText.substr(result.sprText.size() - std::min(tail.size(), result.sprText.size())), tail);
  EXPECT_LE(result.sprScore, result.additionScore);
  std::vector<Node *> order;
  preOrder(tree->start->back, n, &order);
  EXPECT_EQ(order, std::vector<Node *>(tree->nodep.get() + n + 1, tree->nodep.get() + 2 * n - 1));
  EXPECT_EQ(tree->nodep[2 * n - 1], spare);

  // The last sweep applied nothing, so another pass keeps the tree as it is.
  rearrangeBySpr(tree);
  EXPECT_EQ(tree->bestScore, result.sprScore);
  EXPECT_EQ(kt::writeTree(tree), result.sprText);

  // A full evaluation recomputes every node, so it must give the true length.
  EXPECT_EQ(evaluateParsimony(tree, tree->start->back, 1, unboundedScore), result.sprTrueLength);
  return result;
}

TEST(Search, RandomAlignmentsGiveValidTreesWithTrueAdditionScores) {
  SprTally tally;
  const std::vector<const VectorKernel *> kernels = kt::supportedKernels();
  for (int c = 0; c < 48; c++) {
    std::mt19937 rng(1000 + c);
    int taxa = std::uniform_int_distribution<int>(4, 40)(rng);
    int sites = std::uniform_int_distribution<int>(1, 300)(rng);
    if (c % 8 == 0) sites = 1 + c % 5;  // few sites, often none informative
    int64_t seed = std::uniform_int_distribution<int64_t>(1, 4294967295LL)(rng);
    std::vector<std::string> rows = kt::randomRows(rng, taxa, sites);
    SCOPED_TRACE("case " + std::to_string(c) + ": " + std::to_string(taxa) + " taxa, " + std::to_string(sites) +
                 " sites, seed " + std::to_string(seed));

    Tree *tree = kt::makePackedTree(rows);
    RunOptions options = kt::seededOptions(seed, 2);
    activeKernel = *kernels[c % kernels.size()];
    std::vector<TreeResult> results;
    for (int t = 0; t < 2; t++) {  // the second tree re-links the same slots
      results.push_back(buildTree(tree, &options));
      if (HasFatalFailure()) {
        activeKernel = referenceKernel;
        return;
      }
      const TreeResult &r = results.back();
      tally.trees++;
      if (r.sprScore != r.sprTrueLength) {
        tally.differ++;
        (r.sprScore < r.sprTrueLength ? tally.below : tally.above)++;
        uint32_t gap = r.sprScore < r.sprTrueLength ? r.sprTrueLength - r.sprScore : r.sprScore - r.sprTrueLength;
        tally.largest = std::max(tally.largest, gap);
      }
    }

    // The same seed on fresh records writes the same trees, whichever
    // vector kernel scores them.
    for (size_t k = 0; c % 3 == 0 && k < kernels.size(); k++) {
      SCOPED_TRACE(kernels[k]->name);
      activeKernel = *kernels[k];
      Tree *again = kt::makePackedTree(rows);
      RunOptions sameOptions = kt::seededOptions(seed, 2);
      for (int t = 0; t < 2; t++) {
        TreeResult r = buildTree(again, &sameOptions);
        EXPECT_EQ(r.additionText, results[t].additionText);
        EXPECT_EQ(r.sprText, results[t].sprText);
        EXPECT_EQ(r.sprScore, results[t].sprScore);
      }
    }
    activeKernel = referenceKernel;
  }
  // On these cases the score the rearrangement keeps is the length of the
  // tree it writes, every time.
  EXPECT_EQ(tally.differ, 0) << "rearrangement score differed from the written tree's length in " << tally.differ
                             << " of " << tally.trees << " trees (" << tally.below << " lower, " << tally.above
                             << " higher, largest gap " << tally.largest << ")";
  RecordProperty("spr_score_differs", tally.differ);
  RecordProperty("spr_trees", tally.trees);
}

// The partner of a taxon: the other tip on the inner node it hangs from.
int partnerOf(Tree *tree, int taxon) {
  Node *p = tip(tree, taxon)->back;
  for (Node *s : {p->ringLink->back, p->ringLink->ringLink->back})
    if (s->nodeId <= tree->mxtips) return s->nodeId;
  return 0;
}

TEST(Search, FourthTaxonGoesToTheFirstBestBranchFromStart) {
  // Columns over taxa 1..4. "AACC" favours pairing 1 with 2, "ACAC" 1 with 3,
  // "ACCA" 1 with 4.
  struct Case {
    std::vector<int> order;
    std::vector<std::string> columns;
    int partner;
    uint32_t score;
  };
  const Case cases[] = {
      // Order 2,3,1: start is taxon 1, branches tried at 1, then 2, then 3.
      {{2, 3, 1, 4}, {"AACC"}, 3, 1},
      {{2, 3, 1, 4}, {"ACAC"}, 2, 1},
      {{2, 3, 1, 4}, {"ACCA"}, 1, 1},
      {{2, 3, 1, 4}, {"AACC", "ACAC", "ACCA"}, 1, 5},  // three-way tie
      {{2, 3, 1, 4}, {"AACC", "ACAC"}, 2, 3},          // tie of the later two
      // Order 4,2,3: start is taxon 2, branches tried at 2, then 3, then 4.
      {{4, 2, 3, 1}, {"AACC", "ACAC", "ACCA"}, 2, 5},
      {{4, 2, 3, 1}, {"ACAC", "ACCA"}, 3, 3},
      {{4, 2, 3, 1}, {"ACCA"}, 4, 1},
  };
  for (const Case &c : cases) {
    Tree *tree = kt::makePackedTree(kt::rowsFromColumns(c.columns));
    for (int i = 0; i < 4; i++) tree->taxonOrder[i + 1] = c.order[i];
    buildInitialTree(tree);
    EXPECT_EQ(tree->start, tip(tree, std::min({c.order[0], c.order[1], c.order[2]})));
    addRemainingTaxa(tree);
    std::string what = "order " + std::to_string(c.order[0]) + std::to_string(c.order[1]) + std::to_string(c.order[2]) +
                       std::to_string(c.order[3]) + ", " + std::to_string(c.columns.size()) + " columns starting " +
                       c.columns[0];
    EXPECT_EQ(partnerOf(tree, c.order[3]), c.partner) << what;
    EXPECT_EQ(tree->bestScore, c.score) << what;
    EXPECT_EQ(kt::checkLinks(tree), "") << what;
  }
}

TEST(Search, WithoutInformativeSitesEveryTaxonJoinsTheStartBranch) {
  Tree *tree = kt::makePackedTree(kt::rowsFromColumns({"AAAAAAA", "ACGTNNN", "-------"}));
  ASSERT_EQ(tree->packedWidth, 0u);
  RunOptions options = kt::seededOptions(8675309, 1);
  makePermutationFast(tree, &options);
  buildInitialTree(tree);
  Node *start = tree->start;
  addRemainingTaxa(tree);
  EXPECT_EQ(tree->bestScore, 0u);
  EXPECT_EQ(tree->start, start);
  // The last taxon added sits next to the start tip, the one before it next
  // to that pair, and so on down the chain.
  Node *p = start->back;
  for (int position = 7; position >= 4; position--) {
    int taxon = tree->taxonOrder[position];
    ASSERT_GT(p->nodeId, tree->mxtips);
    bool found = false;
    Node *next = nullptr;
    for (Node *s : {p->ringLink, p->ringLink->ringLink}) {
      if (s->back == tip(tree, taxon))
        found = true;
      else
        next = s->back;
    }
    EXPECT_TRUE(found) << "taxon " << taxon << " at position " << position;
    if (!found || !next) break;
    p = next;
  }
  EXPECT_EQ(kt::checkLinks(tree), "");
}

TEST(Search, FourTaxonRearrangementInterchangesNeighbours) {
  // ((1,2),(3,4)) linked by hand, while the data favour ((1,3),(2,4)).
  Tree *tree = kt::makePackedTree(kt::rowsFromColumns({"ACAC", "GTGT", "AACC"}));
  Node *x = tree->nodep[5], *y = tree->nodep[6];
  joinSlots(x->ringLink, tip(tree, 1));
  joinSlots(x->ringLink->ringLink, tip(tree, 2));
  joinSlots(y->ringLink, tip(tree, 3));
  joinSlots(y->ringLink->ringLink, tip(tree, 4));
  joinSlots(x, y);
  tree->start = tip(tree, 4);
  tree->placedTips = 4;
  tree->nextInnerNode = 7;
  tree->bestScore = evaluateParsimony(tree, tip(tree, 4)->back, 1, unboundedScore);
  ASSERT_EQ(tree->bestScore, 5u);

  rearrangeBySpr(tree);
  EXPECT_EQ(tree->bestScore, 4u);
  EXPECT_EQ(tree->start, tip(tree, 1));
  EXPECT_EQ(partnerOf(tree, 1), 3);
  std::string text = kt::writeTree(tree);
  kt::RefTree ref;
  ASSERT_EQ(kt::parseNewick(text, 4, &ref), "") << text;
  EXPECT_EQ(kt::referenceLength(ref, kt::runOf(tree)), 4u) << text;
  bool form = text == "((t2,t4),t3,t1);\n" || text == "((t4,t2),t3,t1);\n" || text == "(t3,(t2,t4),t1);\n" ||
              text == "(t3,(t4,t2),t1);\n";
  EXPECT_TRUE(form) << text;
}

TEST(Search, RearrangementKeepsAFourTaxonOptimum) {
  // Stepwise addition tries all three quartets, so nothing can improve.
  std::mt19937 rng(77);
  for (int round = 0; round < 10; round++) {
    Tree *tree = kt::makePackedTree(kt::randomRows(rng, 4, 30));
    RunOptions options = kt::seededOptions(1 + round, 1);
    makePermutationFast(tree, &options);
    buildInitialTree(tree);
    addRemainingTaxa(tree);
    uint32_t added = tree->bestScore;
    int partner = partnerOf(tree, 1);
    rearrangeBySpr(tree);
    EXPECT_EQ(tree->bestScore, added);
    EXPECT_EQ(partnerOf(tree, 1), partner);
    std::string text = kt::writeTree(tree);
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text.substr(text.size() - 6), ",t1);\n") << text;
  }
}

}  // namespace

namespace {

TEST(Search, AdditionDoesNotEnterSubtreesOfScoreZero) {
  // One site: C, R, M, G, R. From order 1, 2, 3 the pair (2, 3) = (R, M)
  // shares A, so its subtree scores 0 and taxon 4 (G) is tried only on the
  // start branch (length 2), although next to taxon 2 it would cost 1.
  Tree *tree = kt::makePackedTree({"C", "R", "M", "G", "R"});
  ASSERT_EQ(tree->packedWidth, 4u);
  for (int i = 1; i <= 5; i++) tree->taxonOrder[i] = i;
  buildInitialTree(tree);
  tree->placedTips++;
  tree->bestScore = unboundedScore;
  tree->bestInsertBranch = nullptr;
  Node *p = tree->nodep[tree->nextInnerNode++];
  joinSlots(tip(tree, 4), p);
  stepwiseAddition(tree, p, tree->start->back);
  EXPECT_EQ(tree->bestInsertBranch, tree->start->back);
  EXPECT_EQ(tree->bestScore, 2u);
}

// A caterpillar over taxa 1..n-1 (inner node i carries taxon i+1, the two
// ends carry two taxa), with taxon n hung on a node p placed on the branch
// between chain nodes `after` and `after` + 1. Returns p.
Node *caterpillarWithHangingTaxon(Tree *tree, int after) {
  int n = tree->mxtips, m = n - 1;
  std::vector<Node *> chain(m - 1);
  for (int i = 1; i <= m - 2; i++) chain[i] = tree->nodep[n + i];
  // Node 1: its taxa on the second and third slots, the next node on nodep's.
  // Others: the previous node on nodep's slot, then a taxon, then the next.
  joinSlots(chain[1]->ringLink, tip(tree, 1));
  joinSlots(chain[1]->ringLink->ringLink, tip(tree, 2));
  for (int i = 2; i <= m - 2; i++) {
    joinSlots(i == 2 ? chain[1] : chain[i - 1]->ringLink->ringLink, chain[i]);
    if (i < m - 2) joinSlots(chain[i]->ringLink, tip(tree, i + 1));
  }
  joinSlots(chain[m - 2]->ringLink, tip(tree, m - 1));
  joinSlots(chain[m - 2]->ringLink->ringLink, tip(tree, m));
  Node *p = tree->nodep[n + m - 1];
  joinSlots(p, tip(tree, n));
  Node *beyond = chain[after + 1];  // its first slot faces node `after`
  insertAtBranch(p, beyond);
  tree->start = tip(tree, 1);
  tree->placedTips = n;
  tree->nextInnerNode = 2 * n - 1;
  return p;
}

TEST(Search, RegraftSearchTriesExactlyTheBranchesInItsWindow) {
  // 12 taxa; taxon 12 shares a G only with taxon 7, so its best place is on
  // taxon 7's branch, which lies 4 branch steps from the gap that detaching
  // taxon 12's node leaves between chain nodes 2 and 3.
  const int n = 12, target = 7, distance = 4;
  std::vector<std::string> rows(n, "AAA");
  rows[target - 1] = rows[n - 1] = "GGG";
  struct Window {
    int minDistance, maxDistance;
    bool found;
  };
  for (Window w : {Window{1, 20, true}, Window{1, distance, true}, Window{1, distance - 1, false},
                   Window{distance, distance, true}, Window{distance + 1, 20, false}, Window{2, 3, false}}) {
    Tree *tree = kt::makePackedTree(rows);
    Node *p = caterpillarWithHangingTaxon(tree, 2);
    ASSERT_EQ(kt::checkLinks(tree), "");
    std::string before = kt::writeTree(tree);
    ASSERT_EQ(evaluateParsimony(tree, tree->start->back, 1, unboundedScore), 6u);

    Node *a = p->ringLink->back;
    ASSERT_EQ(a, tree->nodep[n + 3]);
    detachNode(p);
    tree->bestScore = unboundedScore;
    tree->bestInsertBranch = nullptr;
    addTraverseParsimony(tree, p, a->ringLink->back, w.minDistance, w.maxDistance);
    addTraverseParsimony(tree, p, a->ringLink->ringLink->back, w.minDistance, w.maxDistance);
    std::string what = "window " + std::to_string(w.minDistance) + ".." + std::to_string(w.maxDistance);
    EXPECT_EQ(tree->bestInsertBranch == tip(tree, target), w.found) << what;
    if (w.found) {
      EXPECT_EQ(tree->bestScore, 3u) << what;
      EXPECT_EQ(tree->bestPrunedNode, p) << what;
    }

    insertAtBranch(p, a);
    newviewParsimony(tree, p);
    EXPECT_EQ(kt::checkLinks(tree), "") << what;
    EXPECT_EQ(kt::writeTree(tree), before) << what;
  }
}

}  // namespace

namespace {

TEST(Search, StartingTreeIsScoredAndCompleted) {
  std::mt19937 rng(91);
  for (int round = 0; round < 12; round++) {
    int taxa = 6 + round * 3;
    std::vector<std::string> rows = kt::randomRows(rng, taxa, 20 + round * 25);
    Tree *tree = kt::makePackedTree(rows);
    kt::TestRun *run = kt::runOf(tree);
    // The starting tree holds a random subset of at least three taxa; every
    // fourth round it holds them all.
    std::vector<int> inTree;
    for (int t = 1; t <= taxa; t++)
      if (round % 4 == 0 || std::uniform_int_distribution<int>(0, 2)(rng) > 0) inTree.push_back(t);
    for (int t = 1; inTree.size() < 3; t++)
      if (std::find(inTree.begin(), inTree.end(), t) == inTree.end()) inTree.push_back(t);
    std::shuffle(inTree.begin(), inTree.end(), rng);
    kt::linkRandomTree(tree, rng, inTree);
    tree->tipPlaced = kt::taxonTable(taxa);
    for (int t : inTree) tree->tipPlaced[t] = 1;
    tree->start = tree->nodep[taxa + 1];  // a reader may leave start on an inner node
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(inTree.size()) + " of " +
                 std::to_string(taxa) + " taxa");

    continueStartingTree(tree);
    ASSERT_LE(tree->start->nodeId, taxa);
    EXPECT_EQ(tree->bestScore, kt::referenceLength(kt::refFromBranch(tree->start, taxa), run));

    RunOptions options = kt::seededOptions(1 + round, 1);
    int64_t seedBefore = options.parsimonySeed;
    orderMissingTaxa(tree, &options);
    addRemainingTaxa(tree);
    EXPECT_EQ(tree->placedTips, taxa);
    if ((int)inTree.size() == taxa) {
      EXPECT_EQ(options.parsimonySeed, seedBefore);
    }
    ASSERT_EQ(kt::checkLinks(tree), "");
    std::string text = kt::writeTree(tree);
    kt::RefTree ref;
    ASSERT_EQ(kt::parseNewick(text, taxa, &ref), "") << text;
    ASSERT_EQ(kt::checkBinaryTree(ref, taxa), "") << text;
    EXPECT_EQ(tree->bestScore, kt::referenceLength(ref, run)) << text;
  }
}

}  // namespace
