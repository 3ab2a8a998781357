#pragma once

// How a test program ends. A program is reported skipped (by ctest, through
// SKIP_RETURN_CODE) only when every test in it skipped and none failed: a
// skipped test never hides a failed one beside it. Tests skip only through
// VESK_REQUIRE_TOOL and VESK_MISSING_TOOL (TestEnvironment.h), which fail
// instead where tools are required.

namespace vesk::test {

// The exit code of a test program from GoogleTest's result: that result
// when a test failed, allSkippedExitCode() when every test that ran skipped,
// 0 otherwise.
int programExitCode(int gtestResult);

// The code ctest takes for "skipped" (VESK_TEST_SKIP_CODE of the build).
int allSkippedExitCode();

} // namespace vesk::test
