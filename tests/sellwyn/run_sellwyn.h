// Runs the real Sellwyn binary in a scratch run folder.
#ifndef RUN_SELLWYN_H
#define RUN_SELLWYN_H

#include <string>

// A scratch folder, removed with everything in it when the test ends.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    std::string file(const char *name) const { return path + "/" + name; }
};

struct RunResult {
    int pid;
    int status; // exit status, or -1 when killed by a signal
    std::string out, err;
};

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);

enum StdoutTarget { CaptureStdout, StdoutOnFullDevice, StdoutIntoClosedPipe };

RunResult runSellwyn(const ScratchDir &runDir, StdoutTarget target = CaptureStdout);

std::string lastLine(const std::string &text);

#endif
