// The choice of vector kernel, made once at start-up: the widest kernel that
// the processor supports and that computes what the reference kernel does.
#include <initializer_list>

#include "vector_kernels.h"

#ifdef __x86_64__
const VectorKernel &referenceKernel = kernelSse2;
#else
const VectorKernel &referenceKernel = kernelPortable;
#endif
VectorKernel activeKernel = referenceKernel;

struct CandidateKernel {
  const VectorKernel *kernel;
  KernelLevel level;
  bool (*supported)();
};

// Widest first.
static const CandidateKernel candidateKernels[] = {
#ifdef __x86_64__
    {&kernelAvx512Popcnt, kernelLevelAvx512,
     [] {
       return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512vpopcntdq");
     }},
    {&kernelAvx512, kernelLevelAvx512,
     [] { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }},
    {&kernelAvx2, kernelLevelAvx2, [] { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }},
    {&kernelSse2, kernelLevelSse2, [] { return true; }},
#endif
    {&kernelPortable, kernelLevelPortable, [] { return true; }},
};

bool kernelSupported(const VectorKernel *kernel) {
#ifdef __x86_64__
  __builtin_cpu_init();
#endif
  for (const CandidateKernel &candidate : candidateKernels)
    if (candidate.kernel == kernel) return candidate.supported();
  return true;
}

// Whether `kernel` gives the reference kernel's vectors, step counts, branch
// scores and trial scores (early stops included) on pseudo-random vectors of
// widths that cover every tail a wide kernel has to handle. A kernel that
// does not is never used, so a fault in one can cost speed but never change
// a tree.
bool kernelAgreesWithReference(const VectorKernel *kernel) {
  constexpr uint32_t maxWidth = 44;
  constexpr size_t words = (maxWidth + blockWords - 1) / blockWords * blockStride;
  alignas(vectorAlignment) static uint32_t a[words], b[words], c[words], found[words], reference[words];
  const VectorKernel &base = referenceKernel;
  for (uint32_t width = 4; width <= maxWidth; width += 4) {
    uint32_t state = 12345 + width;
    for (uint32_t *vectors : {a, b, c})
      for (int x = 0; x < 4; x++)
        for (uint32_t i = 0; i < words / 4; i++) {
          state = state * 1664525u + 1013904223u;
          // sparse enough to leave sites disjoint; padding all ones
          vectors[stateWordIndex(x, i)] = i < width ? state & (state << 7) : 0xFFFFFFFFu;
        }
    const size_t used = nodeVectorWords(width);
    for (size_t i = 0; i < used; i++) found[i] = reference[i] = 0xFFFFFFFFu;
    if (base.updateVectors(reference, a, b, width) != kernel->updateVectors(found, a, b, width)) return false;
    for (size_t i = 0; i < used; i++)
      if (reference[i] != found[i]) return false;
    // Bounds at, just below and just above the running sum after each chunk.
    for (uint32_t prefix = 0; prefix <= width; prefix += 4) {
      uint32_t partial = base.branchScore(a, b, prefix, 3, UINT32_MAX);
      for (uint32_t bound : {partial - 1, partial, partial + 1, UINT32_MAX})
        if (base.branchScore(a, b, width, 3, bound) != kernel->branchScore(a, b, width, 3, bound)) return false;
      partial = base.trialScore(a, b, c, prefix, 5, UINT32_MAX);
      for (uint32_t bound : {partial - 1, partial, partial + 1, UINT32_MAX})
        if (base.trialScore(a, b, c, width, 5, bound) != kernel->trialScore(a, b, c, width, 5, bound)) return false;
    }
  }
  return true;
}

void selectVectorKernel(KernelLevel limit) {
  activeKernel = referenceKernel;
  for (const CandidateKernel &candidate : candidateKernels)
    if (limit >= candidate.level && kernelSupported(candidate.kernel) &&
        (candidate.kernel == &referenceKernel || kernelAgreesWithReference(candidate.kernel))) {
      activeKernel = *candidate.kernel;
      return;
    }
}
