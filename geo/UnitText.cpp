/*
 * Converts metres and square metres to display text with the header's factors, leaving the
 * rounding to JavaScript-style number helpers. A distance picks its larger or smaller unit from
 * the unrounded value. The two-unit forms build both texts separately, then put the preferred one
 * first; they group thousands, which the single-unit distance does not.
 */
#include "geo/UnitText.h"

#include "base/JsNumber.h"

#include <cmath>

namespace vesk::geo {

using namespace vesk::base;

namespace {

constexpr const char *kSquareKilometres = " km\xC2\xB2";

std::string metricDistanceBoth(double metres)
{
    // The test sees the unrounded value, so 999.7 stays in metres and reads "1,000 m".
    if (metres >= 1000)
        return jsToFixed(metres / 1000, 2) + " km";
    return formatGroupedInteger(metres) + " m";
}

std::string imperialDistanceBoth(double metres)
{
    const double miles = metres * kMilesPerMetre;
    // The switch lies near 161 m: 160 m is 0.0994 miles and reads "525 ft", while 161 m reads
    // "0.10 mi".
    if (miles >= 0.1)
        return jsToFixed(miles, 2) + " mi";
    return formatGroupedInteger(metres * kFeetPerMetre) + " ft";
}

std::string preferredFirst(const std::string &metricPart, const std::string &imperialPart, bool metricFirst)
{
    return metricFirst ? metricPart + " / " + imperialPart : imperialPart + " / " + metricPart;
}

} // namespace

std::string roundedNumberText(double value) { return jsNumberToString(jsRound(value)); }

std::string formatDistance(double metres, bool metric)
{
    if (metric) {
        if (metres >= 1000)
            return jsToFixed(metres / 1000, 2) + " km";
        return roundedNumberText(metres) + " m";
    }
    const double miles = metres * kMilesPerMetre;
    if (miles >= 0.1)
        return jsToFixed(miles, 2) + " mi";
    return roundedNumberText(metres * kFeetPerMetre) + " ft";
}

std::string formatArea(double squareMetres, bool metric)
{
    if (metric)
        return jsToFixed(squareMetres / 1000000, 3) + kSquareKilometres;
    return jsToFixed(squareMetres * kAcresPerSquareMetre, 1) + " ac";
}

std::string formatAreaReadout(double squareMetres)
{
    return "Area: " + jsToFixed(squareMetres * kAcresPerSquareMetre, 1) + " ac  (" + jsToFixed(squareMetres / 1000000, 4) +
           kSquareKilometres + ")";
}

std::string formatGroupedInteger(double value)
{
    const double r = jsRound(value);
    const std::string digits = jsToFixed(std::fabs(r), 0);
    std::string out;
    // The sign comes from the rounded value, so -0.4 gives "0" and not "-0".
    if (r < 0)
        out += '-';
    // The first group takes the one or two digits left over, or a full three, so no comma can
    // lead: seven digits split as 1,234,567.
    const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    bool allDigits = true;
    for (char c : digits)
        allDigits = allDigits && c >= '0' && c <= '9';
    if (!allDigits) // NaN and Infinity have no groups
        return out + digits;
    out.append(digits, 0, lead);
    for (size_t i = lead; i < digits.size(); i += 3) {
        out += ',';
        out.append(digits, i, 3);
    }
    return out;
}

std::string formatDistanceBoth(double metres, bool metricFirst)
{
    return preferredFirst(metricDistanceBoth(metres), imperialDistanceBoth(metres), metricFirst);
}

// Heights stay in metres and feet however large they are, with no switch to kilometres or miles.
std::string formatHeightBoth(double metres, bool metricFirst)
{
    return preferredFirst(formatGroupedInteger(metres) + " m", formatGroupedInteger(metres * kFeetPerMetre) + " ft", metricFirst);
}

} // namespace vesk::geo
