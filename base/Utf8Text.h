#pragma once

// Cutting UTF-8 text to a byte limit without splitting a character.

#include <cstddef>
#include <string_view>

namespace vesk::base {

// The longest prefix of `text` of at most `maxBytes` bytes that does not
// end inside a UTF-8 character (bytes that are no valid UTF-8 count as
// characters of their own).
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

} // namespace vesk::base
