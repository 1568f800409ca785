// Records and run-wide state of the tree builder, and the functions of the
// tolvik module: command line and run files, tree and alignment store,
// alignment reader, taxon-name table and starting-tree reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int nmlngth = 256;  // taxon names hold at most nmlngth - 1 bytes

constexpr const char *programName = "Kestrow";
constexpr const char *programVersion = "1.0.2";

struct RunOptions {
  int64_t parsimonySeed;  // also the state of the random generator
  int32_t haveStartingTree;
  int32_t treeCount;
  int32_t seedGiven;    // 1 once -p has set a seed; the state may later reach 0
  int32_t threadCount;  // workers computing trees side by side (-T)
  // The trees this process computes (-R), numbered as in the whole run of
  // treeCount trees; lastTree is -1 until the range is settled.
  int32_t firstTree;
  int32_t lastTree;
};

struct AlignmentData {
  int32_t taxonCount;
  int32_t siteCount;
  unsigned char **y;        // y[i]: row of taxon i, one state code per site
  unsigned char *rowBlock;  // the block that holds all rows
};

struct SiteData {
  int32_t columnCount;
};

struct Node {
  Node *ringLink;  // next slot of the same ring; a tip links to itself
  Node *back;      // slot across the branch
  int32_t nodeId;
  uint8_t oriented;  // the slot toward which the node's vectors were computed
};

struct NameEntry {
  int32_t taxonNumber;
  char *name;
  NameEntry *nextEntry;
};

struct NameTable {
  uint32_t bucketCount;
  NameEntry **buckets;
};

struct Tree {
  uint32_t **stateVectors;  // per node: its A, C, G and T vectors, interleaved by block (vector_kernels.h)
  uint32_t *subtreeScore;
  int32_t *traversalList;
  Node **traversalPath;  // the traversal builder's stack: mxtips slots
  uint32_t packedWidth;

  unsigned char **taxonRows;
  NameTable *nameLookup;
  Node **nodep;
  Node *start;
  int32_t mxtips;
  int32_t placedTips;
  int32_t nextInnerNode;
  AlignmentData *alignment;
  SiteData *siteData;
  char **taxonNames;
  char *newickBuffer;
  int32_t *tipPlaced;
  int64_t newickBufferSize;
  uint32_t bestScore;
  Node *bestPrunedNode;
  Node *bestInsertBranch;
  Node **walkStack;  // slots still to visit in the addition search and the tree walks: mxtips entries

  int32_t *taxonOrder;  // addition order, entries 1..mxtips
};

// Run-wide state.
constexpr int runIdLimit = 128;
constexpr int fileNameLimit = 1024;
extern char run_id[runIdLimit + 1];
extern char seq_file[fileNameLimit];
extern char tree_file[fileNameLimit];
extern char resultFileName[fileNameLimit];
extern char infoFileName[fileNameLimit];
extern FILE *INFILE;
extern int sp;
extern unsigned char bits_in_16bits[65536];

// Command line and run files.
// kernelLimit: the widest vector kernel the program may choose (a KernelLevel).
int kestrowMain(int argc, char **argv, int kernelLimit);
void get_args(int argc, char **argv, RunOptions *options);
void analyzeRunId(const char *id);
FILE *myfopen(const char *path, const char *mode);
// Prints myfopen's message for a file that cannot be opened with `mode` and stops the run with 255.
[[noreturn]] void refuseFile(const char *path, const char *mode);
// Writes and flushes all of `data`; on failure errno says why.
bool writeWhole(FILE *out, const char *data, size_t length);
double gettime();
void printBothOpen(const char *format, ...) __attribute__((format(printf, 1, 2)));
void fillBitCountTable();

// Stops the run: the message has been printed where the error was met, and
// RunStopped carries the exit status up to kestrowMain, which ends the run.
// A worker thread catches it and hands it to the thread that writes the trees.
struct RunStopped {
  int status;
};
[[noreturn]] void stopRun(int status);
// What kestrowMain does with a stop: removes what a stopped run must not
// leave (a tree file not yet in place, a run log still empty), flushes the
// console and gives the status to end with. Out of memory ends with 1.
int endStoppedRun(int status);
int endRunOutOfMemory();

// Process set-up, before any file is opened: descriptors 0 to 2 are made open
// (so that no file takes their place), a write past the file size limit fails
// like any other write, and SIGINT or SIGTERM remove the temporary file and
// the empty log before the run ends by that signal. Returns false when the
// descriptors cannot be made open.
bool prepareProcess();
// Blocks (hold) or unblocks SIGINT and SIGTERM for the calling thread; a new
// thread starts with its creator's setting. Only the thread that writes the
// run's files takes them, so that a handler never runs beside a file step.
void holdStopSignals(bool hold);

// The overwrite test and the creation of the run log in one step: a log, or
// anything else at its name, refuses the run.
void createRunLog();
// Output files are written under a temporary name beside their final one and
// renamed into place when whole, so a run that stops at any moment leaves the
// earlier file or the new whole one. openTemporaryFor gives null (errno set)
// when no temporary file can be made; putTemporaryInPlace returns false
// (errno set) when the rename fails, and then removes the temporary file.
FILE *openTemporaryFor(const char *fileName);
bool putTemporaryInPlace(const char *fileName);
void removeTemporaryFile();

size_t searchStackBytes(int32_t mxtips);
void runOnLargeStack(void *(*work)(void *), void *argument, size_t stackBytes);

// Tree and alignment store.
void getyspace(AlignmentData *alignment);
void releaseAlignmentRows(AlignmentData *alignment);
void allocateTree(Tree *tree);
// Room for the Newick text of any tree whose taxon names keep to nmlngth.
int64_t newickBufferBytes(int32_t mxtips);
void makeNodeSlots(Tree *tree);
// Room for the slots a tree walk keeps pending: at most one per inner node on
// its path, plus one, and a tree has mxtips - 2 inner nodes.
Node **makeSlotStack(int32_t mxtips);
void attachAlignment(Tree *tree, AlignmentData *alignment, SiteData *siteData);

// Alignment reader.
int readAlignmentHeader(AlignmentData *alignment);
int getdata(AlignmentData *alignment, Tree *tree);
void checkTaxonName(const char *name);

// Taxon-name table.
uint32_t hashString(const char *name);
NameTable *initStringHashTable(uint32_t sizeHint);
void addword(const char *name, int32_t taxonNumber, NameTable *table);
int32_t treeFindTipByLabelString(const char *label, Tree *tree);

// Starting-tree reader.
void treeReadLen(FILE *stream, Tree *tree);
