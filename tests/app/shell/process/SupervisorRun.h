#pragma once

// Runs the stand-in program (optionally under its supervisor) with a plan and
// reads back what each start traced.

#include "ChildProcess.h"
#include "tests/support/TestEnvironment.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {

struct ShellChildRun {
    ChildResult result;
    std::vector<std::string> starts; // one trace line per start
    std::vector<std::string> events; // beforeExit, loop ended N
    std::filesystem::path dataHome;  // XDG_DATA_HOME of the run
    std::string log;                 // veskgis.log of the run

    std::filesystem::path appDataDir() const { return dataHome / "QUORVALE" / "VESKGIS"; }
};

inline std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// env: variables to set (an empty value removes one). The supervisor runs
// unless env asks otherwise: VESK_NO_SUPERVISOR, VESK_SUPERVISED and
// VESK_NO_WATCHDOG of the test's own environment are removed first.
inline ShellChildRun runShellChild(const std::vector<std::string> &plan, const std::vector<std::string> &args = {},
                                   std::map<std::string, std::string> env = {},
                                   std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    ShellChildRun run;
    const auto dir = makeTempDir("child");
    run.dataHome = dir / "data";
    std::filesystem::create_directories(run.dataHome);
    std::string planText;
    for (const auto &line : plan)
        planText += line + "\n";
    writeFile(dir / "plan", planText);
    std::map<std::string, std::string> vars{{"VESK_NO_SUPERVISOR", ""},
                                            {"VESK_SUPERVISED", ""},
                                            {"VESK_RECOVERED", ""},
                                            {"VESK_NO_WATCHDOG", ""},
                                            {"SHELLCHILD_PLAN", (dir / "plan").string()},
                                            {"SHELLCHILD_TRACE", (dir / "trace").string()},
                                            {"SHELLCHILD_PAUSE_MS", "10"},
                                            {"XDG_DATA_HOME", run.dataHome.string()}};
    for (const auto &[name, value] : env)
        vars[name] = value;
    run.result = runProgram(SHELL_CHILD_PATH, args, environmentWith(vars), deadline);
    run.starts = linesOf(readFile(dir / "trace"));
    run.events = linesOf(readFile(dir / "trace.events"));
    run.log = readFile(run.appDataDir() / "veskgis.log");
    return run;
}

// The reason= field of one trace line.
inline std::string reasonOf(const std::string &start)
{
    const auto at = start.find("reason=");
    const auto end = start.find(' ', at);
    return start.substr(at + 7, end - at - 7);
}

inline std::string argsOf(const std::string &start) { return start.substr(start.find("args=") + 5); }

} // namespace vesk::test
