// Runs the real Sellwyn binary in a scratch run folder, through the harness
// both tools' suites share (program_run.h).
#pragma once

#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "program_run.h"

// The tool ignores its arguments, except the three that ask for help; by
// default it gets a few others, to show that.
inline const std::vector<std::string> kIgnoredArguments = {"-x", "-v", "--verbose", "run_folder"};

inline RunResult runSellwyn(const ScratchDir &runDir, const RunSetup &setup,
                            const std::vector<std::string> &args = kIgnoredArguments) {
  return runProgram(setup.program.empty() ? SELLWYN_BIN : setup.program, runDir.path, args, setup);
}

inline RunResult runSellwyn(const ScratchDir &runDir, StdoutTarget target = CaptureStdout, rlim_t fileSizeLimit = 0,
                            int timeoutSeconds = 30) {
  RunSetup setup;
  setup.target = target;
  setup.fileSizeLimit = fileSizeLimit;
  setup.timeoutSeconds = timeoutSeconds;
  return runSellwyn(runDir, setup);
}

// The moments at which the tests' build of the program stops itself, in
// the order it meets them.
enum PausePoint {
  GenbankSizeTaken = 1,   // nothing of the GenBank file read yet
  ListWholeUnderItsTemporaryName,
  AboutToRename,          // every signal held off
};

// Runs the pausing build in dir. At pause point `at` it calls atPause with
// the process number; every pause point is then continued, and the run is
// followed to its end.
inline RunResult runPaused(const ScratchDir &dir, PausePoint at, const std::function<void(pid_t)> &atPause) {
  RunSetup setup;
  setup.program = SELLWYN_PAUSED_BIN;
  StartedRun run = startProgram(SELLWYN_PAUSED_BIN, dir.path, {}, setup);
  for (int reached = 1;; reached++) {
    // Looked at without reaping an end, which finishProgram collects.
    siginfo_t info = {};
    if (waitid(P_PID, (id_t)run.pid, &info, WSTOPPED | WEXITED | WNOWAIT) != 0 || info.si_code != CLD_STOPPED) break;
    int status;
    waitpid(run.pid, &status, WUNTRACED);
    if (reached == at) atPause(run.pid);
    kill(run.pid, SIGCONT);
  }
  return finishProgram(run, setup);
}
