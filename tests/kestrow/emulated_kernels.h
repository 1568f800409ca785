// The 512-bit kernels built from their own source on SIMDe (see
// avx512_on_simde.h), for the tests and the benchmarks: they run on any
// x86-64 processor. Defined where the native 512-bit kernels are built.
#pragma once

#include <vector>

#include "vector_kernels.h"

extern const VectorKernel simdeKernelAvx512;
extern const VectorKernel simdeKernelAvx512Popcnt;

// Both, each under a name of its own, so that test names, messages and
// benchmark tables tell it from the native kernel of the same source.
inline std::vector<const VectorKernel *> emulatedKernels() {
  auto renamed = [](VectorKernel kernel, const char *name) {
    kernel.name = name;
    return kernel;
  };
  static const VectorKernel kernels[] = {renamed(simdeKernelAvx512, "avx512-simde"),
                                         renamed(simdeKernelAvx512Popcnt, "avx512-vpopcntdq-simde")};
  return {&kernels[0], &kernels[1]};
}
