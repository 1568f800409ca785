// Sellwyn: reports which accession numbers of a run's header list occur in
// its GenBank flat file, and lists the missing ones.
#ifndef SELLWYN_H
#define SELLWYN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern const char *headersList;      // "headers.annotate_list"
extern const char *GBfile;           // "genbank_from_NCBI.gbk"
extern const char *missingFileName;  // "missing_accession_numbers.txt"

// The accession numbers of the header list, in file order, duplicates kept.
struct AccessionList {
  std::vector<std::string> numbers;
};

// Aho-Corasick automaton over byte classes. States are numbered in
// breadth-first order, so the children of a state are consecutive and every
// fail link points to a smaller number. The first `denseStates` states carry a
// full transition row; deeper ones step through their sorted children and
// fail links until they reach a dense state.
struct Matcher {
  uint32_t classCount;  // byte classes; class 0 = bytes no pattern uses
  uint16_t byteClass[256];
  bool leavesRoot[256];  // byte starts some pattern
  uint32_t stateCount;
  uint32_t denseStates;
  std::vector<uint32_t> dense;       // denseStates * classCount next states
  std::vector<uint32_t> childFirst;  // children of s: [childFirst[s], childFirst[s+1])
  std::vector<uint16_t> edgeClass;   // class of the edge leading into each state
  std::vector<uint32_t> fail;
  std::vector<uint32_t> outputLink;    // the state itself or the nearest fail ancestor ending a pattern; 0 = none
  std::vector<uint8_t> pending;        // state still leads to a pattern end not yet found
  std::vector<uint8_t> found;          // pattern ending at this state has been seen
  std::vector<uint32_t> patternState;  // per pattern: the state where it ends (0 for the empty one)
  uint32_t state;                      // scan position, carried from one block to the next
  bool sawInput;                       // any byte scanned, so the text has a line
};

// Dense rows are capped at this many bytes; states past the cap go sparse.
const size_t denseBudgetBytes = 64u << 20;

// A fuzzing build (SELLWYN_FUZZING) throws RunFailed after the report
// instead of ending the process.
struct RunFailed {};
[[noreturn]] void failRun(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void readHeaderList(const char *path, AccessionList *acc);
void parseHeaderList(const std::string &text, const char *path, AccessionList *acc);

// maxDenseStates lowers the dense-row cap further (tests use it to reach the sparse path).
void buildMatcher(Matcher *m, const std::vector<std::string> &patterns, uint32_t maxDenseStates);
void scanBytes(Matcher *m, const unsigned char *text, size_t length);
bool patternFound(const Matcher *m, size_t pattern);

void scanGenbankFile(const char *path, Matcher *m);

#endif
