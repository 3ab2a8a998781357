/*
 * Great-circle bearing, distance, path length and destination on a spherical earth. Each function
 * converts degrees to radians on entry and back where it returns an angle; none keeps state.
 */
#include "uas/SphereGeometry.h"

#include "uas/MavlinkMessages.h"

#include <cmath>

namespace vesk::uas {

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 1.0 / kDegToRad;
// Twice kEarthRadiusMetres: the atan2 in haversineMetres gives half the central angle, so
// multiplying by the diameter saves the doubling. The two constants must change together.
constexpr double kEarthDiameterMetres = 12742017.6;
} // namespace

// East goes in as y and north as x, which makes the angle run clockwise from north: from (0, 0) to
// (0, 1), x is 0 and y positive, giving 90.
double bearingDegrees(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
    const double dl = (lon2 - lon1) * kDegToRad;
    const double y = std::sin(dl) * std::cos(p2);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    return wrapDegrees360(std::atan2(y, x) * kRadToDeg);
}

double haversineMetres(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
    const double sdp = std::sin((p2 - p1) / 2), sdl = std::sin((lon2 - lon1) * kDegToRad / 2);
    double a = sdp * sdp + std::cos(p1) * std::cos(p2) * sdl * sdl;
    // Rounding can push a hair past 1 for antipodes; keep the root real.
    a = std::fmin(std::fmax(a, 0.0), 1.0);
    return std::atan2(std::sqrt(a), std::sqrt(1 - a)) * kEarthDiameterMetres;
}

double pathLengthMetres(const std::vector<std::pair<double, double>> &points)
{
    double sum = 0;
    for (size_t i = 1; i < points.size(); ++i)
        sum += haversineMetres(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second);
    return sum;
}

std::pair<double, double> destinationPoint(double latitude, double longitude, double bearing, double distance)
{
    const double d = distance / kEarthRadiusMetres;
    const double p1 = latitude * kDegToRad, b = bearing * kDegToRad;
    const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
    const double l2 = std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2))
                      + longitude * kDegToRad;
    // Folds the longitude into [-180, 180): 190 becomes 730, then 10, then -170. fmod keeps the
    // sign of its dividend, hence the lift for negative results.
    double folded = std::fmod(l2 * kRadToDeg + 540.0, 360.0);
    if (folded < 0)
        folded += 360.0;
    const double lon = folded - 180.0;
    return {p2 * kRadToDeg, lon};
}

} // namespace vesk::uas
