// Trees as deep as they come: caterpillars of 300,000 taxa taken through every
// walk of the tree search that goes as deep as the tree (update walk,
// stepwise addition, reorder walk, Newick writer), each on the test's own
// stack. The same calls also run to their end on a 256 KiB stack in a child
// process: the walks keep their depth off the call stack.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace {

constexpr int32_t kTaxa = 300000;
constexpr int kSites = 8;
constexpr size_t kSmallStack = 256 * 1024;

using Work = std::function<void()>;

void *runWork(void *work) {
  (*static_cast<Work *>(work))();
  return nullptr;
}

// For the child processes of EXPECT_EXIT: runs `work` on a thread with a
// 256 KiB stack and ends the child with status 0 once it returns. A stack
// overflow ends it by a signal instead (with no core file).
void finishOnSmallStack(Work work) {
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  if (pthread_attr_setstacksize(&attributes, kSmallStack) != 0 ||
      pthread_create(&thread, &attributes, runWork, &work) != 0)
    _exit(2);
  pthread_join(thread, nullptr);
  _exit(0);
}

#define EXPECT_FINISHES_ON_SMALL_STACK(call) \
  EXPECT_EXIT(finishOnSmallStack([&] { call; }), testing::ExitedWithCode(0), "")

std::string name(int32_t taxon) { return kt::taxonName(taxon); }

// "(t1,t2,X3);" with Xk = "(X(k+1),tk)" and X(m-1) = "(tm,t(m-1))": the path
// runs through the first child of every inner node, so the walks that keep
// second children pending while they follow first ones hold m levels too.
std::string caterpillarText(int32_t m) {
  std::string text = "(t1,t2,";
  text.append((size_t)(m - 3), '(');
  text += name(m) + "," + name(m - 1) + ")";
  for (int32_t k = m - 2; k >= 3; k--) text += "," + name(k) + ")";
  return text + ");\n";
}

std::vector<std::string> randomRows(int32_t taxa, uint32_t seed, const char *letters) {
  std::mt19937 rng(seed);
  return kt::uniformRows(rng, taxa, kSites, letters);
}

// A packed tree over `rows` holding the caterpillar of taxa 1..inTree, read
// from its Newick text.
Tree *readCaterpillar(const std::vector<std::string> &rows, int32_t inTree) {
  Tree *tree = kt::makePackedTree(rows);
  kt::prepareTreeReading(tree);

  std::string text = caterpillarText(inTree);
  FILE *stream = fmemopen(text.data(), text.size(), "r");
  treeReadLen(stream, tree);
  fclose(stream);
  return tree;
}

struct Walk {
  uint32_t length = 0;  // Fitch steps over the informative sites
  int32_t tips = 0, inner = 0;
  std::vector<int32_t> tipDepth;  // branches from start to each taxon; 0 = not in the tree
  int32_t deepestTip = 0;         // the first taxon met at the largest depth
  bool cycle = false;
};

// Walks the tree from start with an explicit stack (a recursive reference
// could not follow these trees) and counts its Fitch length plainly.
Walk walkTree(const Tree *tree) {
  const int32_t n = tree->mxtips;
  const kt::TestRun *run = kt::runOf(const_cast<Tree *>(tree));
  Walk walk;
  walk.tipDepth.assign((size_t)n + 1, 0);
  std::vector<std::pair<const Node *, int32_t>> stack = {{tree->start->back, 1}};
  std::vector<const Node *> preOrder;
  while (!stack.empty()) {
    auto [p, depth] = stack.back();
    stack.pop_back();
    if (preOrder.size() > 2 * (size_t)n) {
      walk.cycle = true;
      return walk;
    }
    preOrder.push_back(p);
    if (p->nodeId <= n) {
      walk.tips++;
      if (depth > walk.tipDepth[walk.deepestTip]) walk.deepestTip = p->nodeId;
      walk.tipDepth[p->nodeId] = depth;
      continue;
    }
    walk.inner++;
    stack.push_back({p->ringLink->ringLink->back, depth + 1});
    stack.push_back({p->ringLink->back, depth + 1});
  }
  walk.tips++;  // the start tip

  std::vector<uint8_t> sets(2 * (size_t)n);
  auto combine = [&](uint8_t a, uint8_t b) -> uint8_t {
    if (a & b) return a & b;
    walk.length++;
    return a | b;
  };
  for (int site : kt::referenceInformativeSites(run)) {
    for (auto it = preOrder.rbegin(); it != preOrder.rend(); ++it) {
      const Node *p = *it;
      sets[p->nodeId] = p->nodeId <= n
                            ? run->codes[p->nodeId][site]
                            : combine(sets[p->ringLink->back->nodeId], sets[p->ringLink->ringLink->back->nodeId]);
    }
    combine(sets[tree->start->back->nodeId], run->codes[tree->start->nodeId][site]);
  }
  return walk;
}

class DeepCaterpillar : public testing::Test {};

// The full update walk, the reorder walk and the Newick writer on a
// caterpillar of all taxa.
TEST_F(DeepCaterpillar, FullScoreReorderWalkAndWriterReachTheBottom) {
  const int32_t n = kTaxa;
  Tree *tree = readCaterpillar(randomRows(n, 17, "ACGT"), n);
  ASSERT_EQ(tree->placedTips, n);
  ASSERT_EQ(tree->start, tree->nodep[1]);
  ASSERT_EQ(tree->packedWidth, 4u) << "all eight sites should be informative";
  const Walk before = walkTree(tree);
  ASSERT_FALSE(before.cycle);
  ASSERT_EQ(before.tipDepth[before.deepestTip], n - 1) << "not a caterpillar";

  // Update walk, full mode: every inner node recomputed from the top, even
  // when all face the branch already (one left alone keeps the score set here).
  EXPECT_FINISHES_ON_SMALL_STACK(evaluateParsimony(tree, tree->start->back, 1, unboundedScore));
  evaluateParsimony(tree, tree->start->back, 1, unboundedScore);
  for (int32_t i = n + 1; i <= 2 * n - 2; i++) tree->subtreeScore[i] = unboundedScore;
  const uint32_t score = evaluateParsimony(tree, tree->start->back, 1, unboundedScore);
  EXPECT_EQ(score, before.length);
  EXPECT_EQ(std::count(tree->subtreeScore.get() + n + 1, tree->subtreeScore.get() + 2 * n - 1, unboundedScore), 0)
      << "inner nodes left alone";

  // Reorder walk: scramble the inner entries (order and the slot that stands
  // for each ring); the walk must list them in pre-order from tip 1 again,
  // each by its slot facing the start. The reader numbered the rings in
  // pre-order, so entry i must be ring i.
  Node **nodep = tree->nodep.get();
  std::reverse(nodep + n + 1, nodep + 2 * n - 1);
  for (int32_t i = n + 1; i <= 2 * n - 2; i++) nodep[i] = nodep[i]->ringLink;
  Node *spare = nodep[2 * n - 1];
  EXPECT_FINISHES_ON_SMALL_STACK(nodeRectifierFast(tree));
  nodeRectifierFast(tree);
  EXPECT_EQ(tree->start, nodep[1]);
  EXPECT_EQ(nodep[n + 1], tree->start->back);
  int32_t misplaced = 0;
  for (int32_t i = n + 2; i <= 2 * n - 2; i++)
    if (nodep[i]->nodeId != i || nodep[i]->back->nodeId != i - 1) misplaced++;
  EXPECT_EQ(misplaced, 0) << "inner entries not in pre-order facing the start";
  EXPECT_EQ(nodep[2 * n - 1], spare);

  // Newick writer: the text re-reads as the same caterpillar, written from
  // the inner node beside taxon 1 with taxon 1 last.
  EXPECT_FINISHES_ON_SMALL_STACK(Tree2StringREC(tree->newickBuffer.get(), tree, tree->start->back));
  const std::string text = kt::writeTree(tree);
  const std::string read = caterpillarText(n);
  const std::string below = read.substr(7, read.size() - 7 - 3);  // X3 of "(t1,t2,X3);\n"
  EXPECT_TRUE(text == "(t2," + below + ",t1);\n")
      << "written text differs; its first 200 bytes: " << text.substr(0, 200);
}

// Stepwise addition searching all the way down: a caterpillar of all taxa
// but the last, whose twin (same states) is the deepest tip and the only
// taxon that shares its state at site 1. Every subtree on the path has a
// score, so the search enters each one, and the only free places for the
// new taxon are at the bottom.
TEST_F(DeepCaterpillar, StepwiseAdditionDescendsToTheBottom) {
  const int32_t n = kTaxa;
  std::vector<std::string> rows = randomRows(n, 23, "ACT");
  rows[n - 1] = rows[n - 2] = "GACGTACG";
  Tree *tree = readCaterpillar(rows, n - 1);
  ASSERT_EQ(tree->placedTips, n - 1);
  ASSERT_EQ(walkTree(tree).deepestTip, n - 1) << "the twin is not at the bottom";

  continueStartingTree(tree);
  const uint32_t withoutLast = tree->bestScore;
  EXPECT_EQ(withoutLast, walkTree(tree).length);
  tree->taxonOrder[n] = n;

  EXPECT_FINISHES_ON_SMALL_STACK(addRemainingTaxa(tree));
  addRemainingTaxa(tree);
  const Walk after = walkTree(tree);
  ASSERT_FALSE(after.cycle);
  EXPECT_EQ(after.tips, n);
  EXPECT_EQ(after.inner, n - 2);
  EXPECT_EQ(tree->bestScore, withoutLast) << "a twin costs nothing";
  EXPECT_EQ(after.length, withoutLast);
  EXPECT_GE(after.tipDepth[n], n - 10) << "the new taxon did not go to the bottom";
}

// How much stack each walk takes at the full depth, from a painted stack of a
// default thread's size; printed for the record and held to well under the
// small stack above, so that it cannot depend on the depth.
size_t untouchedBytes(const unsigned char *low, size_t size) __attribute__((no_sanitize("address")));
size_t untouchedBytes(const unsigned char *low, size_t size) {
  size_t i = 0;
  while (i < size && low[i] == 0xA5) i++;
  return i;
}

size_t stackUsed(Work work, size_t stackBytes) {
  const size_t page = 4096;
  unsigned char *block =
      (unsigned char *)mmap(nullptr, stackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return SIZE_MAX;
  mprotect(block, page, PROT_NONE);  // guard below the stack
  unsigned char *low = block + page;
  memset(low, 0xA5, stackBytes);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, low, stackBytes);
  pthread_t thread;
  size_t used = SIZE_MAX;
  if (pthread_create(&thread, &attributes, runWork, &work) == 0) {
    pthread_join(thread, nullptr);
    used = stackBytes - untouchedBytes(low, stackBytes);
  }
  pthread_attr_destroy(&attributes);
  munmap(block, stackBytes + page);
  return used;
}

TEST_F(DeepCaterpillar, StackUseAtFullDepthStaysSmall) {
  const int32_t n = kTaxa;
  std::vector<std::string> rows = randomRows(n, 23, "ACT");
  rows[n - 1] = rows[n - 2] = "GACGTACG";
  Tree *tree = readCaterpillar(rows, n - 1);
  const size_t given = 8 << 20;
  struct Use {
    const char *what;
    size_t bytes;
  };
  std::vector<Use> uses;
  uses.push_back({"update walk", stackUsed([&] { continueStartingTree(tree); }, given)});
  tree->taxonOrder[n] = n;
  uses.push_back({"stepwise addition", stackUsed([&] { addRemainingTaxa(tree); }, given)});
  uses.push_back({"reorder walk", stackUsed([&] { nodeRectifierFast(tree); }, given)});
  uses.push_back({"Newick writer", stackUsed([&] { kt::writeTree(tree); }, given)});
  for (const Use &use : uses) {
    printf("[ stack    ] %-18s %6zu bytes at depth %d\n", use.what, use.bytes, n);
    EXPECT_LT(use.bytes, kSmallStack / 4) << use.what;
  }
}

}  // namespace
