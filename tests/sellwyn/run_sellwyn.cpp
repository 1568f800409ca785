/*
 * Runs a program in a scratch folder as a child process and reports its output, exit status or
 * fatal signal. The child sets up its folder, limits, signals and descriptors before execv, while
 * the parent drains both pipes on threads and polls for the end, sending a stop signal or
 * enforcing the timeout on the way. The small file helpers prepare inputs and look at what a run
 * left behind.
 */
#include "run_sellwyn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "program_emulator.h"

ScratchDir::ScratchDir() {
  const char *base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so pattern then holds
  // the real folder name.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/sellwyn-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path, ignored);
}

void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool fileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> folderEntries(const ScratchDir &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path)) names.push_back(entry.path().filename());
  return names;
}

// Appends all that can be read from fd until its other end is closed.
static void drain(int fd, std::string *sink) {
  char block[65536];
  ssize_t got;
  // A read interrupted by a signal is retried; 0 (every write end closed) or another error ends
  // the loop.
  while ((got = read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) sink->append(block, (size_t)got);
}

RunResult runSellwyn(const ScratchDir &runDir, StdoutTarget target, rlim_t fileSizeLimit, int timeoutSeconds) {
  RunSetup setup;
  setup.target = target;
  setup.fileSizeLimit = fileSizeLimit;
  setup.timeoutSeconds = timeoutSeconds;
  return runSellwyn(runDir, setup);
}

// Called in the child between fork and exec, hence _exit rather than an exception. A limit of 0
// leaves the resource as inherited.
static void capOrExit(int resource, rlim_t limit) {
  rlimit cap{limit, limit};
  if (limit > 0 && setrlimit(resource, &cap) != 0) _exit(127);
}

RunResult runSellwyn(const ScratchDir &runDir, const RunSetup &setup) {
  const StdoutTarget target = setup.target;
  std::vector<std::string> words = commandFor(SELLWYN_BIN);
  words.insert(words.end(), setup.args.begin(), setup.args.end());
  std::vector<char *> argv;
  // These pointers lead into the strings of words, which must stay unchanged until execv.
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  bool readOut = target == CaptureStdout;
  if (target == StdoutIntoClosedPipe) close(outPipe[0]);  // nobody will read
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = target == StdoutOnFullDevice ? open("/dev/full", O_WRONLY | O_CLOEXEC) : outPipe[1];
    if (out < 0 || chdir(runDir.path.c_str()) != 0) _exit(127);
    capOrExit(RLIMIT_FSIZE, setup.fileSizeLimit);
    capOrExit(RLIMIT_AS, setup.addressSpaceLimit);
    // The tool is to deal with these itself, whatever the test runner set.
    for (int signalNumber : {SIGXFSZ, SIGINT, SIGTERM, SIGPIPE}) signal(signalNumber, SIG_DFL);
    // The copies made by dup2 lack the close-on-exec flag, so only descriptors 1 and 2 of the
    // pipes survive execv.
    dup2(out, 1);
    dup2(errPipe[1], 2);
    if (target == StdoutClosed) close(1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end, drain would never see the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult r;
  r.pid = pid;
  // Two threads drain the pipes so that neither side can block the other.
  std::thread outReader([&] {
    if (readOut) drain(outPipe[0], &r.out);
  });
  std::thread errReader([&] { drain(errPipe[0], &r.err); });
  auto started = std::chrono::steady_clock::now();
  auto deadline = started + std::chrono::seconds(setup.timeoutSeconds);
  auto stopAt = started + std::chrono::milliseconds(setup.stopAfterMilliseconds);
  // With no stop signal asked for, it counts as already sent.
  bool stopSent = setup.stopSignal == 0;
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    auto now = std::chrono::steady_clock::now();
    if (!stopSent && now >= stopAt) {
      kill(pid, setup.stopSignal);
      stopSent = true;
    }
    if (now > deadline) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      // A blocking wait, so that the killed child is reaped before the readers are joined.
      waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The readers append to r, so both must be done before it is returned and before their
  // descriptors are closed.
  outReader.join();
  errReader.join();
  if (target != StdoutIntoClosedPipe) close(outPipe[0]);
  close(errPipe[0]);
  // A timed-out run gives status -1 and signal 0, although SIGKILL ended it; timedOut tells it
  // from a death by signal, which gives -1 and the signal's number.
  r.status = !r.timedOut && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.signal = !r.timedOut && WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return r;
}

std::string lastLine(const std::string &text) {
  if (text.empty()) return text;
  // Starting at the last byte but one passes over a final newline: in "a\nb\n" the search starts
  // at index 2, finds the newline at 1 and returns "b\n".
  size_t start = text.rfind('\n', text.size() - 2);
  return start == std::string::npos ? text : text.substr(start + 1);
}
