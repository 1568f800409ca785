// Streams the GenBank file through the matcher. The file is read to its end
// before anything is written, but never held whole in memory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sellwyn.h"

const char *GBfile = "genbank_from_NCBI.gbk";

void scanGenbankFile(const char *path, Matcher *m) {
  FILE *in = fopen(path, "rb");
  if (!in) failRun("cannot open the GenBank file '%s': %s", path, strerror(errno));
  std::vector<unsigned char> block(256u << 10);
  size_t got;
  while ((got = fread(block.data(), 1, block.size(), in)) > 0) scanBytes(m, block.data(), got);
  if (ferror(in)) failRun("cannot read the GenBank file '%s': %s", path, strerror(errno));
  fclose(in);
}
