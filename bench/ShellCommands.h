#pragma once

// Running outside programs (GDAL utilities, node) from the benchmarks that
// compare against them.

#include <chrono>
#include <cstdlib>
#include <string>

namespace vesk::bench {

// The text as one single-quoted word of /bin/sh.
inline std::string shellQuoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the command through /bin/sh with its output thrown away; true when it
// exits with status 0.
inline bool runQuietly(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Seconds on the steady clock since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds the command takes once; negative when it failed.
inline double timeOnce(const std::string &command)
{
    const auto start = std::chrono::steady_clock::now();
    if (!runQuietly(command))
        return -1.0;
    return secondsSince(start);
}

} // namespace vesk::bench
