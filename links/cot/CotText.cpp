#include "links/cot/CotText.h"

#include "base/AsciiText.h"
#include "base/JsNumber.h"

#include <cmath>

namespace vesk::links::cot {

using base::isAsciiDigit;
using base::isAsciiSpace;

std::string trim(std::string_view text) { return std::string(base::trimAscii(text)); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<double> parseNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isAsciiSpace(text[i]))
        ++i;
    // The text handed to the converter: from the sign on, without a "+".
    size_t begin = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '+')
            ++begin;
        ++i;
    }
    size_t digits = 0;
    while (i < text.size() && isAsciiDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        size_t j = i + 1;
        while (j < text.size() && isAsciiDigit(text[j])) {
            ++j;
            ++digits;
        }
        // A point with no digit on either side is no part of a number.
        if (digits > 0)
            i = j;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && isAsciiDigit(text[j])) {
            while (j < text.size() && isAsciiDigit(text[j]))
                ++j;
            i = j;
        }
    }
    // The cut text is a plain decimal literal, which Number() reads exactly
    // as JavaScript does (overflow is Infinity, underflow 0).
    const double value = base::jsStringToNumber(text.substr(begin, i - begin));
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace vesk::links::cot
