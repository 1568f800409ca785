// Runs the real Sellwyn binary in a scratch run folder, through the harness
// both tools' suites share (program_run.h).
#pragma once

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
