// The choice of vector kernel, made once at start-up: the widest kernel that
// the processor supports and that computes what the reference kernel does.
#include <initializer_list>

#include "fastDNAparsimony.h"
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

// Whether `kernel` gives the reference kernel's vectors, step counts and
// branch scores (early stops included) on pseudo-random vectors of widths
// that cover every tail a wide kernel has to handle. A kernel that does not
// is never used, so a fault in one can cost speed but never change a tree.
bool kernelAgreesWithReference(const VectorKernel *kernel) {
  constexpr uint32_t maxWidth = 44;
  alignas(64) static uint32_t words[8][maxWidth];
  uint32_t state = 12345;
  for (auto &vector : words)
    for (uint32_t &word : vector) {
      state = state * 1664525u + 1013904223u;
      word = state & (state << 7);  // sparse enough to leave sites disjoint
    }
  const uint32_t *const a[4] = {words[0], words[1], words[2], words[3]};
  const uint32_t *const b[4] = {words[4], words[5], words[6], words[7]};
  alignas(64) static uint32_t found[4][maxWidth];
  uint32_t *const out[4] = {found[0], found[1], found[2], found[3]};
  for (uint32_t width = 4; width <= maxWidth; width += 4) {
    alignas(64) uint32_t reference[4][maxWidth];
    uint32_t *const referenceOut[4] = {reference[0], reference[1], reference[2], reference[3]};
    if (referenceKernel.updateVectors(referenceOut, a, b, width) != kernel->updateVectors(out, a, b, width))
      return false;
    for (int x = 0; x < 4; x++)
      for (uint32_t i = 0; i < width; i++)
        if (reference[x][i] != found[x][i]) return false;
    uint32_t full = referenceKernel.branchScore(a, b, width, 3, UINT32_MAX);
    for (uint32_t bound : {0u, 3u, 4u, full / 3, full / 2, full, full + 1, UINT32_MAX})
      if (referenceKernel.branchScore(a, b, width, 3, bound) != kernel->branchScore(a, b, width, 3, bound))
        return false;
  }
  return true;
}

// The reference kernel is taken without the check.
void selectVectorKernel(KernelLevel limit) {
  activeKernel = referenceKernel;
  for (const CandidateKernel &candidate : candidateKernels)
    if (limit >= candidate.level && kernelSupported(candidate.kernel) &&
        (candidate.kernel == &referenceKernel || kernelAgreesWithReference(candidate.kernel))) {
      activeKernel = *candidate.kernel;
      return;
    }
}
