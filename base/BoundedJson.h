#pragma once

// Reading JSON from outside with a bound on its nesting, so that a hostile
// document cannot run the recursive copy, dump or compile steps out of stack.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vesk::base {

// Arrays and objects may nest this deep in JSON read from outside.
inline constexpr int kMaxJsonNesting = 128;

// True when the first JSON value of `text` (read as far as its brackets
// balance) nests no deeper than `limit`. Text that is not JSON passes; the
// parser refuses it afterwards.
bool jsonNestingWithin(std::string_view text, int limit = kMaxJsonNesting);

// The whole text as one JSON value (no comments, nothing after it), or
// nothing when it is not JSON or nests deeper than kMaxJsonNesting.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text);

} // namespace vesk::base
