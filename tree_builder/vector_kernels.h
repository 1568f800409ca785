// The two vector operations of the Fitch kernel, in one version per
// instruction set, and the choice among them made once at start-up.
#pragma once

#include <cstdint>

// Writes out = Fitch set of children a and b for every packed site and
// returns the number of sites at which the children share no nucleotide.
// Each array holds the A, C, G and T vectors of `width` words.
typedef uint32_t (*UpdateVectorsFn)(uint32_t *const out[4], const uint32_t *const a[4], const uint32_t *const b[4],
                                    uint32_t width);

// Adds to `sum` the sites at which p and q share no nucleotide, 128 or more
// at a time, and returns as soon as the running sum reaches `bound`. A
// result at or above `bound` is therefore only a lower bound.
typedef uint32_t (*BranchScoreFn)(const uint32_t *const p[4], const uint32_t *const q[4], uint32_t width, uint32_t sum,
                                  uint32_t bound);

struct VectorKernel {
  const char *name;
  UpdateVectorsFn updateVectors;
  BranchScoreFn branchScore;
};

extern const VectorKernel kernelPortable;
#ifdef __x86_64__
extern const VectorKernel kernelSse2;
extern const VectorKernel kernelAvx2;
extern const VectorKernel kernelAvx512;
extern const VectorKernel kernelAvx512Popcnt;
#endif
// The kernel that every other one is checked against, and the one used when
// no other may be: the 128-bit kernel on x86, the portable one elsewhere.
extern const VectorKernel &referenceKernel;
extern VectorKernel activeKernel;

// The widest kernel the program may choose. On x86 the portable kernel is
// chosen only by a program held to it; elsewhere it is the only one.
enum KernelLevel { kernelLevelPortable, kernelLevelSse2, kernelLevelAvx2, kernelLevelAvx512 };

bool kernelSupported(const VectorKernel *kernel);
// The start-up check that a kernel computes what the reference kernel does.
bool kernelAgreesWithReference(const VectorKernel *kernel);
// Picks the widest kernel that the processor offers, up to `limit`, and that
// passes the start-up check. Needs bits_in_16bits filled.
void selectVectorKernel(KernelLevel limit);
