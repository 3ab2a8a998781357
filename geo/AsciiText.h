#pragma once

// Small ASCII scanners shared by the text readers of links, numbers,
// colours and tile addresses. Locale-independent by construction.

#include <string>
#include <string_view>

namespace vesk::geo {

// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value of one hexadecimal digit, -1 for any other character.
constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Digits with an optional fraction ("12", "12.5", never "12." or ".5") at
// position i, after a "-" when `allowMinus` is set; returns the end of the
// number, or i when none starts there.
size_t scanDecimal(std::string_view text, size_t i, bool allowMinus = false);

// The text without ASCII space at either end.
std::string_view trimAscii(std::string_view text);
// The text with A-Z lowered; every other byte as it is.
std::string lowerAscii(std::string_view text);

} // namespace vesk::geo
