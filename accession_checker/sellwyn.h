// Sellwyn: reports which accession numbers of a run's header list occur in
// its GenBank flat file, and lists the missing ones.
#ifndef SELLWYN_H
#define SELLWYN_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern const char *headersList;      // "headers.annotate_list"
extern const char *GBfile;           // "genbank_from_NCBI.gbk"
extern const char *missingFileName;  // "missing_accession_numbers.txt"

constexpr const char *sellwynVersion = SELLWYN_VERSION;  // the project version, set by CMake

// The accession numbers of the header list, in file order, duplicates kept.
struct AccessionList {
  std::vector<std::string> numbers;
};

// Where a hit may begin, tested before the automaton is walked from its
// root. Patterns of startFilterDepth bytes or more: at position i when, for
// each j below startFilterDepth, text[i + j] is in set j, the bytes that
// some such pattern has at its position j. Shorter patterns have sets of
// their own, so that one of them cannot let every byte through at the
// positions it lacks: a one-byte pattern's byte at i, or a two-byte
// pattern's first byte at i and some two-byte pattern's second byte at i + 1.
// A position that fails can begin no hit. Each set is held as nibble tables,
// b being in the set when low[b & 15] & high[b >> 4] is not 0, and once more
// as a bit of inSets[b], computed from those. The sets may hold bytes no
// pattern needs, but never lack one it does.
const int startFilterDepth = 3;
enum ShortSet { oneByte, pairFirst, pairSecond, shortSetCount };
struct StartFilter {
  uint8_t low[startFilterDepth][16], high[startFilterDepth][16];
  uint8_t shortLow[shortSetCount][16], shortHigh[shortSetCount][16];
  bool hasShort;       // some pattern of one or two bytes
  uint8_t inSets[256];  // bit j: in set j; bit startFilterDepth + k: in short set k
};

// Returns the first position in [from, length) where a hit may begin, or
// length. Near the end of the text only the bytes there are tested: what
// follows them is not known yet.
typedef size_t (*CandidateSearch)(const StartFilter *f, const unsigned char *text, size_t from, size_t length);
size_t findCandidatePortable(const StartFilter *f, const unsigned char *text, size_t from, size_t length);
// Null where the processor or the build lacks AVX2.
extern const CandidateSearch findCandidateAvx2;
CandidateSearch fastestCandidateSearch();

// What one scan has seen. Every thread that scans a part of the text keeps
// its own, and the parts are added up at the end.
struct ScanProgress {
  uint32_t state;                // automaton state, carried from one block to the next
  bool sawInput;                 // any byte scanned, so the text has a line
  StartFilter filter;            // the matcher's, less the short patterns this scan has found
  bool shortFound;               // a short pattern found since the filter was last narrowed
  std::vector<uint8_t> pending;  // state still leads to a pattern end not yet found
  std::vector<uint8_t> found;    // pattern ending at this state has been seen
};

// Aho-Corasick automaton over byte classes. States are numbered in
// breadth-first order, so the children of a state are consecutive and every
// fail link points to a smaller number. The first `denseStates` states carry a
// full transition row; deeper ones step through their sorted children and
// fail links until they reach a dense state.
struct Matcher {
  uint32_t classCount;  // byte classes; class 0 = bytes no pattern uses
  uint16_t byteClass[256];
  uint32_t stateCount;
  uint32_t denseStates;
  std::vector<uint32_t> dense;       // denseStates * classCount next states
  std::vector<uint32_t> childFirst;  // children of s: [childFirst[s], childFirst[s+1])
  std::vector<uint16_t> edgeClass;   // class of the edge leading into each state
  std::vector<uint32_t> fail;
  std::vector<uint32_t> outputLink;    // the state itself or the nearest fail ancestor ending a pattern; 0 = none
  std::vector<uint32_t> patternState;  // per pattern: the state where it ends (0 for the empty one)
  size_t longestPattern;               // bytes
  // The patterns of one or two bytes, each once, and where they end. A scan
  // takes them out of its filter once found: they may start anywhere.
  std::vector<std::string> shortPatterns;
  std::vector<uint32_t> shortPatternState;
  std::vector<uint8_t> endsShortPattern;  // per state
  StartFilter filter;
  CandidateSearch findCandidate;  // the fastest this processor runs; tests may set another
  ScanProgress progress;          // the whole text's, read by patternFound
};

// Dense rows are capped at this many bytes; states past the cap go sparse.
// Few walks go deeper than the dense states, while every page of a larger
// table costs a page fault at start-up and room in the caches.
const size_t denseBudgetBytes = 1u << 20;

// failRun prints the error report on standard error and throws RunFailed,
// which carries the exit status up to main.
struct RunFailed {
  int status;
};
void reportFailure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void failRun(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// -h, --help or --version among the arguments. printHelp answers the first
// of them: the usage, or for --version the version line alone.
bool helpAsked(int argc, char **argv);
void printHelp(int argc, char **argv);

void readHeaderList(const char *path, AccessionList *acc);
void parseHeaderList(const std::string &text, const char *path, AccessionList *acc);

// maxDenseStates lowers the dense-row cap further (tests use it to reach the sparse path).
void buildMatcher(Matcher *m, const std::vector<std::string> &patterns, uint32_t maxDenseStates);
void startProgress(const Matcher *m, ScanProgress *p);
void scanBytes(const Matcher *m, ScanProgress *p, const unsigned char *text, size_t length);
void addProgress(ScanProgress *into, const ScanProgress &part);
bool patternFound(const Matcher *m, size_t pattern);
void buildStartFilter(StartFilter *f, const std::vector<std::string> &patterns);
// Sets the short patterns' sets of f anew from `patterns` (those of one or
// two bytes among them).
void setShortSets(StartFilter *f, const std::vector<std::string> &patterns);

// The GenBank file is cut into parts, and each part is scanned on a thread
// of its own, read in blocks.
const size_t scanBlockBytes = 256u << 10;
const size_t minPartBytes = 4u << 20;  // smaller files are scanned whole on one thread
void scanGenbankFile(const char *path, Matcher *m);
// Scans the open file fd into m->progress: the first part begins at offset
// 0, each further one at the next of `splits` (ascending), the last runs to
// the end of the file. One part is read with read() from the current
// position, so pipes work too. Returns 0, the errno of the read that failed,
// or scanFileChanged when a regular file's size changed during the scan.
const int scanFileChanged = -1;
int scanFileParts(int fd, const std::vector<uint64_t> &splits, size_t blockBytes, Matcher *m);

// The tests' build of the program stops itself (SIGSTOP) at a few moments
// that a test must hit exactly; the program proper never does.
#ifdef SELLWYN_PAUSE_POINTS
inline void pausePoint() { raise(SIGSTOP); }
#else
inline void pausePoint() {}
#endif

#endif
