// Every vector kernel, for the tests and the kernel benchmark: those the
// program may choose and, where the native 512-bit kernels are built (x86),
// the same 512-bit kernels built from their own source on SIMDe (see
// avx512_on_simde.h), which run on any x86-64 processor.
#pragma once

#include <vector>

#include "vector_kernels.h"

#ifdef SIMDE_KERNELS
extern const VectorKernel simdeKernelAvx512;
extern const VectorKernel simdeKernelAvx512Popcnt;
#endif

inline std::vector<const VectorKernel *> allKernels() {
#ifdef __x86_64__
  std::vector<const VectorKernel *> kernels = {&kernelSse2, &kernelAvx2, &kernelAvx512, &kernelAvx512Popcnt,
                                               &kernelPortable};
#else
  std::vector<const VectorKernel *> kernels = {&kernelPortable};
#endif
#ifdef SIMDE_KERNELS
  // Each under a name of its own, so that test names, messages and benchmark
  // tables tell it from the native kernel of the same source.
  auto renamed = [](VectorKernel kernel, const char *name) {
    kernel.name = name;
    return kernel;
  };
  static const VectorKernel emulated[] = {renamed(simdeKernelAvx512, "avx512-simde"),
                                          renamed(simdeKernelAvx512Popcnt, "avx512-vpopcntdq-simde")};
  for (const VectorKernel &kernel : emulated) kernels.push_back(&kernel);
#endif
  return kernels;
}
