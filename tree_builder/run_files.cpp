// Run-wide state and the small services every stage uses: checked file
// opening, the wall clock, report lines to the log and the console.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tolvik.h"

char run_id[runIdLimit + 1];
char seq_file[fileNameLimit];
char tree_file[fileNameLimit];
char resultFileName[fileNameLimit];
char infoFileName[fileNameLimit];
FILE *INFILE;
int sp = 1;
unsigned char bits_in_16bits[65536];

void stopRun(int status) {
  fflush(stdout);
#ifdef KESTROW_FUZZING
  throw RunStopped{status};
#else
  exit(status);
#endif
}

FILE *myfopen(const char *path, const char *mode) {
  FILE *stream = fopen(path, mode);
  if (stream) return stream;
  if (strcmp(mode, "r") == 0 || strcmp(mode, "rb") == 0)
    printf("The file %s you want to open for reading does not exist, exiting ...\n", path);
  else
    printf("The file %s Tolvik wants to open for writing or appending can not be opened [mode: %s], exiting ...\n",
           path, mode);
  stopRun(255);
}

bool writeWhole(FILE *out, const char *data, size_t length) {
  return fwrite(data, 1, length, out) == length && fflush(out) == 0;
}

double gettime() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return (double)now.tv_sec + (double)now.tv_usec * 1e-6;
}

void printBothOpen(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text((size_t)(length > 0 ? length : 0), '\0');
  vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);

  FILE *log = myfopen(infoFileName, "ab");
  struct stat before;
  bool sized = fstat(fileno(log), &before) == 0;
  bool written = writeWhole(log, text.data(), text.size());
  int writeError = errno;
  if (!written && sized) {
    // Leave the log as it was, with whole lines only; a log that this run
    // created and could not fill would refuse every later run of the id.
    if (before.st_size == 0)
      unlink(infoFileName);
    else if (ftruncate(fileno(log), before.st_size) != 0)
      printf("ERROR: could not restore the run log %s to its last whole line\n", infoFileName);
  }
  if (fclose(log) != 0 && written) {
    written = false;
    writeError = errno;
  }
  if (!written) {
    printf("ERROR: could not write to the run log %s: %s, exiting ...\n", infoFileName, strerror(writeError));
    stopRun(EXIT_FAILURE);
  }
  fwrite(text.data(), 1, text.size(), stdout);
}

void fillBitCountTable() {
  bits_in_16bits[0] = 0;
  for (unsigned i = 1; i < 65536; i++) {
    unsigned count = 0;
    for (unsigned v = i; v; v >>= 1) count += v & 1;
    bits_in_16bits[i] = (unsigned char)count;
  }
}
