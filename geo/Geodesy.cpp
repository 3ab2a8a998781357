/*
 * Computes distances, bearings, destinations, areas and evenly spaced samples on a sphere, with
 * angles given and returned in degrees. The haversine distance is the base: both path lengths and
 * the sampler add it up leg by leg. pathMetres passes the mean earth radius while polylineMetres
 * and samplePathEvenly use the default one, so lengths of the same points differ slightly between
 * them. No state is kept between calls.
 */
#include "geo/Geodesy.h"

#include "geo/Utm.h"

#include <algorithm>
#include <cmath>

namespace vesk::geo {

namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kRadiansPerDegree = 0.017453292519943295;

} // namespace

double greatCircleMetres(double lat1, double lon1, double lat2, double lon2, double radius)
{
    const double phi1 = degToRad(lat1);
    const double phi2 = degToRad(lat2);
    const double sinHalfPhi = std::sin(degToRad(lat2 - lat1) / 2);
    const double sinHalfLambda = std::sin(degToRad(lon2 - lon1) / 2);
    // The haversine form stays precise for points close together, where the arc cosine formula
    // loses digits.
    double h = sinHalfPhi * sinHalfPhi + std::cos(phi1) * std::cos(phi2) * sinHalfLambda * sinHalfLambda;
    // Rounding can push a hair past 1 for antipodes; keep the roots real.
    // atan2 keeps its precision near antipodes, where asin loses it.
    h = std::fmin(std::fmax(h, 0.0), 1.0);
    return 2 * radius * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

double greatCircleMetres(const LatLon &from, const LatLon &to) { return greatCircleMetres(from.lat, from.lon, to.lat, to.lon); }

// Adding 360 first turns small negative angles positive: -90 gives 270. The input must not lie
// below -360, since fmod keeps the sign of its first argument.
double normaliseDegrees360(double degrees) { return std::fmod(degrees + 360, 360); }

double initialBearing(const LatLon &from, const LatLon &to) { return initialBearing(from.lat, from.lon, to.lat, to.lon); }

double initialBearing(double lat1, double lon1, double lat2, double lon2)
{
    const double phi1 = degToRad(lat1);
    const double phi2 = degToRad(lat2);
    const double dLambda = degToRad(lon2 - lon1);
    // The eastward part goes first and the northward part second, which makes the angle run
    // clockwise from north; due east gives 90.
    const double theta = std::atan2(std::sin(dLambda) * std::cos(phi2),
                                    std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda));
    return normaliseDegrees360(radToDeg(theta));
}

LatLon destinationPoint(const LatLon &from, double bearing, double distance, double radius)
{
    const double delta = distance / radius;
    const double phi1 = from.lat * kRadiansPerDegree;
    const double theta = bearing * kRadiansPerDegree;
    const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
    const double lambda2 = from.lon * kRadiansPerDegree + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                                                     std::cos(delta) - std::sin(phi1) * std::sin(phi2));
    double lon = lambda2 / kRadiansPerDegree;
    // Infinity less 360 is still infinity, so the first loop below would not end without this
    // test.
    if (std::isfinite(lon)) {
        // One subtraction per turn; a fmod first keeps huge values from
        // looping for long while giving the same result.
        if (std::fabs(lon) > 1.0e6)
            lon = std::fmod(lon, 360.0);
        // The range is half open: 180 becomes -180, and 190 becomes -170.
        while (lon >= 180.0)
            lon -= 360.0;
        while (lon < -180.0)
            lon += 360.0;
    }
    return {phi2 / kRadiansPerDegree, lon};
}

double pathMetres(const std::vector<std::pair<double, double>> &points)
{
    double total = 0;
    for (size_t i = 1; i < points.size(); ++i)
        total += greatCircleMetres(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second,
                                   kMeanEarthRadiusMetres);
    return total;
}

double polylineMetres(const std::vector<LatLon> &points)
{
    double total = 0;
    for (size_t i = 1; i < points.size(); ++i)
        total += greatCircleMetres(points[i - 1], points[i]);
    return total;
}

double polygonAreaSquareMetres(const std::vector<LatLon> &points)
{
    if (points.size() < 3)
        return 0;
    double sum = 0;
    double latitudeSum = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const LatLon &previous = points[i == 0 ? points.size() - 1 : i - 1];
        const LatLon &current = points[i];
        // Shoelace sum in square degrees, twice the area. The first turn takes the edge from the
        // last point to the first, so callers need not repeat the first point. The sign depends on
        // the drawing direction and fabs drops it later. A 0.01 degree square at the equator sums
        // to 0.0002, about 1.24 square kilometres.
        sum += (previous.lon - current.lon) * (current.lat + previous.lat);
        latitudeSum += current.lat;
    }
    const double meanLatitude = latitudeSum / static_cast<double>(points.size());
    return std::fabs(sum) * 0.5 * kMetresPerDegree * kMetresPerDegree * std::cos(degToRad(meanLatitude));
}

std::optional<std::vector<PathSample>> samplePathEvenly(const std::vector<LatLon> &points, int n)
{
    if (points.size() < 2)
        return std::nullopt;
    if (n < 1)
        n = 1;
    // cumulative[i] holds the metres from the first point to point i, so it never falls along the
    // path.
    std::vector<double> cumulative(points.size(), 0.0);
    for (size_t i = 1; i < points.size(); ++i)
        cumulative[i] = cumulative[i - 1] + greatCircleMetres(points[i - 1], points[i]);
    const double total = cumulative.back();
    if (!(total > 0))
        return std::nullopt;

    std::vector<PathSample> samples;
    samples.reserve(static_cast<size_t>(n) + 1);
    const size_t last = points.size() - 1;
    size_t j = 1;
    // f grows with k, so j only moves forward and one pass over the legs serves all samples. The
    // test against last keeps j in range if rounding lifts f above the total.
    for (int k = 0; k <= n; ++k) {
        const double f = k * total / n;
        while (f > cumulative[j] && j < last)
            ++j;
        const double g = cumulative[j - 1];
        const double h = cumulative[j];
        // Repeated points make a leg of no length, where the division would be 0 / 0. With legs of
        // 100 m and 300 m and n = 4, the sample at 200 m has g = 100 and h = 400, so t is 1/3.
        const double t = g < h ? (f - g) / (h - g) : 0.0;
        const LatLon &a = points[j - 1];
        const LatLon &b = points[j];
        // Between two points the position is interpolated linearly in degrees, not along the great
        // circle.
        samples.push_back({a.lat + (b.lat - a.lat) * t, a.lon + (b.lon - a.lon) * t, f});
    }
    return samples;
}

} // namespace vesk::geo
