/*
 * Pins down how a Result combines an optional value with two ordered lists of notes, its errors
 * and its warnings. The outcome hangs on the errors alone: a value does not make a success, and a
 * missing value does not make a failure. The tests build results through success and failure, add
 * notes to them, and then hand those notes to a result of another value type, which leaves the
 * value behind.
 */
#include "base/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using vesk::base::Result;
using Strings = std::vector<std::string>;

TEST(Result, DefaultIsASuccessWithoutValueOrNotes)
{
    Result<int> r;
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.failed());
    EXPECT_FALSE(r.hasValue());
    EXPECT_TRUE(r.errors().empty());
    EXPECT_TRUE(r.warnings().empty());
    // Without errors, error() gives an empty string, so it may be read at any time, but the
    // outcome has to be asked of ok() or failed().
    EXPECT_EQ(r.error(), "");

    Result<void> v;
    EXPECT_TRUE(v.ok());
    EXPECT_EQ(v.error(), "");
}

TEST(Result, SuccessHoldsItsValueAndWarnings)
{
    auto r = Result<std::string>::success("layer");
    r.addWarning("3 geometries repaired");
    r.addWarnings({"a", "b"});
    EXPECT_TRUE(r.ok());
    ASSERT_TRUE(r.hasValue());
    EXPECT_EQ(*r.value(), "layer");
    EXPECT_EQ(r.warnings(), (Strings{"3 geometries repaired", "a", "b"}));

    // Taking moves the value out and leaves the result empty. The error list is untouched, which
    // is why ok() still holds afterwards.
    std::optional<std::string> taken = r.takeValue();
    EXPECT_EQ(taken, "layer");
    EXPECT_FALSE(r.hasValue());
    EXPECT_TRUE(r.ok()) << "taking the value leaves the outcome as it was";
}

TEST(Result, FailureKeepsErrorsInOrderAndTheirTextExactly)
{
    auto r = Result<int>::failure("the clip layer has no area");
    r.addError("second \"quoted\" sentence \xC3\xA4");
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.failed());
    EXPECT_FALSE(r.hasValue());
    // With two errors held, error() gives the first one, the one the result was made with, and not
    // the latest.
    EXPECT_EQ(r.error(), "the clip layer has no area");
    EXPECT_EQ(r.errors(), (Strings{"the clip layer has no area", "second \"quoted\" sentence \xC3\xA4"}));

    auto v = Result<void>::failure("");
    EXPECT_TRUE(v.failed()) << "an empty sentence still counts as an error";
}

TEST(Result, AValueBesideErrorsIsNotASuccess)
{
    auto r = Result<int>::success(7);
    r.addError("a fault in the record");
    EXPECT_TRUE(r.hasValue());
    EXPECT_FALSE(r.ok());
}

TEST(Result, NotesPassOnWithoutTheValue)
{
    auto inner = Result<int>::success(1);
    inner.addWarning("w1");
    inner.addError("e1");
    auto outer = Result<std::string>::notesOf(inner);
    EXPECT_FALSE(outer.hasValue());
    EXPECT_EQ(outer.errors(), (Strings{"e1"}));
    EXPECT_EQ(outer.warnings(), (Strings{"w1"}));

    Result<void> status;
    status.addWarning("own");
    // Passed-on notes are appended, so the result's own warning stays ahead of the one from inner.
    status.addNotesOf(inner);
    EXPECT_EQ(status.warnings(), (Strings{"own", "w1"}));
    EXPECT_EQ(status.errors(), (Strings{"e1"}));
}

TEST(Result, ValueOrDefaultReadsAMissingValueAsEmpty)
{
    auto failed = Result<Strings>::failure("the file holds no features");
    EXPECT_TRUE(failed.valueOrDefault().empty());
    auto held = Result<Strings>::success({"a"});
    EXPECT_EQ(held.valueOrDefault(), (Strings{"a"}));
    EXPECT_EQ(&held.valueOrDefault(), &*held.value()) << "the held value itself, not a copy";
}

TEST(Result, HoldsMoveOnlyValues)
{
    auto r = Result<std::unique_ptr<int>>::success(std::make_unique<int>(5));
    ASSERT_TRUE(r.hasValue());
    // The first star reads the value out of what value() gives, the second follows the unique_ptr
    // held there.
    EXPECT_EQ(**r.value(), 5);
    // A unique_ptr cannot be copied, so it has to be moved out of what takeValue hands over.
    std::unique_ptr<int> p = std::move(*r.takeValue());
    EXPECT_EQ(*p, 5);
}

// A failure and passed-on notes come out as the very result they are asked
// of, with or without a value type, and notes pass between the two kinds.
TEST(Result, FailuresAndNotesOfEveryKindOfResult)
{
    // These are checked while compiling: a helper that returned some shared base type instead of
    // the result it was called on would stop the build here.
    static_assert(std::is_same_v<decltype(Result<int>::failure("")), Result<int>>);
    static_assert(std::is_same_v<decltype(Result<void>::failure("")), Result<void>>);
    static_assert(std::is_same_v<decltype(Result<int>::notesOf(Result<void>())), Result<int>>);
    static_assert(std::is_same_v<decltype(Result<void>::notesOf(Result<int>())), Result<void>>);

    auto status = vesk::base::Status::failure("the folder cannot be written");
    status.addWarning("kept the old file");
    EXPECT_EQ(status.errors(), (Strings{"the folder cannot be written"}));

    const auto read = Result<Strings>::notesOf(status);
    EXPECT_FALSE(read.hasValue());
    EXPECT_EQ(read.errors(), (Strings{"the folder cannot be written"}));
    EXPECT_EQ(read.warnings(), (Strings{"kept the old file"}));

    auto inner = Result<int>::success(3);
    inner.addWarning("w");
    const auto passed = Result<void>::notesOf(inner);
    EXPECT_TRUE(passed.ok()) << "a success's notes pass on as a success";
    EXPECT_EQ(passed.warnings(), (Strings{"w"}));
    EXPECT_TRUE(passed.errors().empty());
    EXPECT_TRUE(Result<void>::success().ok());
}
