#pragma once

// Small ASCII scanners shared by every reader of links, numbers, colours,
// coordinates, tile addresses and archive metadata. Locale-independent by
// construction: bytes outside ASCII are never letters, digits or space.

#include <string>
#include <string_view>

namespace vesk::base {

// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A-Z lowered (a-z raised); every other byte as it is.
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The first position at or after i that holds no ASCII space (the text's
// size when only space follows).
constexpr size_t skipAsciiSpace(std::string_view text, size_t i)
{
    while (i < text.size() && isAsciiSpace(text[i]))
        ++i;
    return i;
}

// The value of one digit of a radix up to 36 ("0"-"9", then "a"-"z" or
// "A"-"Z" from 10), -1 for any other character.
constexpr int radixDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

// The value of one hexadecimal digit, -1 for any other character.
constexpr int hexValue(char c)
{
    const int value = radixDigitValue(c);
    return value < 16 ? value : -1;
}

// Digits with an optional fraction ("12", "12.5", never "12." or ".5") at
// position i, after a "-" when `allowMinus` is set; returns the end of the
// number, or i when none starts there.
size_t scanDecimal(std::string_view text, size_t i, bool allowMinus = false);

// The text without ASCII space at either end, or at its start only.
std::string_view trimAscii(std::string_view text);
std::string_view trimAsciiStart(std::string_view text);
// The text with A-Z lowered (a-z raised); every other byte as it is.
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);

// Whether the text is an id as shared items and team messages carry them:
// 1 to 64 of A-Z, a-z, 0-9, ":", ".", "_" and "-".
bool isItemIdText(std::string_view text);

} // namespace vesk::base
