/*
 * Scans, trims and checks text using the header's single-character tests. Trimming returns a
 * narrower view of the caller's bytes, so those must outlive the result, while the case functions
 * return new strings.
 */
#include "base/AsciiText.h"

namespace vesk::base {

size_t scanDecimal(std::string_view text, size_t i, bool allowMinus)
{
    size_t j = i;
    if (allowMinus && j < text.size() && text[j] == '-')
        ++j;
    const size_t digits = j;
    while (j < text.size() && isAsciiDigit(text[j]))
        ++j;
    // A lone "-" ends here too; returning i rather than j hands the sign back.
    if (j == digits)
        return i;
    // The point is taken only with a digit behind it: "12.5" ends at 4, but "12." ends at 2 and
    // leaves the point to the caller.
    if (j + 1 < text.size() && text[j] == '.' && isAsciiDigit(text[j + 1])) {
        j += 2;
        while (j < text.size() && isAsciiDigit(text[j]))
            ++j;
    }
    return j;
}

std::string_view trimAsciiStart(std::string_view text) { return text.substr(skipAsciiSpace(text, 0)); }

std::string_view trimAscii(std::string_view text)
{
    text = trimAsciiStart(text);
    size_t end = text.size();
    while (end > 0 && isAsciiSpace(text[end - 1]))
        --end;
    return text.substr(0, end);
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = lowerAscii(c);
    return out;
}

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = upperAscii(c);
    return out;
}

bool isItemIdText(std::string_view text)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (const char c : text)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != ':' && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

} // namespace vesk::base
