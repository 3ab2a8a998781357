#pragma once

// Text helpers shared by the whole Cursor-on-Target codec. All text is
// UTF-8 in std::string / std::string_view; nothing here depends on the
// locale, allocates more than its result, or keeps state.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::links::cot {

// The text without leading and trailing spaces and \t..\r.
std::string trim(std::string_view text);

// Byte comparison; an empty prefix always matches.
bool startsWith(std::string_view text, std::string_view prefix);

// The leading decimal number of a text, with JavaScript number semantics:
// white space (space, \t..\r) is skipped, then an optional sign, digits, an
// optional "." and digits (at least one digit in all), and an exponent only
// when "e"/"E", an optional sign and a digit follow. Whatever comes after
// the number is ignored ("12.5abc" is 12.5, "1e" is 1). No value when no
// number starts there or the value is not finite. Runs in time linear in
// the length of the number, whatever its length.
std::optional<double> parseNumber(std::string_view text);

} // namespace vesk::links::cot
