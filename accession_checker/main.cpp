// Sellwyn: run inside a pipeline run folder, without arguments. Reads the
// header list and the GenBank file whole, then prints a verdict per accession
// number and writes the missing ones to a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "sellwyn.h"

const char *missingFileName = "missing_accession_numbers.txt";

// The list is written under a temporary name beside its final one and renamed
// into place only when whole, so that a failed or stopped run leaves the
// earlier list as it was. Kept where a signal handler can read it.
static char temporaryName[256];
static volatile sig_atomic_t temporaryExists = 0;

static void removeTemporaryList() {
  if (temporaryExists) unlink(temporaryName);
  temporaryExists = 0;
}

// Keeps every signal off until the returned mask is restored: a handler then
// finds a file step and the record of what it made either both done or
// neither.
static sigset_t holdOffSignals() {
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  return previous;
}

// A hidden name in the same folder, this process's own. It takes the mode of
// the list it replaces (keepMode), or the one a new file gets.
static FILE *openTemporaryList(const struct stat *keepMode) {
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    snprintf(temporaryName, sizeof temporaryName, ".%s.%ld-%u.tmp", missingFileName, (long)getpid(), attempt);
    sigset_t previous = holdOffSignals();
    int fd = open(temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int openError = errno;
    temporaryExists = fd >= 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
      if (openError == EEXIST) continue;  // left by a dead run with this process number
      errno = openError;
      return nullptr;
    }
    FILE *stream = nullptr;
    if (!keepMode || fchmod(fd, keepMode->st_mode & 0777) == 0) stream = fdopen(fd, "wb");
    if (!stream) {
      openError = errno;
      close(fd);
      removeTemporaryList();
      errno = openError;
    }
    return stream;
  }
  errno = EEXIST;
  return nullptr;
}

static void stopBySignal(int signalNumber) {
  removeTemporaryList();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// A closed descriptor of 0 to 2 gets /dev/null, opened for reading only: the
// list cannot take the place of standard output, and a write to a closed
// standard output still fails and is reported.
static void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", O_RDONLY) != fd) failRun("cannot open /dev/null for the closed descriptor %d", fd);
  }
}

// The signals that end a process unless it handles them; the stop and
// continue signals and those ignored by default are left alone.
static bool endsProcessByDefault(int signalNumber) {
  switch (signalNumber) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reports faults through its own handlers.
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
      return false;
#endif
    default:
      return true;
  }
}

static void prepareProcess() {
  openStandardDescriptors();
  // A reader that closed its end of a pipe, or a file size limit, makes a
  // failed write, reported like any other, rather than a silent end by signal.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // Any other signal that would end the run (a closed terminal, a quit key,
  // a timer, a user signal, a fault) first removes the unfinished list.
  for (int signalNumber = 1; signalNumber < NSIG; signalNumber++) {
    if (!endsProcessByDefault(signalNumber)) continue;
    struct sigaction current;
    // A signal ignored by whoever started the run (a background job, nohup)
    // stays ignored; the C library keeps a few numbers for itself.
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction handler = {};
    handler.sa_handler = stopBySignal;
    sigfillset(&handler.sa_mask);
    sigaction(signalNumber, &handler, nullptr);
  }
}

static void checkOutputWrite(bool ok) {
  if (!ok) failRun("cannot write the output file '%s': %s", missingFileName, strerror(errno));
}

static void checkVerdictWrite(bool ok) {
  if (!ok) failRun("cannot write the verdicts to standard output: %s", strerror(errno));
}

static bool writeBytes(const std::string &bytes, FILE *out) {
  return fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

static void checkRunFolder() {
  AccessionList acc;
  readHeaderList(headersList, &acc);
  Matcher matcher;
  buildMatcher(&matcher, acc.numbers, UINT32_MAX);
  scanGenbankFile(GBfile, &matcher);

  // Only now, with both inputs read, is the list begun. A folder in its
  // place is found before any verdict is printed.
  struct stat existing;
  bool listExists = lstat(missingFileName, &existing) == 0;
  if (listExists && S_ISDIR(existing.st_mode))
    failRun("cannot create the output file '%s': %s", missingFileName, strerror(EISDIR));
  FILE *missing = openTemporaryList(listExists && S_ISREG(existing.st_mode) ? &existing : nullptr);
  if (!missing) failRun("cannot create the output file '%s': %s", missingFileName, strerror(errno));
  for (size_t i = 0; i < acc.numbers.size(); i++) {
    const std::string &accNum = acc.numbers[i];
    bool present = patternFound(&matcher, i);
    checkVerdictWrite(writeBytes(accNum, stdout) && fputs(present ? " \t Present\n" : " \t Missing\n", stdout) >= 0);
    if (!present) checkOutputWrite(writeBytes(accNum, missing) && fputc('\n', missing) != EOF);
  }
  checkVerdictWrite(fflush(stdout) == 0);
  bool flushed = fflush(missing) == 0;
  int flushError = errno;
  if (fclose(missing) != 0 && flushed) {
    flushed = false;
    flushError = errno;
  }
  errno = flushError;
  checkOutputWrite(flushed);
  pausePoint();  // the list whole under its temporary name
  // rename replaces whatever is at the name, a link included, and never
  // writes through it.
  sigset_t previous = holdOffSignals();
  pausePoint();  // signals held, the list about to be renamed
  bool renamed = rename(temporaryName, missingFileName) == 0;
  int renameError = errno;
  if (renamed) temporaryExists = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (!renamed) failRun("cannot put the output file '%s' in place: %s", missingFileName, strerror(renameError));
}

int main(int argc, char **argv) {
  int status = 0;
  try {
    prepareProcess();
    if (helpAsked(argc, argv)) {
      printHelp(argc, argv);
      if (fflush(stdout) != 0) failRun("cannot write the help to standard output: %s", strerror(errno));
    } else {
      checkRunFolder();
    }
  } catch (const RunFailed &failure) {
    status = failure.status;
  } catch (const std::bad_alloc &) {
    reportFailure("out of memory");
    status = 255;
  }
  if (status == 0) return 0;
  removeTemporaryList();
  // Whatever is still buffered for standard output or the list is dropped.
  _exit(status);
}
