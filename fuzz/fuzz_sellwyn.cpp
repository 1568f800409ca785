// Fuzz target: Sellwyn's header-list parsing and the accession-number search.
//
// Input layout: one control byte, then the header-list text, then the marker
// "@@GBK@@" and the GenBank text (no marker: the GenBank text is empty).
// Control byte, low four bits: cap on dense automaton states, 1 to 15, or 15
// for no cap beyond the program's own; high four bits: the GenBank text is
// scanned in blocks of that many bytes, or whole for 0.
//
// Every verdict is checked against a plain substring search: no accession
// number holds a line end, so it is in some line exactly when it is in the
// text; the empty one is in every line, so present when the text has one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sellwyn.h"

static const std::string_view marker = "@@GBK@@";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  unsigned control = data[0];
  std::string_view rest((const char *)data + 1, size - 1);
  size_t split = rest.find(marker);
  std::string headerText(rest.substr(0, split));
  std::string_view genbank = split == std::string_view::npos ? std::string_view() : rest.substr(split + marker.size());

  AccessionList acc;
  try {
    parseHeaderList(headerText, headersList, &acc);
  } catch (const RunFailed &) {
    return 0;
  }

  uint32_t denseCap = (control & 15) == 15 ? UINT32_MAX : (control & 15) + 1;
  size_t blockSize = control >> 4 ? control >> 4 : genbank.size();
  Matcher matcher;
  buildMatcher(&matcher, acc.numbers, denseCap);
  for (size_t at = 0; at < genbank.size(); at += blockSize) {
    size_t length = std::min(blockSize, genbank.size() - at);
    scanBytes(&matcher, &matcher.progress, (const unsigned char *)genbank.data() + at, length);
  }

  for (size_t i = 0; i < acc.numbers.size(); i++) {
    const std::string &number = acc.numbers[i];
    if (number.find_first_of("\r\n") != std::string::npos) {
      fprintf(stderr, "accession number %zu holds a line end\n", i);
      abort();
    }
    bool expected = number.empty() ? !genbank.empty() : genbank.find(number) != std::string_view::npos;
    if (patternFound(&matcher, i) != expected) {
      fprintf(stderr, "accession number %zu (%zu bytes) found %d, expected %d\n", i, number.size(), (int)!expected,
              (int)expected);
      abort();
    }
  }
  return 0;
}
