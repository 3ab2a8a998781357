/*
 * Turns a colour text into four channels in 0..1, or into nothing when the text does not parse.
 * Text starting with # goes straight to the hex reader; otherwise the name before the parenthesis
 * selects the RGB or HSL reader, which gets the text inside split at commas. Both readers need
 * three numeric arguments and share the same optional alpha. Out-of-range RGB, saturation,
 * lightness and alpha values are clamped rather than refused, while hue wraps around the circle.
 */
#include "style/ColourText.h"
#include "base/AsciiText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace vesk::style {

namespace {

using vesk::base::hexValue;

double clampUnit(double v)
{
    // NaN cannot come out of the number reader, but stay inside 0..1 anyway.
    if (!(v > 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

std::optional<Colour> parseHex(std::string_view digits)
{
    const std::size_t n = digits.size();
    if (n != 3 && n != 4 && n != 6 && n != 8)
        return std::nullopt;
    int values[8];
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = hexValue(digits[i]);
        if (values[i] < 0)
            return std::nullopt;
    }
    // Alpha starts at 1, so the forms with 3 or 6 digits, which never write the fourth channel,
    // come out opaque.
    double channels[4] = {0.0, 0.0, 0.0, 1.0};
    // A short digit stands for itself doubled, which is a multiplication by 17: 8 becomes 136, the
    // same as 88 in the long form, and f becomes 255.
    if (n <= 4) {
        for (std::size_t i = 0; i < n; ++i)
            channels[i] = values[i] * 17 / 255.0;
    } else {
        for (std::size_t i = 0; i < n / 2; ++i)
            channels[i] = (16 * values[2 * i] + values[2 * i + 1]) / 255.0;
    }
    return Colour{channels[0], channels[1], channels[2], channels[3]};
}

// Empty fields are kept, so the result has one entry more than there are commas: empty text gives
// one empty field. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> splitArguments(std::string_view inner)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = inner.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(inner.substr(start));
            return fields;
        }
        fields.push_back(inner.substr(start, comma - start));
        start = comma + 1;
    }
}

// A missing or unreadable alpha counts as opaque and does not reject the colour, unlike a bad
// value among the first three arguments.
double alphaArgument(const std::vector<std::string_view> &arguments)
{
    if (arguments.size() < 4)
        return 1.0;
    const std::optional<double> alpha = parseNumberText(arguments[3]);
    return clampUnit(alpha ? *alpha : 1.0);
}

// One channel of the HSL conversion, where t is the hue as a fraction of a turn, shifted by a
// third for red and blue. A single wrap each way is enough because the caller's hue lies in 0..1,
// which keeps t between -1/3 and 4/3.
double hueChannel(double p, double q, double t)
{
    if (t < 0.0)
        t += 1.0;
    if (t > 1.0)
        t -= 1.0;
    if (t < 1.0 / 6.0)
        return p + (q - p) * 6.0 * t;
    if (t < 0.5)
        return q;
    if (t < 2.0 / 3.0)
        return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

// The first three arguments as numbers; none when fewer are given or one of
// them is not a number.
std::optional<std::array<double, 3>> firstThreeNumbers(const std::vector<std::string_view> &arguments)
{
    if (arguments.size() < 3)
        return std::nullopt;
    std::array<double, 3> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::optional<double> v = parseNumberText(arguments[i]);
        if (!v)
            return std::nullopt;
        numbers[i] = *v;
    }
    return numbers;
}

std::optional<Colour> parseRgb(const std::vector<std::string_view> &arguments)
{
    const std::optional<std::array<double, 3>> numbers = firstThreeNumbers(arguments);
    if (!numbers)
        return std::nullopt;
    double channels[3];
    for (std::size_t i = 0; i < 3; ++i) {
        // The percent sign is looked for per argument, so both notations can be mixed. A percent
        // argument is used as parsed, on the 0..1 scale; a plain one is divided by 255, so 51
        // gives 0.2.
        const bool percent = arguments[i].find('%') != std::string_view::npos;
        channels[i] = clampUnit(percent ? (*numbers)[i] : (*numbers)[i] / 255.0);
    }
    return Colour{channels[0], channels[1], channels[2], alphaArgument(arguments)};
}

std::optional<Colour> parseHsl(const std::vector<std::string_view> &arguments)
{
    const std::optional<std::array<double, 3>> numbers = firstThreeNumbers(arguments);
    if (!numbers)
        return std::nullopt;
    // The inner fmod brings the hue between -360 and 360, adding 360 makes it positive and the
    // outer one removes a surplus turn: -90 becomes 270, then 0.75.
    const double h = std::fmod(std::fmod((*numbers)[0], 360.0) + 360.0, 360.0) / 360.0;
    const double s = clampUnit((*numbers)[1]);
    const double l = clampUnit((*numbers)[2]);
    const double alpha = alphaArgument(arguments);
    if (s <= 0.0)
        return Colour{l, l, l, alpha};
    // q is the highest channel value and p the lowest, with l midway. Hue 120 with s = 1 and l =
    // 0.5 gives q = 1 and p = 0, so only green reaches q.
    const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double p = 2.0 * l - q;
    return Colour{hueChannel(p, q, h + 1.0 / 3.0), hueChannel(p, q, h), hueChannel(p, q, h - 1.0 / 3.0), alpha};
}

} // namespace

std::optional<Colour> parseColour(std::string_view text)
{
    text = base::trimAscii(text);
    if (text.empty())
        return std::nullopt;
    if (text.front() == '#')
        return parseHex(text.substr(1));

    const std::size_t open = text.find('(');
    if (open == std::string_view::npos || text.back() != ')')
        return std::nullopt;
    const std::string name = base::lowerAscii(base::trimAscii(text.substr(0, open)));
    // The closing parenthesis may be the one found as "(" only when the text
    // is "(" alone, which the check above already refused ("(" != ")").
    const std::string_view inner = text.substr(open + 1, text.size() - open - 2);
    const std::vector<std::string_view> arguments = splitArguments(inner);

    // Both spellings are handled alike: the number of arguments, not the trailing a, decides
    // whether alpha is read, and arguments after the fourth are ignored.
    if (name == "rgb" || name == "rgba")
        return parseRgb(arguments);
    if (name == "hsl" || name == "hsla")
        return parseHsl(arguments);
    return std::nullopt;
}

} // namespace vesk::style
