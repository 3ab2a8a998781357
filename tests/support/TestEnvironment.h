#pragma once

#include <filesystem>
#include <string>

namespace vesk::test {

// The private home of this test program: HOME and the XDG folders point
// below it, so no test reads or writes the user's own settings or data.
const std::filesystem::path &testHome();

// A fresh, empty folder below the test home (removed with it at exit).
std::filesystem::path makeTempDir(const std::string &prefix = "t");

// Where the build put its outputs (the program, helper programs).
std::filesystem::path buildDir();
std::filesystem::path sourceDir();

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path &path);
void writeFile(const std::filesystem::path &path, const std::string &bytes);

// The text as one single-quoted word of /bin/sh.
std::string shellQuote(const std::string &text);

// Runs a command through /bin/sh; returns the exit status (-1 when it could
// not be run) and the standard output in `out` when given.
int runCommand(const std::string &command, std::string *out = nullptr);

// True when an outside program is on PATH.
bool haveProgram(const std::string &name);

} // namespace vesk::test
