/*
 * Does box arithmetic in radians on a longitude axis that wraps. Where a box runs from west across
 * the antimeridian to a smaller east, its methods add a full turn to east, compare or average on
 * that continuous axis, and wrap longitudes they build back into -π..π. Intersection and union
 * share one unwrapping step, then take min and max of the spans.
 */
#include "map/tiles/geo/GlobeRectangle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::map::tiles {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Both ends of -π..π stay as given, so an east edge of π does not turn into -π. 3.5 becomes
// fmod(6.64, 6.28) - π, about -2.78.
double wrapLongitude(double lon)
{
    if (lon < -kPi || lon > kPi) {
        lon = std::fmod(lon + kPi, kTwoPi);
        // fmod keeps the sign of its first argument, so a longitude below -π leaves a negative
        // remainder that needs one more turn.
        if (lon < 0)
            lon += kTwoPi;
        lon -= kPi;
    }
    return lon;
}

} // namespace

const GlobeRectangle GlobeRectangle::MAXIMUM(-kPi, -kPi / 2.0, kPi, kPi / 2.0);
const GlobeRectangle GlobeRectangle::EMPTY(kPi, kPi / 2.0, -kPi, -kPi / 2.0);

GlobeRectangle GlobeRectangle::fromDegrees(double west, double south, double east, double north)
{
    constexpr double r = kPi / 180.0;
    return {west * r, south * r, east * r, north * r};
}

double GlobeRectangle::computeWidth() const
{
    double east = m_east;
    if (east < m_west)
        east += kTwoPi;
    return east - m_west;
}

Cartographic GlobeRectangle::computeCenter() const
{
    double east = m_east;
    if (east < m_west)
        east += kTwoPi;
    // In degrees, 170 to -160 unwraps to 170..200; the mean 185 wraps to -175.
    return {wrapLongitude((m_west + east) * 0.5), (m_south + m_north) * 0.5};
}

bool GlobeRectangle::contains(const Cartographic &p) const
{
    if (p.latitude < m_south || p.latitude > m_north)
        return false;
    double lon = p.longitude;
    double east = m_east;
    if (east < m_west) {
        east += kTwoPi;
        // A box from 170° to -170° becomes 170..190, so -175° must move to 185° to be found
        // inside.
        if (lon < 0.0)
            lon += kTwoPi;
    }
    // The 1e-14 radians let in a longitude that rounding has pushed just past an edge.
    return (lon > m_west || std::abs(lon - m_west) <= 1e-14) && (lon < east || std::abs(lon - east) <= 1e-14);
}

namespace {

struct Spans {
    double westA, eastA, westB, eastB;
};

// Two longitude spans, one of which may cross the antimeridian, moved onto
// one continuous axis so they can be compared with min and max.
Spans unwrapSpans(double westA, double eastA, double westB, double eastB)
{
    if (eastA < westA && eastB > 0.0)
        eastA += kTwoPi;
    else if (eastB < westB && eastA > 0.0)
        eastB += kTwoPi;
    if (eastA < westA && westB < 0.0)
        westB += kTwoPi;
    else if (eastB < westB && westA < 0.0)
        westA += kTwoPi;
    return {westA, eastA, westB, eastB};
}

} // namespace

std::optional<GlobeRectangle> GlobeRectangle::computeIntersection(const GlobeRectangle &other) const
{
    auto [westA, eastA, westB, eastB] = unwrapSpans(m_west, m_east, other.m_west, other.m_east);

    const double west = wrapLongitude(std::max(westA, westB));
    const double east = wrapLongitude(std::min(eastA, eastB));
    // Two boxes that both cross the antimeridian overlap there, and their result may rightly have
    // east below west, so this exit needs at least one ordinary box.
    if ((m_west < m_east || other.m_west < other.m_east) && east <= west)
        return std::nullopt;
    const double south = std::max(m_south, other.m_south);
    const double north = std::min(m_north, other.m_north);
    if (south >= north)
        return std::nullopt;
    return GlobeRectangle(west, south, east, north);
}

GlobeRectangle GlobeRectangle::computeUnion(const GlobeRectangle &other) const
{
    auto [westA, eastA, westB, eastB] = unwrapSpans(m_west, m_east, other.m_west, other.m_east);
    const double west = wrapLongitude(std::min(westA, westB));
    const double east = wrapLongitude(std::max(eastA, eastB));
    return {west, std::min(m_south, other.m_south), east, std::max(m_north, other.m_north)};
}

} // namespace vesk::map::tiles
