// Run-wide state and the small services every stage uses: checked file
// opening, output files put in place whole, the run log, the wall clock,
// report lines to the log and the console, allocation that stops the run,
// and the process set-up that keeps all of these sound when the run is
// stopped.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "progress.h"
#include "run_files.h"
#include "tolvik.h"
#include "usage.h"

char run_id[runIdLimit + 1];
char seq_file[fileNameLimit];
char tree_file[fileNameLimit];
char resultFileName[fileNameLimit];
char infoFileName[fileNameLimit];
FILE *INFILE;
int sp = 1;

// What a stopped run must not leave behind, kept where a signal handler can
// read it: the temporary file of an output not yet in place, and whether the
// run log is still empty as this run created it (an empty log would refuse
// every later run of the identifier).
static char temporaryName[fileNameLimit + 64];
static volatile sig_atomic_t temporaryExists = 0;
static volatile sig_atomic_t logStillEmpty = 0;

// The run log as this run created it, and whether any tree file of the run
// is in place: a run that stops before its first tree takes its log away
// again, so that the corrected rerun with the same identifier goes ahead.
static dev_t createdLogDevice;
static ino_t createdLogInode;
static bool createdLog = false;
static bool treeFilePlaced = false;

// Whether a line of the open log begins as a tree's report line. Read in
// blocks without allocating: this also runs when memory has run out. A log
// that cannot be read counts as holding one.
static bool holdsTreeLine(int log) {
  static const char treeLine[] = "Parsimony tree [";
  const size_t noMatch = sizeof treeLine;
  size_t matched = 0;  // bytes of treeLine that the current line begins with; noMatch once it cannot
  char block[4096];
  for (;;) {
    ssize_t got = read(log, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return true;
    if (got == 0) return false;
    for (ssize_t k = 0; k < got; k++) {
      if (block[k] == '\n') {
        matched = 0;
      } else if (matched != noMatch) {
        matched = block[k] == treeLine[matched] ? matched + 1 : noMatch;
        if (matched == sizeof treeLine - 1) return true;
      }
    }
  }
}

// Removes the log only while it is still the file this run created and no
// line in it reports a tree.
static void removeLogOfRunWithoutTrees() {
  if (!createdLog || treeFilePlaced) return;
  createdLog = false;
  int log = open(infoFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (log < 0) return;
  struct stat found;
  bool ours = fstat(log, &found) == 0 && S_ISREG(found.st_mode) && found.st_dev == createdLogDevice &&
              found.st_ino == createdLogInode;
  bool remove = ours && !holdsTreeLine(log);
  close(log);
  if (remove) unlink(infoFileName);
}

static void removeLeftovers() {
  if (temporaryExists) unlink(temporaryName);
  temporaryExists = 0;
  if (logStillEmpty) unlink(infoFileName);
  logStillEmpty = 0;
}

void stopRun(int status) { throw RunStopped{status}; }

int endStoppedRun(int status) {
  removeLeftovers();
  if (status != statusDone) removeLogOfRunWithoutTrees();
  fflush(stdout);
  return status;
}

int endRunOutOfMemory() {
  printf("ERROR: Unable to allocate memory, exiting ...\n");
  return endStoppedRun(statusFailed);
}

void *allocateOrStop(size_t size, const char *failure, size_t alignment) {
  void *block = nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t))
    block = calloc(size, 1);
  else if (posix_memalign(&block, alignment, size) == 0)
    memset(block, 0, size);
  if (!block) {
    fputs(failure, stdout);
    stopRun(statusFailed);
  }
  return block;
}

void refuseFile(const char *path, const char *mode) {
  int reason = errno;
  if (strcmp(mode, "r") == 0 || strcmp(mode, "rb") == 0) {
    printf("The file %s you want to open for reading does not exist, exiting ...\n", path);
  } else {
    printf("The file %s Tolvik wants to open for writing or appending can not be opened [mode: %s], exiting ...\n",
           path, mode);
    // The message's text is fixed and gives no reason; the system's follows
    // it on standard error.
    fflush(stdout);
    fprintf(stderr, "%s: %s: %s\n", programName, path, strerror(reason));
  }
  stopRun(statusRefused);
}

FILE *myfopen(const char *path, const char *mode) {
  FILE *stream = fopen(path, mode);
  if (!stream) refuseFile(path, mode);
  return stream;
}

// The signals that end the run after removing what it must not leave: every
// signal whose default action ends the process and that a handler can take,
// but SIGXFSZ (ignored: a write past the file size limit fails like any
// other) and the signals of a fault in the program itself (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGTRAP, SIGSYS), after which nothing it holds is to be
// trusted. The real-time signals from the C library's SIGRTMIN up are
// added to these where they are used.
static const int stopSignalNumbers[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGPIPE, SIGALRM, SIGTERM,
                                        SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
                                        SIGPWR,
#endif
#ifdef SIGSTKFLT
                                        SIGSTKFLT,
#endif
};

static sigset_t stopSignalSet() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int signalNumber : stopSignalNumbers) sigaddset(&stopSignals, signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; signalNumber++) sigaddset(&stopSignals, signalNumber);
  return stopSignals;
}

// Ends the process by the signal that stopped it, as it would have ended
// without a handler, once nothing partial is left. A SIGPIPE that this
// process raised itself comes from the kernel, for a write to a pipe whose
// reader has gone (standard output into `head`, say): that write fails, and
// the run goes on to write its files.
static void stopBySignal(int signalNumber, siginfo_t *info, void *) {
  if (signalNumber == SIGPIPE && info->si_code == SI_USER && info->si_pid == getpid()) return;
  removeLeftovers();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// A descriptor of 0 to 2 that is closed gets /dev/null, opened for reading
// only: a file opened later cannot take its place, and a write to a closed
// standard output still fails.
static bool openStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDONLY);
    if (opened != fd) return false;  // the lower ones are open, so it can only be fd
  }
  return true;
}

static void takeStopSignal(int signalNumber) {
  struct sigaction current;
  // A signal ignored by whoever started the run (a background job, nohup)
  // stays ignored.
  if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction handler = {};
  handler.sa_sigaction = stopBySignal;
  handler.sa_flags = SA_SIGINFO;
  sigfillset(&handler.sa_mask);
  sigaction(signalNumber, &handler, nullptr);
}

bool prepareProcess() {
  if (!openStandardDescriptors()) return false;
  signal(SIGXFSZ, SIG_IGN);
  for (int signalNumber : stopSignalNumbers) takeStopSignal(signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; signalNumber++) takeStopSignal(signalNumber);
  return true;
}

void holdStopSignals(bool hold) {
  sigset_t stopSignals = stopSignalSet();
  pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &stopSignals, nullptr);
}

// Keeps the stop signals off the calling thread, the one that takes them,
// until the returned mask is restored: a handler then finds a file step and
// the record of what it made either both done or neither.
static sigset_t holdOffStopSignals() {
  sigset_t stopSignals = stopSignalSet(), previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  return previous;
}

static void restoreStopSignals(const sigset_t &previous) { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

void createRunLog() {
  sigset_t previous = holdOffStopSignals();
  int log = open(infoFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  int openError = errno;
  if (log >= 0) logStillEmpty = 1;
  restoreStopSignals(previous);
  struct stat created;
  if (log >= 0 && fstat(log, &created) == 0) {
    createdLogDevice = created.st_dev;
    createdLogInode = created.st_ino;
    createdLog = true;
  }
  if (log < 0 && openError == EEXIST) {
    printf("Tolvik output files with the run ID <%s> already exist \n", run_id);
    explainExistingRunLog(infoFileName);
    stopRun(statusRefused);
  }
  if (log < 0) {
    errno = openError;
    refuseFile(infoFileName, "ab");
  }
  close(log);
}

// The temporary name: a hidden file in the same folder, so that the rename
// cannot cross file systems and no pattern that matches the final names
// matches it; the process number and a count make it this run's own.
static bool nameTemporaryFor(const char *fileName, unsigned attempt) {
  const char *slash = strrchr(fileName, '/');
  int folderLength = slash ? (int)(slash - fileName + 1) : 0;
  int length = snprintf(temporaryName, sizeof temporaryName, "%.*s.%s.%ld-%u.tmp", folderLength, fileName,
                        fileName + folderLength, (long)getpid(), attempt);
  return length > 0 && (size_t)length < sizeof temporaryName;
}

FILE *openTemporaryFor(const char *fileName) {
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    if (!nameTemporaryFor(fileName, attempt)) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    sigset_t previous = holdOffStopSignals();
    int fd = open(temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int openError = errno;
    temporaryExists = fd >= 0;
    restoreStopSignals(previous);
    if (fd < 0) {
      if (openError == EEXIST) continue;  // left by a dead run with this process number
      errno = openError;
      return nullptr;
    }
    FILE *stream = fdopen(fd, "wb");
    if (stream) return stream;
    openError = errno;
    close(fd);
    removeTemporaryFile();
    errno = openError;
    return nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

bool putTemporaryInPlace(const char *fileName) {
#ifdef KESTROW_PAUSE_BEFORE_RENAME
  // A test build stops here, its temporary file whole and not yet in place,
  // until the test lets it go on: a signal sent meanwhile is taken at this
  // very point.
  raise(SIGSTOP);
#endif
  // rename replaces whatever is at the name, a link included, and never
  // writes through it.
  sigset_t previous = holdOffStopSignals();
  bool renamed = rename(temporaryName, fileName) == 0;
  int renameError = errno;
  if (renamed) temporaryExists = 0;
  restoreStopSignals(previous);
  if (renamed) treeFilePlaced = true;
  if (renamed) return true;
  removeTemporaryFile();
  errno = renameError;
  return false;
}

void removeTemporaryFile() {
  if (temporaryExists) unlink(temporaryName);
  temporaryExists = 0;
}

bool writeWhole(FILE *out, const char *data, size_t length) {
  return fwrite(data, 1, length, out) == length && fflush(out) == 0;
}

double gettime() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return (double)now.tv_sec + (double)now.tv_usec * 1e-6;
}

static bool writeAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    ssize_t wrote = write(fd, data, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    length -= (size_t)wrote;
  }
  return true;
}

// Appends the text to the log, or leaves the log as it was, with whole lines
// only: a signal that comes meanwhile is taken once the text is in or out.
// A log that this run created and could not fill is removed, as it would
// refuse every later run of the identifier.
static bool appendWholeText(int log, const std::string &text, int *writeError) {
  sigset_t previous = holdOffStopSignals();
  struct stat before;
  bool sized = fstat(log, &before) == 0;
  bool written = writeAll(log, text.data(), text.size());
  *writeError = errno;
  if (!written && logStillEmpty)
    unlink(infoFileName);
  else if (!written && sized && ftruncate(log, before.st_size) != 0)
    printf("ERROR: could not restore the run log %s to its last whole line\n", infoFileName);
  logStillEmpty = 0;
  restoreStopSignals(previous);
  return written;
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

  // Appended as "ab" would, but a link put at the log's name is not followed.
  int log = open(infoFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (log < 0) refuseFile(infoFileName, "ab");
  int writeError = 0;
  bool written = appendWholeText(log, text, &writeError);
  if (close(log) != 0 && written) {
    written = false;
    writeError = errno;
  }
  if (!written) {
    printf("ERROR: could not write to the run log %s: %s, exiting ...\n", infoFileName, strerror(writeError));
    stopRun(statusFailed);
  }
  clearProgress();
  fwrite(text.data(), 1, text.size(), stdout);
  // Each line shows as it is written, also when the output goes to a pipe.
  fflush(stdout);
}
