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

// The start of a command run on an X server of its own, on a screen of
// `screen` (tests/support/xvfb-session: the server picks a free display
// itself, so parallel tests never share or race for one); the command's
// status is the run's.
std::string xvfbRun(const std::string &screen = "1920x1080x24");

// True when an outside program is on PATH.
bool haveProgram(const std::string &name);

// Whether a missing outside tool is a failure rather than a skip: set
// (VESK_REQUIRE_TOOLS=1) by scripts/test, which installs every tool first.
bool toolsRequired();

} // namespace vesk::test

// In a test body: ends the test when `available` is false, naming `what` is
// missing: a failure where tools are required, otherwise a skip (reported
// by ctest as skipped, never as passed).
#define VESK_REQUIRE_TOOL(available, what)                                                                                       \
    do {                                                                                                                         \
        if (!(available)) {                                                                                                      \
            if (::vesk::test::toolsRequired())                                                                                   \
                GTEST_FAIL() << "missing outside tool: " << what;                                                                \
            else                                                                                                                 \
                GTEST_SKIP() << "missing outside tool: " << what;                                                                \
        }                                                                                                                        \
    } while (false)

// For a test that checked a tool itself: `VESK_MISSING_TOOL() << "what";`
// ends the test as VESK_REQUIRE_TOOL does for a missing one.
#define VESK_MISSING_TOOL()                                                                                                      \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, "missing outside tool",                                                         \
                             ::vesk::test::toolsRequired() ? ::testing::TestPartResult::kFatalFailure                            \
                                                           : ::testing::TestPartResult::kSkip)

// The same for one program looked up on PATH; `package` is where it comes from.
#define VESK_REQUIRE_PROGRAM(program, package)                                                                                   \
    VESK_REQUIRE_TOOL(::vesk::test::haveProgram(program), std::string(program) + " (" + std::string(package) + ")")
