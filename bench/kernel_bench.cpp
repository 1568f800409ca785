// Micro-benchmarks of the two vector operations of the Fitch kernel, for
// every kernel this processor can run, at several packed widths, on random
// state vectors laid out as the tree builder lays them out (vector_kernels.h).
//
// Benchmarks are named OPERATION/KERNEL/WIDTH (width in 32-bit words, 32
// informative sites each):
//   updateVectors      node update of one inner node from two children
//   branchScore/full   branch score with a bound that never stops the count
//   branchScore/early  branch score with the bound at half the full count,
//                      so every kernel stops after the same 128-site block
//   trialScore/full    fused trial score (an update and a branch score in one
//                      pass, writing nothing) with a bound that never stops it
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fastDNAparsimony.h"
#include "kernel_list.h"
#include "run_files.h"
#include "vector_kernels.h"

namespace {

const uint32_t widths[] = {4, 16, 32, 128, 512};

// Three nodes (two children and their parent) of `width` words per
// nucleotide, one after the other as the packing step lays them out.
struct NodeTriple {
  uint32_t *block;
  uint32_t *out;
  const uint32_t *a;
  const uint32_t *b;
  size_t words;  // of the three
};

NodeTriple makeNodes(uint32_t width, uint32_t seed) {
  NodeTriple nodes;
  const size_t stride = nodeVectorWords(width);
  nodes.words = 3 * stride;
  nodes.block = (uint32_t *)allocateOrStop(nodes.words * sizeof(uint32_t), "out of memory\n", vectorAlignment);
  std::mt19937 random(seed);
  for (size_t node = 0; node < 3; node++)  // random sites, padding all ones
    for (int x = 0; x < 4; x++)
      for (uint32_t i = 0; i < stride / 4; i++)
        nodes.block[node * stride + stateWordIndex(x, i)] = i < width ? (uint32_t)random() : 0xFFFFFFFFu;
  nodes.a = nodes.block;
  nodes.b = nodes.block + stride;
  nodes.out = nodes.block + 2 * stride;
  return nodes;
}

uint32_t fullScore(const NodeTriple &nodes, uint32_t width) {
  return referenceKernel.branchScore(nodes.a, nodes.b, width, 0, unboundedScore);
}

// Every kernel must do the same work as the reference before it is timed.
void checkAgainstReference(const VectorKernel *kernel, uint32_t width) {
  NodeTriple reference = makeNodes(width, width), candidate = makeNodes(width, width);
  uint32_t expectedSteps = referenceKernel.updateVectors(reference.out, reference.a, reference.b, width);
  uint32_t steps = kernel->updateVectors(candidate.out, candidate.a, candidate.b, width);
  uint32_t bound = fullScore(reference, width) / 2;
  bool same = steps == expectedSteps &&
              memcmp(reference.block, candidate.block, reference.words * sizeof(uint32_t)) == 0 &&
              kernel->branchScore(candidate.a, candidate.b, width, 0, unboundedScore) == fullScore(reference, width) &&
              kernel->branchScore(candidate.a, candidate.b, width, 0, bound) ==
                  referenceKernel.branchScore(reference.a, reference.b, width, 0, bound);
  if (!same) {
    fprintf(stderr, "kernel %s disagrees with the reference kernel at width %u\n", kernel->name, width);
    exit(1);
  }
  free(reference.block);
  free(candidate.block);
}

void setSiteCounters(benchmark::State &state, uint32_t width) { state.counters["sites"] = 32.0 * width; }

void benchUpdate(benchmark::State &state, const VectorKernel *kernel, uint32_t width) {
  NodeTriple nodes = makeNodes(width, width);
  for (auto _ : state) {
    uint32_t steps = kernel->updateVectors(nodes.out, nodes.a, nodes.b, width);
    benchmark::DoNotOptimize(steps);
    benchmark::ClobberMemory();
  }
  setSiteCounters(state, width);
  free(nodes.block);
}

void benchScore(benchmark::State &state, const VectorKernel *kernel, uint32_t width, bool early) {
  NodeTriple nodes = makeNodes(width, width);
  const uint32_t bound = early ? fullScore(nodes, width) / 2 : unboundedScore;
  for (auto _ : state) {
    uint32_t sum = kernel->branchScore(nodes.a, nodes.b, width, 0, bound);
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  setSiteCounters(state, width);
  free(nodes.block);
}

void benchTrial(benchmark::State &state, const VectorKernel *kernel, uint32_t width) {
  NodeTriple nodes = makeNodes(width, width);
  for (auto _ : state) {
    uint32_t sum = kernel->trialScore(nodes.a, nodes.b, nodes.out, width, 0, unboundedScore);
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  setSiteCounters(state, width);
  free(nodes.block);
}

void registerAll() {
  for (const VectorKernel *kernel : allKernels()) {
    if (!kernelSupported(kernel)) {
      fprintf(stderr, "kernel %s: not supported by this processor, skipped\n", kernel->name);
      continue;
    }
    for (uint32_t width : widths) checkAgainstReference(kernel, width);
    const std::string name = kernel->name;
    for (uint32_t width : widths) {
      const std::string suffix = "/" + name + "/" + std::to_string(width);
      benchmark::RegisterBenchmark(("updateVectors" + suffix).c_str(), benchUpdate, kernel, width);
      benchmark::RegisterBenchmark(("branchScore/full" + suffix).c_str(), benchScore, kernel, width, false);
      benchmark::RegisterBenchmark(("branchScore/early" + suffix).c_str(), benchScore, kernel, width, true);
      benchmark::RegisterBenchmark(("trialScore/full" + suffix).c_str(), benchTrial, kernel, width);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
