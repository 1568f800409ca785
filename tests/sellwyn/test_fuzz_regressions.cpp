// Inputs kept from fuzzing (tests/fuzz_regressions/sellwyn), in the fuzz
// target's layout: a control byte (used only by the fuzzer), the header list,
// then "@@GBK@@" and the GenBank text. The real Sellwyn runs on each pair of
// files and must end with status 0 or 255, not by a signal, not hanging, with
// no sanitizer report; after status 0 its verdicts must match a plain
// substring search.
#include "run_sellwyn.h"
#include "sellwyn.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutSeconds = 60;

// Beside this file, whatever the build folder.
const fs::path regressionDir = fs::path(__FILE__).parent_path().parent_path() / "fuzz_regressions" / "sellwyn";

struct Outcome {
    bool timedOut = false;
    int signalNumber = 0;
    int exitStatus = -1;
    std::string out, err;
};

Outcome runSellwynIn(const ScratchDir &runDir)
{
    ScratchDir capture;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(runDir.path.c_str()) != 0 || !freopen("/dev/null", "rb", stdin) ||
            !freopen(capture.file("out").c_str(), "wb", stdout) ||
            !freopen(capture.file("err").c_str(), "wb", stderr))
            _exit(126);
        execl(SELLWYN_BIN, "Sellwyn", (char *)nullptr);
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            outcome.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signalNumber = WTERMSIG(status);
    outcome.out = readFile(capture.file("out"));
    outcome.err = readFile(capture.file("err"));
    return outcome;
}

std::string expectedVerdicts(const std::string &headerText, const std::string &genbank)
{
    AccessionList acc;
    parseHeaderList(headerText, headersList, &acc);
    std::string text;
    for (const std::string &number : acc.numbers) {
        bool present = number.empty() ? !genbank.empty() : genbank.find(number) != std::string::npos;
        text += number + (present ? " \t Present\n" : " \t Missing\n");
    }
    return text;
}

std::vector<std::string> storedCases()
{
    std::vector<std::string> names;
    std::error_code missing;
    for (const fs::directory_entry &entry : fs::directory_iterator(regressionDir, missing))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string testName(const testing::TestParamInfo<std::string> &info)
{
    std::string name = info.param;
    for (char &c : name)
        if (!isalnum((unsigned char)c))
            c = '_';
    return name;
}

class StoredSellwynInput : public testing::TestWithParam<std::string> {};

TEST_P(StoredSellwynInput, EndsInAnOrderlyWay)
{
    std::string input = readFile((regressionDir / GetParam()).string());
    ASSERT_FALSE(input.empty());
    std::string rest = input.substr(1);
    size_t split = rest.find("@@GBK@@");
    std::string headerText = rest.substr(0, split);
    std::string genbank = split == std::string::npos ? std::string() : rest.substr(split + 7);

    ScratchDir runDir;
    writeFile(runDir.file("headers.annotate_list"), headerText);
    writeFile(runDir.file("genbank_from_NCBI.gbk"), genbank);
    Outcome outcome = runSellwynIn(runDir);

    ASSERT_FALSE(outcome.timedOut) << "still running after " << kTimeoutSeconds << " s";
    ASSERT_EQ(outcome.signalNumber, 0) << "killed by signal " << outcome.signalNumber;
    EXPECT_EQ(outcome.err.find("runtime error"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
    if (outcome.exitStatus == 0)
        EXPECT_EQ(outcome.out, expectedVerdicts(headerText, genbank));
    else
        EXPECT_EQ(outcome.exitStatus, 255) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StoredSellwynInput, testing::ValuesIn(storedCases()), testName);

} // namespace
