// A starting tree is read once per run, whatever the number of workers: one
// that comes through a pipe (a FIFO here, as with -t /dev/stdin or a
// process substitution) serves every tree, and the run prints, writes and
// ends exactly as with the same tree in a plain file.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

using namespace kr;
namespace fs = std::filesystem;

std::string sixTaxaAlignment() {
  std::string text = "6 10\n";
  for (size_t i = 0; i < kSixTaxa.size(); ++i) text += kSixTaxa[i] + " " + kSixRows[i] + "\n";
  return text;
}

struct TreeRun {
  RunResult result;
  std::map<std::string, std::string> files;  // besides the inputs, times masked
};

// Runs with the starting tree `text` in a plain file or behind a FIFO that
// a writer fills once and closes, as a pipe's writer does.
TreeRun runWithStartingTree(const std::string &text, bool throughPipe, const std::vector<std::string> &more) {
  ScratchDir dir;
  writeFile(dir.path / "aln.phy", sixTaxaAlignment());
  // The writer is a process, not a thread: an emulated test process that
  // forks the run while another of its threads waits in open() may hang in
  // the emulator's fork.
  pid_t writer = -1;
  if (throughPipe) {
    if (mkfifo((dir.path / "start.tre").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer = fork();
    if (writer < 0) throw std::runtime_error("fork failed");
    if (writer == 0) {
      int fd = open((dir.path / "start.tre").c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) _exit(2);
      bool whole = write(fd, text.data(), text.size()) == (ssize_t)text.size();
      close(fd);
      _exit(whole ? 0 : 1);
    }
  } else {
    writeFile(dir.path / "start.tre", text);
  }
  std::vector<std::string> args = {"-s", "aln.phy", "-n", "r", "-p", "5", "-t", "start.tre"};
  args.insert(args.end(), more.begin(), more.end());
  RunSetup setup;
  setup.timeoutSeconds = 20;  // a run that opens the FIFO again waits for a writer that never comes
  TreeRun run{runKestrow(dir.path, args, setup), {}};
  if (writer > 0) {
    // A run that never opened the FIFO leaves the writer waiting: open it once to let it go.
    int fd = open((dir.path / "start.tre").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int status = 0;
    waitpid(writer, &status, 0);
    if (fd >= 0) close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the tree did not go through";
  }
  run.result.out = maskTimes(run.result.out);
  fs::remove(dir.path / "start.tre");  // reading a FIFO for the folder's contents would wait for a writer
  for (const auto &[name, content] : folderContents(dir.path))
    if (name != "aln.phy" && name != "start.tre") run.files[name] = maskTimes(content);
  return run;
}

TEST(KestrowStartingTree, ThroughAPipeServesEveryTreeWhateverTheWorkers) {
  const std::vector<std::pair<const char *, std::string>> trees = {
      {"four of the six taxa", "(Alpha,beta_2,(Gamma.x,delta-4));\n"},
      {"all six", "(Alpha,(beta_2,zeta),((Gamma.x,delta-4),Eps|5));\n"},
      {"faulty", "(Alpha,beta_2,(Gamma.x,delta-4);\n"},
  };
  for (const auto &[what, text] : trees) {
    for (const std::vector<std::string> &more : std::vector<std::vector<std::string>>{
             {"-N", "3", "-T", "1"}, {"-N", "3", "-T", "3"}, {"-N", "5", "-R", "2-4"}}) {
      std::string options;
      for (const std::string &word : more) options += " " + word;
      SCOPED_TRACE(std::string(what) + ":" + options);
      TreeRun file = runWithStartingTree(text, false, more);
      TreeRun pipe = runWithStartingTree(text, true, more);
      ASSERT_FALSE(pipe.result.timedOut) << "the run read the pipe more than once";
      EXPECT_EQ(pipe.result.exitStatus, file.result.exitStatus);
      EXPECT_EQ(pipe.result.out, file.result.out);
      EXPECT_EQ(pipe.files, file.files);
    }
  }
}

}  // namespace
