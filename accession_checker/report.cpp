// The error report that ends a failed run.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sellwyn.h"

// Prints the message (one line naming the step and the file), then the
// closing line the pipeline's scripts look for, and stops with status 255.
void failRun(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fputs("Error: ", stderr);
  vfprintf(stderr, fmt, args);
  fputc('\n', stderr);
  va_end(args);
  fprintf(stderr, "[%d] Failed to execute script Sellwyn\n", (int)getpid());
  fflush(stderr);
#ifdef SELLWYN_FUZZING
  throw RunFailed{};
#else
  // Nothing buffered for stdout or the output file may be written now.
  _exit(255);
#endif
}
