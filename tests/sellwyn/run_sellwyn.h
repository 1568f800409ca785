// Runs the real Sellwyn binary in a scratch run folder.
#ifndef RUN_SELLWYN_H
#define RUN_SELLWYN_H

#include <sys/resource.h>

#include <string>
#include <vector>

// A scratch folder, removed with everything in it when the test ends.
struct ScratchDir {
  std::string path;
  ScratchDir();
  ~ScratchDir();
  std::string file(const char *name) const { return path + "/" + name; }
};

struct RunResult {
  int pid = 0;
  int status = -1;  // exit status, or -1 when killed by a signal or stopped at the time limit
  int signal = 0;   // the signal that ended the run, if one did
  bool timedOut = false;
  std::string out, err;
};

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
// The names in a folder, links not followed.
std::vector<std::string> folderEntries(const ScratchDir &dir);

enum StdoutTarget {
  CaptureStdout,
  StdoutOnFullDevice,
  StdoutIntoClosedPipe,  // a pipe whose reader is gone
  StdoutClosed,          // descriptor 1 closed
  StdoutNeverRead,       // a pipe that nobody reads: writes block once it is full
};

struct RunSetup {
  StdoutTarget target = CaptureStdout;
  rlim_t fileSizeLimit = 0;      // above 0: caps the files the tool writes; the pipes are not held to it
  rlim_t addressSpaceLimit = 0;  // above 0: caps the tool's address space, in bytes
  int stopSignal = 0;            // sent after stopAfterMilliseconds, unless the run ended
  int stopAfterMilliseconds = 0;
  int timeoutSeconds = 30;
  // The tool ignores its arguments, except the three that ask for help; by
  // default it gets a few others, to show that.
  std::vector<std::string> args = {"-x", "-v", "--verbose", "run_folder"};
};

// Runs the tool in runDir, its standard output and error read through pipes,
// and kills it after the time limit.
RunResult runSellwyn(const ScratchDir &runDir, const RunSetup &setup);
RunResult runSellwyn(const ScratchDir &runDir, StdoutTarget target = CaptureStdout, rlim_t fileSizeLimit = 0,
                     int timeoutSeconds = 30);

std::string lastLine(const std::string &text);

#endif
