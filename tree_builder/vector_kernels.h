// The two vector operations of the Fitch kernel, in one version per
// instruction set, and the choice among them made once at start-up.
//
// Layout of a node's vectors: one block per 512 sites, each block the 16
// words of the A vector, then those of C, G and T, 256 bytes in all; a node's
// first block starts on a 64-byte boundary. Word i of nucleotide x is at
// stateWordIndex(x, i). The words of the last block at and beyond
// `packedWidth` are padding: all ones in every node (tips are packed so, inner
// nodes are made so, and the Fitch set of two all-ones words is all ones and
// costs no step), so a kernel may compute them with the rest.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t blockWords = 16;               // words of one nucleotide per block
constexpr uint32_t blockStride = 4 * blockWords;  // words of one block
constexpr size_t vectorAlignment = 64;            // bytes

inline size_t stateWordIndex(int nucleotide, uint32_t word) {
  return (size_t)(word / blockWords) * blockStride + (size_t)nucleotide * blockWords + word % blockWords;
}

// Words per nucleotide for `sites` packed sites: whole chunks of 128 sites.
inline uint32_t packedWidthFor(uint64_t sites) { return (uint32_t)(((sites + 31) / 32 + 3) / 4 * 4); }

// Words of a node's vectors for `width` words per nucleotide, padding included.
inline size_t nodeVectorWords(uint32_t width) { return (size_t)(width + blockWords - 1) / blockWords * blockStride; }

// Writes into `out` the Fitch sets of children a and b for every packed site
// and returns the number of sites at which the children share no nucleotide.
// `width` is the number of words per nucleotide, a multiple of 4.
typedef uint32_t (*UpdateVectorsFn)(uint32_t *out, const uint32_t *a, const uint32_t *b, uint32_t width);

// Adds to `sum` the sites at which p and q share no nucleotide, 128 at a
// time, and returns as soon as the running sum reaches `bound`. A result at
// or above `bound` is therefore only a lower bound.
typedef uint32_t (*BranchScoreFn)(const uint32_t *p, const uint32_t *q, uint32_t width, uint32_t sum, uint32_t bound);

// The branch score between c and the Fitch parent of a and b, with the
// parent's union steps, in one pass that writes nothing: adds to `sum`, 128
// sites at a time, the sites at which a and b share no nucleotide and those
// at which their parent and c share none, and returns as soon as the running
// sum reaches `bound`. With sum = the three subtree scores, a result below
// `bound` is the score that an update of the parent followed by a branch
// score would give; a result at or above it only says that score is too.
typedef uint32_t (*TrialScoreFn)(const uint32_t *a, const uint32_t *b, const uint32_t *c, uint32_t width, uint32_t sum,
                                 uint32_t bound);

struct VectorKernel {
  const char *name;
  UpdateVectorsFn updateVectors;
  BranchScoreFn branchScore;
  TrialScoreFn trialScore;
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
// passes the start-up check.
void selectVectorKernel(KernelLevel limit);
