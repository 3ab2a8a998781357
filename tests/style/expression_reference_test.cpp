// Every case of the shared table that the outside reference implementation
// (@maplibre/maplibre-gl-style-spec) agrees on is evaluated by both, the
// reference in one node run, and the results must match.
#include "style/Expression.h"
#include "tests/style/ExpressionCases.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace vesk::style {
namespace {

using nlohmann::json;

class StyleExpressionReference : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        m_cases = test::loadExpressionCases();
        const std::filesystem::path dir = vesk::test::sourceDir() / "tests/reference/style";
        if (!vesk::test::haveProgram("node")) {
            m_problem = "node is needed for the reference comparison";
            return;
        }
        if (!std::filesystem::exists(dir / "node_modules/@maplibre/maplibre-gl-style-spec")) {
            m_problem = "the reference packages are missing: run scripts/setup";
            return;
        }
        std::string output;
        const int status = vesk::test::runCommand(
            "node '" + (dir / "evaluate-expressions.cjs").string() + "' '" + test::expressionCasesPath() + "'", &output);
        if (status != 0) {
            m_problem = "the reference script failed: " + output;
            return;
        }
        m_results = json::parse(output);
        if (m_results.size() != m_cases.size())
            m_problem = "the reference gave " + std::to_string(m_results.size()) + " results for " +
                        std::to_string(m_cases.size()) + " cases";
    }

    void SetUp() override { ASSERT_TRUE(m_problem.empty()) << m_problem; }

    static inline std::vector<test::ExpressionCase> m_cases;
    static inline json m_results;
    static inline std::string m_problem;
};

TEST_F(StyleExpressionReference, AgreesWhereTheBehaviourIsShared)
{
    int compared = 0;
    for (std::size_t i = 0; i < m_cases.size(); ++i) {
        const test::ExpressionCase &c = m_cases[i];
        if (!c.checkedAgainstReference)
            continue;
        SCOPED_TRACE(c.name);
        const json &reference = m_results[i];
        ASSERT_TRUE(reference.contains("value")) << "the reference refused the case: " << reference.dump();
        const json ours = test::evaluateHere(c);
        EXPECT_TRUE(test::sameResult(ours, reference.at("value")))
            << "ours " << ours.dump() << ", reference " << reference.at("value").dump();
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// Cases marked as deliberate differences record what the reference does
// with them: it refuses the case, or it gives another value than ours. A
// change of either (the reference starts to accept a case, or agrees with
// us) fails here, so the mark never hides a check.
TEST_F(StyleExpressionReference, MarkedDifferencesKeepTheirRecordedKind)
{
    int refused = 0;
    int differing = 0;
    for (std::size_t i = 0; i < m_cases.size(); ++i) {
        const test::ExpressionCase &c = m_cases[i];
        if (c.checkedAgainstReference)
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.expected.has_value()) << "a case checked only here must state its expected value";
        const json &reference = m_results[i];
        const json ours = test::evaluateHere(c);
        if (c.referenceBehaviour == "refuses") {
            EXPECT_TRUE(reference.contains("error") && !reference.contains("value"))
                << "the reference no longer refuses the case; it gives " << reference.dump() << ", ours " << ours.dump();
            ++refused;
        } else if (c.referenceBehaviour == "differs") {
            ASSERT_TRUE(reference.contains("value")) << "the reference now refuses the case: " << reference.dump();
            EXPECT_FALSE(test::sameResult(ours, reference.at("value")))
                << "the reference agrees (" << ours.dump() << "); compare this case with it";
            ++differing;
        } else {
            ADD_FAILURE() << "a marked difference must record \"reference\": \"refuses\" or \"differs\"";
        }
    }
    EXPECT_GT(refused + differing, 0);
}

} // namespace
} // namespace vesk::style
