#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Number text with JavaScript's rules. Every number the program reads from
// or writes into text for people and peers goes through these, so that the
// desktop program, the web apps and scripts agree to the last digit.
// All functions are pure, locale-independent and thread-safe.
namespace vesk::base {

// Math.round: halves go up (2.5 gives 3, -2.5 gives -2); -0.4 and -0.5 give
// -0; NaN and infinities come back unchanged.
double jsRound(double x);

// What JavaScript's Number(text) gives: surrounding ASCII white space is
// ignored, the empty text is 0, "Infinity" takes an optional sign, "0x",
// "0o" and "0b" prefixes are read without a sign; anything else that is no
// decimal literal is NaN. Only ASCII white space is stripped.
double jsStringToNumber(std::string_view text);

// A strict reader of plain decimal text: optional "-", digits with an
// optional point, optional exponent; nothing else, no white space. Empty for
// any other text and for values out of the double range.
std::optional<double> jsParseNumber(std::string_view text);

// String(x): the shortest text that reads back as the same double.
std::string jsNumberToString(double x);

// x.toFixed(digits), with ties going to the larger magnitude. The digit
// count is clamped to 0..100, and values of 1e21 and more keep plain
// notation.
std::string jsToFixed(double x, int32_t digits);

} // namespace vesk::base
