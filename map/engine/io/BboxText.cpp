#include "map/engine/io/BboxText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vesk::map::engine {

std::string jsNumberToString(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (value == 0.0)
        return "0";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";

    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const size_t ePos = text.find('e');
    std::string digits;
    for (size_t i = 0; i < ePos; ++i)
        if (text[i] != '.')
            digits += text[i];
    int exponent = 0;
    std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);

    const int k = int(digits.size());
    const int n = exponent + 1; // decimal point position relative to the digits
    std::string out = value < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits;
        out.append(size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, size_t(n));
        out += '.';
        out += digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += n - 1 >= 0 ? "+" : "-";
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

std::string formatBbox(double a, double b, double c, double d)
{
    return jsNumberToString(a) + "," + jsNumberToString(b) + "," + jsNumberToString(c) + "," + jsNumberToString(d);
}

} // namespace vesk::map::engine
