// Helpers for tests that run the real Kestrow binary: a scratch folder, a run
// in it with its output captured and a time limit, the files the run leaves,
// and the texts the program prints.
#ifndef KESTROW_TESTS_RUN_HELPERS_H
#define KESTROW_TESTS_RUN_HELPERS_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "program_emulator.h"

namespace kr {

constexpr int kAnyFailure = -1;  // any non-zero exit status; a crash does not count
constexpr int kTimeoutSeconds = 30;

// ---------------------------------------------------------------- running

struct RunResult {
  int exitStatus = -1;   // valid when the program exited normally
  int signalNumber = 0;  // non-zero when it was killed by a signal
  bool timedOut = false;
  long peakKilobytesAtStop = 0;  // the run's peak memory when the stop signal was sent
  std::string out;
  std::string err;
};

// A scratch folder that is removed again, with all in it, when the test is done.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrow_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
};

// How a run is made besides its folder and arguments.
struct RunSetup {
  std::string binary = KESTROW_BIN;
  int timeoutSeconds = kTimeoutSeconds;
  int fileLimit = 0;             // above 0: caps the open file descriptors of the run
  rlim_t fileSizeLimit = 0;      // above 0: caps every file the run writes (its output goes to pipes)
  rlim_t addressSpaceLimit = 0;  // above 0: caps the run's address space, in bytes
  bool stdoutClosed = false;     // the run starts with descriptor 1 closed
  uid_t userId = 0;              // above 0: the run is made as this user (the tests run as root)
  int stopSignal = 0;            // sent to the run after stopAfterMilliseconds, unless it ended
  int stopAfterMilliseconds = 0;
  int startGate[2] = {-1, -1};  // a pipe: the program starts once the test closes its write end
  bool stderrTerminal = false;  // standard error is a pseudo-terminal (80 columns) instead of a pipe
};

// The exit status of a run whose user could not be changed.
constexpr int kCannotSwitchUser = 125;

// A run under way, its output read through pipes.
struct StartedRun {
  pid_t pid = -1;
  int outFd = -1, errFd = -1;
};

inline void drainInto(int fd, std::string *sink, bool *open) {
  char buffer[65536];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0)
    sink->append(buffer, static_cast<size_t>(got));
  else if (got == 0 || errno != EINTR)
    *open = false;
}

// Starts the program with args inside dir, stdin from /dev/null.
inline StartedRun startKestrow(const std::filesystem::path &dir, const std::vector<std::string> &args,
                               const RunSetup &setup = {}) {
  std::vector<std::string> words = commandFor(setup.binary);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];  // errPipe: a pipe, or a terminal's master and slave side
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (setup.stderrTerminal) {
    winsize size = {};
    size.ws_col = 80;
    if (openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (chdir(dir.c_str()) != 0 || devNull < 0) _exit(126);
    if (setup.fileLimit > 0) {
      rlimit limit{(rlim_t)setup.fileLimit, (rlim_t)setup.fileLimit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    if (setup.fileSizeLimit > 0) {
      rlimit cap{setup.fileSizeLimit, setup.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(126);
    }
    if (setup.addressSpaceLimit > 0) {
      rlimit cap{setup.addressSpaceLimit, setup.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(126);
    }
    if (setup.userId > 0 && (setgroups(0, nullptr) != 0 || setgid(setup.userId) != 0 || setuid(setup.userId) != 0))
      _exit(kCannotSwitchUser);
    // The program is to deal with these itself, whatever the test runner set.
    for (int signalNumber : {SIGXFSZ, SIGINT, SIGTERM, SIGPIPE}) signal(signalNumber, SIG_DFL);
    dup2(devNull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (setup.stdoutClosed) close(1);
    if (setup.startGate[0] >= 0) {
      close(setup.startGate[1]);
      char ignored;
      while (read(setup.startGate[0], &ignored, 1) < 0 && errno == EINTR) {
      }
    }
    // Only the standard three are passed on: a descriptor that the test
    // runner left open would count against fileLimit.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
}

// The peak resident memory of a running process, in KiB (0 if unknown).
inline long peakKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Reads the run's output until it ends, sends the stop signal when its time
// comes (noting the peak memory just before), kills it after the time limit.
inline RunResult finishKestrow(StartedRun run, const RunSetup &setup = {}) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + std::chrono::seconds(setup.timeoutSeconds);
  const Clock::time_point stopAt = started + std::chrono::milliseconds(setup.stopAfterMilliseconds);
  bool stopSent = setup.stopSignal == 0;
  RunResult result;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    Clock::time_point now = Clock::now();
    if (!stopSent && now >= stopAt) {
      result.peakKilobytesAtStop = peakKilobytes(run.pid);
      kill(run.pid, setup.stopSignal);
      stopSent = true;
    }
    if (now >= deadline) {
      result.timedOut = true;
      kill(run.pid, SIGKILL);
      break;
    }
    Clock::time_point wake = stopSent ? deadline : std::min(deadline, stopAt);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    pollfd fds[2] = {{run.outFd, POLLIN, 0}, {run.errFd, POLLIN, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (fds[0].revents) drainInto(run.outFd, &result.out, &outOpen);
    if (fds[1].revents) drainInto(run.errFd, &result.err, &errOpen);
  }
  close(run.outFd);
  close(run.errFd);
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signalNumber = WTERMSIG(status);
  return result;
}

// Runs the program with args inside dir, stdin from /dev/null and its output
// captured; kills it after the time limit.
inline RunResult runKestrow(const std::filesystem::path &dir, const std::vector<std::string> &args,
                            const RunSetup &setup = {}) {
  return finishKestrow(startKestrow(dir, args, setup), setup);
}

// ---------------------------------------------------------------- files

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file, folder or symbolic link put in the run folder before the run.
struct InputFile {
  std::string name;
  std::string content;  // for a Link: the path it points at
  enum Kind { File, Folder, Link } kind = File;
};

inline void placeInputs(const std::filesystem::path &dir, const std::vector<InputFile> &inputs) {
  for (const InputFile &input : inputs) {
    if (input.kind == InputFile::Folder)
      std::filesystem::create_directory(dir / input.name);
    else if (input.kind == InputFile::Link)
      std::filesystem::create_symlink(input.content, dir / input.name);
    else
      writeFile(dir / input.name, input.content);
  }
}

// True when the folder entry `name`, as folderContents gives it, is one of
// the inputs as it was placed: the same file content, a folder, or a link to
// the same path.
inline bool isUnchangedInput(const std::vector<InputFile> &inputs, const std::string &name,
                             const std::string &content) {
  for (const InputFile &input : inputs) {
    if (input.name != name) continue;
    if (input.kind == InputFile::Link) return content == "<link to " + input.content + ">";
    return content == (input.kind == InputFile::Folder ? "<dir>" : input.content);
  }
  return false;
}

// Every entry of a folder: file name -> content, "<dir>" for a folder.
// Links are not followed: some point at /dev/full.
inline std::map<std::string, std::string> folderContents(const std::filesystem::path &dir) {
  std::map<std::string, std::string> entries;
  for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink())
      entries[name] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
    else if (entry.is_directory())
      entries[name] = "<dir>";
    else
      entries[name] = readFile(entry.path());
  }
  return entries;
}

// ---------------------------------------------------------------- texts

inline std::string banner(long sites, int taxa, int trees) {
  return "\nKestrow version 1.0.2 a fast open-source code for builiding DNA parsimony start "
         "trees\n\nAlignment has " +
         std::to_string(sites) + " sites and " + std::to_string(taxa) + " taxa\n\n" + std::to_string(trees) +
         " randomized stepwise addition order parsimony trees with a couple of SPR moves will "
         "be computed\n\n";
}

inline std::string treeName(const std::string &runId, int index) {
  return "Tolvik_parsimonyTree." + runId + "." + std::to_string(index);
}

// A report line with its time masked as "T" (see maskTimes).
inline std::string report(int index, unsigned length, const std::string &file) {
  return "Parsimony tree [" + std::to_string(index) + "] with length " + std::to_string(length) +
         " computed in T seconds written to file: " + file + "\n";
}

// The time of a report line is printed with "%f": digits, a point, six digits.
inline std::string maskTimes(const std::string &text) {
  static const std::regex seconds("computed in [0-9]+\\.[0-9]{6} seconds");
  return std::regex_replace(text, seconds, "computed in T seconds");
}

const char *const kHeaderMessage = "ERROR: Problem reading number of species and sites\n";

// ---------------------------------------------------------------- help on standard error

// "" when text is Kestrow's usage block: the version first, then the usage
// line and one line for each option; else what is wrong with it.
inline std::string usageProblem(const std::string &text) {
  if (text.rfind("Kestrow 1.0.2: ", 0) != 0) return "the usage does not begin with the version: " + text;
  if (text.find("\nUsage: Kestrow -s ALIGNMENT -n RUN_ID -p SEED ") == std::string::npos)
    return "no usage line in: " + text;
  if (text.back() != '\n') return "the usage does not end in a newline";
  std::string letters;
  static const std::regex optionLine("\n  -([A-Za-z]) [^\n]*");
  for (std::sregex_iterator it(text.begin(), text.end(), optionLine), end; it != end; ++it) letters += (*it)[1].str();
  if (letters != "snpNtTR") return "option lines for \"" + letters + "\" instead of \"snpNtTR\": " + text;
  return "";
}

// "" when err is what Kestrow writes on standard error after printing
// `message` (its whole standard output): the usage after a refused option
// or a missing argument or -s, a hint after an unreadable alignment header
// or an existing run log, and nothing after anything else.
inline std::string helpProblem(const std::string &message, const std::string &err) {
  static const std::regex optionRefused("(: illegal option -- . |: option requires an argument -- .)\n");
  static const std::regex existingLog("Tolvik output files with the run ID <(.*)> already exist \n");
  auto oneLine = [&err]() { return !err.empty() && err.find('\n') == err.size() - 1; };
  auto says = [&err](const std::string &words) { return err.find(words) != std::string::npos; };
  std::smatch match;
  if (std::regex_match(message, optionRefused)) return usageProblem(err);
  if (message == "The file  you want to open for reading does not exist, exiting ...\n") {
    size_t lineEnd = err.find('\n');
    if (lineEnd == std::string::npos || err.substr(0, lineEnd).find("-s") == std::string::npos)
      return "no first line about -s: " + err;
    return usageProblem(err.substr(lineEnd + 1));
  }
  if (message == kHeaderMessage)
    return oneLine() && says("relaxed PHYLIP") && says("number of taxa") && says("number of sites")
               ? ""
               : "no line on the alignment's form: " + err;
  if (std::regex_match(message, match, existingLog))
    return oneLine() && says("Tolvik_info." + match[1].str()) && says("remove") && says("-n")
               ? ""
               : "no line on how to go on: " + err;
  return err.empty() ? "" : "standard error should be empty: " + err;
}

// ---------------------------------------------------------------- data

// Six taxa with three clean splits, two sites each, so the one shortest tree
// is ((Gamma.x,delta-4),(Eps|5,zeta)) beside beta_2 and Alpha, of length 6.
// Site 8 (a singleton) and site 9 (gaps and unknowns) are not informative.
const std::vector<std::string> kSixTaxa = {"Alpha", "beta_2", "Gamma.x", "delta-4", "Eps|5", "zeta"};
const std::vector<std::string> kSixRows = {"AGCTGCAA-g", "AGCTGCAC?g", "CTAGGCACNg",
                                           "CTAGGCACAg", "CTCTATACAg", "CTCTATACAg"};

}  // namespace kr

#endif
