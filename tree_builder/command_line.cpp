// Option scanning, the run identifier check and the start-up sequence.
#include <pthread.h>
#include <sys/sysinfo.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "fastDNAparsimony.h"
#include "tolvik.h"
#include "usage.h"
#include "vector_kernels.h"

// Reads a decimal integer the way formatted input does: leading white space,
// an optional sign, digits up to the first non-digit. Out-of-range values
// saturate. Returns 0 and leaves *value alone when no digit is there.
static int scanInteger(const char *text, int64_t low, int64_t high, int64_t *value) {
  while (isspace((unsigned char)*text)) text++;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  if (!isdigit((unsigned char)*text)) return 0;
  int64_t magnitude = 0;
  bool overflow = false;
  for (; isdigit((unsigned char)*text); text++) {
    int digit = *text - '0';
    if (magnitude > (INT64_MAX - digit) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + digit;
  }
  int64_t result = negative ? -magnitude : magnitude;
  if (overflow) result = negative ? low : high;
  *value = result < low ? low : result > high ? high : result;
  return 1;
}

static void copyArgument(char *target, const char *argument) {
  if (strlen(argument) >= (size_t)fileNameLimit) {
    printf("ERROR: file name %.40s... is longer than %d characters, exiting ...\n", argument, fileNameLimit - 1);
    stopRun(255);
  }
  strcpy(target, argument);
}

void analyzeRunId(const char *id) {
  if (id[0] == '\0') {
    printf("Error: please provide a string for the run id after \"-n\" \n");
    stopRun(255);
  }
  for (int i = 0; id[i] != '\0'; i++) {
    if (i == runIdLimit) {
      printf("Error: run id after \"-n\" is too long, it has %d characters please use a shorter one\n", runIdLimit);
      stopRun(255);
    }
    if (id[i] == '/') {
      printf("Error character %c not allowed in run ID\n", id[i]);
      stopRun(255);
    }
  }
}

// A count option (-N, -T): keeps its old value when no number can be read,
// and must be at least 1 either way.
static void readCount(const char *argument, int32_t *count, const char *refusal) {
  int64_t value;
  if (scanInteger(argument, INT32_MIN, INT32_MAX, &value)) *count = (int32_t)value;
  if (*count < 1) {
    printf("%s\n", refusal);
    stopRun(255);
  }
}

// Reads one tree number of -R: decimal digits only, no sign, at most
// INT32_MAX. Returns the position after it, or null.
static const char *scanTreeNumber(const char *text, int32_t *number) {
  if (!isdigit((unsigned char)*text)) return nullptr;
  int64_t value = 0;
  for (; isdigit((unsigned char)*text); text++) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return nullptr;
  }
  *number = (int32_t)value;
  return text;
}

// -R FIRST-LAST: both bounds are tree numbers of the whole run, inclusive.
static void readTreeRange(const char *argument, RunOptions *options) {
  int32_t first = 0, last = 0;
  const char *rest = scanTreeNumber(argument, &first);
  rest = rest && *rest == '-' ? scanTreeNumber(rest + 1, &last) : nullptr;
  if (!rest || *rest != '\0') {
    printf("ERROR: -R takes a range FIRST-LAST of tree numbers counted from 0, such as 0-9, not \"%.40s\"\n",
           argument);
    stopRun(255);
  }
  if (first > last) {
    printf("ERROR: the tree range %d-%d after -R is reversed: FIRST must not be above LAST\n", first, last);
    stopRun(255);
  }
  options->firstTree = first;
  options->lastTree = last;
}

// -N may follow -R, so the range is held against the tree count only once
// every option is read. Without -R the process computes the whole run.
static void settleTreeRange(RunOptions *options) {
  if (options->lastTree < 0) {
    options->firstTree = 0;
    options->lastTree = options->treeCount - 1;
  } else if (options->lastTree >= options->treeCount) {
    printf(
        "ERROR: the tree range %d-%d after -R goes past the run's last tree, number %d (-N gives the number of "
        "trees of the whole run)\n",
        options->firstTree, options->lastTree, options->treeCount - 1);
    stopRun(255);
  }
}

static void applyOption(char option, const char *argument, RunOptions *options) {
  int64_t value;
  switch (option) {
    case 'N':
      readCount(argument, &options->treeCount, "number of trees can't be smaller than 1");
      break;
    case 'p':
      if (scanInteger(argument, INT64_MIN, INT64_MAX, &value)) options->parsimonySeed = value;
      if (options->parsimonySeed <= 0) {
        printf("Parsimony seed specified via -p must be greater than zero\n");
        stopRun(255);
      }
      options->seedGiven = 1;
      break;
    case 'T':
      readCount(argument, &options->threadCount, "number of threads can't be smaller than 1");
      break;
    case 'R':
      readTreeRange(argument, options);
      break;
    case 's':
      copyArgument(seq_file, argument);
      break;
    case 't':
      copyArgument(tree_file, argument);
      options->haveStartingTree = 1;
      break;
    case 'n':
      analyzeRunId(argument);
      strcpy(run_id, argument);
      break;
  }
}

void get_args(int argc, char **argv, RunOptions *options) {
  int word = 1;
  sp = 1;
  while (word < argc) {
    const char *text = argv[word];
    if (text[0] != '-' || text[1] == '\0' || strcmp(text, "--") == 0) break;
    char option = text[sp];
    if (option == ':' || !strchr("pnstNTR", option)) {
      printf(": illegal option -- %c \n", option);
      explainUsage();
      stopRun(255);
    }
    const char *argument;
    if (text[sp + 1] != '\0') {
      argument = text + sp + 1;
    } else if (word + 1 < argc) {
      argument = argv[++word];
    } else {
      printf(": option requires an argument -- %c\n", option);
      explainUsage();
      stopRun(255);
    }
    word++;
    sp = 1;
    applyOption(option, argument, options);
  }
  settleTreeRange(options);
}

// Node numbers and traversal entries are 32-bit, so at most this many taxa.
constexpr int64_t maxTaxa = INT32_MAX / 4;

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
    stopRun(255);
  }
  uint64_t needed = (taxa + 1) * ((sites / 4 + 1) * 4) + (4 * taxa - 3) * sizeof(Node) + 2 * taxa * sizeof(Node *) +
                    searchStackBytes(alignment->taxonCount);
  struct sysinfo machine;
  if (sysinfo(&machine) != 0) return;
  uint64_t available = ((uint64_t)machine.totalram + machine.totalswap) * machine.mem_unit;
  if (needed > available) {
    printf(
        "ERROR: an alignment of %d taxa and %d sites needs more than %.1f GB of memory, but this machine has "
        "%.1f GB\n",
        alignment->taxonCount, alignment->siteCount, needed / 1e9, available / 1e9);
    stopRun(255);
  }
  uint64_t fitting = (available - needed) / workerBytes(alignment->taxonCount, alignment->siteCount);
  if ((uint64_t)options->threadCount > fitting) options->threadCount = fitting > 1 ? (int32_t)fitting : 1;
}

struct RunRecords {
  RunOptions *options;
  AlignmentData *alignment;
  SiteData *siteData;
  Tree *tree;
};

static void buildNameTable(Tree *tree) {
  // Ten buckets per taxon; a hint beyond 32 bits is refused by the table.
  uint64_t hint = 10 * (uint64_t)tree->mxtips;
  tree->nameLookup = initStringHashTable(hint > UINT32_MAX ? UINT32_MAX : (uint32_t)hint);
  for (int32_t k = 1; k <= tree->mxtips; k++) addword(tree->taxonNames[k], k, tree->nameLookup);
}

// Everything from reading the alignment body on; the recursions of the tree
// search go as deep as the tree, so this runs on a stack sized for it.
static void *readAndBuild(void *argument) {
  RunRecords *run = (RunRecords *)argument;
  Tree *tree = run->tree;
  if (!getdata(run->alignment, tree)) {
    // A header may announce gigabytes of rows that the file never filled:
    // hand them back now rather than leave them for the exit path to walk.
    releaseAlignmentRows(run->alignment);
    printf("Problem reading alignment file \n");
    stopRun(1);
  }
  run->siteData->columnCount = run->alignment->siteCount;
  if (run->options->haveStartingTree) buildNameTable(tree);
  fclose(INFILE);
  INFILE = nullptr;

  snprintf(resultFileName, sizeof resultFileName, "Tolvik_parsimonyTree.%s", run_id);
  snprintf(infoFileName, sizeof infoFileName, "Tolvik_info.%s", run_id);
  createRunLog();
  attachAlignment(tree, run->alignment, run->siteData);

  printBothOpen("\n%s version %s a fast open-source code for builiding DNA parsimony start trees\n\n", programName,
                programVersion);
  printBothOpen("Alignment has %d sites and %d taxa\n\n", run->siteData->columnCount, tree->mxtips);
  printBothOpen("%d randomized stepwise addition order parsimony trees with a couple of SPR moves will be computed\n\n",
                run->options->treeCount);
  makeParsimonyTreeFastDNA(tree, run->options);
  return nullptr;
}

// The deepest recursions (stepwise addition with the traversal builder inside
// it) take under 200 bytes a level; a level per taxon is the worst case.
size_t searchStackBytes(int32_t mxtips) { return ((size_t)16 << 20) + (size_t)mxtips * 512; }

struct LargeStackWork {
  void *(*work)(void *);
  void *argument;
  std::exception_ptr stop;  // what stopped the work, for the calling thread to rethrow
};

static void *runCatching(void *argument) {
  LargeStackWork *run = (LargeStackWork *)argument;
  holdStopSignals(false);
  try {
    run->work(run->argument);
  } catch (...) {
    run->stop = std::current_exception();
  }
  return nullptr;
}

// Runs work on a thread of its own and waits for it; a stop of the run inside
// it goes on in the calling thread. That thread takes no stop signal
// meanwhile: the work's thread, which writes the files, takes them.
void runOnLargeStack(void *(*work)(void *), void *argument, size_t stackBytes) {
  LargeStackWork run = {work, argument, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  holdStopSignals(true);
  if (pthread_attr_setstacksize(&attributes, stackBytes) != 0 ||
      pthread_create(&thread, &attributes, runCatching, &run) != 0) {
    holdStopSignals(false);
    printf("ERROR: could not start the tree search with a stack of %zu bytes\n", stackBytes);
    stopRun(EXIT_FAILURE);
  }
  pthread_join(thread, nullptr);
  holdStopSignals(false);
  pthread_attr_destroy(&attributes);
  if (run.stop) std::rethrow_exception(run.stop);
}

static void startRun(int argc, char **argv, int kernelLimit) {
  static RunOptions options;
  static AlignmentData alignment;
  static SiteData siteData;
  static Tree tree;

  fillBitCountTable();
  selectVectorKernel((KernelLevel)kernelLimit);
  options.haveStartingTree = 0;
  options.parsimonySeed = 0;
  options.treeCount = 1;
  options.threadCount = 1;
  options.firstTree = 0;
  options.lastTree = -1;
  run_id[0] = '\0';
  seq_file[0] = '\0';
  get_args(argc, argv, &options);

  if (seq_file[0] == '\0') explainMissingAlignment();
  INFILE = myfopen(seq_file, "rb");
  if (!readAlignmentHeader(&alignment)) {
    printf("ERROR: Problem reading number of species and sites\n");
    explainAlignmentHeader();
    stopRun(255);
  }
  if (alignment.taxonCount < 4) {
    printf("TOO FEW SPECIES\n");
    stopRun(255);
  }
  if (alignment.siteCount < 1) {
    printf("TOO FEW SITES\n");
    stopRun(255);
  }
  checkRunFits(&alignment, &options);
  tree.mxtips = alignment.taxonCount;
  getyspace(&alignment);
  allocateTree(&tree);

  RunRecords run = {&options, &alignment, &siteData, &tree};
  runOnLargeStack(readAndBuild, &run, searchStackBytes(tree.mxtips));
}

int kestrowMain(int argc, char **argv, int kernelLimit) {
  if (!prepareProcess()) return EXIT_FAILURE;
  try {
    startRun(argc, argv, kernelLimit);
  } catch (const RunStopped &stop) {
    return endStoppedRun(stop.status);
  } catch (const std::bad_alloc &) {
    return endRunOutOfMemory();
  }
  fflush(stdout);
  return 0;
}
