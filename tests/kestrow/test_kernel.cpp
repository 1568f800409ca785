// The bit-parallel Fitch kernel: node updates, branch scores, lazy
// orientation and the early stop at the bound.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "test_helpers.h"

// Test names and failure messages show the kernel by name.
void PrintTo(const VectorKernel *kernel, std::ostream *out) { *out << kernel->name; }

namespace {

const char codeLetter[] = "?ACMGRSVTWYHKDBN";  // index = state code

uint8_t setAt(const Tree *tree, int node, int k) {
  uint8_t set = 0;
  for (int x = 0; x < 4; x++)
    if ((nodeVectors(tree, node)[stateWordIndex(x, (uint32_t)k / 32)] >> (k % 32)) & 1u) set |= (uint8_t)(1 << x);
  return set;
}

Node *tip(Tree *tree, int taxon) { return tree->nodep[taxon]; }

// ((a,b),(c,d)) in inner nodes mxtips+1 and mxtips+2; returns the slot of the
// first inner node that faces the second.
Node *linkQuartet(Tree *tree, int a, int b, int c, int d) {
  Node *x = tree->nodep[tree->mxtips + 1], *y = tree->nodep[tree->mxtips + 2];
  joinSlots(x->ringLink, tip(tree, a));
  joinSlots(x->ringLink->ringLink, tip(tree, b));
  joinSlots(y->ringLink, tip(tree, c));
  joinSlots(y->ringLink->ringLink, tip(tree, d));
  joinSlots(x, y);
  tree->start = tip(tree, a);
  return x;
}

// Steps inside the side below p, and the state set there, per informative site.
struct Side {
  std::vector<uint8_t> sets;
  uint32_t steps = 0;
};

Side referenceSide(Tree *tree, Node *p) {
  const kt::TestRun *run = kt::runOf(tree);
  kt::RefTree ref;
  ref.root = kt::addFromSlot(&ref, p, tree->mxtips);
  Side side;
  for (int site : kt::referencePackedSites(run)) {
    uint8_t set;
    side.steps += kt::fitchAt(ref, ref.root, run, site, &set);
    side.sets.push_back(set);
  }
  return side;
}

// A slot of an inner node whose back is an inner node too.
Node *innerBranch(Tree *tree) {
  for (int i = tree->mxtips + 1; i <= 2 * tree->mxtips - 2; i++)
    for (Node *s = tree->nodep[i], *e = s;; s = s->ringLink) {
      if (s->back && s->back->nodeId > tree->mxtips) return s;
      if (s->ringLink == e) break;
    }
  return nullptr;
}

// The slot of inner node n that carries its orientation mark.
Node *orientedSlot(Tree *tree, int n) {
  for (Node *s = tree->nodep[n], *e = s;; s = s->ringLink) {
    if (s->oriented) return s;
    if (s->ringLink == e) return nullptr;
  }
}

// Added to inner-node scores so that a score no update has touched since
// stands out (it wraps back when added as its negative).
constexpr uint32_t staleMark = 1000000;

void markInnerScores(Tree *tree, uint32_t mark) {
  for (int n = tree->mxtips + 1; n < 2 * tree->mxtips; n++) tree->subtreeScore[n] += mark;
}

// Every test runs once per vector kernel; those the processor lacks are skipped.
class Kernel : public ::testing::TestWithParam<const VectorKernel *> {
 protected:
  void SetUp() override {
    if (!kernelSupported(GetParam())) GTEST_SKIP() << GetParam()->name << " not supported here";
    activeKernel = *GetParam();
  }
  void TearDown() override { activeKernel = referenceKernel; }
};

INSTANTIATE_TEST_SUITE_P(Width, Kernel, ::testing::ValuesIn(allKernels()),
                         [](const ::testing::TestParamInfo<const VectorKernel *> &info) {
                           return kt::kernelTestName(info.param);
                         });

TEST_P(Kernel, NodeUpdateOfEveryPairOfStateSets) {
  // Column (a-1)*15 + (b-1) puts code a on taxon 1 and code b on taxon 2;
  // taxa 3..6 hold A, A, C, C so that every column is informative.
  std::vector<std::string> columns;
  for (int a = 1; a <= 15; a++)
    for (int b = 1; b <= 15; b++) columns.push_back(std::string{codeLetter[a], codeLetter[b]} + "AACC");
  Tree *tree = kt::makePackedTree(kt::rowsFromColumns(columns));
  ASSERT_EQ(tree->packedWidth, 8u);
  Node *x = tree->nodep[7];
  joinSlots(x->ringLink, tip(tree, 1));
  joinSlots(x->ringLink->ringLink, tip(tree, 2));
  joinSlots(x, tip(tree, 3));
  newviewParsimony(tree, x);
  const std::vector<int> packed = kt::referencePackedSites(kt::runOf(tree));
  std::vector<int> bitOfColumn(columns.size());
  for (size_t k = 0; k < packed.size(); k++) bitOfColumn[packed[k]] = (int)k;

  int node = x->nodeId;
  uint32_t unions = 0;
  for (int a = 1; a <= 15; a++)
    for (int b = 1; b <= 15; b++) {
      uint8_t want = (a & b) ? (uint8_t)(a & b) : (uint8_t)(a | b);
      unions += (a & b) == 0;
      ASSERT_EQ(setAt(tree, node, bitOfColumn[(a - 1) * 15 + (b - 1)]), want) << "codes " << a << " and " << b;
    }
  EXPECT_EQ(tree->subtreeScore[node], unions);
  for (int k = 225; k < 256; k++) EXPECT_EQ(setAt(tree, node, k), 15) << "fill bit " << k;
  EXPECT_EQ(x->oriented, 1);
  EXPECT_EQ(x->ringLink->oriented + x->ringLink->ringLink->oriented, 0);

  // The textbook cases, spelled out.
  struct Case {
    int a, b, set;
  };
  for (Case c : {Case{1, 2, 3}, Case{3, 6, 2}, Case{10, 15, 10}, Case{15, 4, 4}, Case{1, 1, 1}})
    EXPECT_EQ(setAt(tree, node, bitOfColumn[(c.a - 1) * 15 + (c.b - 1)]), c.set) << c.a << " and " << c.b;
}

TEST_P(Kernel, QuartetLengths) {
  Tree *tree = kt::makePackedTree({"A", "A", "C", "C"});
  struct Case {
    int a, b, c, d;
    uint32_t length;
  };
  for (Case c : {Case{1, 2, 3, 4, 1}, Case{1, 3, 2, 4, 2}, Case{1, 4, 2, 3, 2}, Case{3, 4, 2, 1, 1}}) {
    Node *x = linkQuartet(tree, c.a, c.b, c.c, c.d);
    EXPECT_EQ(evaluateParsimony(tree, x, 1, unboundedScore), c.length)
        << "((" << c.a << "," << c.b << "),(" << c.c << "," << c.d << "))";
  }
}

TEST_P(Kernel, EveryBranchOfATreeGivesItsLength) {
  std::mt19937 rng(11);
  for (int round = 0; round < 6; round++) {
    int taxa = 5 + round * 4;
    Tree *tree = kt::makePackedTree(kt::randomRows(rng, taxa, 40 + round * 50));
    std::vector<Node *> slots = kt::linkRandomTree(tree, rng);
    ASSERT_EQ(kt::checkLinks(tree), "");
    uint32_t length = kt::referenceLength(kt::refFromBranch(tip(tree, 1), taxa), kt::runOf(tree));

    for (int full : {1, 0}) {
      std::shuffle(slots.begin(), slots.end(), rng);
      for (Node *p : slots) {
        // A full evaluation recomputes every inner node, children before
        // parents: a score left over, or computed from a child's left-over
        // one, keeps the mark.
        if (full) markInnerScores(tree, staleMark);
        ASSERT_EQ(evaluateParsimony(tree, p, full, unboundedScore), length)
            << "round " << round << (full ? " full" : " partial") << " at node " << p->nodeId;
        for (Node *side : {p, p->back}) {
          if (side->nodeId <= taxa) continue;
          EXPECT_EQ(side->oriented, 1);
          ASSERT_EQ(tree->subtreeScore[side->nodeId], referenceSide(tree, side).steps)
              << "round " << round << " node " << side->nodeId;
        }
        if (full)
          for (int n = taxa + 1; n <= 2 * taxa - 2; n++) {
            Node *oriented = orientedSlot(tree, n);
            ASSERT_NE(oriented, nullptr) << "node " << n;
            ASSERT_EQ(tree->subtreeScore[n], referenceSide(tree, oriented).steps)
                << "round " << round << " node " << n << " not recomputed, or before a child";
          }
      }
    }
  }
}

TEST_P(Kernel, RepeatedPartialEvaluationRecomputesNothing) {
  std::mt19937 rng(23);
  Tree *tree = kt::makePackedTree(kt::randomRows(rng, 12, 120));
  std::vector<Node *> slots = kt::linkRandomTree(tree, rng);
  for (Node *p : {slots[3], slots[10], slots.back()}) {
    const uint32_t first = evaluateParsimony(tree, p, 0, unboundedScore);
    // Every inner score marked: a node recomputed would lose the mark.
    markInnerScores(tree, staleMark);
    const std::vector<uint32_t> marked(tree->subtreeScore.get(), tree->subtreeScore.get() + 2 * tree->mxtips);
    const uint32_t innerSides = (p->nodeId > tree->mxtips) + (p->back->nodeId > tree->mxtips);
    EXPECT_EQ(evaluateParsimony(tree, p, 0, unboundedScore), first + innerSides * staleMark);
    EXPECT_EQ(std::vector<uint32_t>(tree->subtreeScore.get(), tree->subtreeScore.get() + 2 * tree->mxtips), marked);
    markInnerScores(tree, -staleMark);
    EXPECT_EQ(evaluateParsimony(tree, p, 0, unboundedScore), first);
  }
}

TEST_P(Kernel, EarlyStopCountsWholeBlocksOnly) {
  // The bound is tested after every 128-site block, whatever the width of the
  // vector unit. Enough informative sites for three blocks; the branch scored
  // has inner nodes on both sides.
  std::mt19937 rng(29);
  Tree *tree = nullptr;
  while (!tree || tree->packedWidth < 12) tree = kt::makePackedTree(kt::randomRows(rng, 14, 420));
  kt::linkRandomTree(tree, rng);
  Node *p = innerBranch(tree);
  ASSERT_NE(p, nullptr);

  Side near = referenceSide(tree, p), far = referenceSide(tree, p->back);
  uint32_t inside = near.steps + far.steps;
  std::vector<uint32_t> blockSteps(tree->packedWidth / 4, 0);
  for (size_t k = 0; k < near.sets.size(); k++) blockSteps[k / 128] += (near.sets[k] & far.sets[k]) == 0;
  ASSERT_GT(blockSteps[0], 0u);
  ASSERT_GT(blockSteps[1], 0u);
  auto expectedFor = [&](uint32_t bound) {
    uint32_t sum = inside;
    for (uint32_t steps : blockSteps) {
      sum += steps;
      if (sum >= bound) return sum;
    }
    return sum;
  };

  uint32_t length = evaluateParsimony(tree, p, 1, unboundedScore);
  ASSERT_EQ(length, expectedFor(unboundedScore));
  uint32_t firstBlock = inside + blockSteps[0];
  for (uint32_t bound : {0u, 1u, inside - 1, inside, inside + 1, firstBlock - 1, firstBlock, firstBlock + 1, length - 1,
                         length, length + 1}) {
    EXPECT_EQ(evaluateParsimony(tree, p, 0, bound), expectedFor(bound)) << "bound " << bound;
  }
  EXPECT_EQ(expectedFor(inside), firstBlock);
  EXPECT_LT(firstBlock, length);
}

TEST_P(Kernel, TrialScoreStopsWhereTheUpdateAndBranchScoreWould) {
  // The trial score of a node's two children against its third neighbour is
  // the tree's length, counted 128 sites at a time (the children's union
  // steps with the branch's), with the bound tested after each chunk. Widths
  // end before, at and after the end of a 512-site block.
  std::mt19937 rng(37);
  for (int informative : {100, 380, 512, 600, 1100}) {
    std::vector<std::string> columns;
    for (int k = 0; k < informative; k++) {
      std::string column = "AACC";  // informative whatever follows
      for (int t = 4; t < 12; t++) column += "ACGT"[rng() % 4];
      columns.push_back(column);
    }
    Tree *tree = kt::makePackedTree(kt::rowsFromColumns(columns));
    kt::linkRandomTree(tree, rng);
    Node *p = innerBranch(tree);
    ASSERT_NE(p, nullptr);
    const uint32_t length = evaluateParsimony(tree, p, 1, unboundedScore);
    Node *a = p->ringLink->back, *b = p->ringLink->ringLink->back, *c = p->back;

    Side left = referenceSide(tree, a), right = referenceSide(tree, b), across = referenceSide(tree, c);
    std::vector<uint32_t> chunkSteps(tree->packedWidth / 4, 0);
    for (size_t k = 0; k < left.sets.size(); k++) {
      uint8_t both = left.sets[k] & right.sets[k];
      uint8_t parent = both ? both : (uint8_t)(left.sets[k] | right.sets[k]);
      chunkSteps[k / 128] += (both == 0) + ((parent & across.sets[k]) == 0);
    }
    const uint32_t inside = left.steps + right.steps + across.steps;
    auto expectedFor = [&](uint32_t bound) {
      uint32_t sum = inside;
      for (uint32_t steps : chunkSteps) {
        sum += steps;
        if (sum >= bound) return sum;
      }
      return sum;
    };
    ASSERT_EQ(expectedFor(unboundedScore), length);

    std::vector<uint32_t> bounds = {0, 1, inside, length - 1, length, length + 1, unboundedScore};
    uint32_t running = inside;  // and around the sum after each chunk
    for (uint32_t steps : chunkSteps) {
      running += steps;
      for (uint32_t bound : {running - 1, running, running + 1}) bounds.push_back(bound);
    }
    for (uint32_t bound : bounds) {
      uint32_t trial = scoreTrialBetween(tree, a->nodeId, b->nodeId, c->nodeId, bound);
      EXPECT_EQ(trial, expectedFor(bound)) << informative << " sites, bound " << bound;
      EXPECT_EQ(trial < bound, length < bound) << informative << " sites, bound " << bound;
    }
  }
}

TEST_P(Kernel, NoInformativeSitesScoresZero) {
  std::mt19937 rng(31);
  Tree *tree = kt::makePackedTree(kt::rowsFromColumns({"AAAAAAA", "ACGTNNN", "CCCCCCA", "-A-A-A-"}));
  ASSERT_EQ(tree->packedWidth, 0u);
  std::vector<Node *> slots = kt::linkRandomTree(tree, rng);
  for (Node *p : slots) {
    for (uint32_t bound : {unboundedScore, 0u}) EXPECT_EQ(evaluateParsimony(tree, p, 1, bound), 0u);
    newviewParsimony(tree, p);
  }
  for (int node = 0; node < 2 * tree->mxtips; node++) EXPECT_EQ(tree->subtreeScore[node], 0u);
}

TEST_P(Kernel, NewviewOnATipChangesNothing) {
  Tree *tree = kt::makePackedTree({"AC", "AC", "CA", "CA", "GG"});
  std::mt19937 rng(2);
  kt::linkRandomTree(tree, rng);
  evaluateParsimony(tree, tip(tree, 1), 1, unboundedScore);
  std::vector<uint8_t> flags;
  std::vector<uint32_t> scores(tree->subtreeScore.get(), tree->subtreeScore.get() + 2 * tree->mxtips);
  for (int i = 1; i < 2 * tree->mxtips; i++)
    for (Node *s = tree->nodep[i], *e = s;; s = s->ringLink) {
      flags.push_back(s->oriented);
      if (s->ringLink == e) break;
    }
  const size_t words = nodeVectorWords(tree->packedWidth);
  std::vector<uint32_t> tipVector(nodeVectors(tree, 2), nodeVectors(tree, 2) + words);
  for (int t = 1; t <= tree->mxtips; t++) newviewParsimony(tree, tip(tree, t));
  std::vector<uint8_t> after;
  for (int i = 1; i < 2 * tree->mxtips; i++)
    for (Node *s = tree->nodep[i], *e = s;; s = s->ringLink) {
      after.push_back(s->oriented);
      if (s->ringLink == e) break;
    }
  EXPECT_EQ(after, flags);
  EXPECT_EQ(std::vector<uint32_t>(tree->subtreeScore.get(), tree->subtreeScore.get() + 2 * tree->mxtips), scores);
  EXPECT_EQ(std::vector<uint32_t>(nodeVectors(tree, 2), nodeVectors(tree, 2) + words), tipVector);
}

TEST_P(Kernel, PassesTheStartUpCheck) { EXPECT_TRUE(kernelAgreesWithReference(GetParam())); }

// Every node's vectors end where readable memory ends, so a kernel that
// loads or stores a word past them (past a node's last block, say) crashes
// here, at whichever width it does so.
TEST_P(Kernel, ReachesNoWordPastTheVectors) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  uint32_t *ends[4];  // a, b, c and out
  for (uint32_t *&end : ends) {
    char *pages = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    end = (uint32_t *)(pages + page);
  }
  constexpr uint32_t maxWidth = 44;
  std::mt19937 rng(37);
  for (uint32_t width = 4; width <= maxWidth; width += 4) {
    const size_t words = nodeVectorWords(width);
    uint32_t *a = ends[0] - words, *b = ends[1] - words, *c = ends[2] - words, *out = ends[3] - words;
    std::vector<uint32_t> reference(words + 16);
    uint32_t *referenceOut = reference.data() + (16 - ((uintptr_t)reference.data() / 4) % 16) % 16;  // 64-byte aligned
    for (int x = 0; x < 4; x++)
      for (uint32_t i = 0; i < words / 4; i++) {
        for (uint32_t *vector : {a, b, c})  // sites left disjoint; padding all ones
          vector[stateWordIndex(x, i)] = i < width ? rng() & rng() : 0xFFFFFFFFu;
        out[stateWordIndex(x, i)] = referenceOut[stateWordIndex(x, i)] = 0xFFFFFFFFu;
      }
    ASSERT_EQ(GetParam()->updateVectors(out, a, b, width), referenceKernel.updateVectors(referenceOut, a, b, width))
        << "width " << width;
    ASSERT_TRUE(std::equal(out, out + words, referenceOut)) << "width " << width;
    uint32_t full = referenceKernel.branchScore(a, b, width, 0, UINT32_MAX);
    uint32_t trial = referenceKernel.trialScore(a, b, c, width, 0, UINT32_MAX);
    for (uint32_t fraction : {2u, 1u}) {
      uint32_t bound = fraction == 1 ? UINT32_MAX : full / fraction;
      ASSERT_EQ(GetParam()->branchScore(a, b, width, 0, bound), referenceKernel.branchScore(a, b, width, 0, bound))
          << "width " << width << ", bound " << bound;
      bound = fraction == 1 ? UINT32_MAX : trial / fraction;
      ASSERT_EQ(GetParam()->trialScore(a, b, c, width, 0, bound), referenceKernel.trialScore(a, b, c, width, 0, bound))
          << "width " << width << ", trial bound " << bound;
    }
  }
  for (uint32_t *end : ends) munmap((char *)end - page, 2 * page);
}

// Children A and C and a third side G at every site: every site is a step of
// the update, of the branch score and twice of the trial, so each count runs
// at its largest (256 per 128-site chunk in the trial).
TEST_P(Kernel, CountsEverySiteWhenNoNucleotideIsShared) {
  constexpr uint32_t maxWidth = 44;
  const size_t words = nodeVectorWords(maxWidth);
  std::vector<uint32_t> storage(4 * words + 16);
  uint32_t *a = storage.data() + (16 - ((uintptr_t)storage.data() / 4) % 16) % 16;  // 64-byte aligned
  uint32_t *b = a + words, *c = b + words, *out = c + words;
  for (uint32_t width = 4; width <= maxWidth; width += 4) {
    for (int x = 0; x < 4; x++)
      for (uint32_t i = 0; i < words / 4; i++) {
        const bool padding = i >= width;
        a[stateWordIndex(x, i)] = padding || x == 0 ? 0xFFFFFFFFu : 0;
        b[stateWordIndex(x, i)] = padding || x == 1 ? 0xFFFFFFFFu : 0;
        c[stateWordIndex(x, i)] = padding || x == 2 ? 0xFFFFFFFFu : 0;
      }
    const uint32_t sites = 32 * width;
    EXPECT_EQ(GetParam()->updateVectors(out, a, b, width), sites) << "width " << width;
    EXPECT_EQ(GetParam()->branchScore(a, b, width, 1, UINT32_MAX), 1 + sites) << "width " << width;
    EXPECT_EQ(GetParam()->branchScore(a, b, width, 1, 2), 129u) << "width " << width;
    EXPECT_EQ(GetParam()->trialScore(a, b, c, width, 1, UINT32_MAX), 1 + 2 * sites) << "width " << width;
    EXPECT_EQ(GetParam()->trialScore(a, b, c, width, 1, 257), 257u) << "width " << width;
    EXPECT_EQ(GetParam()->trialScore(a, b, c, width, 1, 258), width > 4 ? 513u : 257u) << "width " << width;
  }
}

// Every slot's orientation mark, and every node's score and vectors but
// those of node `skip`.
struct EngineState {
  std::vector<uint8_t> marks;
  std::vector<uint32_t> scores;
  std::vector<std::vector<uint32_t>> vectors;
};

EngineState engineState(const Tree *tree, int skip) {
  EngineState state;
  const size_t words = nodeVectorWords(tree->packedWidth);
  for (int i = 1; i < 2 * tree->mxtips; i++) {
    for (Node *s = tree->nodep[i], *e = s;; s = s->ringLink) {
      state.marks.push_back(s->oriented);
      if (s->ringLink == e) break;
    }
    state.scores.push_back(i == skip ? 0 : tree->subtreeScore[i]);
    state.vectors.emplace_back(nodeVectors(tree, i), nodeVectors(tree, i) + (i == skip ? 0 : words));
  }
  return state;
}

TEST(StaleWalk, BelowANodeUpdatesWhatNewviewDoesButTheNodeItself) {
  // Two copies of one tree with the same stale vectors and marks, made by
  // updates from random slots; then, slot after slot, newviewParsimonyBelow
  // on one copy and newviewParsimony on the other.
  for (unsigned seed = 1; seed <= 4; seed++) {
    std::mt19937 rowRng(seed);
    const std::vector<std::string> rows = kt::randomRows(rowRng, 14, 150);
    Tree *below = kt::makePackedTree(rows), *full = kt::makePackedTree(rows);
    std::mt19937 rngBelow(seed), rngFull(seed), pick(seed);
    const std::vector<Node *> slotsBelow = kt::linkRandomTree(below, rngBelow),
                              slotsFull = kt::linkRandomTree(full, rngFull);
    for (int k = 0; k < 4; k++) {
      const size_t at = pick() % slotsBelow.size();
      newviewParsimony(below, slotsBelow[at]);
      newviewParsimony(full, slotsFull[at]);
    }
    for (size_t at = 0; at < slotsBelow.size(); at++) {
      Node *p = slotsBelow[at];
      if (p->nodeId <= below->mxtips) continue;
      const size_t words = nodeVectorWords(below->packedWidth);
      const std::vector<uint32_t> ownVectors(nodeVectors(below, p->nodeId), nodeVectors(below, p->nodeId) + words);
      const uint32_t ownScore = below->subtreeScore[p->nodeId];
      newviewParsimonyBelow(below, p);
      newviewParsimony(full, slotsFull[at]);
      const EngineState got = engineState(below, p->nodeId), want = engineState(full, p->nodeId);
      ASSERT_EQ(got.marks, want.marks) << "seed " << seed << ", slot " << at;
      ASSERT_EQ(got.scores, want.scores) << "seed " << seed << ", slot " << at;
      ASSERT_TRUE(got.vectors == want.vectors) << "seed " << seed << ", slot " << at;
      EXPECT_EQ(below->subtreeScore[p->nodeId], ownScore);
      EXPECT_TRUE(std::equal(ownVectors.begin(), ownVectors.end(), nodeVectors(below, p->nodeId)));
      newviewParsimony(below, p);  // both copies alike again
    }
  }
}

// A kernel that miscounts or miswrites is refused at start-up, so it can
// never change a tree.
uint32_t updateOneBitOff(uint32_t *out, const uint32_t *a, const uint32_t *b, uint32_t width) {
  uint32_t steps = referenceKernel.updateVectors(out, a, b, width);
  if (width > 8) out[stateWordIndex(2, width - 1)] ^= 1u << 30;
  return steps;
}
uint32_t scoreWithoutEarlyStop(const uint32_t *p, const uint32_t *q, uint32_t width, uint32_t sum, uint32_t) {
  return referenceKernel.branchScore(p, q, width, sum, UINT32_MAX);
}
uint32_t trialWithoutEarlyStop(const uint32_t *a, const uint32_t *b, const uint32_t *c, uint32_t width, uint32_t sum,
                               uint32_t) {
  return referenceKernel.trialScore(a, b, c, width, sum, UINT32_MAX);
}
// Tests the bound after every 256 sites only, as a careless wide kernel might.
uint32_t trialStoppingLate(const uint32_t *a, const uint32_t *b, const uint32_t *c, uint32_t width, uint32_t sum,
                           uint32_t bound) {
  for (uint32_t i = 0; i < width; i += 4) {
    const size_t at = stateWordIndex(0, i);  // one chunk, seen from its first word
    sum = referenceKernel.trialScore(a + at, b + at, c + at, 4, sum, UINT32_MAX);
    if (i % 8 == 4 && sum >= bound) return sum;
  }
  return sum;
}

TEST(KernelSelection, FaultyKernelsAreRefusedAndTheWidestGoodOneIsChosen) {
  const VectorKernel &good = referenceKernel;
  const VectorKernel faulty[] = {
      {"wrong-vectors", updateOneBitOff, good.branchScore, good.trialScore},
      {"no-early-stop", good.updateVectors, scoreWithoutEarlyStop, good.trialScore},
      {"trial-without-early-stop", good.updateVectors, good.branchScore, trialWithoutEarlyStop},
      {"trial-stopping-late", good.updateVectors, good.branchScore, trialStoppingLate},
  };
  for (const VectorKernel &kernel : faulty) EXPECT_FALSE(kernelAgreesWithReference(&kernel)) << kernel.name;

  selectVectorKernel(kernelLevelAvx512);
#ifdef __x86_64__
  const char *widest = kernelSupported(&kernelAvx512Popcnt) ? kernelAvx512Popcnt.name
                       : kernelSupported(&kernelAvx512)     ? kernelAvx512.name
                       : kernelSupported(&kernelAvx2)       ? kernelAvx2.name
                                                            : kernelSse2.name;
#else
  const char *widest = kernelPortable.name;
#endif
  EXPECT_STREQ(activeKernel.name, widest);
  selectVectorKernel(kernelLevelSse2);
  EXPECT_STREQ(activeKernel.name, referenceKernel.name);
  // A program held to the portable kernel runs it on every processor.
  selectVectorKernel(kernelLevelPortable);
  EXPECT_STREQ(activeKernel.name, kernelPortable.name);
  activeKernel = referenceKernel;
}

}  // namespace
