#pragma once

// Runs a program with a given environment and waits for it, keeping the raw
// wait status so a death by signal can be told from an exit code.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

struct ChildResult {
    bool finished = false; // false: killed at the deadline
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
};

// The current environment with `set` applied; an empty value removes the variable.
std::vector<std::string> environmentWith(const std::map<std::string, std::string> &set);

ChildResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
                       std::chrono::milliseconds deadline);

} // namespace vesk::test
