#pragma once

// Checking UTF-8 text, cutting it to a byte limit, and UTF-16 text to a
// length in code units, without splitting a character.

#include <cstddef>
#include <string_view>

namespace vesk::base {

// Whether the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing past U+10FFFF, no character cut at the end.
bool isValidUtf8(std::string_view text);

// The longest prefix of `text` of at most `maxBytes` bytes that does not
// end inside a UTF-8 character (bytes that are no valid UTF-8 count as
// characters of their own).
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// The length of the longest prefix of `text` of at most `maxUnits` UTF-16
// code units that does not end on the first half of a surrogate pair.
std::size_t utf16PrefixLength(std::u16string_view text, std::size_t maxUnits);

} // namespace vesk::base
