// Reading speed of the alignment reader: the header, the rows and the reader
// itself exactly as the program's start-up calls them, timed from the
// header to the end of getdata (a FASTA file is read whole with its
// header), then the same file read in 1 MB blocks with nothing done to the
// bytes, as the ceiling that the storage and page cache allow.
//
//   read_bench ALIGNMENT
//
// Prints one line per measurement: "reader SECONDS s MB/s" and
// "plain-read SECONDS s MB/s" (MB = 10^6 bytes of file).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run_files.h"
#include "tolvik.h"

static double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static long fileBytes(const char *path) {
  FILE *file = fopen(path, "rb");
  if (!file || fseek(file, 0, SEEK_END) != 0) {
    fprintf(stderr, "read_bench: cannot open %s\n", path);
    exit(1);
  }
  long bytes = ftell(file);
  fclose(file);
  return bytes;
}

static double timeReader(const char *path) {
  static AlignmentData alignment;
  static Tree tree;
  INFILE = myfopen(path, "rb");
  auto start = std::chrono::steady_clock::now();
  if (!readAlignmentHeader(&alignment) || alignment.taxonCount < 4 || alignment.siteCount < 1) {
    fprintf(stderr, "read_bench: %s has no usable alignment header\n", path);
    exit(1);
  }
  tree.mxtips = alignment.taxonCount;
  getyspace(&alignment);
  allocateTree(&tree);
  int read = getdata(&alignment, &tree);
  double seconds = secondsSince(start);
  fclose(INFILE);
  INFILE = nullptr;
  if (!read) {
    fprintf(stderr, "read_bench: the reader refused %s\n", path);
    exit(1);
  }
  fprintf(stderr, "read %d taxa x %d sites\n", alignment.taxonCount, alignment.siteCount);
  return seconds;
}

static double timePlainRead(const char *path) {
  std::vector<char> buffer(1 << 20);
  auto start = std::chrono::steady_clock::now();
  FILE *file = fopen(path, "rb");
  size_t total = 0, got;
  while ((got = fread(buffer.data(), 1, buffer.size(), file)) > 0) total += got;
  fclose(file);
  double seconds = secondsSince(start);
  if (total == 0) exit(1);
  return seconds;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: read_bench ALIGNMENT\n");
    return 2;
  }
  const double megabytes = (double)fileBytes(argv[1]) / 1e6;
  double plain = timePlainRead(argv[1]);
  double reader = timeReader(argv[1]);
  printf("reader %.3f s %.1f MB/s\n", reader, megabytes / reader);
  printf("plain-read %.3f s %.1f MB/s\n", plain, megabytes / plain);
  return 0;
}
