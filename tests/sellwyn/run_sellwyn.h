// Runs the real Sellwyn binary in a scratch run folder.
#ifndef RUN_SELLWYN_H
#define RUN_SELLWYN_H

#include <sys/resource.h>

#include <string>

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
  bool timedOut = false;
  std::string out, err;
};

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);

enum StdoutTarget { CaptureStdout, StdoutOnFullDevice, StdoutIntoClosedPipe };

// Runs the tool in runDir, its standard output and error read through pipes,
// and kills it after timeoutSeconds. A fileSizeLimit above 0 caps the files
// the tool writes; the pipes are not held to it.
RunResult runSellwyn(const ScratchDir &runDir, StdoutTarget target = CaptureStdout, rlim_t fileSizeLimit = 0,
                     int timeoutSeconds = 30);

std::string lastLine(const std::string &text);

#endif
