// Runs of Kestrow-pause, the test build of Kestrow that stops itself
// (SIGSTOP) before it puts each tree file in place, its temporary file
// whole: the test acts at that moment (sends a signal, closes the run's
// standard output, resizes its terminal, waits) and then lets it go on.
#ifndef KESTROW_TESTS_PAUSED_RUN_H
#define KESTROW_TESTS_PAUSED_RUN_H

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace kr {

// Called at pause `pause` (0 for the first tree file) with the run and what
// it has written so far, all of it read.
using AtPause = std::function<void(int pause, StartedRun *run, RunResult *soFar)>;

// Reads what is ready on fd into *sink, waiting up to `milliseconds`; fd
// becomes -1 at its end.
inline void readReady(int *fd, std::string *sink, int milliseconds) {
  while (*fd >= 0) {
    pollfd ready = {*fd, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) return;
    char buffer[65536];
    ssize_t got = read(*fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // the end, or a terminal whose other side is closed
      close(*fd);
      *fd = -1;
      return;
    }
    sink->append(buffer, (size_t)got);
    milliseconds = 0;
  }
}

// Runs the pausing build with args inside dir, calling atPause at each pause
// and then continuing the run; killed after the setup's time limit.
inline RunResult runPausing(const std::filesystem::path &dir, const std::vector<std::string> &args,
                            const RunSetup &setup, const AtPause &atPause) {
  using Clock = std::chrono::steady_clock;
  StartedRun run = startProgram(KESTROW_PAUSE_BIN, dir, args, setup);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(setup.timeoutSeconds);
  RunResult result;
  result.pid = run.pid;
  int pauses = 0, status = 0;
  for (;;) {
    pid_t changed = waitpid(run.pid, &status, WUNTRACED | WNOHANG);
    if (changed == run.pid && WIFSTOPPED(status)) {
      readReady(&run.outFd, &result.out, 0);
      readReady(&run.errFd, &result.err, 0);
      atPause(pauses++, &run, &result);
      kill(run.pid, SIGCONT);
      continue;
    }
    if (changed == run.pid) break;
    if (Clock::now() >= deadline) {
      result.timedOut = true;
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      break;
    }
    readReady(&run.outFd, &result.out, 5);
    readReady(&run.errFd, &result.err, run.outFd >= 0 ? 0 : 5);
  }
  // The run has ended: the rest of its output is there to be read.
  for (int *fd : {&run.outFd, &run.errFd}) {
    readReady(fd, fd == &run.outFd ? &result.out : &result.err, 1000);
    if (*fd >= 0) close(*fd);
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signalNumber = WTERMSIG(status);
  return result;
}

}  // namespace kr

#endif
