#include "run_sellwyn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

ScratchDir::ScratchDir()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sellwyn-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool fileExists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

RunResult runSellwyn(const ScratchDir &runDir, StdoutTarget target)
{
    ScratchDir capture;
    std::string outPath = target == StdoutOnFullDevice ? "/dev/full" : capture.file("stdout");
    std::string errPath = capture.file("stderr");
    int pipeEnds[2] = {-1, -1};
    if (target == StdoutIntoClosedPipe) {
        if (pipe(pipeEnds) != 0)
            throw std::runtime_error("pipe failed");
        close(pipeEnds[0]); // nobody will read
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = target == StdoutIntoClosedPipe
                      ? pipeEnds[1]
                      : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(runDir.path.c_str()) != 0)
            _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        // Arguments are ignored by the tool; pass some to show it.
        execl(SELLWYN_BIN, "Sellwyn", "--help", "-x", (char *)nullptr);
        _exit(127);
    }
    if (target == StdoutIntoClosedPipe)
        close(pipeEnds[1]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    RunResult r;
    r.pid = pid;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = target == CaptureStdout ? readFile(outPath) : std::string();
    r.err = readFile(errPath);
    return r;
}

std::string lastLine(const std::string &text)
{
    if (text.empty())
        return text;
    size_t start = text.rfind('\n', text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}
