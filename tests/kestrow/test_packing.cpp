// Informative-site selection and the packed per-nucleotide bit vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace {

// Word `word` of one nucleotide's vector of a node.
uint32_t wordOf(const Tree *tree, int nucleotide, int node, uint32_t word) {
  return nodeVectors(tree, node)[stateWordIndex(nucleotide, word)];
}

bool bitOf(const Tree *tree, int nucleotide, int node, int k) {
  return (wordOf(tree, nucleotide, node, (uint32_t)k / 32) >> (k % 32)) & 1u;
}

TEST(InformativeSite, RuleOnSingleColumns) {
  struct Case {
    const char *column;
    int informative;
  };
  const Case cases[] = {
      {"AACCN", 1},                                   // two nucleotides twice each
      {"AAACN", 0},                                   // second nucleotide only once
      {"AAAAN", 0},                                   // constant
      {"AARRN", 0},                                   // R shares A
      {"AAYYN", 1},                                   // Y shares nothing with A
      {"AAMMN", 0},                                   // M shares A
      {"AAMMYY", 1},                                  // M shares A but Y does not
      {"MMNNN", 1},                                   // an ambiguity code twice, no plain nucleotide twice
      {"AMMCN", 1},                                   // A and C once each do not count
      {"RRYYN", 1},    {"ACGTN", 0},                  // every nucleotide once
      {"ACGTACGT", 1}, {"AAKKCC", 1}, {"N-N-N-", 0},  // gaps and N never count
      {"NNNNNNNN", 0}, {"A-A-", 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> rows;
    for (const char *p = c.column; *p; p++) rows.push_back(std::string(1, *p));
    Tree *tree = kt::makeTree(rows);
    EXPECT_EQ(testInformativeSite(tree, 0), c.informative) << c.column;
    packInformativeSites(tree);
    EXPECT_EQ(tree->packedWidth, c.informative ? 4u : 0u) << c.column;
  }
}

TEST(InformativeSite, AgreesWithThePlainRuleOnRandomData) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; round++) {
    int taxa = 4 + round % 9, sites = 1 + (round * 37) % 200;
    Tree *tree = kt::makeTree(kt::randomRows(rng, taxa, sites));
    const kt::TestRun *run = kt::runOf(tree);
    for (int s = 0; s < sites; s++)
      ASSERT_EQ(testInformativeSite(tree, s), kt::referenceInformative(run, s) ? 1 : 0)
          << "round " << round << " site " << s;
  }
}

TEST(Packing, WidthIsWholeBlocksOfFourWords) {
  struct Case {
    int informative;
    uint32_t width;
  };
  for (Case c :
       {Case{0, 0}, Case{1, 4}, Case{32, 4}, Case{33, 4}, Case{128, 4}, Case{129, 8}, Case{256, 8}, Case{257, 12}}) {
    // Each informative column is followed by an uninformative one.
    std::vector<std::string> columns;
    for (int i = 0; i < c.informative; i++) {
      columns.push_back("AACCG");
      columns.push_back("AAAAC");
    }
    columns.push_back("ACGTN");
    Tree *tree = kt::makePackedTree(kt::rowsFromColumns(columns));
    EXPECT_EQ(tree->packedWidth, c.width) << c.informative << " informative sites";
  }
}

TEST(Packing, OneSiteFillsEverythingElseWithOnes) {
  // Taxon 1 is A, 2 A, 3 C, 4 C, 5 R at the only informative site.
  Tree *tree = kt::makePackedTree(kt::rowsFromColumns({"AAAAA", "AACCR", "CCCCC"}));
  ASSERT_EQ(tree->packedWidth, 4u);
  const uint32_t site[6][4] = {{}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {1, 0, 1, 0}};
  for (int t = 1; t <= 5; t++)
    for (int x = 0; x < 4; x++) {
      EXPECT_EQ(wordOf(tree, x, t, 0), 0xFFFFFFFEu | site[t][x]) << "taxon " << t << " nucleotide " << x;
      for (uint32_t w = 1; w < 4; w++) EXPECT_EQ(wordOf(tree, x, t, w), 0xFFFFFFFFu) << "taxon " << t << " word " << w;
    }
}

TEST(Packing, InformativeSitesTakeAdjacentBits) {
  // Columns 0 and 3 are informative; 1, 2 and 4 are not.
  Tree *tree = kt::makePackedTree(kt::rowsFromColumns({"AACCG", "AAAAA", "ACGTN", "GGTTR", "NNNNC"}));
  ASSERT_EQ(tree->packedWidth, 4u);
  const uint32_t fill = 0xFFFFFFFCu;
  // Taxon 1: A then G.
  EXPECT_EQ(wordOf(tree, 0, 1, 0), fill | 1u);
  EXPECT_EQ(wordOf(tree, 1, 1, 0), fill);
  EXPECT_EQ(wordOf(tree, 2, 1, 0), fill | 2u);
  EXPECT_EQ(wordOf(tree, 3, 1, 0), fill);
  // Taxon 5: G then R (A or G).
  EXPECT_EQ(wordOf(tree, 0, 5, 0), fill | 2u);
  EXPECT_EQ(wordOf(tree, 1, 5, 0), fill);
  EXPECT_EQ(wordOf(tree, 2, 5, 0), fill | 3u);
  EXPECT_EQ(wordOf(tree, 3, 5, 0), fill);
}

TEST(Packing, EachSiteOfAWordHasABitOfItsOwn) {
  // Sites 0..b informative, taxon 1 C at site b and A before it: bit b alone
  // tells C from A in the first word.
  for (int b = 0; b < 32; b++) {
    std::vector<std::string> columns(b + 1, "AACCT");
    columns.back() = "CCAAT";
    Tree *tree = kt::makePackedTree(kt::rowsFromColumns(columns));
    const uint32_t fill = b == 31 ? 0 : ~0u << (b + 1), bit = 1u << b;
    EXPECT_EQ(wordOf(tree, 0, 1, 0), fill | (bit - 1)) << "site " << b;
    EXPECT_EQ(wordOf(tree, 1, 1, 0), fill | bit) << "site " << b;
  }
}

TEST(Packing, FullBlockHasNoFillAndNextSiteStartsANewBlock) {
  for (int informative : {128, 129}) {
    std::vector<std::string> columns(informative, "AACCT");
    columns.back() = "CCAAT";  // the last informative site differs
    Tree *tree = kt::makePackedTree(kt::rowsFromColumns(columns));
    int last = informative - 1;
    EXPECT_FALSE(bitOf(tree, 0, 1, last));
    EXPECT_TRUE(bitOf(tree, 0, 1, last - 1));
    if (informative == 128) {
      EXPECT_EQ(wordOf(tree, 0, 1, 3), 0x7FFFFFFFu);
    } else {
      EXPECT_EQ(wordOf(tree, 0, 1, 3), 0xFFFFFFFFu);
      EXPECT_EQ(wordOf(tree, 0, 1, 4), 0xFFFFFFFEu);
      EXPECT_EQ(wordOf(tree, 0, 1, 7), 0xFFFFFFFFu);
    }
  }
}

TEST(Packing, TipVectorsMatchTheRowsOnRandomData) {
  std::mt19937 rng(17);
  for (int round = 0; round < 20; round++) {
    int taxa = 4 + round % 13, sites = 1 + (round * 53) % 300;
    Tree *tree = kt::makePackedTree(kt::randomRows(rng, taxa, sites));
    const kt::TestRun *run = kt::runOf(tree);
    std::vector<int> informative = kt::referencePackedSites(run);
    int n = (int)informative.size();
    uint32_t width = (uint32_t)((n + 127) / 128 * 4);
    ASSERT_EQ(tree->packedWidth, width) << "round " << round;
    for (int t = 1; t <= taxa; t++)
      for (int x = 0; x < 4; x++)
        for (int k = 0; k < (int)width * 32; k++) {
          bool want = k >= n || (run->codes[t][informative[k]] & (1 << x));
          ASSERT_EQ(bitOf(tree, x, t, k), want)
              << "round " << round << " taxon " << t << " nucleotide " << x << " bit " << k;
        }
  }
}

TEST(Packing, SitesWithMostTaxaAwayFromTheCommonestNucleotideComeFirst) {
  // Columns (one letter per taxon), and the count that orders them: taxa
  // with a single nucleotide other than the commonest.
  const std::vector<std::string> columns = {
      "AACCCCCC",  // 2
      "AAAACCCC",  // 4
      "AAACCCGG",  // 5
      "AACCNNNN",  // 2: N is no nucleotide
      "AAAAAAAC",  // not informative
      "AARRCCMM",  // 2: ambiguity codes are not counted
      "GGTTTTTT",  // 2
  };
  const std::vector<int> packed = {2, 1, 0, 3, 5, 6};
  Tree *tree = kt::makePackedTree(kt::rowsFromColumns(columns));
  const kt::TestRun *run = kt::runOf(tree);
  ASSERT_EQ(kt::referencePackedSites(run), packed);
  for (int t = 1; t <= 8; t++)
    for (int x = 0; x < 4; x++)
      for (size_t k = 0; k < packed.size(); k++)
        EXPECT_EQ(bitOf(tree, x, t, (int)k), (run->codes[t][packed[k]] & (1 << x)) != 0)
            << "taxon " << t << " nucleotide " << x << " packed site " << k;
}

TEST(Packing, StorageLayoutAndAlignment) {
  // Widths that end inside a block, at its end and one chunk past it.
  for (int informative : {300, 512, 640}) {
    std::vector<std::string> columns(informative, "AACCG");
    Tree *tree = kt::makePackedTree(kt::rowsFromColumns(columns));
    const uint32_t w = tree->packedWidth;
    const size_t stride = nodeVectorWords(w);
    ASSERT_EQ(stride, (size_t)(w + 15) / 16 * 64);
    auto aligned = [](const void *p, uintptr_t to) { return ((uintptr_t)p & (to - 1)) == 0; };
    EXPECT_TRUE(aligned(tree->subtreeScore.get(), 16));
    EXPECT_NE(tree->traversalPath, nullptr);
    // Two blocks, the tips' (from node 0) and the inner nodes', that do not overlap.
    const int32_t firstInner = tree->mxtips + 1;
    const uint32_t *tipsEnd = nodeVectors(tree, tree->mxtips) + stride;
    const uint32_t *innerEnd = nodeVectors(tree, 2 * tree->mxtips - 1) + stride;
    EXPECT_TRUE(nodeVectors(tree, firstInner) >= tipsEnd || innerEnd <= nodeVectors(tree, 0));
    for (int node = 0; node < 2 * tree->mxtips; node++) {
      const uint32_t *v = nodeVectors(tree, node);
      EXPECT_TRUE(aligned(v, 64)) << "node " << node;
      if (node > 0 && node != firstInner) {
        EXPECT_EQ(v, nodeVectors(tree, node - 1) + stride);
      }
      EXPECT_EQ(tree->subtreeScore[node], 0u);
      for (int x = 0; x < 4; x++)
        for (uint32_t i = 0; i < stride / 4; i++) {
          uint32_t word = v[stateWordIndex(x, i)];
          if (i >= w) {
            ASSERT_EQ(word, 0xFFFFFFFFu) << "padding of node " << node << " word " << i;
          } else if (node > tree->mxtips) {
            ASSERT_EQ(word, 0u) << "inner node " << node << " word " << i;
          }
        }
    }
    // A tree worker reads the same tip vectors and writes inner ones of its own.
    Tree worker{};
    shareRunInput(&worker, tree);
    makeSearchVectors(&worker);
    EXPECT_TRUE(aligned(worker.subtreeScore.get(), 16));
    EXPECT_NE(worker.traversalPath, nullptr);
    for (int node = 1; node < 2 * tree->mxtips; node++) {
      const uint32_t *v = nodeVectors(&worker, node);
      if (node <= tree->mxtips) {
        EXPECT_EQ(v, nodeVectors(tree, node)) << "tip " << node;
        continue;
      }
      EXPECT_TRUE(aligned(v, 64)) << "worker's node " << node;
      if (node > tree->mxtips + 1) {
        EXPECT_EQ(v, nodeVectors(&worker, node - 1) + stride);
      }
      EXPECT_TRUE(v >= tipsEnd || v + stride <= nodeVectors(tree, 0)) << "worker's node " << node << " among the tips";
      EXPECT_TRUE(v >= innerEnd || v + stride <= nodeVectors(tree, firstInner))
          << "worker's node " << node << " among the run's inner nodes";
      for (int x = 0; x < 4; x++)
        for (uint32_t i = 0; i < stride / 4; i++)
          ASSERT_EQ(v[stateWordIndex(x, i)], i >= w ? 0xFFFFFFFFu : 0u) << "worker's node " << node << " word " << i;
    }
  }
  // Word i of nucleotide x: blocks of 16 words of A, then C, G and T.
  EXPECT_EQ(stateWordIndex(0, 0), 0u);
  EXPECT_EQ(stateWordIndex(1, 0), 16u);
  EXPECT_EQ(stateWordIndex(3, 15), 63u);
  EXPECT_EQ(stateWordIndex(0, 16), 64u);
  EXPECT_EQ(stateWordIndex(2, 37), 2 * 64 + 32 + 5u);
  static auto *kept = new std::vector<void *>;  // never freed, like every block of a run
  for (size_t size : {0, 1, 17, 4096}) {
    kept->push_back(allocateOrStop(size, "out of memory\n", vectorAlignment));
    EXPECT_EQ((uintptr_t)kept->back() % 64, 0u) << size;
    const unsigned char *bytes = (const unsigned char *)kept->back();
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; })) << size;
  }
}

}  // namespace
