// NEXUS alignment reader: the blocks before the MATRIX give the numbers of
// taxa and sites and the symbols; the MATRIX fills the same rows and names
// as the PHYLIP reader, sequential (a sequence may run over many lines) or
// interleaved (each line a name and a piece of its sequence). Blocks other
// than TAXA, DATA and CHARACTERS are skipped; nothing after the MATRIX is read.
#include "nexus_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alignment_input.h"
#include "nexus_tokens.h"
#include "run_files.h"

// What the blocks before the MATRIX say.
struct NexusFormat {
  int64_t taxa;  // -1 until given
  // Also -1 until given, so that readNexusHeader can tell a missing NCHAR from NCHAR=0.
  int64_t sites;
  bool interleaved;
  bool nucleotides;  // DATATYPE=DNA, NUCLEOTIDE or RNA
  int missing;       // the MISSING and GAP symbols, -1 when not given
  int gap;
  // Empty when there is no such list; storeName then takes any row name.
  std::vector<std::string> taxonLabels;  // TAXLABELS, when given
};

// Shared by readNexusHeader and readNexusMatrix. Its buffer has usually read past the word MATRIX,
// so the matrix must go on from this object: those bytes can no longer be read from INFILE.
static NexusInput alignmentInput;
// Filled by the header; the matrix functions still need its interleaved flag and taxonLabels.
static NexusFormat format;
static bool nexusAhead;
// Indexed by byte value: above 0 is a set of bases as bits, anything else is not a base.
static int nexusCode[256];

[[noreturn]] static void refuseNexus(const std::string &message) {
  printf("ERROR: %s\n", message.c_str());
  stopRun(statusRefused);
}

bool nexusAlignmentAhead(FILE *stream) {
  // One byte decides here; the rest of "#NEXUS" is checked by readNexusMagic when the header is
  // read.
  nexusAhead = peekAfterBlanks(stream) == '#';
  return nexusAhead;
}

bool readingNexusAlignment() { return nexusAhead; }

// NAME = VALUE: reads the "=" and the value.
static void readValue(NexusInput *in, const NexusWord *name, NexusWord *value) {
  readCommandWord(in, value);
  if (!isPunctuation(value, '=')) refuseNexus("NEXUS " + name->text + " needs \"=\" and a value");
  readCommandWord(in, value);
  // A quoted ';' or ',' is still a value; only the bare marks show that the value was left out.
  if (value->atEnd || (!value->quoted && (value->text == ";" || value->text == ",")))
    refuseNexus("NEXUS " + name->text + "= has no value");
}

static int64_t readCount(NexusInput *in, const NexusWord *name) {
  NexusWord value;
  readValue(in, name, &value);
  const std::string &digits = value.text;
  int64_t count = 0;
  // At most ten digits, as in INT32_MAX (2147483647), so strtoll cannot overflow: 9999999999
  // passes here and is refused by the range check below.
  bool number = !digits.empty() && digits.size() <= 10;
  // A sign or a decimal point is no digit, so "-5" and "1.5" are refused too.
  for (char c : digits) number = number && isdigit((unsigned char)c);
  if (number) count = strtoll(digits.c_str(), nullptr, 10);
  if (!number || count > INT32_MAX)
    refuseNexus("NEXUS " + name->text + "=" + digits + " is not a number of taxa or sites this program can take");
  return count;
}

// SYMBOLS="..." may list the nucleotide codes, which change nothing.
static void checkSymbols(NexusInput *in) {
  // Read byte by byte, because readCommandWord knows no double quotes and would split "A C G T" at
  // its blanks.
  int ch = nextNexusByte(in);
  if (ch != '=') refuseNexus("NEXUS SYMBOLS needs \"=\" and a value");
  ch = nextNexusByte(in);
  if (ch != '"') refuseNexus("NEXUS SYMBOLS lists its symbols in double quotes");
  while ((ch = nexusByte(in)) != '"') {
    if (ch == EOF) refuseNexus("NEXUS SYMBOLS=\" is not closed");
    // The codes are still the PHYLIP reader's alone: MISSING and GAP symbols are marked only after
    // the whole header has been read.
    if (!isNexusBlank(ch) && nexusCode[ch] <= 0)
      refuseNexus(std::string("NEXUS SYMBOLS lists \"") + (char)ch +
                  "\", which is no nucleotide code: only DNA and RNA alignments are read");
  }
}

// Tests hasValue first, because readFormat keeps one value variable for all items: after
// DATATYPE=DNA, a bare INTERLEAVE still arrives with the text "DNA".
static bool valueIs(bool hasValue, const NexusWord *value, const char *keyword) {
  return hasValue && isKeyword(value, keyword);
}

// One item of FORMAT, with its value when "=" followed it.
static void applyFormatItem(const NexusWord *item, bool hasValue, const NexusWord *value) {
  std::string shown = item->text + (hasValue ? "=" + value->text : "");
  if (isKeyword(item, "DATATYPE")) {
    if (!valueIs(hasValue, value, "DNA") && !valueIs(hasValue, value, "NUCLEOTIDE") && !valueIs(hasValue, value, "RNA"))
      refuseNexus("NEXUS " + shown + " is not supported: only DNA, NUCLEOTIDE and RNA are read");
    format.nucleotides = true;
  } else if (isKeyword(item, "MISSING") || isKeyword(item, "GAP")) {
    // Brackets, braces and the rest keep their meaning in the MATRIX.
    if (!hasValue || value->text.size() != 1 || isNexusBlank(value->text[0]) || strchr("[]{}();,=", value->text[0]))
      refuseNexus("NEXUS " + shown + " does not give a single symbol that a MATRIX can hold");
    (isKeyword(item, "GAP") ? format.gap : format.missing) = (unsigned char)value->text[0];
  } else if (isKeyword(item, "INTERLEAVE")) {
    if (hasValue && !valueIs(hasValue, value, "YES") && !valueIs(hasValue, value, "NO"))
      refuseNexus("NEXUS " + shown + " is neither YES nor NO");
    // A bare INTERLEAVE counts as YES.
    format.interleaved = !valueIs(hasValue, value, "NO");
  } else if (isKeyword(item, "TRANSPOSE")) {
    // A bare TRANSPOSE is refused as well, since valueIs is false without a value.
    if (!valueIs(hasValue, value, "NO")) refuseNexus("NEXUS " + shown + " is not supported: write one row per taxon");
  } else if (isKeyword(item, "LABELS")) {
    if (hasValue && !valueIs(hasValue, value, "LEFT"))
      refuseNexus("NEXUS " + shown + " is not supported: every MATRIX row must begin with its taxon name");
  } else if (isKeyword(item, "NOLABELS")) {
    refuseNexus("NEXUS NOLABELS is not supported: every MATRIX row must begin with its taxon name");
  } else if (isKeyword(item, "ITEMS") || isKeyword(item, "STATESFORMAT")) {
    if (!valueIs(hasValue, value, "STATES") && !valueIs(hasValue, value, "STATESPRESENT"))
      refuseNexus("NEXUS " + shown + " is not supported: only one state per cell is read");
  } else if (isKeyword(item, "MATCHCHAR")) {
    refuseNexus("NEXUS MATCHCHAR is not supported: write every base out in full");
  } else if (isKeyword(item, "RESPECTCASE")) {
    refuseNexus("NEXUS RESPECTCASE is not supported: bases are read in either case as the same base");
  } else if (isKeyword(item, "EQUATE")) {
    refuseNexus("NEXUS EQUATE is not supported: write the nucleotide codes themselves");
  } else if (isKeyword(item, "TOKENS")) {
    refuseNexus("NEXUS TOKENS is not supported: only DNA and RNA alignments are read");
  } else if (!isKeyword(item, "NOTOKENS")) {
    // NOTOKENS is accepted and changes nothing. An unknown item stops the run instead of being
    // skipped, as it might change how the MATRIX is to be read.
    refuseNexus("NEXUS FORMAT " + shownWord(item) + " is not supported");
  }
}

static void readFormat(NexusInput *in) {
  // Whether an item has a value shows only in the word after it, so the loop reads one word ahead
  // and hands it on as the next item. In "MISSING=? GAP=-;" the words "=" and "?" go with MISSING,
  // and GAP, already read, becomes the next item.
  NexusWord item, next, value;
  readCommandWord(in, &item);
  while (!isPunctuation(&item, ';')) {
    if (item.atEnd) refuseNexus("NEXUS FORMAT ends with the file");
    if (isKeyword(&item, "SYMBOLS")) {
      // Must come before the look-ahead: checkSymbols expects the "=" to be still unread.
      checkSymbols(in);
      readCommandWord(in, &item);
      continue;
    }
    readCommandWord(in, &next);
    bool hasValue = isPunctuation(&next, '=');
    if (hasValue) {
      readCommandWord(in, &value);
      if (value.atEnd || isPunctuation(&value, ';')) refuseNexus("NEXUS " + item.text + "= has no value");
      readCommandWord(in, &next);
    }
    applyFormatItem(&item, hasValue, &value);
    item = next;
  }
}

// Values are stored in format as they come and a later one replaces an earlier one, so NTAX may
// come from a TAXA block and NCHAR from the CHARACTERS block after it. readCount takes the "=" and
// the number, which leaves the loop at the next keyword.
static void readDimensions(NexusInput *in) {
  NexusWord word;
  for (readCommandWord(in, &word); !isPunctuation(&word, ';'); readCommandWord(in, &word)) {
    if (word.atEnd) refuseNexus("NEXUS DIMENSIONS ends with the file");
    if (isKeyword(&word, "NTAX")) {
      format.taxa = readCount(in, &word);
    } else if (isKeyword(&word, "NCHAR")) {
      format.sites = readCount(in, &word);
    } else if (!isKeyword(&word, "NEWTAXA")) {
      refuseNexus("NEXUS DIMENSIONS " + shownWord(&word) + " is not supported");
    }
  }
}

static void readTaxonLabels(NexusInput *in) {
  NexusWord word;
  // A later TAXLABELS replaces the list instead of adding to it.
  format.taxonLabels.clear();
  // Only ";" stands alone here, not "=" or "," as in readCommandWord, so a label such as a=1 stays
  // one word.
  for (readNexusWord(in, &word, ";", ";"); !isPunctuation(&word, ';'); readNexusWord(in, &word, ";", ";")) {
    if (word.atEnd) refuseNexus("NEXUS TAXLABELS ends with the file");
    format.taxonLabels.push_back(word.text);
  }
}

// The commands of a TAXA, DATA or CHARACTERS block up to its MATRIX; false
// when the block ends without one.
static bool readBlockToMatrix(NexusInput *in, const std::string &block) {
  NexusWord word;
  for (;;) {
    readCommandWord(in, &word);
    if (word.atEnd) refuseNexus("NEXUS " + block + " block ends with the file");
    if (isKeyword(&word, "END") || isKeyword(&word, "ENDBLOCK")) {
      // The result can be ignored: if the input ends here, the next word that readNexusHeader
      // reads is atEnd and stops the run.
      skipNexusCommand(in);
      return false;
    }
    if (isKeyword(&word, "DIMENSIONS")) {
      readDimensions(in);
    } else if (isKeyword(&word, "TAXLABELS")) {
      readTaxonLabels(in);
    } else if (isKeyword(&word, "FORMAT") && block != "TAXA") {
      readFormat(in);
    } else if (isKeyword(&word, "MATRIX") && block != "TAXA") {
      // The input now stands right after the word MATRIX, where readNexusMatrix goes on.
      return true;
    } else if (isKeyword(&word, "ELIMINATE") && block != "TAXA") {
      refuseNexus("NEXUS ELIMINATE is not supported: remove the sites from the MATRIX instead");
    } else if (!isPunctuation(&word, ';') && !skipNexusCommand(in)) {
      refuseNexus("NEXUS " + block + " block ends with the file");
    }
  }
}

// The PHYLIP reader's codes, either case; MISSING and GAP mean any base.
static void fillNexusCodes() {
  // Has to run first, since the loop copies from stateCode.
  fillStateCodes();
  for (int ch = 0; ch < 256; ch++) nexusCode[ch] = stateCode[toupper(ch)];
}

static void markAnyBase(int symbol) {
  if (symbol < 0) return;
  // 15 sets all four base bits. It replaces any code the symbol had, so with MISSING=n both n and
  // N mean any base.
  nexusCode[symbol] = 15;
  nexusCode[toupper(symbol)] = 15;
  nexusCode[tolower(symbol)] = 15;
}

int readNexusHeader(AlignmentData *alignment) {
  // Reads from INFILE itself, so it must come before the buffered input takes over the stream.
  if (!readNexusMagic(INFILE)) return 0;
  NexusInput *in = &alignmentInput;
  startNexusInput(in, INFILE, 1 << 20);
  format = NexusFormat{-1, -1, false, false, -1, -1, {}};
  // Needed before the first command, because checkSymbols looks up these codes.
  fillNexusCodes();
  NexusWord word;
  for (;;) {
    readCommandWord(in, &word);
    if (word.atEnd) refuseNexus("the NEXUS file holds no DATA or CHARACTERS block with a MATRIX");
    if (!isKeyword(&word, "BEGIN")) {
      if (!isPunctuation(&word, ';') && !skipNexusCommand(in))
        refuseNexus("the NEXUS file holds no DATA or CHARACTERS block with a MATRIX");
      continue;
    }
    NexusWord block, end;
    readCommandWord(in, &block);
    readCommandWord(in, &end);
    if (!isPunctuation(&end, ';')) refuseNexus("NEXUS BEGIN " + block.text + " is not followed by \";\"");
    std::string name = block.text;
    for (char &c : name) c = (char)toupper((unsigned char)c);
    // The name is in capitals by now, so readBlockToMatrix can compare it with "TAXA" directly.
    if (block.quoted || (name != "TAXA" && name != "DATA" && name != "CHARACTERS")) {
      if (!skipNexusBlock(in)) refuseNexus("the NEXUS file holds no DATA or CHARACTERS block with a MATRIX");
      continue;
    }
    // A TAXA block always gives false, so the loop goes on to the block with the MATRIX while
    // format keeps the counts and labels found so far.
    if (readBlockToMatrix(in, name)) break;
  }
  if (!format.nucleotides)
    refuseNexus("the NEXUS MATRIX has no FORMAT DATATYPE=DNA (or NUCLEOTIDE or RNA): only DNA and RNA are read");
  if (format.taxa < 0) refuseNexus("the NEXUS file gives no DIMENSIONS NTAX= before its MATRIX");
  if (format.sites < 0) refuseNexus("the NEXUS file gives no DIMENSIONS NCHAR= before its MATRIX");
  if (!format.taxonLabels.empty() && (int64_t)format.taxonLabels.size() != format.taxa)
    refuseNexus("NEXUS TAXLABELS names " + std::to_string(format.taxonLabels.size()) +
                " taxa, but NTAX=" + std::to_string(format.taxa));
  // Done last: fillNexusCodes would overwrite these entries, and checkSymbols must not see them.
  markAnyBase(format.missing);
  markAnyBase(format.gap);
  // The casts lose nothing: readCount refuses counts above INT32_MAX, and the checks above rule
  // out -1.
  alignment->taxonCount = (int32_t)format.taxa;
  alignment->siteCount = (int32_t)format.sites;
  return 1;
}

// ---------------------------------------------------------------- the MATRIX

// A row's name, or false when ";" ends the MATRIX where a name would stand.
static bool readRowName(NexusInput *in, NexusWord *word) {
  int ch = nextNexusByte(in);
  if (ch == ';') return false;
  nexusUnread(in, ch);
  // With both sets empty, only a blank or a "[" ends an unquoted name, so it may hold ";", "=" or
  // ",". At the end of the input the result is still true, so callers must test word->atEnd.
  readNexusWord(in, word, "", "");
  return true;
}

// Stores the name of taxon i under the PHYLIP reader's rules.
static int storeName(const NexusWord *word, int32_t i, Tree *tree) {
  std::string name(word->text.c_str());  // up to a NUL byte, as the PHYLIP reader keeps it
  if (name.size() >= (size_t)nmlngth) {
    printf("Taxon Name to long at taxon %zd, adapt constant nmlngth in\n", (ssize_t)i);
    printf("tolvik.h, current setting %d\n", nmlngth);
    stopRun(statusRefused);
  }
  if (name.empty()) {
    printf("ERROR: Taxon Name of sequence %zd is empty\n", (ssize_t)i);
    stopRun(statusRefused);
  }
  checkTaxonName(name.c_str());
  const std::vector<std::string> &labels = format.taxonLabels;
  // Only membership counts; the rows may come in another order than the labels.
  if (!labels.empty() && std::find(labels.begin(), labels.end(), name) == labels.end()) {
    printf("ERROR: MATRIX row %zd, %s, is not among the TAXLABELS\n", (ssize_t)i, name.c_str());
    return 0;
  }
  // A copy of its own, since the caller reuses the word for the next row.
  tree->taxonNames[i] = strdup(name.c_str());
  if (!tree->taxonNames[i]) {
    printf("ERROR: Unable to allocate memory for the taxon names\n");
    stopRun(statusFailed);
  }
  return 1;
}

// The code of a set of bases, "{AG}" or "(A,G)", after its opening byte.
static int readBaseSet(NexusInput *in, int open, int64_t site, int32_t taxon) {
  int close = open == '{' ? '}' : ')', code = 0;
  for (;;) {
    int ch = nexusByte(in);
    // The closing byte ends the set only after at least one base; in an empty set it goes on to
    // the checks below. A return of 0 therefore always means failure.
    if (ch == close && code > 0) return code;
    if (ch == EOF) {
      printf("ERROR: End-of-file at site %zd of sequence %zd\n", (ssize_t)(site + 1), (ssize_t)taxon);
      return 0;
    }
    if (isNexusBlank(ch) || (ch == ',' && open == '(')) continue;
    if (nexusCode[ch] <= 0) {
      printf("ERROR: Bad base (%c) at site %zd of sequence %zd\n", toupper(ch), (ssize_t)(site + 1), (ssize_t)taxon);
      return 0;
    }
    // Each base adds its bits: codes 1 and 4 give 5, and a repeated base changes nothing.
    code |= nexusCode[ch];
  }
}

// Reads bases of taxon i into its row from site *filled on: up to the end
// of the line (interleaved), or until the row is full. Returns 0 after a
// message when the bases cannot be read.
static int readSites(NexusInput *in, unsigned char *row, int64_t *filled, int64_t sites, bool toLineEnd, int32_t i,
                     const Tree *tree) {
  int64_t j = *filled;
  // In the sequential form the loop ends as soon as the row is full, and what follows is read as
  // the next row's name.
  while (toLineEnd || j < sites) {
    // A run of bases straight from the buffer; every other byte below.
    const unsigned char *buffer = in->buffer.data();
    size_t position = in->position;
    // Stops at the end of the buffer, at a full row or at the first byte that is not a plain base;
    // the test of j keeps the writes inside the row.
    for (int code; position < in->length && j < sites && (code = nexusCode[buffer[position]]) > 0; position++)
      row[j++] = (unsigned char)code;
    // nexusByte reads on from in->position, so the local position must be stored first.
    in->position = position;
    // An interleaved row reads on to its line end even when full, so that surplus bases are
    // noticed below.
    if (j == sites && !toLineEnd) break;
    // Refills a used-up buffer, so a plain base can arrive here too; it skips the block below and
    // is stored at the end of the loop.
    int ch = nexusByte(in);
    // EOF is negative and must not index the table.
    int code = ch >= 0 ? nexusCode[ch] : -1;
    if (code <= 0) {
      if (ch == ' ' || ch == '\t') continue;
      if (ch == '\n' || ch == '\r') {
        // Either byte ends the line; the "\n" left over from "\r\n" is skipped as a blank before
        // the next row name.
        if (toLineEnd) break;
        continue;
      }
      if (ch == ';' && toLineEnd) {
        // Put back so that readRowName finds the ";" and ends the MATRIX.
        nexusUnread(in, ch);
        break;
      }
      // The comment is skipped inside this condition. One that spans several lines does not end an
      // interleaved row, as its line ends are swallowed with it.
      if (ch == EOF || (ch == '[' && !skipNexusComment(in))) {
        printf("ERROR: End-of-file at site %zd of sequence %zd\n", (ssize_t)(j + 1), (ssize_t)i);
        return 0;
      }
      if (ch == '[') continue;
      if (ch == ';') {
        printf("ERROR: the MATRIX ends at site %zd of sequence %zd (%s), which NCHAR=%zd makes longer\n",
               (ssize_t)(j + 1), (ssize_t)i, tree->taxonNames[i], (ssize_t)sites);
        return 0;
      }
      if (ch == '{' || ch == '(') code = readBaseSet(in, ch, j, i);
      // readBaseSet has already printed its message when it gives 0.
      if (code == 0) return 0;
      if (code < 0) {
        printf("ERROR: Bad base (%c) at site %zd of sequence %zd\n", toupper(ch), (ssize_t)(j + 1), (ssize_t)i);
        return 0;
      }
    }
    // Checked before the store, which would otherwise write past the row. Only interleaved rows
    // can get here full.
    if (j == sites) {
      printf("ERROR: sequence %zd (%s) holds more than the NCHAR=%zd sites\n", (ssize_t)i, tree->taxonNames[i],
             (ssize_t)sites);
      return 0;
    }
    row[j++] = (unsigned char)code;
  }
  *filled = j;
  return 1;
}

// The taxon of a row in a later interleaved block: the one at the same
// place in the first block, or else any of that name.
static int32_t laterRowTaxon(const Tree *tree, const std::string &name, int32_t expected) {
  // Trying the expected place first costs one comparison per row when the blocks keep their order;
  // otherwise all names are searched. Taxa count from 1, so 0 can mean not found.
  if (name == tree->taxonNames[expected]) return expected;
  for (int32_t i = 1; i <= tree->mxtips; i++)
    if (name == tree->taxonNames[i]) return i;
  return 0;
}

static int readInterleaved(NexusInput *in, AlignmentData *alignment, Tree *tree, std::vector<int64_t> *filled) {
  NexusWord word;
  for (int64_t line = 0;; line++) {
    bool more = readRowName(in, &word);
    int32_t i = (int32_t)(line % tree->mxtips) + 1;
    if (!more && line < tree->mxtips) {
      printf("ERROR: the MATRIX ends after %zd rows, but NTAX=%d\n", (ssize_t)line, tree->mxtips);
      return 0;
    }
    // A ";" is accepted after any row once the first block is complete; rows left short are found
    // by the final check in readNexusMatrix.
    if (!more) return 1;
    if (word.atEnd) {
      printf("ERROR: End-of-file where the MATRIX should go on or end with \";\"\n");
      return 0;
    }
    if (line < tree->mxtips) {
      if (!storeName(&word, i, tree)) return 0;
    } else if ((i = laterRowTaxon(tree, word.text, i)) == 0) {
      printf("ERROR: the MATRIX row of %s names none of the taxa of its first block\n", shownWord(&word).c_str());
      return 0;
    }
    // filled[i] carries each taxon's next site from one block to the next.
    if (!readSites(in, alignment->y[i], &(*filled)[i], alignment->siteCount, true, i, tree)) return 0;
  }
}

// Needs readNexusHeader to have run, since it continues from the input and format left there.
int readNexusMatrix(AlignmentData *alignment, Tree *tree) {
  NexusInput *in = &alignmentInput;
  // Indexed by taxon number from 1; entry 0 is unused.
  std::vector<int64_t> filled((size_t)tree->mxtips + 1, 0);
  NexusWord word;
  if (format.interleaved) {
    if (!readInterleaved(in, alignment, tree, &filled)) return 0;
  } else {
    for (int32_t i = 1; i <= tree->mxtips; i++) {
      if (!readRowName(in, &word)) {
        printf("ERROR: the MATRIX ends after %zd rows, but NTAX=%d\n", (ssize_t)(i - 1), tree->mxtips);
        return 0;
      }
      if (word.atEnd) {
        printf("ERROR: End-of-file at site 1 of sequence %zd\n", (ssize_t)i);
        return 0;
      }
      if (!storeName(&word, i, tree)) return 0;
      if (!readSites(in, alignment->y[i], &filled[i], alignment->siteCount, false, i, tree)) return 0;
    }
    // After the last row only ";" may follow, so true here means surplus text or the end of the
    // file.
    if (readRowName(in, &word)) {
      if (word.atEnd) {
        printf("ERROR: End-of-file where \";\" should end the MATRIX\n");
      } else {
        printf("ERROR: the MATRIX goes on with %s after NTAX=%d rows of NCHAR=%d sites\n", shownWord(&word).c_str(),
               tree->mxtips, alignment->siteCount);
      }
      return 0;
    }
  }
  // Sequential rows are full by now; this finds interleaved rows whose pieces add up to too few
  // sites.
  for (int32_t i = 1; i <= tree->mxtips; i++)
    if (filled[i] != alignment->siteCount) {
      printf("ERROR: the MATRIX gives sequence %zd (%s) %zd sites, but NCHAR=%d\n", (ssize_t)i, tree->taxonNames[i],
             (ssize_t)filled[i], alignment->siteCount);
      return 0;
    }
  return 1;
}
