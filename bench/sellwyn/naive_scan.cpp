// The straightforward checker, for comparison only: the GenBank file held
// whole as lines, and one scan of the lines per accession number up to its
// first hit. Same inputs, outputs and line handling as Sellwyn (an accession
// number never carries its line end), no error reporting.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

static std::string readAll(const char *path) {
  std::string text;
  FILE *in = fopen(path, "rb");
  if (!in) {
    perror(path);
    exit(255);
  }
  char block[1 << 16];
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) text.append(block, got);
  fclose(in);
  return text;
}

// LF, CR LF and a lone CR end a line; a final terminator adds no line.
static std::vector<std::string_view> splitLines(const std::string &text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.emplace_back(text.data() + start, i - start);
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.data() + start, text.size() - start);
  return lines;
}

int main() {
  std::string headers = readAll("headers.annotate_list");
  std::vector<std::string> accList;
  for (std::string_view line : splitLines(headers)) {
    size_t start = line.find(' ');
    if (start == std::string_view::npos) return 255;
    start++;
    size_t end = line.find(' ', start);
    accList.emplace_back(line.substr(start, end == std::string_view::npos ? end : end - start));
  }
  std::string genbank = readAll("genbank_from_NCBI.gbk");
  std::vector<std::string_view> lines = splitLines(genbank);

  FILE *missing = fopen("missing_accession_numbers.txt", "wb");
  if (!missing) return 255;
  for (const std::string &accNum : accList) {
    bool present = false;
    for (std::string_view line : lines)
      if (line.find(accNum) != std::string_view::npos) {
        present = true;
        break;
      }
    fwrite(accNum.data(), 1, accNum.size(), stdout);
    fputs(present ? " \t Present\n" : " \t Missing\n", stdout);
    if (!present) {
      fwrite(accNum.data(), 1, accNum.size(), missing);
      fputc('\n', missing);
    }
  }
  return fclose(missing) == 0 && fflush(stdout) == 0 ? 0 : 255;
}
