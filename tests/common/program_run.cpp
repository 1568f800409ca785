/*
 * Starts a program as a child process under the limits a test asks for, collects its output and
 * exit state, and prepares and inspects the folder it runs in. startProgram forks, and execInChild
 * turns the child into the program; the returned pid and descriptors then go to finishProgram,
 * which reads, signals, reaps and closes. Both calls need the same RunSetup, since it decides
 * which descriptors exist and which are read. The folder helpers share one text form for links and
 * folders, so that contents before and after a run can be compared.
 */
#include "program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "program_emulator.h"

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // mkdtemp writes the unique name over the X's in place, so path is taken from pattern only
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "program_test_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the test program.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// A limit of 0 leaves the inherited one alone; otherwise soft and hard limit are both set.
static void capOrExit(int resource, rlim_t limit) {
  rlimit cap{limit, limit};
  if (limit > 0 && setrlimit(resource, &cap) != 0) _exit(126);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] static void execInChild(char *const *argv, const fs::path &dir, const RunSetup &setup, int outFd,
                                     int errFd) {
  // Opened before the caps below, because a low RLIMIT_NOFILE could refuse new descriptors.
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = setup.target == StdoutOnFullDevice ? open("/dev/full", O_WRONLY | O_CLOEXEC) : outFd;
  if (chdir(dir.c_str()) != 0 || devNull < 0 || out < 0) _exit(126);
  capOrExit(RLIMIT_NOFILE, (rlim_t)setup.fileLimit);
  capOrExit(RLIMIT_FSIZE, setup.fileSizeLimit);
  capOrExit(RLIMIT_AS, setup.addressSpaceLimit);
  // Groups go first and the user last: after setuid gives up root, setgroups and setgid would be
  // refused.
  if (setup.userId > 0 && (setgroups(0, nullptr) != 0 || setgid(setup.userId) != 0 || setuid(setup.userId) != 0))
    _exit(kCannotSwitchUser);
  // The program is to deal with these itself, whatever the test runner set.
  for (int signalNumber : {SIGXFSZ, SIGINT, SIGTERM, SIGPIPE}) signal(signalNumber, SIG_DFL);
  // The copies made by dup2 lack the close-on-exec flag of their sources, so 0, 1 and 2 survive
  // execv.
  dup2(devNull, 0);
  dup2(out, 1);
  dup2(errFd, 2);
  if (setup.target == StdoutClosed) close(1);
  // The child must drop its own copy of the write end, or the read below would never see the end
  // of the pipe once the test closes its side.
  if (setup.startGate[0] >= 0) {
    close(setup.startGate[1]);
    char ignored;
    while (read(setup.startGate[0], &ignored, 1) < 0 && errno == EINTR) {
    }
  }
  // Only the standard three are passed on: a descriptor that the test
  // runner left open would count against fileLimit.
  for (int fd = 3; fd < 1024; fd++) close(fd);
  // execv searches no PATH, and a relative program path is resolved inside dir because chdir has
  // already happened.
  execv(argv[0], argv);
  _exit(127);
}

StartedRun startProgram(const std::string &program, const fs::path &dir, const std::vector<std::string> &args,
                        const RunSetup &setup) {
  std::vector<std::string> words = setup.hostProgram ? std::vector<std::string>{program} : commandFor(program);
  words.insert(words.end(), args.begin(), args.end());
  // argv points into the strings of words, so words must not change or go away before the fork.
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
  // With the only read end closed before the fork, the program's writes raise SIGPIPE or fail with
  // EPIPE. The -1 tells finishProgram that there is nothing to close.
  if (setup.target == StdoutIntoClosedPipe) {  // nobody will read
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execInChild(argv.data(), dir, setup, outPipe[1], errPipe[1]);
  // While the parent held a write end, reading would never reach the end of the output and
  // finishProgram would wait until its deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
}

// Matches a line such as "VmHWM:  1234 kB": substr(6) drops the label, stol skips the blanks and
// stops before the unit, giving 1234. A process that has already exited has no such line, hence 0.
long peakKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Does one read per call, so the caller can check its clock between blocks. An interrupted read
// leaves the stream open; other errors count as its end, such as EIO from a terminal whose other
// side is closed.
static void drainInto(int fd, std::string *sink, bool *open) {
  char buffer[65536];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0)
    sink->append(buffer, static_cast<size_t>(got));
  else if (got == 0 || errno != EINTR)
    *open = false;
}

RunResult finishProgram(StartedRun run, const RunSetup &setup) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + std::chrono::seconds(setup.timeoutSeconds);
  const Clock::time_point stopAt = started + std::chrono::milliseconds(setup.stopAfterMilliseconds);
  // Without a stop signal it counts as already sent, so only the deadline limits the wait.
  bool stopSent = setup.stopSignal == 0;
  RunResult result;
  result.pid = run.pid;
  // Standard output that is not captured is never read: it ends with the run.
  bool outOpen = setup.target == CaptureStdout, errOpen = true;
  while (outOpen || errOpen) {
    Clock::time_point now = Clock::now();
    if (!stopSent && now >= stopAt) {
      // Must come before the kill, as the figure is gone once the process has ended.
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
    // The cast rounds down, so 0.4 ms left would become a wait of 0 and the loop would spin;
    // adding 1 wakes it just after the chosen moment.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    pollfd fds[2] = {{run.outFd, POLLIN, 0}, {run.errFd, POLLIN, 0}};
    // poll skips negative descriptors and leaves their revents at 0, so a finished stream is not
    // read again.
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    // Any event counts, not just POLLIN: a hang-up without data must also lead to the read that
    // marks the stream as ended.
    if (fds[0].revents) drainInto(run.outFd, &result.out, &outOpen);
    if (fds[1].revents) drainInto(run.errFd, &result.err, &errOpen);
  }
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An uncaptured pipe is closed only after the program was reaped, so its writes block instead of
  // failing.
  if (run.outFd >= 0) close(run.outFd);
  close(run.errFd);
  // A killed run keeps exitStatus -1; after the time limit, signalNumber is normally SIGKILL.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signalNumber = WTERMSIG(status);
  return result;
}

RunResult runProgram(const std::string &program, const fs::path &dir, const std::vector<std::string> &args,
                     const RunSetup &setup) {
  return finishProgram(startProgram(program, dir, args, setup), setup);
}

// ---------------------------------------------------------------- files

std::string readFile(const fs::path &path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), (std::streamsize)content.size());
  // Closing flushes the buffer, so the check after it also catches a write that fails only then,
  // as on a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// access follows links, so a link with no target counts as absent.
bool fileExists(const fs::path &path) { return access(path.c_str(), F_OK) == 0; }

// Inputs are made in list order, so a folder must precede the files inside it.
void placeInputs(const fs::path &dir, const std::vector<InputFile> &inputs) {
  for (const InputFile &input : inputs) {
    if (input.kind == InputFile::Folder)
      fs::create_directory(dir / input.name);
    else if (input.kind == InputFile::Link)
      fs::create_symlink(input.content, dir / input.name);
    else
      writeFile(dir / input.name, input.content);
  }
}

// The first input of that name decides. A placed folder compares equal whatever was put into it
// since.
bool isUnchangedInput(const std::vector<InputFile> &inputs, const std::string &name, const std::string &content) {
  for (const InputFile &input : inputs) {
    if (input.name != name) continue;
    if (input.kind == InputFile::Link) return content == "<link to " + input.content + ">";
    return content == (input.kind == InputFile::Folder ? "<dir>" : input.content);
  }
  return false;
}

std::map<std::string, std::string> folderContents(const fs::path &dir) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Links are tested first because is_directory follows them, and reading through a link to
    // /dev/full would never end.
    if (entry.is_symlink())
      entries[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    else if (entry.is_directory())
      entries[name] = "<dir>";
    else
      entries[name] = readFile(entry.path());
  }
  return entries;
}

// Names come in the order the directory yields them, which is unspecified.
std::vector<std::string> folderEntries(const fs::path &dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// ---------------------------------------------------------------- texts

std::string lastLine(const std::string &text) {
  if (text.empty()) return text;
  // Searching from the second-last character passes over the closing line end: in "a\nbc\n" it
  // starts at index 3, finds the break at 1 and returns "bc\n".
  size_t start = text.rfind('\n', text.size() - 2);
  return start == std::string::npos ? text : text.substr(start + 1);
}
