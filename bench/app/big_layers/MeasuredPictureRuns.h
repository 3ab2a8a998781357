#pragma once

// Whole runs of the program in picture mode for the benchmarks of big
// layers: each in a private home, with its own resource use measured.

#include "bench/ShellCommands.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::bench {

struct ChildRun {
    bool ok = false;
    double seconds = 0.0;
    double peakMB = 0.0;     // the child's (the shell's and its program's) peak resident memory
    double cpuSeconds = 0.0; // the child's CPU time, user and system, over all its threads
};

// Runs the command through /bin/sh and waits for it alone, with its own
// resource use.
inline ChildRun runMeasured(const std::string &command)
{
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = secondsSince(start);
    run.peakMB = double(usage.ru_maxrss) / 1024.0;
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The program timed: the one built beside the benchmark, or the one
// VESK_BENCH_PROGRAM names (to set two builds side by side).
inline std::string program()
{
    const char *other = std::getenv("VESK_BENCH_PROGRAM");
    return other && *other ? std::string(other) : std::string(VESK_PROGRAM);
}

// The program in picture mode in a private home below the folder, every
// outside service on a closed local port and the nearby network left alone.
inline std::string pictureCommand(const std::filesystem::path &home, const std::string &extra,
                                  const std::string &size = "900x700")
{
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "config" / "QUORVALE");
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "cache");
    std::ofstream(home / "config" / "QUORVALE" / "VESKGIS.conf") << "[team]\nlocalMesh=false\n";
    return "cd " + shellQuoted(home.string()) + " && env HOME=" + shellQuoted(home.string()) +
           " XDG_CONFIG_HOME=" + shellQuoted((home / "config").string()) +
           " XDG_DATA_HOME=" + shellQuoted((home / "data").string()) +
           " XDG_CACHE_HOME=" + shellQuoted((home / "cache").string()) +
           " VESK_NO_SUPERVISOR=1 VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1 VESK_NO_PLUGIN_SYNC=1"
           " VESK_TERRAIN_URL='http://127.0.0.1:9/{z}/{x}/{y}.webp'"
           " VESK_OPENFREEMAP_URL='http://127.0.0.1:9/planet'"
           " VESK_PROVIDER_HOSTS='basemap.nationalmap.gov=http://127.0.0.1:9'"
           " VESK_API_BASE='http://127.0.0.1:9' VESK_POI_ARCHIVE='http://127.0.0.1:9/pois.pmtiles'"
           " VESK_ADDRESS_STORE='http://127.0.0.1:9' " +
           shellQuoted(program()) + " --shot out.png --shot-size " + size + " --shot-delay 0 --panel none" + extra;
}

} // namespace vesk::bench
