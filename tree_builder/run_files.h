// The run's globals and the small services every stage uses: checked file
// opening, output files put in place whole, the run log and the console, the
// wall clock, allocation that stops the run when it fails, the one way a run
// stops, and the process set-up that keeps all of these sound when it does.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int runIdLimit = 128;
constexpr int fileNameLimit = 1024;
extern char run_id[runIdLimit + 1];
extern char seq_file[fileNameLimit];
extern char tree_file[fileNameLimit];
extern char resultFileName[fileNameLimit];
extern char infoFileName[fileNameLimit];
extern FILE *INFILE;
extern int sp;

FILE *myfopen(const char *path, const char *mode);
// Prints myfopen's message for a file that cannot be opened with `mode` and
// stops the run with statusRefused; for writing, errno's reason follows on
// standard error.
[[noreturn]] void refuseFile(const char *path, const char *mode);
// Writes and flushes all of `data`; on failure errno says why.
bool writeWhole(FILE *out, const char *data, size_t length);
double gettime();
void printBothOpen(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Zero-filled room of `size` bytes (one at least) whose address is a
// multiple of `alignment`, a power of two. When there is none, prints
// `failure`, a whole line, and stops the run with a failure status.
void *allocateOrStop(size_t size, const char *failure, size_t alignment = 16);

// The exit statuses of a run. statusDone: it did what was asked (its trees,
// or the answer to -h or -v). statusRefused: the run refuses what it was
// given (the command line, a file that cannot be opened, an alignment header,
// too few taxa or sites, an alignment too large, a taxon name, a run log that
// exists). statusReadError: the alignment's body cannot be read.
// statusFailed: every other stop (memory, a file that cannot be written, a
// starting tree, ...).
//
// The rule for the readers of an input (the alignment's header and body, the
// starting tree): a reader stops the run itself, right after its message,
// with the status named for what it met, and no caller of a reader checks it
// for an error. Inside a reader, a helper may print its message and return
// 0; the reader then stops at once.
constexpr int statusDone = 0;
constexpr int statusRefused = 255;
constexpr int statusReadError = 1;
constexpr int statusFailed = 1;

// Stops the run: the message has been printed where the error was met, and
// RunStopped carries the exit status up to kestrowMain, which ends the run.
// A worker thread catches it and hands it to the thread that writes the trees.
struct RunStopped {
  int status;
};
[[noreturn]] void stopRun(int status);
// What kestrowMain does with a stop: removes what a stopped run must not
// leave (a tree file not yet in place, a run log still empty, and after a
// failure the log that this run created if it put no tree file in place),
// flushes the console and gives the status to end with. Out of memory ends
// with statusFailed.
int endStoppedRun(int status);
int endRunOutOfMemory();

// Process set-up, before any file is opened: descriptors 0 to 2 are made open
// (so that no file takes their place), a write past the file size limit fails
// like any other write, a reader of standard output that goes away makes the
// writes fail but not the run, and every signal that would end the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE sent by another process, ...)
// removes the temporary file and the empty log before the run ends by that
// signal. Returns false when the descriptors cannot be made open.
bool prepareProcess();
// Blocks (hold) or unblocks those stop signals for the calling thread; a new
// thread starts with its creator's setting. Only the thread that writes the
// run's files takes them, so that a handler never runs beside a file step.
void holdStopSignals(bool hold);

// The overwrite test and the creation of the run log in one step: a log, or
// anything else at its name, refuses the run.
void createRunLog();
// Output files are written under a temporary name beside their final one and
// renamed into place when whole, so a run that stops at any moment leaves the
// earlier file or the new whole one. openTemporaryFor gives null (errno set)
// when no temporary file can be made; putTemporaryInPlace returns false
// (errno set) when the rename fails, and then removes the temporary file.
FILE *openTemporaryFor(const char *fileName);
bool putTemporaryInPlace(const char *fileName);
void removeTemporaryFile();
