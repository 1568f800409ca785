// The seeded generator and the taxon orders drawn from it.
#include <cstdlib>

#include "fastDNAparsimony.h"
#include "run_files.h"

// Each draw multiplies the state by this, modulo 2^32.
constexpr uint32_t generatorMultiplier = 1664525u;

double randum(int64_t *seed) {
  uint32_t state = (uint32_t)((uint64_t)*seed * generatorMultiplier);
  *seed = (int64_t)state;
  return (double)state / 4294967296.0;
}

// The multiplier raised to the power `draws` by squaring.
uint32_t seedAfterDraws(int64_t seed, uint64_t draws) {
  uint32_t state = (uint32_t)seed, factor = generatorMultiplier;
  for (; draws; draws >>= 1) {
    if (draws & 1) state *= factor;
    factor *= factor;
  }
  return state;
}

// A run started without -p has no seed; this is the one place that stops it.
static void requireSeed(const RunOptions *options) {
  if (!options->seedGiven && options->parsimonySeed == 0) {
    printf("ERROR: no random number seed given; please specify one with -p (an integer above 0)\n");
    stopRun(statusFailed);
  }
}

void makePermutationFast(Tree *tree, RunOptions *options) {
  requireSeed(options);
  const int32_t n = tree->mxtips;
  int32_t *order = tree->taxonOrder.get();
  for (int32_t i = 1; i <= n; i++) order[i] = i;
  for (int32_t i = 1; i <= n; i++) {
    double r = randum(&options->parsimonySeed);
    int32_t k = (int32_t)((double)(n - i + 1) * r);
    int32_t swap = order[i];
    order[i] = order[i + k];
    order[i + k] = swap;
  }
}

void orderMissingTaxa(Tree *tree, RunOptions *options) {
  requireSeed(options);
  const int32_t n = tree->mxtips;
  int32_t *order = tree->taxonOrder.get();
  int32_t position = tree->placedTips + 1;
  for (int32_t t = 1; t <= n; t++)
    if (!tree->tipPlaced[t]) order[position++] = t;
  for (int32_t j = tree->placedTips + 1; j <= n; j++) {
    double r = randum(&options->parsimonySeed);
    int32_t p = j + (int32_t)((double)(n - j + 1) * r);  // r < 1, so p <= n
    int32_t swap = order[j];
    order[j] = order[p];
    order[p] = swap;
  }
}
