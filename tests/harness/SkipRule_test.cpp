// How the suite reports a test that cannot run: a program is skipped only
// when every test in it skipped and none failed, a skip never hides a
// failure beside it, and where tools are required (VESK_REQUIRE_TOOLS=1, as
// scripts/test sets) a missing tool is a failure. Checked on a fixture
// program built and registered like every other test, through ctest itself.
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome run(const std::string &command, bool toolsRequired)
{
    const std::string env = toolsRequired ? "env VESK_REQUIRE_TOOLS=1 " : "env -u VESK_REQUIRE_TOOLS ";
    Outcome r;
    r.status = vesk::test::runCommand(env + command + " 2>&1", &r.output);
    return r;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(SkipRule, ProgramExitCodeAndCtestVerdict)
{
    enum Verdict { Passed, Failed, Skipped };
    struct Case {
        const char *entry;  // the fixture's ctest entry (harness_<entry>)
        const char *filter; // the same cases, for running the program itself
        bool toolsRequired;
        int programStatus; // -1: the all-skipped code
        Verdict verdict;
    } cases[] = {
        {"skipped_and_failed", "Fixture.Fails:Fixture.NeedsAMissingTool", false, 1, Failed},
        {"only_skipped", "Fixture.NeedsAMissingTool", false, -1, Skipped},
        {"only_skipped", "Fixture.NeedsAMissingTool", true, 1, Failed},
        {"passed_and_skipped", "Fixture.Passes:Fixture.NeedsAMissingTool", false, 0, Passed},
        {"passed_and_skipped", "Fixture.Passes:Fixture.NeedsAMissingTool", true, 1, Failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + (c.toolsRequired ? " with tools required" : ""));
        const Outcome direct = run(vesk::test::shellQuote(SKIP_RULE_FIXTURE) + " --gtest_filter=" + c.filter, c.toolsRequired);
        EXPECT_EQ(direct.status, c.programStatus < 0 ? vesk::test::allSkippedExitCode() : c.programStatus) << direct.output;
        EXPECT_TRUE(contains(direct.output, "missing outside tool: vesk-no-such-tool (no package)")) << direct.output;

        const Outcome counted = run(vesk::test::shellQuote(CTEST_PROGRAM) + " --output-on-failure --test-dir " +
                                        vesk::test::shellQuote(HARNESS_TEST_DIR) + " -C harness -R '^harness_" + c.entry + "$'",
                                    c.toolsRequired);
        EXPECT_TRUE(contains(counted.output, "tests failed out of 1")) << "the entry was not run:\n" << counted.output;
        switch (c.verdict) {
        case Passed:
            EXPECT_EQ(counted.status, 0) << counted.output;
            EXPECT_TRUE(contains(counted.output, "   Passed ")) << counted.output;
            EXPECT_FALSE(contains(counted.output, "***Skipped")) << counted.output;
            break;
        case Failed:
            EXPECT_NE(counted.status, 0) << counted.output;
            EXPECT_TRUE(contains(counted.output, "***Failed")) << counted.output;
            EXPECT_TRUE(contains(counted.output, "1 tests failed out of 1")) << counted.output;
            break;
        case Skipped:
            EXPECT_EQ(counted.status, 0) << counted.output;
            EXPECT_TRUE(contains(counted.output, "***Skipped")) << counted.output;
            EXPECT_TRUE(contains(counted.output, "0 tests failed out of 1")) << counted.output;
            break;
        }
    }
}

// Every skip in the suite goes through the one rule of TestEnvironment.h:
// a direct skip would stay a skip where tools are required.
TEST(SkipRule, NoTestSkipsAroundTheRule)
{
    const std::string direct = std::string("GTEST_") + "SKIP";
    const std::filesystem::path tests = vesk::test::sourceDir() / "tests";
    const std::filesystem::path rule = tests / "support" / "TestEnvironment.h";
    std::vector<std::string> offenders;
    size_t sources = 0;
    // Linked package folders (node_modules) are not followed.
    for (auto it = std::filesystem::recursive_directory_iterator(tests); it != std::filesystem::end(it); ++it) {
        if (it->is_directory() && it->path().filename() == "node_modules") {
            it.disable_recursion_pending();
            continue;
        }
        const std::string extension = it->path().extension().string();
        if (!it->is_regular_file() || (extension != ".cpp" && extension != ".h") || it->path() == rule)
            continue;
        ++sources;
        if (contains(vesk::test::readFile(it->path()), direct))
            offenders.push_back(std::filesystem::relative(it->path(), tests).string());
    }
    EXPECT_GT(sources, 1u) << "no test sources found below " << tests;
    EXPECT_TRUE(offenders.empty()) << "skip through VESK_REQUIRE_TOOL or VESK_MISSING_TOOL in: " << [&] {
        std::string list;
        for (const auto &o : offenders)
            list += o + " ";
        return list;
    }();
}
