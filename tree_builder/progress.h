// A one-line progress display on standard error while trees are computed:
// shown only when standard error is a terminal, the run is in that
// terminal's foreground and the tree search has run for about a second,
// redrawn at most a few times a second within the terminal's width, and
// erased before every report line and at the end. The search calls in at coarse
// points only (a taxon added, an SPR sweep begun, a tree written); when
// there is no display each call costs one test of a flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ProgressDisplay {
  FILE *out;           // the terminal; nullptr: no display
  bool showStages;     // trees built one at a time: the current one's stage is shown
  int32_t treeCount;   // trees this process computes
  int32_t treesDone;
  double startTime;    // of the tree search, on progressClock()
  double drawnTime;    // of the last drawing
  size_t width;        // characters that fit on the terminal's line, read again for each drawing
  size_t shownLength;  // characters on the line now; 0 when nothing is shown
  bool partOfRun;      // -R: the trees are shown by their numbers in the whole run
  int32_t firstTree;   // the number of the first of them
};

extern ProgressDisplay progress_display;

constexpr double progressDelay = 1.0;      // seconds before the display appears
constexpr double progressInterval = 0.25;  // seconds between two drawings, at least

double progressClock();
// Whether standard error is a terminal that the run may write on now: one
// in whose foreground the run is (or that has no foreground for it).
bool terminalIsOurs();
// Sets the display up for trees firstTree to lastTree of a run of
// runTreeCount trees, when standard error is a terminal; oneTreeAtATime: a
// single thread builds the trees in turn.
void startProgress(int32_t firstTree, int32_t lastTree, int32_t runTreeCount, bool oneTreeAtATime);
void showAddingTaxa(int32_t placed, int32_t total);
void showSweep(int32_t sweep);
void progressTreeWritten();
// Erases the display, before anything else is written to the terminal.
void clearProgress();

inline void progressAddingTaxa(int32_t placed, int32_t total) {
  if (progress_display.showStages) showAddingTaxa(placed, total);
}

inline void progressSweep(int32_t sweep) {
  if (progress_display.showStages) showSweep(sweep);
}
