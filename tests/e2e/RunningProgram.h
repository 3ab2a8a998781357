#pragma once

// The whole program started by a test on a private X display, with its own
// home folders, so a test can wait for its window, signal it and wait for
// its end with a deadline.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// A display for this test program: an Xvfb of its own, started on first use
// and ended at exit. Its name (":N").
const std::string &privateDisplay();

// A fresh home with the config, data and cache folders the program uses.
std::filesystem::path freshProgramHome();
// Where the program keeps its data below that home (log, session).
std::filesystem::path programDataFolder(const std::filesystem::path &home);

struct ProgramEnd {
    bool ended = false; // false: still running at the deadline
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
};

class RunningProgram {
public:
    // Starts the program with the arguments; `extraEnv` is added to (and an
    // empty value removes from) the test environment.
    RunningProgram(const std::filesystem::path &home, const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &extraEnv = {});
    // Kills a program that is still running.
    ~RunningProgram();
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    pid_t pid() const { return m_pid; }
    // Waits until the program's main window is on the display.
    bool waitForWindow(std::chrono::milliseconds deadline);
    void sendSignal(int signalNumber);
    ProgramEnd waitForEnd(std::chrono::milliseconds deadline);
    bool running();
    // The program's standard output and error so far.
    std::string output() const;
    // Peak resident memory of the running program in KiB (VmHWM), 0 when unknown.
    long peakMemoryKiB() const;

private:
    pid_t m_pid = -1;
    std::filesystem::path m_outputPath;
    std::optional<ProgramEnd> m_end;
};

} // namespace vesk::test
