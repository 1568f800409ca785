/*
 * Supplies the slow, plain reference answer (split the text, then search each line) and the random
 * texts and patterns to try it on. All randomness comes from the caller's generator, so a fixed
 * seed repeats the same inputs.
 */
#include "scan_helpers.h"

std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' || text[i] == '\n') {
      // CR LF is one line end, so its LF is skipped here; otherwise it would add an empty line.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool plainScan(const std::vector<std::string> &lines, const std::string &accNum) {
  for (const std::string &line : lines)
    if (line.find(accNum) != std::string::npos) return true;
  return false;
}

std::string randomBytes(std::mt19937 *rng, const std::string &alphabet, size_t maxLength) {
  std::string s(std::uniform_int_distribution<size_t>(0, maxLength)(*rng), ' ');
  for (char &c : s) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(*rng)];
  return s;
}

std::vector<std::string> randomPatterns(std::mt19937 *rng, const std::string &text, size_t count) {
  std::vector<std::string> patterns;
  while (patterns.size() < count) {
    // An empty text has no pieces to cut, and the modulo below would divide by zero.
    if ((*rng)() % 2 || text.empty()) {
      patterns.push_back(randomBytes(rng, "ABCDb\t", 7));
      continue;
    }
    size_t at = (*rng)() % text.size();
    // Asks for 0 to 8 bytes; substr stops at the end of the text, and the piece may be empty.
    std::string piece = text.substr(at, (*rng)() % 9);
    std::string bare;
    for (char c : piece)
      if (c != '\r' && c != '\n') bare += c;
    patterns.push_back(bare);
  }
  return patterns;
}

const std::vector<NamedSearch> &candidateSearches() {
  static const std::vector<NamedSearch> searches = [] {
    std::vector<NamedSearch> all = {{"portable", findCandidatePortable}};
    // The AVX2 search is listed only where its pointer is not null.
    if (findCandidateAvx2) all.push_back({"avx2", findCandidateAvx2});
    return all;
  }();
  return searches;
}
