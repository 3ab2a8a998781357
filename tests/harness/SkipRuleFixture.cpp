// The cases the skip rule test runs in chosen combinations (through
// --gtest_filter): one that passes, one that fails, one whose outside tool
// is missing.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST(Fixture, Passes) { EXPECT_EQ(6 * 7, 42); }

TEST(Fixture, Fails) { ADD_FAILURE() << "this case fails on purpose"; }

TEST(Fixture, NeedsAMissingTool) { VESK_REQUIRE_PROGRAM("vesk-no-such-tool", "no package"); }
