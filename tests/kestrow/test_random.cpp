// The seeded generator and the two taxon orders drawn from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_helpers.h"

namespace {

// A tree record with just what the order routines read.
struct OrderTree {
  Tree tree{};
  // Points into a table that `tree` keeps, so it is valid only while the tree holds that table.
  // Positions run from 1 to the number of taxa; entry 0 is filled but is no position in the order.
  int32_t *order;
  // One mark per taxon number, 1 for a taxon already in the tree and 0 for a missing one. A test
  // that clears marks must also set `placedTips` to the number still set.
  int32_t *marks;

  explicit OrderTree(int32_t taxa) {
    tree.mxtips = taxa;
    tree.taxonOrder = kt::taxonTable(taxa);
    tree.tipPlaced = kt::taxonTable(taxa);
    order = tree.taxonOrder.get();
    marks = tree.tipPlaced.get();
    // No taxon has the number -7, so an entry that still holds it was never written.
    std::fill(order, order + taxa + 1, -7);
    std::fill(marks, marks + taxa + 1, 1);
  }
  std::vector<int32_t> entries(int32_t from) const {
    return std::vector<int32_t>(order + from, order + tree.mxtips + 1);
  }
};

TEST(Randum, SeedOneGivesTheMultiplier) {
  int64_t seed = 1;
  double r = randum(&seed);
  EXPECT_EQ(seed, 1664525);
  // Exact equality holds because dividing a 32-bit state by 2^32 loses nothing in a double.
  EXPECT_EQ(r, 1664525.0 / 4294967296.0);
}

TEST(Randum, FollowsTheCongruentialSequence) {
  // High bits of the state exercise the carries that must be dropped.
  for (int64_t start : {12345LL, 4294967295LL, 2147483648LL, 987654321LL, 3000000001LL}) {
    int64_t seed = start;
    uint32_t expected = (uint32_t)start;
    for (int draw = 0; draw < 50; draw++) {
      double want = kt::referenceDraw(&expected);
      double got = randum(&seed);
      // Each state is computed from the last, so the first mismatch ends the test instead of
      // repeating through the later draws.
      ASSERT_EQ(seed, (int64_t)expected) << "start " << start << " draw " << draw;
      ASSERT_EQ(got, want);
      // A draw of 1.0 would make the shuffles' swap distance reach one past the last entry.
      ASSERT_LT(got, 1.0);
    }
  }
}

TEST(Randum, OnlyTheLowThirtyTwoBitsCount) {
  const int64_t twoTo32 = 4294967296LL;
  struct Case {
    int64_t seed;
    int64_t sameAs;
  };
  // A negative seed counts by its two's complement low bits: -1 acts as 4294967295, and -2^32 + 5
  // acts as 5.
  for (Case c : {Case{12345 + 7 * twoTo32, 12345}, Case{twoTo32 - 1 + twoTo32, twoTo32 - 1}, Case{-1, twoTo32 - 1},
                 Case{-twoTo32 + 5, 5}}) {
    int64_t big = c.seed, plain = c.sameAs;
    for (int draw = 0; draw < 3; draw++) {
      EXPECT_EQ(randum(&big), randum(&plain)) << "seed " << c.seed;
      EXPECT_EQ(big, plain) << "seed " << c.seed;
      EXPECT_GE(big, 0);
      EXPECT_LT(big, twoTo32);
    }
  }
}

TEST(MakePermutationFast, Seed12345WithFiveTaxa) {
  // The draws themselves, and the swap distances they give.
  int64_t seed = 12345;
  const int64_t seeds[] = {3368691941LL, 3169604001LL, 3107932973LL, 4153392969LL, 2258947253LL};
  const int ks[] = {3, 2, 2, 1, 0};
  for (int i = 1; i <= 5; i++) {
    double r = randum(&seed);
    EXPECT_EQ(seed, seeds[i - 1]) << "draw " << i;
    // For the first draw, 3368691941 / 2^32 is about 0.784, and 5 * 0.784 cut to an integer is 3.
    EXPECT_EQ((int)((5 - i + 1) * r), ks[i - 1]) << "draw " << i;
  }

  OrderTree t(5);
  RunOptions options = kt::seededOptions(12345, 2);
  makePermutationFast(&t.tree, &options);
  // From 1 2 3 4 5, the distances 3, 2, 2, 1, 0 give 4 2 3 1 5, then 4 1 3 2 5, 4 1 5 2 3 and 4 1
  // 5 3 2; the last swaps an entry with itself.
  EXPECT_EQ(t.entries(1), (std::vector<int32_t>{4, 1, 5, 3, 2}));
  EXPECT_EQ(options.parsimonySeed, 2258947253LL);
  // The second call goes on from the seed the first one stored, but shuffles a fresh 1 to 5, not
  // the order left in the table.
  makePermutationFast(&t.tree, &options);
  EXPECT_EQ(t.entries(1), (std::vector<int32_t>{3, 2, 5, 4, 1}));
}

TEST(MakePermutationFast, MatchesForwardShuffleAndDrawsOncePerTaxon) {
  for (int32_t taxa : {4, 5, 9, 33, 100}) {
    for (int64_t start : {1LL, 99LL, 4000000000LL}) {
      OrderTree t(taxa);
      RunOptions options = kt::seededOptions(start, 1);
      makePermutationFast(&t.tree, &options);

      uint32_t state = (uint32_t)start;
      std::vector<int32_t> want(taxa + 1);
      for (int32_t i = 1; i <= taxa; i++) want[i] = i;
      for (int32_t i = 1; i <= taxa; i++) {
        // At the last taxon the factor is 1, so k is 0; the draw is still made, and the final seed
        // depends on it.
        int32_t k = (int32_t)((taxa - i + 1) * kt::referenceDraw(&state));
        std::swap(want[i], want[i + k]);
      }
      EXPECT_EQ(t.entries(1), std::vector<int32_t>(want.begin() + 1, want.end())) << taxa << " taxa, seed " << start;
      EXPECT_EQ(options.parsimonySeed, (int64_t)state) << taxa << " taxa, seed " << start;
    }
  }
}

TEST(MakePermutationFast, SeedWithZeroLowBitsGivesIdentity) {
  OrderTree t(6);
  // The low 32 bits are zero, so each product and each distance is 0. The second pass starts from
  // a stored seed of 0 and must still run.
  RunOptions options = kt::seededOptions(4294967296LL, 2);
  for (int treeIndex = 0; treeIndex < 2; treeIndex++) {
    makePermutationFast(&t.tree, &options);
    EXPECT_EQ(t.entries(1), (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << "tree " << treeIndex;
    EXPECT_EQ(options.parsimonySeed, 0);
  }
}

TEST(OrderMissingTaxa, OneMissingTaxonTakesOneDrawAndTheLastEntry) {
  for (int32_t missing : {1, 4, 7}) {
    OrderTree t(7);
    t.marks[missing] = 0;
    t.tree.placedTips = 6;
    RunOptions options = kt::seededOptions(777, 1);
    orderMissingTaxa(&t.tree, &options);
    // The missing taxa go behind the places counted by `placedTips`, here into entry 7 alone.
    EXPECT_EQ(t.order[7], missing);
    for (int32_t i = 1; i <= 6; i++) EXPECT_EQ(t.order[i], -7) << "entry " << i << " was written";
    int64_t once = 777;
    randum(&once);
    EXPECT_EQ(options.parsimonySeed, once);
  }
}

TEST(OrderMissingTaxa, NothingMissingMakesNoDrawAndWritesNothing) {
  OrderTree t(5);
  t.tree.placedTips = 5;
  RunOptions options = kt::seededOptions(31337, 1);
  orderMissingTaxa(&t.tree, &options);
  EXPECT_EQ(options.parsimonySeed, 31337);
  EXPECT_EQ(t.entries(1), std::vector<int32_t>(5, -7));
}

TEST(OrderMissingTaxa, ShufflesTheMissingTaxaInTaxonOrder) {
  // Taxa 2, 5, 6 and 9 of 10 are missing; they are listed in increasing order
  // and then shuffled forward with one draw each.
  OrderTree t(10);
  for (int32_t missing : {2, 5, 6, 9}) t.marks[missing] = 0;
  t.tree.placedTips = 6;
  RunOptions options = kt::seededOptions(424242, 1);
  orderMissingTaxa(&t.tree, &options);

  std::vector<int32_t> want = {2, 5, 6, 9};
  uint32_t state = 424242;
  for (int32_t j = 7; j <= 10; j++) {
    // The first draw is about 0.416, so p is 7 + 1 = 8 and the list becomes 5, 2, 6, 9.
    int32_t p = j + (int32_t)((10 - j + 1) * kt::referenceDraw(&state));
    std::swap(want[j - 7], want[p - 7]);
  }
  EXPECT_EQ(t.entries(7), want);
  EXPECT_EQ(options.parsimonySeed, (int64_t)state);
  EXPECT_EQ(t.entries(1)[0], -7);
}

TEST(OrderRoutines, ZeroSeedStopsTheRun) {
  OrderTree t(5);
  RunOptions options{};  // no -p given
  const std::string message = "ERROR: no random number seed given; please specify one with -p (an integer above 0)\n";
  std::string out;
  EXPECT_EQ(kt::stopStatusOf([&] { makePermutationFast(&t.tree, &options); }, &out), EXIT_FAILURE);
  EXPECT_EQ(out, message);
  // One taxon is made missing so that this routine, too, has a draw to make.
  t.marks[3] = 0;
  t.tree.placedTips = 4;
  EXPECT_EQ(kt::stopStatusOf([&] { orderMissingTaxa(&t.tree, &options); }, &out), EXIT_FAILURE);
  EXPECT_EQ(out, message);
}

}  // namespace
