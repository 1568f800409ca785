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

// The terminal's width less one column, where the cursor would wrap, or
// `fallback` when the output is no terminal of known width.
static size_t terminalWidth(FILE *out, size_t fallback) {
  struct winsize size;
  int fd = fileno(out);
  return fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1u : fallback;
}

// Whether the run may write on the terminal now: not while it is in the
// background of the terminal's shell, where the line would stop it (stty
// tostop) or land on the prompt. A terminal that is not the process's
// controlling one has no foreground for it to be out of.
static bool inForeground(FILE *out) {
  int fd = fileno(out);
  pid_t foreground = fd >= 0 ? tcgetpgrp(fd) : -1;
  return foreground < 0 || foreground == getpgrp();
}

bool terminalIsOurs() { return isatty(STDERR_FILENO) && inForeground(stderr); }

void startProgress(int32_t firstTree, int32_t lastTree, int32_t runTreeCount, bool oneTreeAtATime) {
  ProgressDisplay *display = &progress_display;
  if (!isatty(STDERR_FILENO)) return;
  *display = {};
  display->width = terminalWidth(stderr, 79);
  display->treeCount = lastTree - firstTree + 1;
  display->partOfRun = firstTree > 0 || lastTree < runTreeCount - 1;
  display->firstTree = firstTree;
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

static void describeTrees(const ProgressDisplay *display, char *text, size_t size, const char *stage) {
  const char *comma = stage[0] ? ", " : "";
  const int32_t last = display->firstTree + display->treeCount - 1;
  if (display->showStages && display->partOfRun)
    snprintf(text, size, "%s: tree [%d] of [%d]-[%d]%s%s", programName, display->firstTree + display->treesDone,
             display->firstTree, last, comma, stage);
  else if (display->showStages)
    snprintf(text, size, "%s: tree %d of %d%s%s", programName, display->treesDone + 1, display->treeCount, comma,
             stage);
  else if (display->partOfRun)
    snprintf(text, size, "%s: %d of %d trees done, [%d]-[%d]", programName, display->treesDone, display->treeCount,
             display->firstTree, last);
  else
    snprintf(text, size, "%s: %d of %d trees done", programName, display->treesDone, display->treeCount);
}

// Writes the line over what is shown, with the cursor left at its start, so
// that a message printed after it replaces it. Nothing reaches the terminal
// beyond its width, which may have shrunk since the last drawing.
static void drawProgress(const char *stage) {
  ProgressDisplay *display = &progress_display;
  display->drawnTime = progressClock();
  if (!inForeground(display->out)) return;
  display->width = terminalWidth(display->out, display->width);
  char text[192];
  describeTrees(display, text, sizeof text, stage);
  size_t length = std::min(strlen(text), display->width);
  size_t covered = std::min(std::max(length, display->shownLength), display->width);
  fprintf(display->out, "\r%.*s%*s\r", (int)length, text, (int)(covered - length), "");
  fflush(display->out);
  display->shownLength = length;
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
  // In the background the line cannot be erased; it is left as it is.
  if (inForeground(display->out)) {
    display->width = terminalWidth(display->out, display->width);
    fprintf(display->out, "\r%*s\r", (int)std::min(display->shownLength, display->width), "");
    fflush(display->out);
  }
  display->shownLength = 0;
}
