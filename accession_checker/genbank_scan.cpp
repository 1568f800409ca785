// Scans the GenBank file through the matcher. The file is read to its end
// before anything is written, but never held whole in memory: each thread
// reads its part in blocks of its own.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "sellwyn.h"

const char *GBfile = "genbank_from_NCBI.gbk";

// Reads at `at`, or at the current position when `at` is negative. Returns
// the byte count, 0 at the end of the file, -1 with errno set.
static ssize_t readAt(int fd, int64_t at, unsigned char *into, size_t want) {
  for (;;) {
    ssize_t got = at < 0 ? read(fd, into, want) : pread(fd, into, want, (off_t)at);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// One part of the file: [begin, end), end being -1 for the end of the file.
struct FilePart {
  int64_t begin, end;
  ScanProgress progress;
  int error;
};

// Reads the part block by block into the matcher. A single part starting at
// 0 is read from the current position, as a pipe must be.
static void scanPart(int fd, const Matcher *m, size_t blockBytes, bool positional, FilePart *part) {
  // On a thread of its own nothing may throw: a block that memory cannot
  // hold is an error of the part, reported like a failed read.
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[blockBytes]);
  if (!block) {
    part->error = ENOMEM;
    return;
  }
  int64_t at = part->begin;
  while (part->end < 0 || at < part->end) {
    size_t want = part->end < 0 ? blockBytes : (size_t)std::min<int64_t>((int64_t)blockBytes, part->end - at);
    ssize_t got = readAt(fd, positional ? at : -1, block.get(), want);
    if (got < 0) {
      part->error = errno;
      return;
    }
    if (got == 0) return;  // the file was cut short meanwhile
    scanBytes(m, &part->progress, block.get(), (size_t)got);
    at += got;
  }
}

// The first line start at or after `from`: `from` itself when the byte
// before it ends a line, else just past the next CR or LF; -1 when the file
// ends first.
static int64_t lineStartFrom(int fd, int64_t from, int *error) {
  if (from == 0) return 0;
  unsigned char block[4096];
  for (int64_t at = from - 1;;) {
    ssize_t got = readAt(fd, at, block, sizeof block);
    if (got <= 0) {
      if (got < 0) *error = errno;
      return -1;
    }
    for (ssize_t i = 0; i < got; i++)
      if (block[i] == '\n' || block[i] == '\r') return at + i + 1;
    at += got;
  }
}

int scanFileParts(int fd, const std::vector<uint64_t> &splits, size_t blockBytes, Matcher *m) {
  // Parts are laid out one after the other; a part whose split falls in a
  // line that an earlier part already ends with is empty.
  std::vector<FilePart> parts(1);
  parts[0].begin = 0;
  int error = 0;
  for (uint64_t split : splits) {
    int64_t begin = lineStartFrom(fd, std::max<int64_t>((int64_t)split, parts.back().begin), &error);
    if (error) return error;
    if (begin < 0) break;
    if (begin == parts.back().begin) continue;
    parts.back().end = begin;
    parts.emplace_back();
    parts.back().begin = begin;
  }
  parts.back().end = -1;

  bool positional = parts.size() > 1;
  for (FilePart &part : parts) {
    startProgress(m, &part.progress);
    part.error = 0;
  }
  // Parts that get no thread of their own (the system refused one) are
  // scanned on this one.
  std::vector<std::thread> helpers;
  size_t ownFrom = parts.size();
  for (size_t i = 1; i < parts.size() && ownFrom == parts.size(); i++) {
    try {
      helpers.emplace_back(scanPart, fd, m, blockBytes, positional, &parts[i]);
    } catch (const std::system_error &) {
      ownFrom = i;
    }
  }
  scanPart(fd, m, blockBytes, positional, &parts[0]);
  for (size_t i = ownFrom; i < parts.size(); i++) scanPart(fd, m, blockBytes, positional, &parts[i]);
  for (std::thread &helper : helpers) helper.join();

  for (const FilePart &part : parts) {
    if (part.error) return part.error;
    addProgress(&m->progress, part.progress);
  }
  return 0;
}

// The processors this process may run on (as a job scheduler's CPU set
// limits it), else all the machine has.
static unsigned scanThreadCount() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return (unsigned)CPU_COUNT(&allowed);
  return std::max(1u, std::thread::hardware_concurrency());
}

void scanGenbankFile(const char *path, Matcher *m) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) failRun("cannot open the GenBank file '%s': %s", path, strerror(errno));
  // Only a regular file of known size is split; anything else (a pipe, a
  // file under /proc that claims size 0) is read through on one thread.
  std::vector<uint64_t> splits;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    uint64_t size = (uint64_t)info.st_size;
    uint64_t parts = std::min<uint64_t>(scanThreadCount(), size / minPartBytes);
    for (uint64_t i = 1; i < parts; i++) splits.push_back(size / parts * i);
  }
  int error = scanFileParts(fd, splits, scanBlockBytes, m);
  if (error) failRun("cannot read the GenBank file '%s': %s", path, strerror(error));
  close(fd);
}
