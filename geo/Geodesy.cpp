#include "geo/Geodesy.h"

#include "geo/Utm.h"

#include <algorithm>
#include <cmath>

namespace vesk::geo {

namespace {

constexpr double kMetresPerDegree = 111320.0;

} // namespace

double greatCircleMetres(double lat1, double lon1, double lat2, double lon2)
{
    const double phi1 = degToRad(lat1);
    const double phi2 = degToRad(lat2);
    const double dPhi = degToRad(lat2 - lat1);
    const double dLambda = degToRad(lon2 - lon1);
    const double sinHalfPhi = std::sin(dPhi / 2);
    const double sinHalfLambda = std::sin(dLambda / 2);
    const double h = sinHalfPhi * sinHalfPhi + std::cos(phi1) * std::cos(phi2) * sinHalfLambda * sinHalfLambda;
    return 2 * kGreatCircleRadiusMetres * std::asin(std::min(std::sqrt(h), 1.0));
}

double greatCircleMetres(const LatLon &from, const LatLon &to)
{
    return greatCircleMetres(from.lat, from.lon, to.lat, to.lon);
}

double normaliseDegrees360(double degrees)
{
    return std::fmod(degrees + 360, 360);
}

double initialBearing(const LatLon &from, const LatLon &to)
{
    const double phi1 = degToRad(from.lat);
    const double phi2 = degToRad(to.lat);
    const double dLambda = degToRad(to.lon - from.lon);
    const double theta = std::atan2(std::sin(dLambda) * std::cos(phi2),
                                    std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda));
    return normaliseDegrees360(radToDeg(theta));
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
    for (int k = 0; k <= n; ++k) {
        const double f = k * total / n;
        while (f > cumulative[j] && j < last)
            ++j;
        const double g = cumulative[j - 1];
        const double h = cumulative[j];
        const double t = g < h ? (f - g) / (h - g) : 0.0;
        const LatLon &a = points[j - 1];
        const LatLon &b = points[j];
        samples.push_back({a.lat + (b.lat - a.lat) * t, a.lon + (b.lon - a.lon) * t, f});
    }
    return samples;
}

} // namespace vesk::geo
