#pragma once

// Reading a base::Result into the value and the sentence a test checks: the
// first error, when there is one, goes to `error`, which a success leaves
// alone, so a test can check a run of calls against one text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "base/Result.h"

namespace vesk::test {

// True for a success.
inline bool succeeded(const base::Status &status, std::string &error)
{
    if (status.failed())
        error = status.error();
    return status.ok();
}

// The value of a result that holds one in every case, failures included.
template <class T>
T valueOf(base::Result<T> result, std::string &error)
{
    if (result.failed())
        error = result.error();
    EXPECT_TRUE(result.value()) << "the result holds its value in every case";
    return result.takeValue().value_or(T{});
}

// The value of a result, none for a failure.
template <class T>
std::optional<T> optionalOf(base::Result<T> result, std::string &error)
{
    if (result.failed()) {
        error = result.error();
        return std::nullopt;
    }
    return result.takeValue();
}

// The value of a result, a default-made T (an empty pointer) for a failure.
template <class T>
T valueOrEmpty(base::Result<T> result, std::string &error)
{
    return optionalOf(std::move(result), error).value_or(T{});
}

template <class T>
T valueOf(base::Result<T> result)
{
    std::string ignored;
    return valueOf(std::move(result), ignored);
}

} // namespace vesk::test
