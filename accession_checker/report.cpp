// The error report that ends a failed run.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "sellwyn.h"

static void vreportFailure(const char *fmt, va_list args) {
  fputs("Error: ", stderr);
  vfprintf(stderr, fmt, args);
  fputc('\n', stderr);
  fprintf(stderr, "[%d] Failed to execute script Sellwyn\n", (int)getpid());
  fflush(stderr);
}

// The message (one line naming the step and the file), then the closing
// line the pipeline's scripts look for.
void reportFailure(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vreportFailure(fmt, args);
  va_end(args);
}

void failRun(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vreportFailure(fmt, args);
  va_end(args);
  throw RunFailed{255};
}
