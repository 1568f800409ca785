// What the matcher and scan tests compare with: the GenBank text split into
// lines and searched line by line, on random inputs.
#ifndef SCAN_HELPERS_H
#define SCAN_HELPERS_H

#include <random>
#include <string>
#include <vector>

#include "sellwyn.h"

// LF, CR LF and a lone CR end a line; a final terminator adds no line.
std::vector<std::string> splitLines(const std::string &text);
bool plainScan(const std::vector<std::string> &lines, const std::string &accNum);

std::string randomBytes(std::mt19937 *rng, const std::string &alphabet, size_t maxLength);
// Accession numbers: random ones (some with bytes the text never has) and
// pieces of the text with its line ends cut out, which often join two lines.
std::vector<std::string> randomPatterns(std::mt19937 *rng, const std::string &text, size_t count);

// Every search for where a hit may begin that this processor runs.
struct NamedSearch {
  const char *name;
  CandidateSearch search;
};
const std::vector<NamedSearch> &candidateSearches();

#endif
