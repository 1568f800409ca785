// The progress display on standard error; see progress.h.
#include "progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tolvik.h"

ProgressDisplay progress_display;

double progressClock() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static void clearAtExit() { clearProgress(); }

void startProgress(int32_t treeCount, bool oneTreeAtATime) {
  ProgressDisplay *display = &progress_display;
  if (!isatty(STDERR_FILENO)) return;
  struct winsize size;
  bool sized = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1;
  *display = {};
  display->width = sized ? size.ws_col - 1u : 79;
  display->treeCount = treeCount;
  display->startTime = progressClock();
  display->showStages = oneTreeAtATime;
  display->out = stderr;
  // A run that stops on an error leaves no display behind on the terminal.
  static bool registered = false;
  if (!registered) registered = atexit(clearAtExit) == 0;
}

static bool progressDue() {
  const ProgressDisplay *display = &progress_display;
  if (!display->out) return false;
  double now = progressClock();
  return now - display->startTime >= progressDelay && now - display->drawnTime >= progressInterval;
}

// Writes the line over what is shown, with the cursor left at its start, so
// that a message printed after it replaces it.
static void drawProgress(const char *stage) {
  ProgressDisplay *display = &progress_display;
  char text[160];
  if (display->showStages)
    snprintf(text, sizeof text, "%s: tree %d of %d%s%s", programName, display->treesDone + 1, display->treeCount,
             stage[0] ? ", " : "", stage);
  else
    snprintf(text, sizeof text, "%s: %d of %d trees done", programName, display->treesDone, display->treeCount);
  int length = (int)std::min(strlen(text), display->width);
  int padding = display->shownLength > (size_t)length ? (int)display->shownLength - length : 0;
  fprintf(display->out, "\r%.*s%*s\r", length, text, padding, "");
  fflush(display->out);
  display->shownLength = (size_t)length;
  display->drawnTime = progressClock();
}

void showAddingTaxa(int32_t placed, int32_t total) {
  if (!progressDue()) return;
  char stage[64];
  snprintf(stage, sizeof stage, "adding taxa, %d of %d placed", placed, total);
  drawProgress(stage);
}

void showSweep(int32_t sweep) {
  if (!progressDue()) return;
  char stage[32];
  snprintf(stage, sizeof stage, "SPR sweep %d", sweep);
  drawProgress(stage);
}

void progressTreeWritten() {
  ProgressDisplay *display = &progress_display;
  if (!display->out) return;
  display->treesDone++;
  if (display->treesDone < display->treeCount && progressDue()) drawProgress("");
}

void clearProgress() {
  ProgressDisplay *display = &progress_display;
  if (!display->out || display->shownLength == 0) return;
  fprintf(display->out, "\r%*s\r", (int)display->shownLength, "");
  fflush(display->out);
  display->shownLength = 0;
}
