// What the alignment readers share: the file's bytes through one large
// buffer, the state codes of the bases, and the room where a reader that
// must see the whole file before it knows the counts (FASTA) keeps what it
// has read until getdata hands it to the run's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "records.h"
#include "tolvik.h"

constexpr size_t inputBufferBytes = 1 << 20;
extern unsigned char inputBuffer[inputBufferBytes];
extern size_t inputLength, inputPosition;

// Reads the next block of INFILE into the buffer; false at the end of the input.
bool refillInput();

inline int nextByte() {
  if (inputPosition == inputLength && !refillInput()) return EOF;
  return inputBuffer[inputPosition++];
}

// Only ever called right after nextByte() returned ch, so the byte is still
// in the buffer.
inline void pushBack(int ch) {
  if (ch != EOF) inputPosition--;
}

// State code of each upper-case base byte, -1 for every other byte.
extern int stateCode[256];
void fillStateCodes();

// Rows laid out as getyspace lays them out (row 0 unused, the bytes past the
// last site zero) and names as the PHYLIP reader stores them; rowBlock and
// names are null when nothing waits.
struct StagedAlignment {
  unsigned char *rowBlock;
  size_t rowWidth;
  char **names;  // names[1] to names[taxonCount]
  int32_t taxonCount;
};
extern StagedAlignment stagedAlignment;
void discardStagedAlignment();

// After a read error has been printed: the line every read error ends with,
// and statusReadError.
[[noreturn]] void stopAlignmentRead();

// Reads a whole FASTA alignment whose first byte is next in the input: the
// counts into `alignment`, the rows and names into stagedAlignment. Returns
// 1, or stops the run.
int readFastaAlignment(AlignmentData *alignment);
