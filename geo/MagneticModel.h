#pragma once

#include "base/Clock.h"
#include <optional>
#include <string>

// Magnetic declination from the World Magnetic Model 2025, for magnetic
// bearings. The model covers 2025.0 to 2030.0; outside that span values are
// extrapolated from the yearly change, which the model's makers do not
// support, so callers can ask whether a year is covered and show the
// notice below, and the first extrapolated use is logged.
namespace vesk::geo {

// Declination in degrees (east positive) at height 0 on WGS84 for a
// decimal year, unrounded.
double wmmDeclination(double year, double lat, double lon);

// The same rounded to hundredths and then to tenths; 0 for a non-finite
// position.
double declinationAt(double lat, double lon, double year);

// declinationAt for the current year of the clock.
double magneticDeclination(double lat, double lon, const vesk::base::Clock &clock = vesk::base::systemClock());

// The current decimal year of the clock's wall time (see GeoClock.h).
double currentDecimalYear(const vesk::base::Clock &clock = vesk::base::systemClock());

// True when the year lies within the model's span, 2025.0 to 2030.0.
bool magneticModelCovers(double year);

// A sentence for the user when the year lies outside the model's span.
std::optional<std::string> magneticModelNotice(double year);

} // namespace vesk::geo
