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

// Environment words that keep a run off the network: no update check, no
// start location lookup, terrain and basemap at a closed local port.
inline constexpr const char *kOfflineProgramEnv = "VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1 VESK_NO_PLUGIN_SYNC=1 "
                                                  "VESK_TERRAIN_URL='http://127.0.0.1:9/{z}/{x}/{y}.webp' "
                                                  "VESK_OPENFREEMAP_URL='http://127.0.0.1:9/planet' "
                                                  "VESK_PROVIDER_HOSTS='basemap.nationalmap.gov=http://127.0.0.1:9' "
                                                  "VESK_API_BASE='http://127.0.0.1:9' "
                                                  "VESK_POI_ARCHIVE='http://127.0.0.1:9/pois.pmtiles' "
                                                  "VESK_ADDRESS_STORE='http://127.0.0.1:9' "
                                                  "VESK_STYLE_TWEAKS_URL='http://127.0.0.1:9/{z}/{x}/{y}'";

struct ProgramRun {
    int exitCode = -1;
    std::string output; // standard output and error together
};

// Runs the program to its end from `home`, with its own home folders below
// it, software OpenGL and no supervisor; on an X server of its own
// (xvfbRun) when no display is given. `programEnv` ("NAME=value" shell words, quoted by the caller) goes
// to the program only, not to the X server's wrapper; so does `launcher`,
// shell words that start the program (such as "unshare -n", for a run
// in a network of its own).
ProgramRun runProgramToEnd(const std::filesystem::path &home, const std::vector<std::string> &args,
                           const std::string &programEnv = {}, const std::string &launcher = {});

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
