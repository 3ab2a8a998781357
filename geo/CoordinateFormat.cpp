/*
 * Writes a latitude and longitude as decimal degrees, degrees and minutes, degrees with minutes
 * and seconds, UTM or MGRS text. The two sexagesimal forms build each half with a helper that
 * rounds first and then carries a full 60 upward. The grid forms start from toUtm, and formatMgrs
 * falls back to decimal or UTM text where it has no square letters to give.
 */
#include "geo/CoordinateFormat.h"

#include "base/JsNumber.h"
#include "geo/MgrsLetters.h"
#include "geo/Utm.h"

#include <charconv>
#include <cmath>

namespace vesk::geo {

using namespace vesk::base;

namespace {

constexpr std::string_view kDegreeSign = "\xC2\xB0";

// Whole degrees and minutes as plain integers (NaN and infinities as their
// JavaScript text).
std::string wholeNumberText(double value) { return jsNumberToString(value); }

std::string integerText(int64_t value)
{
    // The longest int64_t text is 20 characters with its sign, so to_chars cannot run out of room
    // here.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string formatDegreesMinutesPart(double x, char positive, char negative)
{
    const double m = std::fabs(x);
    double d = std::floor(m);
    std::string minutes = jsToFixed((m - d) * 60, 3);
    // Rounding can lift the minutes to 60, so the test reads the rounded text: 45.999999 gives
    // 59.99994, written 60.000, and becomes 46° 0.000'.
    if (textToNumber(minutes) >= 60) {
        minutes = jsToFixed(0, 3);
        d += 1;
    }
    std::string out = wholeNumberText(d);
    out += kDegreeSign;
    out += ' ';
    out += minutes;
    out += "' ";
    out += x >= 0 ? positive : negative;
    return out;
}

std::string formatDmsPart(double x, char positive, char negative)
{
    const double m = std::fabs(x);
    double d = std::floor(m);
    const double t = (m - d) * 60;
    double n = std::floor(t);
    std::string seconds = jsToFixed((t - n) * 60, 1);
    // 29.99999 gives 59 minutes and 59.964 seconds, which rounds to 60.0; the carry makes 60
    // minutes, and the next test turns that into 30°0'0.0".
    if (textToNumber(seconds) >= 60) {
        seconds = jsToFixed(0, 1);
        n += 1;
    }
    if (n > 59) {
        d += 1;
        n -= 60;
    }
    std::string out = wholeNumberText(d);
    out += kDegreeSign;
    out += wholeNumberText(n);
    out += '\'';
    out += seconds;
    out += "\" ";
    out += x >= 0 ? positive : negative;
    return out;
}

} // namespace

double textToNumber(std::string_view text) { return jsStringToNumber(text); }

std::string zeroPad(int64_t value, int width)
{
    std::string digits = integerText(value);
    std::string sign;
    // The sign is set aside so that width counts digits alone: -42 at width 5 gives -00042.
    if (!digits.empty() && digits[0] == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return sign + digits;
}

std::string formatDecimalDegrees(double lat, double lon)
{
    std::string out = jsToFixed(lat, 5);
    out += kDegreeSign;
    out += ", ";
    out += jsToFixed(lon, 5);
    out += kDegreeSign;
    return out;
}

std::string formatDegreesMinutes(double lat, double lon)
{
    return formatDegreesMinutesPart(lat, 'N', 'S') + " " + formatDegreesMinutesPart(lon, 'E', 'W');
}

std::string formatDegreesMinutesSeconds(double lat, double lon)
{
    return formatDmsPart(lat, 'N', 'S') + " " + formatDmsPart(lon, 'E', 'W');
}

std::string formatUtm(double lat, double lon)
{
    const UtmPosition p = toUtm(lat, lon);
    std::string out = integerText(p.zone);
    out += p.band;
    out += ' ';
    out += integerText(p.easting);
    out += "E ";
    out += integerText(p.northing);
    out += 'N';
    return out;
}

std::string formatMgrs(double lat, double lon)
{
    // MGRS has no 100 km squares outside the UTM bands (the polar regions
    // belong to UPS); a band "Z" text could never be read back.
    if (!utmCovers(lat))
        return formatDecimalDegrees(lat, lon);
    const UtmPosition p = toUtm(lat, lon);
    const int64_t column = p.easting / 100000;
    // Row letters repeat every 2,000 km, and even zones start five letters later: zone 10 with
    // northing 5038735 gives 50 % 20 = 10, then 15.
    int64_t row = (p.northing / 100000) % 20;
    if (p.zone % 2 == 0)
        row = (row + 5) % 20;
    if (p.easting < 0 || column < 1 || column > 8 || row < 0)
        return formatUtm(lat, lon);
    std::string out = integerText(p.zone);
    out += p.band;
    out += mgrs::columnSet(p.zone)[static_cast<size_t>(column - 1)];
    out += mgrs::kRowLetters[static_cast<size_t>(row)];
    out += ' ';
    // Both halves need exactly five digits, since parseMgrs splits the digit run in the middle.
    out += zeroPad(p.easting % 100000, 5);
    out += ' ';
    out += zeroPad(p.northing % 100000, 5);
    return out;
}

} // namespace vesk::geo
