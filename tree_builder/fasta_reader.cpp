// FASTA alignments: each sequence follows a header line that begins with
// '>' and holds the taxon name up to its first blank (the rest of the line
// is a description, not read); the sequence takes every line up to the next
// header, lines of any length, with the bases, blanks and line ends of the
// PHYLIP reader. The counts are known only at the end, so the rows go into a
// block laid out as getyspace lays them out, grown as the taxa come, which
// getdata then takes over.
#include <cstdlib>
#include <cstring>

#include "alignment_input.h"
#include "run_files.h"
#include "tolvik.h"

// Node numbers are 32-bit: start-up refuses more taxa than this in a header.
constexpr int64_t maxFastaTaxa = INT32_MAX / 4;
constexpr size_t firstRowBytes = 1 << 16;

// Per byte: its state code (lower case too), 0 for space and tab, lineEnd
// for LF and CR, badByte for every other byte.
constexpr int lineEnd = -1, badByte = -2;
static int fastaCode[256];

static size_t blockBytes;  // room in stagedAlignment.rowBlock
static size_t namesHeld;   // room in stagedAlignment.names

static void fillFastaCodes() {
  for (int byte = 0; byte < 256; byte++) {
    int upper = byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
    fastaCode[byte] = stateCode[upper] > 0 ? stateCode[upper] : badByte;
  }
  fastaCode[(int)' '] = fastaCode[(int)'\t'] = 0;
  fastaCode[(int)'\n'] = fastaCode[(int)'\r'] = lineEnd;
}

static void *growOrStop(void *block, size_t bytes) {
  void *grown = realloc(block, bytes);
  if (!grown) {
    printf("ERROR: Unable to allocate memory for the alignment\n");
    stopRun(statusFailed);
  }
  return grown;
}

static void growBlock(size_t bytes) {
  stagedAlignment.rowBlock = (unsigned char *)growOrStop(stagedAlignment.rowBlock, bytes);
  blockBytes = bytes;
}

// Name errors end the run with the status of checkTaxonName's refusals.
[[noreturn]] static void refuseName() {
  discardStagedAlignment();
  stopRun(statusRefused);
}

// Reads the name on the header line whose '>' has just been read, then the
// rest of that line.
static void readHeaderLine(char *name, int64_t taxon) {
  int length = 0;
  int ch = nextByte();
  while (ch != EOF && !isWhite(ch)) {
    if (length == nmlngth - 1) {
      printf("ERROR: The name of sequence %zd is longer than %d bytes\n", (ssize_t)taxon, nmlngth - 1);
      refuseName();
    }
    name[length++] = (char)ch;
    ch = nextByte();
  }
  name[length] = '\0';
  while (ch != EOF && ch != '\n' && ch != '\r') ch = nextByte();
  // As in the PHYLIP reader, a name ends at a NUL byte.
  if (name[0] == '\0') {
    printf("ERROR: The header line of sequence %zd holds no name right after '>'\n", (ssize_t)taxon);
    refuseName();
  }
}

static void keepName(const char *name, int64_t taxon) {
  checkTaxonName(name);
  if ((size_t)taxon >= namesHeld) {
    namesHeld = namesHeld ? 2 * namesHeld : 64;
    stagedAlignment.names = (char **)growOrStop(stagedAlignment.names, namesHeld * sizeof(char *));
    stagedAlignment.names[0] = nullptr;
  }
  char *copy = strdup(name);
  if (!copy) {
    printf("ERROR: Unable to allocate memory for the taxon names\n");
    stopRun(statusFailed);
  }
  stagedAlignment.names[taxon] = copy;
  stagedAlignment.taxonCount = (int32_t)taxon;
}

// The first sequence is read to the start of the block, which doubles
// whenever it is full; returns the room after growing.
static int64_t growFirstRow(int64_t sites) {
  if (sites >= INT32_MAX) {
    discardStagedAlignment();
    printf("ERROR: Sequence 1 holds more than %d sites, more than this program can handle\n", INT32_MAX);
    stopRun(statusRefused);
  }
  growBlock(2 * blockBytes);
  return (int64_t)blockBytes;
}

[[noreturn]] static void refuseBase(int byte, int64_t site, int64_t taxon) {
  if (byte >= 'a' && byte <= 'z') byte -= 'a' - 'A';
  printf("ERROR: Bad base (%c) at site %zd of sequence %zd\n", byte, (ssize_t)site, (ssize_t)taxon);
  stopAlignmentRead();
}

// Reads the sequence of `taxon` up to the next header line or the end of the
// input into `row` and returns its number of sites; *next becomes '>' (read)
// or EOF. Sites beyond `room` are counted, not stored, except in the first
// sequence, whose room grows.
static int64_t readSequence(int64_t taxon, unsigned char *row, int64_t room, int *next) {
  int64_t sites = 0;
  bool lineStart = true;
  for (;;) {
    if (inputPosition == inputLength && !refillInput()) {
      *next = EOF;
      return sites;
    }
    const unsigned char *p = inputBuffer + inputPosition, *end = inputBuffer + inputLength;
    if (lineStart && *p == '>') {
      inputPosition++;
      *next = '>';
      return sites;
    }
    lineStart = false;
    while (p < end) {
      unsigned char byte = *p++;
      int code = fastaCode[byte];
      if (code > 0) {
        if (sites == room && taxon == 1) {
          room = growFirstRow(sites);
          row = stagedAlignment.rowBlock;
        }
        if (sites < room) row[sites] = (unsigned char)code;
        sites++;
      } else if (code == lineEnd) {
        if (p == end) {
          lineStart = true;
        } else if (*p == '>') {
          inputPosition = (size_t)(p + 1 - inputBuffer);
          *next = '>';
          return sites;
        }
      } else if (code == badByte) {
        refuseBase(byte, sites + 1, taxon);
      }
    }
    inputPosition = inputLength;
  }
}

// Moves the first sequence, now of known length, to row 1 and returns the
// row width.
static size_t placeFirstRow(int64_t sites) {
  size_t width = ((size_t)sites / 4 + 1) * 4;
  if (blockBytes < 2 * width) growBlock(2 * width);
  unsigned char *block = stagedAlignment.rowBlock;
  memmove(block + width, block, (size_t)sites);
  memset(block, 0, width);
  memset(block + width + sites, 0, width - (size_t)sites);
  return width;
}

[[noreturn]] static void refuseLength(int64_t taxon, int64_t sites, int64_t firstSites) {
  printf("ERROR: Sequences out of alignment\n");
  printf("Sequence %zd %s has %zd sites, %zd %s than the %zd of sequence 1 %s\n", (ssize_t)taxon,
         stagedAlignment.names[taxon], (ssize_t)sites, (ssize_t)(sites > firstSites ? sites - firstSites : firstSites - sites),
         sites > firstSites ? "more" : "fewer", (ssize_t)firstSites, stagedAlignment.names[1]);
  stopAlignmentRead();
}

int readFastaAlignment(AlignmentData *alignment) {
  fillStateCodes();
  fillFastaCodes();
  blockBytes = namesHeld = 0;
  growBlock(firstRowBytes);
  char name[nmlngth];
  int64_t taxon = 0, firstSites = 0;
  size_t width = 0;
  int next = nextByte();
  while (next == '>') {
    if (++taxon > maxFastaTaxa) {
      discardStagedAlignment();
      printf("ERROR: The alignment holds more than %zd sequences, more than this program can handle\n",
             (ssize_t)maxFastaTaxa);
      stopRun(statusRefused);
    }
    readHeaderLine(name, taxon);
    keepName(name, taxon);
    if (taxon == 1) {
      firstSites = readSequence(taxon, stagedAlignment.rowBlock, (int64_t)blockBytes, &next);
      width = placeFirstRow(firstSites);
      continue;
    }
    size_t needed = ((size_t)taxon + 1) * width;
    if (blockBytes < needed) growBlock(needed > 2 * blockBytes ? needed : 2 * blockBytes);
    unsigned char *row = stagedAlignment.rowBlock + (size_t)taxon * width;
    int64_t sites = readSequence(taxon, row, firstSites, &next);
    if (sites != firstSites) refuseLength(taxon, sites, firstSites);
    memset(row + sites, 0, width - (size_t)sites);
  }
  // Only as much as the rows need is kept.
  growBlock(((size_t)taxon + 1) * width);
  stagedAlignment.rowWidth = width;
  alignment->taxonCount = (int32_t)taxon;
  alignment->siteCount = (int32_t)firstSites;
  return 1;
}
