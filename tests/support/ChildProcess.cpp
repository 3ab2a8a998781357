/*
 * Runs one gtest of this same executable in a process of its own and gathers how it ended, what it
 * printed and its peak memory. The parent calls runTestInChild; the child recognises itself
 * through inChildRun by a mark in its environment. For memory checks the child puts its work
 * between beginMeasuredChild and endMeasuredChild, which prints the growth as a key=value line.
 * That line reaches the parent in the captured output, where childGrownBytes finds it through
 * childValue.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/AddressSpaceCap.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace vesk::test {
namespace {

constexpr const char *kChildMark = "VESK_TEST_CHILD_RUN";

// The number is in KiB: "VmRSS:   5120 kB" gives 5120, as stoll skips the blanks and stops at the
// unit. A field that is not found gives 0.
std::int64_t statusValue(const char *name)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(name) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    return 0;
}

} // namespace

bool inChildRun() { return std::getenv(kChildMark) != nullptr; }

std::int64_t residentKiB() { return statusValue("VmRSS"); }
std::int64_t peakResidentKiB() { return statusValue("VmHWM"); }

bool capChildAddressSpace(std::uint64_t extraBytes) { return capAddressSpaceAbovePresent(extraBytes); }

std::string childValue(const std::string &output, const std::string &key)
{
    const std::string prefix = key + "=";
    size_t at = 0;
    while ((at = output.find(prefix, at)) != std::string::npos) {
        // A key counts only at the start of a line, so "grown-kib=" within "not-grown-kib=5" is
        // passed over. The first match wins.
        if (at == 0 || output[at - 1] == '\n') {
            const size_t end = output.find('\n', at);
            return output.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
        }
        at += prefix.size();
    }
    return {};
}

ChildOutcome runTestInChild(const std::string &testName, const std::vector<std::pair<std::string, std::string>> &environment,
                            int timeoutSeconds)
{
    ChildOutcome outcome;
    char outputPath[] = "/tmp/vesk-child-XXXXXX";
    // A file, unlike a pipe, cannot fill up and block the child while the parent only polls. Its
    // name is removed at once; the open descriptors keep it alive.
    const int outputFd = ::mkstemp(outputPath);
    if (outputFd < 0)
        return outcome;
    ::unlink(outputPath);

    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e)
        envText.emplace_back(*e);
    envText.push_back(std::string(kChildMark) + "=1");
    for (const auto &[name, value] : environment)
        envText.push_back(name + "=" + value);
    // Pointers are taken only once envText is complete, since a later push_back could move the
    // strings.
    std::vector<char *> envp;
    for (std::string &text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + testName;
    char *argv[] = {self.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams share one file offset, so they do not overwrite each other. The parent's
    // descriptor shares it too and must be rewound before reading.
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ::close(outputFd);
        return outcome;
    }
    outcome.started = true;

    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        // Polling without blocking lets the loop watch the deadline.
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0) {
            ::close(outputFd);
            return outcome;
        }
        // After the kill the loop goes on until wait4 has reaped the child; timedOut keeps the
        // signal from being sent twice.
        if (std::chrono::steady_clock::now() > deadline && !outcome.timedOut) {
            outcome.timedOut = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.exited = WIFEXITED(status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.peakRssKiB = usage.ru_maxrss;

    ::lseek(outputFd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = ::read(outputFd, buf, sizeof buf)) > 0;)
        outcome.output.append(buf, size_t(n));
    ::close(outputFd);
    return outcome;
}

} // namespace vesk::test

namespace vesk::test {
namespace {
std::int64_t g_measuredFromKiB = 0;
}

// Call this before the work to be measured, as the resident size read here is the baseline for
// endMeasuredChild.
bool beginMeasuredChild(std::uint64_t extraBytes)
{
    g_measuredFromKiB = residentKiB();
    return capChildAddressSpace(extraBytes);
}

void endMeasuredChild()
{
    // The kernel folds threads' page counts into the peak in batches, so a
    // peak read after a run that grew nothing can sit a few pages below the
    // resident size read before it: that is no growth.
    const std::int64_t grown = std::max<std::int64_t>(0, peakResidentKiB() - g_measuredFromKiB);
    // The leading newline puts the key at a line start even after unfinished output, as childValue
    // requires.
    std::printf("\ngrown-kib=%lld\n", static_cast<long long>(grown));
    std::fflush(stdout);
}

// Gives -1 when the child never reported, which differs from 0 for no growth.
std::int64_t childGrownBytes(const ChildOutcome &outcome)
{
    const std::string text = childValue(outcome.output, "grown-kib");
    if (text.empty())
        return -1;
    return std::stoll(text) * 1024;
}

std::string describe(const ChildOutcome &outcome)
{
    std::string text = outcome.started ? "" : "not started; ";
    if (outcome.timedOut)
        text += "timed out; ";
    if (outcome.exited)
        text += "exit " + std::to_string(outcome.exitCode) + "; ";
    else
        text += "signal " + std::to_string(outcome.signal) + "; ";
    text += "peak " + std::to_string(outcome.peakRssKiB / 1024) + " MiB\n";
    // Keeps the end of long output, where the last messages before a failure stand.
    const size_t keep = 6000;
    text += outcome.output.size() > keep ? outcome.output.substr(outcome.output.size() - keep) : outcome.output;
    return text;
}

} // namespace vesk::test
