// Pieces of the Newick starting-tree reader. treeReadLen (tolvik.h) is the
// entry point; the rest is exposed for the tests and for reuse.
#pragma once

#include <cstdio>

#include "tolvik.h"

constexpr int tipLabelCapacity = 258;  // keeps at most 257 bytes of a tip label
constexpr int echoContextLength = 40;

void addElementLen(FILE *stream, Tree *tree, Node *p);
int treeFindTipName(FILE *stream, Tree *tree);
int treeGetLabel(FILE *stream, char *buffer, int capacity);
int treeGetCh(FILE *stream);
int treeFinishCom(FILE *stream);
int treeNeedCh(FILE *stream, int expected, const char *where);
int treeFlushLen(FILE *stream);
int treeProcessLength(FILE *stream, double *length);
void treeEchoContext(FILE *stream, FILE *output);
