/*
 * Checks that JSON text is measured for nesting depth and refused when too deep, malformed, empty,
 * commented or followed by a second value. A separate test ties the program's version string to
 * the one the build passes in.
 */
#include "base/BoundedJson.h"
#include "base/Version.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk::base;

TEST(BoundedJson, NestingLimitHoldsAndStringsDoNotCount)
{
    // Depth 3 with square brackets gives "[[[]]]".
    const auto nested = [](int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
    EXPECT_TRUE(jsonNestingWithin(nested(kMaxJsonNesting, '[', ']')));
    EXPECT_FALSE(jsonNestingWithin(nested(kMaxJsonNesting + 1, '[', ']')));
    EXPECT_TRUE(jsonNestingWithin(nested(3, '[', ']'), 3));
    EXPECT_FALSE(jsonNestingWithin(nested(4, '[', ']'), 3));
    // The 500 brackets are inside a string, so the depth is 1. The escaped quote must not end that
    // string early.
    EXPECT_TRUE(jsonNestingWithin("[\"" + std::string(500, '[') + "\\\"\"]", 2));
    EXPECT_TRUE(jsonNestingWithin("\"[[[[\"", 1));
    // Only the first value counts: what follows its closing bracket is left to the parser.
    EXPECT_TRUE(jsonNestingWithin("[]" + nested(10, '[', ']'), 2));

    EXPECT_EQ(parseBoundedJson("{\"a\": [1, 2]}")->at("a").size(), 2u);
    EXPECT_FALSE(parseBoundedJson(nested(kMaxJsonNesting + 1, '[', ']')).has_value());
    EXPECT_FALSE(parseBoundedJson("[1] [2]").has_value());
    EXPECT_FALSE(parseBoundedJson("{\"a\": 1 // note\n}").has_value());
    EXPECT_FALSE(parseBoundedJson("").has_value());
}

TEST(ProgramVersion, ComesFromTheProjectVersion) { EXPECT_STREQ(kProgramVersion, VESK_TEST_PROJECT_VERSION); }
