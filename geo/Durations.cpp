/*
 * Turns hours and milliseconds into short read-out text and estimates walking time from distance,
 * climb and descent.
 */
#include "geo/Durations.h"

#include "base/JsNumber.h"

#include <algorithm>
#include <cmath>

namespace vesk::geo {

using namespace vesk::base;

std::string formatHoursMinutes(double hours)
{
    if (!(hours > 0))
        return "0 min";
    // Rounding to whole minutes comes before the split into hours, so 1.995 h (119.7 min) reads "2
    // h" and not "1 h 60 min".
    const double minutes = std::floor(hours * 60 + 0.5);
    if (minutes <= 59)
        return jsNumberToString(std::max(minutes, 1.0)) + " min";
    const double h = std::floor(minutes / 60);
    const double r = std::fmod(minutes, 60);
    if (r == 0)
        return jsNumberToString(h) + " h";
    return jsNumberToString(h) + " h " + jsNumberToString(r) + " min";
}

std::string formatDurationMs(double milliseconds)
{
    // The negated test sends not-a-number here too.
    if (!(milliseconds > 0))
        return "0m";
    const double total = jsRound(milliseconds / 60000);
    const double h = std::floor(total / 60);
    const double r = std::fmod(total, 60);
    if (h != 0)
        return jsNumberToString(h) + "h " + jsNumberToString(r) + "m";
    return jsNumberToString(r) + "m";
}

double estimatedTravelHours(double distanceM, double climbM, double descentM, double speedKmh)
{
    if (!(speedKmh > 0))
        return 0;
    auto positive = [](double x) { return x < 0 ? 0.0 : x; };
    // 5000 m with 300 m up and 200 m down at 5 km/h is (5 + 5) / 5 = 2 hours.
    return (positive(distanceM) / 1000 + (positive(climbM) + positive(descentM)) / 100) / speedKmh;
}

} // namespace vesk::geo
