#pragma once

#include <string>

// Distance, area and height text in metric and imperial units, used by
// every read-out of the program. `metric` and `metricFirst` are the user's
// unit setting.
namespace vesk::geo {

inline constexpr double kMilesPerMetre = 6.21371e-4;
inline constexpr double kFeetPerMetre = 3.28084;
inline constexpr double kAcresPerSquareMetre = 2.47105e-4;

// "999 m", "12.35 km"; imperial "328 ft", "0.10 mi".
std::string formatDistance(double metres, bool metric);

// "1.000 km²"; imperial "247.1 ac".
std::string formatArea(double squareMetres, bool metric);

// "Area: 247.1 ac  (1.0000 km²)", always both units.
std::string formatAreaReadout(double squareMetres);

// Both unit systems, the preferred one first: "1.50 km / 0.93 mi".
std::string formatDistanceBoth(double metres, bool metricFirst);

// "1,500 m / 4,921 ft".
std::string formatHeightBoth(double metres, bool metricFirst);

// Rounded (halves up) and grouped by thousands: "1,234,568", "-1,234".
std::string formatGroupedInteger(double value);

// Rounded (halves up) and written as plain JavaScript number text.
std::string roundedNumberText(double value);

} // namespace vesk::geo
