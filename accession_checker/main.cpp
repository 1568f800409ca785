// Sellwyn: run inside a pipeline run folder, without arguments. Reads the
// header list and the GenBank file whole, then prints a verdict per accession
// number and writes the missing ones to a file.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sellwyn.h"

const char *missingFileName = "missing_accession_numbers.txt";

// A list cut short by a failed write must not be taken for a result.
static void dropPartialList(int error) {
  unlink(missingFileName);
  errno = error;
}

static void checkOutputWrite(bool ok) {
  if (!ok) {
    dropPartialList(errno);
    failRun("cannot write the output file '%s': %s", missingFileName, strerror(errno));
  }
}

static void checkVerdictWrite(bool ok) {
  if (!ok) {
    dropPartialList(errno);
    failRun("cannot write the verdicts to standard output: %s", strerror(errno));
  }
}

static bool writeBytes(const std::string &bytes, FILE *out) {
  return fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

int main() {
  // A reader that closed its end of a pipe makes a failed write, reported
  // like any other, rather than a silent end by signal.
  signal(SIGPIPE, SIG_IGN);
  AccessionList acc;
  readHeaderList(headersList, &acc);
  Matcher matcher;
  buildMatcher(&matcher, acc.numbers, UINT32_MAX);
  scanGenbankFile(GBfile, &matcher);

  // Only now, with both inputs read, is an earlier output file replaced.
  FILE *missing = fopen(missingFileName, "wb");
  if (!missing) failRun("cannot create the output file '%s': %s", missingFileName, strerror(errno));
  for (size_t i = 0; i < acc.numbers.size(); i++) {
    const std::string &accNum = acc.numbers[i];
    bool present = patternFound(&matcher, i);
    checkVerdictWrite(writeBytes(accNum, stdout) && fputs(present ? " \t Present\n" : " \t Missing\n", stdout) >= 0);
    if (!present) checkOutputWrite(writeBytes(accNum, missing) && fputc('\n', missing) != EOF);
  }
  checkVerdictWrite(fflush(stdout) == 0);
  checkOutputWrite(fclose(missing) == 0);
  return 0;
}
