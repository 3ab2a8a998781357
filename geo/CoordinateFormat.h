#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A latitude and longitude written in the program's four notations. Every
// coordinate read-out goes through these, and parseCoordinate reads each of
// them back.
namespace vesk::geo {

// "45.50000°, -122.30000°": five decimals, minus signs, no letters.
std::string formatDecimalDegrees(double lat, double lon);

// "45° 30.000' N 122° 18.000' W".
std::string formatDegreesMinutes(double lat, double lon);

// "45°30'15.0\" N 122°10'5.0\" W".
std::string formatDegreesMinutesSeconds(double lat, double lon);

// "10T 554689E 5038735N". Outside the UTM bands the band is "Z".
std::string formatUtm(double lat, double lon);

// "10TER 54689 38735" (1 m precision). Where no 100 km column letter
// exists the UTM text is written instead; outside the UTM bands, where MGRS
// has no square letters, the decimal-degree text is written, so that every
// text this gives can be read back.
std::string formatMgrs(double lat, double lon);

// Decimal text of an integer, "-" when negative, padded on the left with
// zeros to at least `width` digits.
std::string zeroPad(int64_t value, int width);

// Text to number with JavaScript's rules (NaN when it is no number).
double textToNumber(std::string_view text);

} // namespace vesk::geo
