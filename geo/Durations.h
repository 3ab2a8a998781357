#pragma once

#include <string>

// Duration text and the walking-time estimate of route and profile
// read-outs.
namespace vesk::geo {

// "0 min", "1 min" (any positive duration shows at least a minute),
// "1 h", "1 h 30 min".
std::string formatHoursMinutes(double hours);

// "0m", "2m", "1h 30m".
std::string formatDurationMs(double milliseconds);

// Hours for a walk: every 100 m of climb or of descent counts as one more
// kilometre at the given speed; 0 when the speed is not above 0.
double estimatedTravelHours(double distanceM, double climbM, double descentM, double speedKmh);

} // namespace vesk::geo
