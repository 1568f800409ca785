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

// One part of the file: the bytes [begin, end) are read, end being -1 for
// "to the end of the file, whatever its size".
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
    if (got == 0) {
      // The file ends before the size it had when the scan began.
      if (part->end >= 0) part->error = scanFileChanged;
      return;
    }
    scanBytes(m, &part->progress, block.get(), (size_t)got);
    at += got;
  }
}

// The size of a regular file that has one, else -1 (a pipe, a /proc file
// that claims size 0, an empty file: all read to their end).
static int64_t knownSize(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return -1;
  return (int64_t)info.st_size;
}

// Parts are cut at the splits wherever they fall, even inside a line: no
// pattern holds a line end, so a hit needs nothing of the text before it.
// Each part reads on past its cut by one byte less than the longest pattern,
// so that a hit that begins in the part ends in what it reads; a hit is then
// found by the part it begins in.
static std::vector<FilePart> cutIntoParts(int64_t size, const std::vector<uint64_t> &splits, size_t longestPattern) {
  std::vector<FilePart> parts(1);
  parts[0].begin = 0;
  if (size < 0) {
    parts[0].end = -1;
    return parts;
  }
  int64_t overlap = longestPattern > 0 ? (int64_t)longestPattern - 1 : 0;
  for (uint64_t split : splits) {
    int64_t cut = (int64_t)std::min<uint64_t>(split, (uint64_t)size);
    if (cut <= parts.back().begin) continue;
    parts.back().end = cut;
    parts.emplace_back();
    parts.back().begin = cut;
  }
  parts.back().end = size;
  for (FilePart &part : parts) part.end = std::min(size, part.end + overlap);
  return parts;
}

int scanFileParts(int fd, const std::vector<uint64_t> &splits, size_t blockBytes, Matcher *m) {
  int64_t size = knownSize(fd);
  pausePoint();  // the size taken, nothing read yet
  std::vector<FilePart> parts = cutIntoParts(size, splits, m->longestPattern);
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
  // A file that grew, or was cut and grew again, while it was read.
  if (size >= 0 && knownSize(fd) != size) return scanFileChanged;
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
  // Only a regular file of known size is split; anything else is read
  // through on one thread.
  std::vector<uint64_t> splits;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    uint64_t size = (uint64_t)info.st_size;
    uint64_t parts = std::min<uint64_t>(scanThreadCount(), size / minPartBytes);
    for (uint64_t i = 1; i < parts; i++) splits.push_back(size / parts * i);
  }
  int error = scanFileParts(fd, splits, scanBlockBytes, m);
  if (error == scanFileChanged) failRun("cannot read the GenBank file '%s': its size changed while it was read", path);
  if (error) failRun("cannot read the GenBank file '%s': %s", path, strerror(error));
  close(fd);
}
