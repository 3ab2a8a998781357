#pragma once

#include <optional>
#include <string>

// Sun and moon times and the moon's phase for the point-information card:
// a low-precision model from closed-form series, nothing looked up. Times
// are milliseconds since 1970-01-01 00:00 UTC held in doubles; callers
// turn them into local clock times. Positions are degrees, east positive.
namespace vesk::geo {

struct SunTimes {
    std::optional<double> sunrise; // sun's centre at -0.833 degrees
    std::optional<double> sunset;
    std::optional<double> dawn; // civil twilight, -6 degrees
    std::optional<double> dusk;
    double solarNoon = 0;
};

struct MoonPhase {
    double fraction = 0; // lit fraction, 0 to 1
    double phase = 0;    // 0 new, 0.25 first quarter, 0.5 full, 0.75 last quarter
    std::string phaseName;
};

struct MoonTimes {
    std::optional<double> rise;
    std::optional<double> set;
    bool alwaysUp = false;
    bool alwaysDown = false;
};

// Sun times for the solar day nearest to timeMs at that place; events that
// do not happen that day (polar day or night) are empty.
SunTimes sunTimes(double lat, double lon, double timeMs);

// The moon's phase at a moment (the same everywhere).
MoonPhase moonPhase(double timeMs);

// Moonrise and moonset in the 24 hours after dayStartMs.
MoonTimes moonRiseSet(double lat, double lon, double dayStartMs);

// Atmospheric refraction in radians for an altitude in radians, applied to
// the moon's altitude at every height (0 in the narrow band near -5.1
// degrees where the formula has its pole).
double atmosphericRefraction(double altitude);

// Days since J2000.0, and a Julian date back to milliseconds (truncated).
double toDays(double ms);
double fromJulian(double julianDate);

} // namespace vesk::geo
