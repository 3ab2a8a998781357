/*
 * Computes sun and moon rise and set times and the moon's phase from short trigonometric series.
 * Times in Unix milliseconds become days from J2000, which feed mean anomalies, then ecliptic
 * longitude, then right ascension and declination. Latitude and longitude enter in degrees, east
 * positive, while the internal angles are radians. Sun times are solved directly from the hour
 * angle; moon times are searched for by sampling the moon's height through the day.
 */
#include "geo/Astronomy.h"

#include "base/JsNumber.h"

#include <cmath>
#include <tuple>
#include <utility>

namespace vesk::geo {

using namespace vesk::base;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRad = 0.017453292519943295;
constexpr double kObliquity = 0.40909994067971484;
constexpr double kPerihelion = 1.796593062783907; // 102.9372 degrees
constexpr double kDayMs = 86400000.0;
constexpr double kHourMs = 3600000.0;
constexpr double kJ1970 = 2440588.0;
constexpr double kJ2000 = 2451545.0;
constexpr double kTransitOffset = 0.0009;
constexpr double kSunDistanceKm = 149598000.0;
constexpr double kMoonHorizonCorrection = 0.0023212879051524586; // 0.133 degrees

struct EquatorialCoords {
    double rightAscension;
    double declination;
};

// Turns ecliptic longitude l and latitude b into right ascension; atan2 keeps the quadrant that a
// plain quotient would lose.
double rightAscension(double l, double b)
{
    return std::atan2(std::sin(l) * std::cos(kObliquity) - std::tan(b) * std::sin(kObliquity), std::cos(l));
}

double celestialDeclination(double l, double b)
{
    return std::asin(std::sin(b) * std::cos(kObliquity) + std::cos(b) * std::sin(kObliquity) * std::sin(l));
}

double altitude(double hourAngle, double phi, double declination)
{
    return std::asin(std::sin(phi) * std::sin(declination) + std::cos(phi) * std::cos(declination) * std::cos(hourAngle));
}

// Takes lw as west longitude in radians, hence the negated lon at the callers. The result is not
// wrapped to one turn, which does no harm because the hour angle made from it only goes into a
// cosine.
double siderealTime(double d, double lw) { return kRad * (280.16 + 360.9856235 * d) - lw; }

double solarMeanAnomaly(double d) { return kRad * (357.5291 + 0.98560028 * d); }

double eclipticLongitude(double meanAnomaly)
{
    const double centre =
        kRad * (1.9148 * std::sin(meanAnomaly) + 0.02 * std::sin(2 * meanAnomaly) + 0.0003 * std::sin(3 * meanAnomaly));
    // Adding pi turns the Earth's direction seen from the sun into the sun's direction seen from
    // the Earth.
    return meanAnomaly + centre + kPerihelion + kPi;
}

EquatorialCoords sunCoords(double d)
{
    const double l = eclipticLongitude(solarMeanAnomaly(d));
    return {rightAscension(l, 0), celestialDeclination(l, 0)};
}

struct MoonCoords {
    double rightAscension;
    double declination;
    double distanceKm;
};

MoonCoords moonCoords(double d)
{
    const double meanLongitude = kRad * (218.316 + 13.176396 * d);
    const double meanAnomaly = kRad * (134.963 + 13.064993 * d);
    const double meanDistance = kRad * (93.272 + 13.22935 * d);
    const double l = meanLongitude + kRad * 6.289 * std::sin(meanAnomaly);
    const double b = kRad * 5.128 * std::sin(meanDistance);
    // The distance runs from 364096 km at mean anomaly 0 to 405906 km half a cycle later.
    return {rightAscension(l, b), celestialDeclination(l, b), 385001 - 20905 * std::cos(meanAnomaly)};
}

double moonAltitude(double timeMs, double lat, double lon)
{
    const double d = toDays(timeMs);
    const double lw = kRad * -lon;
    const MoonCoords c = moonCoords(d);
    const double hourAngle = siderealTime(d, lw) - c.rightAscension;
    const double h = altitude(hourAngle, lat * kRad, c.declination);
    return h + atmosphericRefraction(h);
}

const char *phaseNameFor(double phase)
{
    struct Row {
        double bound;
        const char *name;
    };
    // Bounds are exclusive upper limits in ascending order, and the first one above the phase
    // wins: 0.5 gives "Full moon", 0.0625 already "Waxing crescent". New moon has a row at both
    // ends because the cycle wraps, and 1.0001 lets a phase of exactly 1 match.
    static const Row kRows[] = {
        {0.0625, "New moon"},       {0.1875, "Waxing crescent"}, {0.3125, "First quarter"},
        {0.4375, "Waxing gibbous"}, {0.5625, "Full moon"},       {0.6875, "Waning gibbous"},
        {0.8125, "Last quarter"},   {0.9375, "Waning crescent"}, {1.0001, "New moon"},
    };
    for (const Row &row : kRows) {
        if (row.bound > phase)
            return row.name;
    }
    return "New moon";
}

} // namespace

// Meeus 16.4, R = 1.02' / tan(h + 10.26 / (h + 5.10)) with h in degrees,
// every term in radians. Around h = -5.1 degrees the inner term divides by
// zero and the tangent's argument leaves (-90, 90) degrees, where the
// formula would swing to any value; there refraction is 0, which meets the
// formula's own limit at both edges of that narrow band.
double atmosphericRefraction(double h)
{
    const double x = h + 0.0031253747270116 / (h + 0.0890117918517108);
    // The negated test also catches NaN. The tangent cannot be zero below, because h * h + 0.0890
    // * h + 0.0031 has no real root and so x never reaches 0.
    if (!(std::fabs(x) < kPi / 2))
        return 0;
    return 0.000296705972839036 / std::tan(x);
}

// Unix days start at midnight and Julian days at noon, hence the half day: 0 ms gives -10957.5.
double toDays(double ms) { return ms / kDayMs - 0.5 + kJ1970 - kJ2000; }

double fromJulian(double julianDate) { return std::trunc((julianDate + 0.5 - kJ1970) * kDayMs); }

SunTimes sunTimes(double lat, double lon, double timeMs)
{
    const double lw = kRad * -lon;
    const double phi = kRad * lat;
    const double d = toDays(std::trunc(timeMs));
    // Picks the solar transit nearest to the given time at this longitude, not a calendar date. At
    // longitude 0, 0 ms gives d = -10957.5 and n = -10958, the noon twelve hours earlier.
    const double n = jsRound(d - kTransitOffset - lw / (2 * kPi));
    const double ds = kTransitOffset + lw / (2 * kPi) + n;
    const double meanAnomaly = solarMeanAnomaly(ds);
    const double l = eclipticLongitude(meanAnomaly);
    const double declination = celestialDeclination(l, 0);
    const double correction = 0.0053 * std::sin(meanAnomaly) - 0.0069 * std::sin(2 * l);
    const double noon = kJ2000 + ds + correction;

    SunTimes times;
    times.solarNoon = fromJulian(noon);
    auto riseSetForAltitude = [&](double h0Degrees) -> std::pair<std::optional<double>, std::optional<double>> {
        const double h0 = h0Degrees * kRad;
        const double w =
            std::acos((std::sin(h0) - std::sin(phi) * std::sin(declination)) / (std::cos(phi) * std::cos(declination)));
        // acos gives NaN when the sun never crosses this altitude that day, so both times stay
        // empty.
        if (std::isnan(w))
            return {};
        const double setting = kJ2000 + kTransitOffset + (w + lw) / (2 * kPi) + n + correction;
        // Rising mirrors setting around noon: w = pi / 2 puts them six hours either side.
        const double rising = noon - (setting - noon);
        return {fromJulian(rising), fromJulian(setting)};
    };
    // The sun's centre is 0.833 degrees below the horizon when its upper edge appears there,
    // allowing for refraction and the disc's radius.
    std::tie(times.sunrise, times.sunset) = riseSetForAltitude(-0.833);
    std::tie(times.dawn, times.dusk) = riseSetForAltitude(-6);
    return times;
}

MoonPhase moonPhase(double timeMs)
{
    const double d = toDays(timeMs);
    const EquatorialCoords sun = sunCoords(d);
    const MoonCoords moon = moonCoords(d);
    const double elongation =
        std::acos(std::sin(sun.declination) * std::sin(moon.declination) +
                  std::cos(sun.declination) * std::cos(moon.declination) * std::cos(sun.rightAscension - moon.rightAscension));
    // The angle at the moon between sun and Earth: near pi at new moon, giving fraction 0, and
    // near 0 at full moon, giving fraction 1.
    const double phaseAngle =
        std::atan2(kSunDistanceKm * std::sin(elongation), moon.distanceKm - kSunDistanceKm * std::cos(elongation));
    const double positionAngle = std::atan2(std::cos(sun.declination) * std::sin(sun.rightAscension - moon.rightAscension),
                                            std::sin(sun.declination) * std::cos(moon.declination) -
                                                std::cos(sun.declination) * std::sin(moon.declination) *
                                                    std::cos(sun.rightAscension - moon.rightAscension));
    MoonPhase result;
    result.fraction = (1 + std::cos(phaseAngle)) / 2;
    // Only the sign of positionAngle matters; negative means waxing. A phaseAngle of pi / 2 gives
    // 0.25 when waxing and 0.75 when waning.
    result.phase = 0.5 + 0.5 * phaseAngle * (positionAngle < 0 ? -1 : 1) / kPi;
    result.phaseName = phaseNameFor(result.phase);
    return result;
}

// Covers the 24 hours from dayStartMs in two-hour windows, fitting a parabola through three
// heights in each and taking its zeros as crossings. The caller's choice of dayStartMs decides
// whose day is searched.
MoonTimes moonRiseSet(double lat, double lon, double dayStartMs)
{
    auto heightAt = [&](double hours) { return moonAltitude(dayStartMs + hours * kHourMs, lat, lon) - kMoonHorizonCorrection; };
    double h0 = heightAt(0);
    std::optional<double> rise;
    std::optional<double> set;
    double ye = 0;
    for (int i = 1; i <= 23; i += 2) {
        const double h1 = heightAt(i);
        const double h2 = heightAt(i + 1);
        // With x = -1, 0, 1 for the three samples, the height is a * x * x + b * x + h1. Heights
        // -1, 2, 3 give a = -1, b = 2 and roots -0.732 and 2.732; only the first lies in the
        // window, so the moon rises at hour i - 0.732.
        const double a = (h0 + h2) / 2 - h1;
        const double b = (h2 - h0) / 2;
        const double xe = -b / (2 * a);
        ye = (a * xe + b) * xe + h1;
        const double discriminant = b * b - 4 * a * h1;
        int roots = 0;
        double x1 = 0;
        double x2 = 0;
        if (discriminant >= 0) {
            const double dx = std::sqrt(discriminant) / (std::fabs(a) * 2);
            x1 = xe - dx;
            x2 = xe + dx;
            if (std::fabs(x1) <= 1)
                ++roots;
            if (std::fabs(x2) <= 1)
                ++roots;
            // When the left root falls before the window, the right one is the candidate, so the
            // single-root case can always read x1.
            if (x1 < -1)
                x1 = x2;
        }
        if (roots == 1) {
            if (h0 < 0)
                rise = i + x1;
            else
                set = i + x1;
        } else if (roots == 2) {
            // An extremum below the horizon means the moon dips, setting first and rising later;
            // above it, the moon rises first.
            rise = i + (ye < 0 ? x2 : x1);
            set = i + (ye < 0 ? x1 : x2);
            break;
        }
        if (rise && set)
            break;
        // This window's last sample is the next one's first.
        h0 = h2;
    }

    MoonTimes times;
    if (rise)
        times.rise = std::trunc(dayStartMs + *rise * kHourMs);
    if (set)
        times.set = std::trunc(dayStartMs + *set * kHourMs);
    if (!rise && !set) {
        // Without a crossing, the sign of the last window's extremum decides between the two
        // flags.
        times.alwaysUp = ye > 0;
        times.alwaysDown = !times.alwaysUp;
    }
    return times;
}

} // namespace vesk::geo
