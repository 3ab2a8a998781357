// A reference test whose outside tool is missing never counts as passed:
// where the tools are required (scripts/test, CI) it fails naming the tool,
// elsewhere it is reported as skipped, by GoogleTest and by ctest.
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

struct ToolRun {
    int status = -1;
    std::string output;
};

// The Geodesy reference test with a PATH on which GeodSolve is not found.
ToolRun runWithoutTools(const std::string &command, bool required)
{
    const auto emptyPath = vesk::test::makeTempDir("empty-path");
    const std::string env = std::string("env ") + (required ? "VESK_REQUIRE_TOOLS=1" : "-u VESK_REQUIRE_TOOLS") +
                            " PATH=" + vesk::test::shellQuote(emptyPath.string()) + " ";
    ToolRun run;
    run.status = vesk::test::runCommand(env + command + " 2>&1", &run.output);
    return run;
}

} // namespace

TEST(MissingReferenceTool, FailsNamingTheToolWhereToolsAreRequired)
{
    const ToolRun run = runWithoutTools(vesk::test::shellQuote(GEODESY_REFERENCE_TEST), true);
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("missing outside tool: GeodSolve (geographiclib-tools)"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(MissingReferenceTool, IsReportedAsSkippedElsewhere)
{
    const ToolRun direct = runWithoutTools(vesk::test::shellQuote(GEODESY_REFERENCE_TEST), false);
    EXPECT_EQ(direct.status, vesk::test::allSkippedExitCode()) << direct.output;
    EXPECT_NE(direct.output.find("[  SKIPPED ] GeodesyAgainstGeodSolve."), std::string::npos) << direct.output;

    // ctest, as a developer runs it: counted as skipped, not as passed.
    const ToolRun counted =
        runWithoutTools(vesk::test::shellQuote(CTEST_PROGRAM) + " --test-dir " +
                            vesk::test::shellQuote(vesk::test::buildDir().string()) + " -R '^test_geo_Geodesy_reference_test$'",
                        false);
    EXPECT_EQ(counted.status, 0) << counted.output;
    EXPECT_NE(counted.output.find("***Skipped"), std::string::npos) << counted.output;
    EXPECT_NE(counted.output.find("0 tests failed out of 1"), std::string::npos) << counted.output;
}
