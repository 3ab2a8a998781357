/*
 * Scans and normalises text by comparing bytes, without consulting a locale. scanDecimal reports
 * positions, trimAscii returns a view into the caller's buffer, and lowerAscii returns a copy.
 */
#include "geo/AsciiText.h"

namespace vesk::geo {

size_t scanDecimal(std::string_view text, size_t i, bool allowMinus)
{
    size_t j = i;
    if (allowMinus && j < text.size() && text[j] == '-')
        ++j;
    const size_t digits = j;
    while (j < text.size() && isAsciiDigit(text[j]))
        ++j;
    // A lone "-" gives back i, so the sign is not consumed.
    if (j == digits)
        return i;
    // "12.x" stops at 2, leaving the dot unread.
    if (j + 1 < text.size() && text[j] == '.' && isAsciiDigit(text[j + 1])) {
        j += 2;
        while (j < text.size() && isAsciiDigit(text[j]))
            ++j;
    }
    return j;
}

std::string_view trimAscii(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isAsciiSpace(text[begin]))
        ++begin;
    while (end > begin && isAsciiSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace vesk::geo
