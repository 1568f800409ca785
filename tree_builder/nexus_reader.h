// NEXUS input: alignments (a DATA block, or TAXA with CHARACTERS) and
// starting-tree files (the first TREE of a TREES block).
#pragma once

#include <cstdio>
#include <string>

#include "tolvik.h"

// Looks at the first byte after blanks, leaving it unread: "#" begins a
// NEXUS file (or none the program reads). The answer holds for the next
// readNexusMatrix.
bool nexusAlignmentAhead(FILE *stream);
// Reads INFILE up to the MATRIX and fills the numbers of taxa and sites.
// Returns 0 when the file does not begin with "#NEXUS"; stops the run on a
// block that it cannot read.
int readNexusHeader(AlignmentData *alignment);
bool readingNexusAlignment();
// Reads the MATRIX into the rows and names, as getdata does for PHYLIP;
// returns 0 after its message when the matrix cannot be read.
int readNexusMatrix(AlignmentData *alignment, Tree *tree);

// When the stream begins with "#NEXUS", gives its first TREE as Newick text,
// its tip labels translated, or the whole file when it holds no TREE in a
// TREES block; otherwise returns false, having read at most the blanks and
// the beginning of "#NEXUS" (no "(" nor "[" of a Newick text).
bool readNexusTree(FILE *stream, std::string *newick);
