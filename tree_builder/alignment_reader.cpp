// Relaxed PHYLIP reader: header, names and state codes, sequential or
// interleaved, one byte at a time in meaning, read through a large buffer.
// The file's first bytes choose the format: the FASTA reader is in
// fasta_reader.cpp, the NEXUS one in nexus_reader.cpp, and whatever format
// was read, getdata ends with the checks that every format shares.
#include <cstdlib>
#include <cstring>
#include <string>

#include "alignment_input.h"
#include "nexus_reader.h"
#include "run_files.h"
#include "tolvik.h"
#include "usage.h"

unsigned char inputBuffer[inputBufferBytes];
size_t inputLength, inputPosition;

bool refillInput() {
  inputLength = fread(inputBuffer, 1, inputBufferBytes, INFILE);
  inputPosition = 0;
  return inputLength > 0;
}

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
      stopRun(statusRefused);
    }
  }
  pushBack(ch);
  *value = (int32_t)(negative ? -magnitude : magnitude);
  return 1;
}

enum AlignmentFormat { phylipAlignment, fastaAlignment };

// The format that the file's first non-blank bytes announce; those bytes are
// left unread.
static AlignmentFormat alignmentFormat() {
  int ch;
  do ch = nextByte();
  while (isWhite(ch));
  pushBack(ch);
  if (ch == '>') return fastaAlignment;
  return phylipAlignment;
}

[[noreturn]] static void refuseAlignmentHeader() {
  printf("ERROR: Problem reading number of species and sites\n");
  explainAlignmentHeader();
  stopRun(statusRefused);
}

int readAlignmentHeader(AlignmentData *alignment) {
  inputLength = inputPosition = 0;
  discardStagedAlignment();
  if (nexusAlignmentAhead(INFILE)) {
    if (!readNexusHeader(alignment)) refuseAlignmentHeader();
    return 1;
  }
  if (alignmentFormat() == fastaAlignment) return readFastaAlignment(alignment);
  if (!readHeaderInteger(&alignment->taxonCount) || !readHeaderInteger(&alignment->siteCount)) refuseAlignmentHeader();
  return 1;
}

int stateCode[256];

void fillStateCodes() {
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
      stopRun(statusRefused);
    }
  }
}

// Help on standard error for two near misses of relaxed PHYLIP, after the
// message on standard output, which stays as it is.

static bool isBase(int ch) { return stateCode[ch >= 'a' && ch <= 'z' ? ch - ('a' - 'A') : ch] > 0; }

// Strict PHYLIP: every name fills the first 10 characters of its line, and
// the sequence follows at once. `nameField` is what the line of `taxon`
// holds in those 10 characters.
static void explainStrictPhylip(const std::string &nameField, int32_t taxon, int32_t taxa) {
  fflush(stdout);
  fprintf(stderr,
          "%s: the line of sequence %zd, \"%s\" followed by bases without a blank, looks like strict PHYLIP, "
          "whose names fill the first 10 characters of their line and touch the sequence. %s reads relaxed "
          "PHYLIP, with a blank after every name and none inside one. A file with its %d names on the %d lines "
          "after the header converts with\n"
          "  awk 'NR > 1 && NR <= %d { n = substr($0, 1, 10); sub(/ +$/, \"\", n); gsub(/ /, \"_\", n); "
          "$0 = n \" \" substr($0, 11) } 1' strict.phy > relaxed.phy\n",
          programName, (ssize_t)taxon, nameField.c_str(), programName, taxa, taxa, taxa + 1);
}

// A name that reached nmlngth bytes: a strict PHYLIP name glued to its
// sequence when all of it after its 10th byte is bases.
static void explainLongName(const char *name, int32_t taxon, int32_t taxa) {
  bool glued = true;
  for (int k = 10; k < nmlngth && glued; k++) glued = isBase((unsigned char)name[k]);
  if (glued) {
    explainStrictPhylip(std::string(name, strnlen(name, 10)), taxon, taxa);
    return;
  }
  fflush(stdout);
  fprintf(stderr, "%s: taxon names hold at most %d bytes, and the name of sequence %zd is longer\n", programName,
          nmlngth - 1, (ssize_t)taxon);
}

// A bad base in the first word after a name on the name's own line, which
// began `sequenceColumn` bytes into the line; `basesBefore` bases of the
// word were read, and the bad byte was the last byte read. When the word
// holds only bases from the line's 11th byte on, ten of them at least, the
// line is strict PHYLIP with a space in its name field; when the word is
// followed on its line by bases only, it is most likely the second word of
// a name.
static void explainSpaceInName(const char *name, int32_t taxon, int32_t taxa, int64_t basesBefore,
                               int sequenceColumn) {
  std::string word;
  bool whole = inputPosition >= (size_t)basesBefore + 1;
  if (whole) word.assign((const char *)inputBuffer + inputPosition - 1 - basesBefore, (size_t)basesBefore + 1);
  int ch = nextByte();
  for (; ch != EOF && !isWhite(ch); ch = nextByte()) word += (char)ch;
  size_t strictStart = sequenceColumn < 10 ? (size_t)(10 - sequenceColumn) : 0;
  if (whole && strictStart > (size_t)basesBefore && word.size() >= strictStart + 10) {
    bool strict = true;
    for (size_t k = strictStart; k < word.size() && strict; k++) strict = isBase((unsigned char)word[k]);
    if (strict) {
      std::string field = name;
      field.resize((size_t)sequenceColumn, ' ');
      explainStrictPhylip(field + word.substr(0, strictStart), taxon, taxa);
      return;
    }
  }
  int64_t basesAfter = 0;
  for (; ch != EOF && ch != '\n' && ch != '\r'; ch = nextByte()) {
    if (ch == ' ' || ch == '\t') continue;
    if (!isBase(ch)) return;
    basesAfter++;
  }
  if (basesAfter == 0 || word.empty()) return;
  if (word.size() > 64) word = word.substr(0, 64) + "...";
  fflush(stdout);
  fprintf(stderr,
          "%s: the line of sequence %zd goes on after the name \"%s\" with \"%s\", which is no sequence: taxon "
          "names cannot hold spaces. If \"%s %s\" is one name, join its words, for example as %s_%s\n",
          programName, (ssize_t)taxon, name, word.c_str(), name, word.c_str(), name, word.c_str());
}

// Reads the first-block name of taxon `taxon` into `name`; returns 0 at the
// end of the input. *sequenceColumn is the number of bytes from the name's
// start to its sequence's when both are on one line, else -1.
static int readTaxonName(char *name, int32_t taxon, int32_t taxa, int *sequenceColumn) {
  int ch;
  do ch = nextByte();
  while (isWhite(ch));
  int length = 0;
  while (ch != EOF && !isWhite(ch)) {
    name[length++] = (char)ch;
    if (length == nmlngth) {
      printf("Taxon Name to long at taxon %zd, adapt constant nmlngth in\n", (ssize_t)taxon);
      printf("tolvik.h, current setting %d\n", nmlngth);
      explainLongName(name, taxon, taxa);
      stopRun(statusRefused);
    }
    ch = nextByte();
  }
  if (ch == EOF) {
    printf("ERROR: End-of-file while reading the name of sequence %zd\n", (ssize_t)taxon);
    return 0;
  }
  name[length] = '\0';
  *sequenceColumn = length;
  for (; isWhite(ch); ch = nextByte()) {
    if (ch == '\n' || ch == '\r') *sequenceColumn = -1;
    if (*sequenceColumn >= 0) ++*sequenceColumn;
  }
  pushBack(ch);
  return 1;
}

static int readPhylipBody(AlignmentData *alignment, Tree *tree) {
  const int64_t siteCount = alignment->siteCount;
  int64_t sitesBefore = 0, reference = 0;
  bool firstBlock = true;
  char name[nmlngth + 1];
  int sequenceColumn = -1;

  for (;;) {
    for (int32_t i = 1; i <= tree->mxtips; i++) {
      if (firstBlock) {
        if (!readTaxonName(name, i, tree->mxtips, &sequenceColumn)) return 0;
        if (name[0] == '\0') {
          // A name that begins with a NUL byte would be an empty, unwritable tip.
          printf("ERROR: Taxon Name of sequence %zd is empty: it begins with a NUL byte\n", (ssize_t)i);
          stopRun(statusRefused);
        }
        checkTaxonName(name);
        tree->taxonNames[i] = strdup(name);
        if (!tree->taxonNames[i]) {
          printf("ERROR: Unable to allocate memory for the taxon names\n");
          stopRun(statusFailed);
        }
      }
      unsigned char *row = alignment->y[i];
      for (;;) {
        int64_t j = sitesBefore;
        int ch = 0;
        bool blankSeen = false;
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
          } else if (ch == ' ' || ch == '\t') {
            blankSeen = true;
          } else {
            printf("ERROR: Bad base (%c) at site %zd of sequence %zd\n", ch, (ssize_t)(j + 1), (ssize_t)i);
            if (firstBlock && sequenceColumn >= 0 && !blankSeen)
              explainSpaceInName(tree->taxonNames[i], i, tree->mxtips, j, sequenceColumn);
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

StagedAlignment stagedAlignment;

void discardStagedAlignment() {
  if (stagedAlignment.names)
    for (int32_t i = 1; i <= stagedAlignment.taxonCount; i++) free(stagedAlignment.names[i]);
  free(stagedAlignment.names);
  free(stagedAlignment.rowBlock);
  stagedAlignment = StagedAlignment{};
}

void stopAlignmentRead() {
  discardStagedAlignment();
  printf("Problem reading alignment file \n");
  stopRun(statusReadError);
}

// The staged rows take the place of the empty ones that getyspace made, in
// the same layout, so the alignment is never held twice.
static void takeStagedAlignment(AlignmentData *alignment, Tree *tree) {
  free(alignment->rowBlock);
  alignment->rowBlock = stagedAlignment.rowBlock;
  for (int32_t i = 0; i <= alignment->taxonCount; i++)
    alignment->y[i] = stagedAlignment.rowBlock + (size_t)i * stagedAlignment.rowWidth;
  for (int32_t i = 1; i <= tree->mxtips; i++) tree->taxonNames[i] = stagedAlignment.names[i];
  free(stagedAlignment.names);
  stagedAlignment = StagedAlignment{};
}

int getdata(AlignmentData *alignment, Tree *tree) {
  bool bodyRead = true;
  if (readingNexusAlignment()) {
    bodyRead = readNexusMatrix(alignment, tree);
  } else {
    fillStateCodes();
    if (stagedAlignment.rowBlock)
      takeStagedAlignment(alignment, tree);
    else
      bodyRead = readPhylipBody(alignment, tree);
  }
  if (!bodyRead) {
    // A header may announce gigabytes of rows that the file never filled:
    // hand them back now rather than leave them for the exit path to walk.
    releaseAlignmentRows(alignment);
    stopAlignmentRead();
  }
  refuseDuplicateNames(tree);
  return 1;
}
