// Relaxed PHYLIP reader: header, names and state codes, sequential or
// interleaved, one byte at a time in meaning, read through a large buffer.
#include <cstdlib>
#include <cstring>

#include "nexus_reader.h"
#include "run_files.h"
#include "tolvik.h"

static unsigned char inputBuffer[1 << 20];
static size_t inputLength, inputPosition;

static inline int nextByte() {
  if (inputPosition == inputLength) {
    inputLength = fread(inputBuffer, 1, sizeof inputBuffer, INFILE);
    inputPosition = 0;
    if (inputLength == 0) return EOF;
  }
  return inputBuffer[inputPosition++];
}

// Only ever called right after nextByte() returned ch, so the byte is still
// in the buffer.
static inline void pushBack(int ch) {
  if (ch != EOF) inputPosition--;
}

static inline bool isWhite(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

static int readHeaderInteger(int32_t *value) {
  int ch;
  do ch = nextByte();
  while (ch == ' ' || (ch >= '\t' && ch <= '\r'));
  bool negative = ch == '-';
  if (ch == '-' || ch == '+') ch = nextByte();
  if (ch < '0' || ch > '9') return 0;
  int64_t magnitude = 0;
  for (; ch >= '0' && ch <= '9'; ch = nextByte()) {
    magnitude = magnitude * 10 + (ch - '0');
    if (magnitude > INT32_MAX) {
      printf("ERROR: the alignment header holds a number too large for this program\n");
      stopRun(255);
    }
  }
  pushBack(ch);
  *value = (int32_t)(negative ? -magnitude : magnitude);
  return 1;
}

int readAlignmentHeader(AlignmentData *alignment) {
  inputLength = inputPosition = 0;
  if (nexusAlignmentAhead(INFILE)) return readNexusHeader(alignment);
  return readHeaderInteger(&alignment->taxonCount) && readHeaderInteger(&alignment->siteCount);
}

static int stateCode[256];

static void fillStateCodes() {
  for (int &code : stateCode) code = -1;
  const struct {
    const char *letters;
    int code;
  } codes[] = {
      {"A", 1},  {"C", 2},  {"G", 4}, {"TU", 8}, {"M", 3},  {"R", 5},  {"W", 9},      {"S", 6},
      {"Y", 10}, {"K", 12}, {"V", 7}, {"H", 11}, {"D", 13}, {"B", 14}, {"NOX?-", 15},
  };
  for (const auto &entry : codes)
    for (const char *letter = entry.letters; *letter; letter++) stateCode[(unsigned char)*letter] = entry.code;
}

void checkTaxonName(const char *name) {
  for (int i = 0; name[i] != '\0'; i++) {
    if (strchr("\t\n\r '(),:;[]", name[i])) {
      printf("ERROR: Taxon Name \"%s\" is invalid at position %d, it contains illegal character %c\n", name, i,
             name[i]);
      printf(
          "Illegal characters in taxon-names are: tabulators, carriage returns, spaces, \":\", \",\", \")\", "
          "\"(\", \";\", \"]\", \"[\", \"'\"\n");
      printf("Exiting\n");
      stopRun(255);
    }
  }
}

// Reads the first-block name of taxon `taxon` into `name`; returns 0 at the
// end of the input.
static int readTaxonName(char *name, int32_t taxon) {
  int ch;
  do ch = nextByte();
  while (isWhite(ch));
  int length = 0;
  while (ch != EOF && !isWhite(ch)) {
    name[length++] = (char)ch;
    if (length == nmlngth) {
      printf("Taxon Name to long at taxon %zd, adapt constant nmlngth in\n", (ssize_t)taxon);
      printf("tolvik.h, current setting %d\n", nmlngth);
      stopRun(255);
    }
    ch = nextByte();
  }
  if (ch == EOF) {
    printf("ERROR: End-of-file while reading the name of sequence %zd\n", (ssize_t)taxon);
    return 0;
  }
  name[length] = '\0';
  do ch = nextByte();
  while (isWhite(ch));
  pushBack(ch);
  return 1;
}

int getdata(AlignmentData *alignment, Tree *tree) {
  if (readingNexusAlignment()) return readNexusMatrix(alignment, tree);
  fillStateCodes();
  const int64_t siteCount = alignment->siteCount;
  int64_t sitesBefore = 0, reference = 0;
  bool firstBlock = true;
  char name[nmlngth + 1];

  for (;;) {
    for (int32_t i = 1; i <= tree->mxtips; i++) {
      if (firstBlock) {
        if (!readTaxonName(name, i)) return 0;
        if (name[0] == '\0') {
          // A name that begins with a NUL byte would be an empty, unwritable tip.
          printf("ERROR: Taxon Name of sequence %zd is empty: it begins with a NUL byte\n", (ssize_t)i);
          stopRun(255);
        }
        checkTaxonName(name);
        tree->taxonNames[i] = strdup(name);
        if (!tree->taxonNames[i]) {
          printf("ERROR: Unable to allocate memory for the taxon names\n");
          stopRun(EXIT_FAILURE);
        }
      }
      unsigned char *row = alignment->y[i];
      for (;;) {
        int64_t j = sitesBefore;
        int ch = 0;
        while (j < siteCount) {
          ch = nextByte();
          if (ch == EOF) {
            printf("ERROR: End-of-file at site %zd of sequence %zd\n", (ssize_t)(j + 1), (ssize_t)i);
            return 0;
          }
          if (ch == '\n' || ch == '\r') break;
          if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
          int code = stateCode[ch];
          if (code > 0) {
            row[j++] = (unsigned char)code;
          } else if (ch != ' ' && ch != '\t') {
            printf("ERROR: Bad base (%c) at site %zd of sequence %zd\n", ch, (ssize_t)(j + 1), (ssize_t)i);
            return 0;
          }
        }
        bool counts = j > sitesBefore || firstBlock;
        if (counts) {
          if (i == 1) {
            reference = j;
          } else if (j != reference) {
            printf("ERROR: Sequences out of alignment\n");
            printf("%zd (instead of %zd) residues read in sequence %zd %s\n", (ssize_t)(j - sitesBefore),
                   (ssize_t)(reference - sitesBefore), (ssize_t)i, tree->taxonNames[i]);
            return 0;
          }
        }
        if (ch != '\n' && ch != '\r') {
          do ch = nextByte();
          while (ch != EOF && ch != '\n' && ch != '\r');
        }
        if (counts) break;
      }
    }
    sitesBefore = reference;
    firstBlock = false;
    if (sitesBefore >= siteCount) return 1;
  }
}
