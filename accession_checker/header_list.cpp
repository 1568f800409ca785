// Reading the header list: one accession number per line, the line's second
// space-separated field.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "sellwyn.h"

const char *headersList = "headers.annotate_list";

void readHeaderList(const char *path, AccessionList *acc) {
  FILE *in = fopen(path, "rb");
  if (!in) failRun("cannot open the header list '%s': %s", path, strerror(errno));
  // Room for the whole file at once where its size is known: every copy
  // and page of a growing buffer costs time at start-up.
  std::string text;
  struct stat info;
  if (fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode)) text.reserve((size_t)info.st_size);
  char block[1 << 16];
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) text.append(block, got);
  if (ferror(in)) failRun("cannot read the header list '%s': %s", path, strerror(errno));
  fclose(in);
  parseHeaderList(text, path, acc);
}

// Fields are separated by single spaces: two spaces in a row give an empty
// field, and tabs are ordinary bytes.
static void addSecondField(std::string_view line, long lineNumber, const char *path, AccessionList *acc) {
  size_t start = line.find(' ');
  if (start == std::string_view::npos)
    failRun("line %ld of the header list '%s' has no second field (no space)", lineNumber, path);
  start++;
  size_t end = line.find(' ', start);
  if (end == std::string_view::npos) end = line.size();
  acc->numbers.emplace_back(line.substr(start, end - start));
}

// LF, CR LF and a lone CR each end a line; the terminator is not part of the
// line, so an accession number that ends its line comes out bare. A last line
// without terminator still counts; a final terminator adds no empty line.
void parseHeaderList(const std::string &text, const char *path, AccessionList *acc) {
  std::string_view rest(text);
  acc->numbers.reserve(acc->numbers.size() + 1 + (size_t)std::count(text.begin(), text.end(), '\n') +
                       (size_t)std::count(text.begin(), text.end(), '\r'));
  long lineNumber = 0;
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\r\n");
    size_t next;
    if (end == std::string_view::npos)
      end = next = rest.size();
    else if (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n')
      next = end + 2;
    else
      next = end + 1;
    addSecondField(rest.substr(0, end), ++lineNumber, path, acc);
    rest.remove_prefix(next);
  }
}
