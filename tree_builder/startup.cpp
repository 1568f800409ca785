// The start-up sequence of a run: options, the alignment's header and the
// check that the run fits in memory, the records, the alignment body, the
// run log and the banner; then the trees. A stop of the run anywhere ends
// here, in kestrowMain.
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "fastDNAparsimony.h"
#include "memory_limits.h"
#include "run_files.h"
#include "tolvik.h"
#include "usage.h"
#include "vector_kernels.h"

// Node numbers (up to 2 * taxa) are 32-bit; this many taxa stays well below.
constexpr int64_t maxTaxa = INT32_MAX / 4;

// How many workers fit beside the `needed` bytes of the run itself: in the
// machine's memory (`available`), in the memory its cgroup allows, and in
// the address space it may still map, where each worker's thread takes its
// stack and a heap of its own in the C library besides.
static uint64_t workersFitting(uint64_t available, uint64_t needed, const AlignmentData *alignment) {
  const uint64_t perWorker = workerBytes(alignment->taxonCount, alignment->siteCount);
  const uint64_t memory = std::min(available, cgroupMemoryLimit());
  uint64_t fitting = memory > needed ? (memory - needed) / perWorker : 0;
  const uint64_t addressSpace = addressSpaceLeft();
  if (addressSpace == UINT64_MAX) return fitting;
  pthread_attr_t defaults;
  size_t stackBytes = 8u << 20;
  if (pthread_attr_init(&defaults) == 0) {
    pthread_attr_getstacksize(&defaults, &stackBytes);
    pthread_attr_destroy(&defaults);
  }
  const uint64_t threadHeapBytes = 64u << 20;  // reserved for each thread's heap on 64-bit systems
  const uint64_t perThread = perWorker + stackBytes + threadHeapBytes;
  // The tree of the thread that writes the files needs as much as a worker's.
  const uint64_t own = needed + perWorker;
  return std::min(fitting, addressSpace > own ? (addressSpace - own) / perThread : 0);
}

// Refuses a header whose rows and node slots could never be held, before
// anything is allocated: otherwise the system may hand out the address
// space and the run dies later, without a word, when it is touched. Workers
// (-T) that the memory cannot hold as well are not started: fewer change
// nothing but the time.
static void checkRunFits(const AlignmentData *alignment, RunOptions *options) {
  const uint64_t taxa = (uint64_t)alignment->taxonCount, sites = (uint64_t)alignment->siteCount;
  if (taxa > (uint64_t)maxTaxa) {
    printf("ERROR: the alignment header announces %d taxa, more than the %d this program can handle\n",
           alignment->taxonCount, (int)maxTaxa);
    stopRun(statusRefused);
  }
  uint64_t needed = (taxa + 1) * ((sites / 4 + 1) * 4) +                         // alignment rows
                    (4 * taxa - 3) * sizeof(Node) + 2 * taxa * sizeof(Node *) +  // node slots
                    2 * taxa * sizeof(Node *) + 4 * taxa * sizeof(int32_t);      // walk stacks, 16 spare bytes a taxon
  struct sysinfo machine;
  if (sysinfo(&machine) != 0) return;
  uint64_t available = ((uint64_t)machine.totalram + machine.totalswap) * machine.mem_unit;
  if (needed > available) {
    printf(
        "ERROR: an alignment of %d taxa and %d sites needs more than %.1f GB of memory, but this machine has "
        "%.1f GB\n",
        alignment->taxonCount, alignment->siteCount, needed / 1e9, available / 1e9);
    stopRun(statusRefused);
  }
  uint64_t fitting = workersFitting(available, needed, alignment);
  if ((uint64_t)options->threadCount > fitting) options->threadCount = fitting > 1 ? (int32_t)fitting : 1;
}

static void buildNameTable(Tree *tree) {
  // Ten buckets per taxon; a hint beyond 32 bits is refused by the table.
  uint64_t hint = 10 * (uint64_t)tree->mxtips;
  tree->nameLookup = initStringHashTable(hint > UINT32_MAX ? UINT32_MAX : (uint32_t)hint);
  for (int32_t k = 1; k <= tree->mxtips; k++) addword(tree->taxonNames[k], k, tree->nameLookup);
}

// Everything up to the first byte of the alignment's body.
static void readHeaderAndAllocate(int argc, char **argv, RunOptions *options, AlignmentData *alignment,
                                  Tree *tree) {
  options->haveStartingTree = 0;
  options->parsimonySeed = 0;
  options->treeCount = 1;
  options->threadCount = 1;
  options->firstTree = 0;
  options->lastTree = -1;
  run_id[0] = '\0';
  seq_file[0] = '\0';
  get_args(argc, argv, options);

  if (seq_file[0] == '\0') explainMissingAlignment();
  INFILE = myfopen(seq_file, "rb");
  struct stat opened;
  if (fstat(fileno(INFILE), &opened) == 0 && S_ISDIR(opened.st_mode)) {
    printf("ERROR: Problem reading number of species and sites\n");
    explainAlignmentIsDirectory(seq_file);
    stopRun(statusRefused);
  }
  readAlignmentHeader(alignment);
  if (alignment->taxonCount < 4) {
    printf("TOO FEW SPECIES\n");
    stopRun(statusRefused);
  }
  if (alignment->siteCount < 1) {
    printf("TOO FEW SITES\n");
    stopRun(statusRefused);
  }
  checkRunFits(alignment, options);
  tree->mxtips = alignment->taxonCount;
  getyspace(alignment);
  allocateTree(tree);
}

// The alignment's body, the taxon-name table, the run log and the banner.
static void readAlignmentAndOpenLog(RunOptions *options, AlignmentData *alignment, Tree *tree) {
  getdata(alignment, tree);
  if (options->haveStartingTree) buildNameTable(tree);
  fclose(INFILE);
  INFILE = nullptr;

  snprintf(resultFileName, sizeof resultFileName, "Tolvik_parsimonyTree.%s", run_id);
  snprintf(infoFileName, sizeof infoFileName, "Tolvik_info.%s", run_id);
  createRunLog();
  attachAlignment(tree, alignment);

  printBothOpen("\n%s version %s a fast open-source code for builiding DNA parsimony start trees\n\n", programName,
                programVersion);
  printBothOpen("Alignment has %d sites and %d taxa\n\n", alignment->siteCount, tree->mxtips);
  printBothOpen("%d randomized stepwise addition order parsimony trees with a couple of SPR moves will be computed\n\n",
                options->treeCount);
}

static void startRun(int argc, char **argv, int kernelLimit) {
  static RunOptions options;
  static AlignmentData alignment;
  // Never destroyed: tree workers that a stop leaves running read it until
  // the process has ended.
  static Tree *tree = new Tree{};

  selectVectorKernel((KernelLevel)kernelLimit);
  readHeaderAndAllocate(argc, argv, &options, &alignment, tree);
  readAlignmentAndOpenLog(&options, &alignment, tree);
  makeParsimonyTreeFastDNA(tree, &options);
}

int kestrowMain(int argc, char **argv, int kernelLimit) {
  if (!prepareProcess()) return statusFailed;
  try {
    startRun(argc, argv, kernelLimit);
  } catch (const RunStopped &stop) {
    return endStoppedRun(stop.status);
  } catch (const std::bad_alloc &) {
    return endRunOutOfMemory();
  }
  fflush(stdout);
  return statusDone;
}
