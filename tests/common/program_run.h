// Runs one of the real programs the way a user or a pipeline does, for the
// tests of both tools: in a scratch folder of its own, with its standard
// output and error collected, held to a time limit and to the caps a test
// asks for (file size, descriptors, address space), as another user, with
// standard output closed, blocked or full, or stopped by a signal after a
// delay. A cross build's programs start in its emulator.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A scratch folder that is removed again, with all in it, when the test is done.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  std::string file(const std::string &name) const { return (path / name).string(); }
};

enum StdoutTarget {
  CaptureStdout,
  StdoutOnFullDevice,    // /dev/full: every write fails
  StdoutIntoClosedPipe,  // a pipe whose reader is gone
  StdoutClosed,          // descriptor 1 closed
  StdoutNeverRead,       // a pipe that nobody reads: writes block once it is full
};

// How a run is made besides its program, folder and arguments.
struct RunSetup {
  std::string program;  // empty: the suite's own program
  int timeoutSeconds = 30;
  StdoutTarget target = CaptureStdout;
  int fileLimit = 0;             // above 0: caps the open file descriptors of the run
  rlim_t fileSizeLimit = 0;      // above 0: caps every file the run writes (its output goes to pipes)
  rlim_t addressSpaceLimit = 0;  // above 0: caps the run's address space, in bytes
  uid_t userId = 0;              // above 0: the run is made as this user (the tests run as root)
  int stopSignal = 0;            // sent to the run after stopAfterMilliseconds, unless it ended
  int stopAfterMilliseconds = 0;
  int startGate[2] = {-1, -1};  // a pipe: the program starts once the test closes its write end
  bool stderrTerminal = false;  // standard error is a pseudo-terminal (80 columns) instead of a pipe
  bool hostProgram = false;     // a program of this machine (a shell): never started in the emulator
};

// The exit status of a run whose user could not be changed.
constexpr int kCannotSwitchUser = 125;

struct RunResult {
  pid_t pid = 0;
  int exitStatus = -1;   // valid when the program exited normally
  int signalNumber = 0;  // non-zero when it was killed by a signal (the time limit's too)
  bool timedOut = false;
  long peakKilobytesAtStop = 0;  // the run's peak memory when the stop signal was sent
  std::string out;
  std::string err;
};

// A run under way, its output read through pipes.
struct StartedRun {
  pid_t pid = -1;
  int outFd = -1, errFd = -1;
};

// Starts the program with args inside dir, stdin from /dev/null, only the
// standard descriptors passed on.
StartedRun startProgram(const std::string &program, const std::filesystem::path &dir,
                        const std::vector<std::string> &args, const RunSetup &setup);
// Reads the run's output until it ends, sends the stop signal when its time
// comes (noting the peak memory just before), kills it after the time limit.
RunResult finishProgram(StartedRun run, const RunSetup &setup);
RunResult runProgram(const std::string &program, const std::filesystem::path &dir,
                     const std::vector<std::string> &args, const RunSetup &setup);

// The peak resident memory of a running process, in KiB (0 if unknown).
long peakKilobytes(pid_t pid);

// ---------------------------------------------------------------- files

std::string readFile(const std::filesystem::path &path);
// Throws when the file cannot be written whole.
void writeFile(const std::filesystem::path &path, const std::string &content);
bool fileExists(const std::filesystem::path &path);

// A file, folder or symbolic link put in the run folder before the run.
struct InputFile {
  std::string name;
  std::string content;  // for a Link: the path it points at
  enum Kind { File, Folder, Link } kind = File;
};

void placeInputs(const std::filesystem::path &dir, const std::vector<InputFile> &inputs);
// True when the folder entry `name`, as folderContents gives it, is one of
// the inputs as it was placed: the same file content, a folder, or a link to
// the same path.
bool isUnchangedInput(const std::vector<InputFile> &inputs, const std::string &name, const std::string &content);
// Every entry of a folder: file name -> content, "<dir>" for a folder,
// "<link to PATH>" for a link, which is not followed (some point at /dev/full).
std::map<std::string, std::string> folderContents(const std::filesystem::path &dir);
// The names in a folder, links not followed.
std::vector<std::string> folderEntries(const std::filesystem::path &dir);

// ---------------------------------------------------------------- texts

// The last line of text, its line end included.
std::string lastLine(const std::string &text);
