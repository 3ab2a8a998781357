/*
 * Turns GoogleTest's result and skip counts into the program's exit code.
 */
#include "tests/support/TestRun.h"

#include <gtest/gtest.h>

namespace vesk::test {

int allSkippedExitCode() { return VESK_TEST_SKIP_CODE; }

int programExitCode(int gtestResult)
{
    if (gtestResult != 0)
        return gtestResult;
    const testing::UnitTest &run = *testing::UnitTest::GetInstance();
    // Without the check above zero, a filter matching no test would compare 0 with 0 and report
    // skipped.
    if (run.failed_test_count() == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
        return allSkippedExitCode();
    return 0;
}

} // namespace vesk::test
