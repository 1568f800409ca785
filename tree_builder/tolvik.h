// The tolvik module: start-up and the command line, the tree and alignment
// store, the alignment reader, the taxon-name table and the starting-tree
// reader. The records are in records.h, the run's globals and file services
// in run_files.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"

constexpr int nmlngth = 256;  // taxon names hold at most nmlngth - 1 bytes

constexpr const char *programName = "Kestrow";
constexpr const char *programVersion = KESTROW_VERSION;  // the project version, set by CMake

// Start-up: the whole run. kernelLimit: the widest vector kernel the program
// may choose (a KernelLevel).
int kestrowMain(int argc, char **argv, int kernelLimit);

// Command line.
void get_args(int argc, char **argv, RunOptions *options);
void analyzeRunId(const char *id);

// Tree and alignment store.
void getyspace(AlignmentData *alignment);
void releaseAlignmentRows(AlignmentData *alignment);
void allocateTree(Tree *tree);
// Room for the Newick text of any tree whose taxon names keep to nmlngth.
int64_t newickBufferBytes(int32_t mxtips);
void makeNodeSlots(Tree *tree);
// Room for the slots a tree walk keeps pending: at most one per inner node on
// its path, plus one, and a tree has mxtips - 2 inner nodes.
OwnedArray<Node *> makeSlotStack(int32_t mxtips);
void attachAlignment(Tree *tree, AlignmentData *alignment);

// Alignment reader. Both return 1: an error stops the run inside them.
int readAlignmentHeader(AlignmentData *alignment);
int getdata(AlignmentData *alignment, Tree *tree);
void checkTaxonName(const char *name);
// The white space between the words of an alignment or a tree.
inline bool isWhite(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Taxon-name table.
uint32_t hashString(const char *name);
NameTable *initStringHashTable(uint32_t sizeHint);
void addword(const char *name, int32_t taxonNumber, NameTable *table);
int32_t treeFindTipByLabelString(const char *label, Tree *tree);
// Stops the run, naming both taxa, when two taxa share a name: a tree would
// name that taxon twice.
void refuseDuplicateNames(const Tree *tree);

// Starting-tree reader.
void treeReadLen(FILE *stream, Tree *tree);
