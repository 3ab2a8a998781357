/*
 * Turns a wind speed and direction into a scent area, its outline, a summary line and a plot
 * colour, and spreads sample points over a box. scentCone decides between a calm circle and a
 * sector; scentConeGeometry and scentSummary then only read that result, so they follow its calm
 * and circle flags instead of judging the speed again. The functions keep no state, and bearings
 * pass through normaliseDegrees so that sums past north wrap round.
 */
#include "geoprocessing/engine/WindScent.h"

#include <algorithm>
#include <cmath>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/RangeRings.h"

namespace vesk::geoprocessing {

// The inner fmod leaves a negative angle negative, so 360 is added and the outer fmod brings the
// sum back below 360: -30 gives 330, and 400 gives 40.
double normaliseDegrees(double angle) { return std::fmod(std::fmod(angle, 360.0) + 360.0, 360.0); }

std::string compassPoint(double bearing)
{
    static const char *const names[16] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                          "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
    const double sixteenths = normaliseDegrees(bearing) / 22.5;
    // A bearing that is not a number has no direction; it is named north.
    if (!std::isfinite(sixteenths))
        return names[0];
    // Rounding can reach 16 just below north, and the mask wraps it to 0: 350 / 22.5 is about
    // 15.6, which rounds to 16 and gives "N".
    return names[std::lround(sixteenths) & 15];
}

std::optional<double> downwindBearing(double from)
{
    if (!std::isfinite(from))
        return std::nullopt;
    return normaliseDegrees(from + 180.0);
}

// The angle narrows as the wind rises: 42 degrees at 0 km/h, about 18.8 at 12 km/h, nearing 14 in
// strong wind.
double scentHalfAngle(double speed) { return std::clamp(70.0 / (std::max(speed, 0.0) + 2.5) + 14.0, 14.0, 75.0); }

double scentRunLength(double speed)
{
    const double s = std::max(speed, 0.0);
    // The first factor climbs from 75 m toward 450 m; the second takes off 1 % per km/h above 30,
    // at most 35 %. At 12 km/h this gives about 399 m, at 50 km/h about 450 × 0.8 = 360 m.
    return (75.0 + 375.0 * (1.0 - std::exp(-s / 6.0))) * (1.0 - std::clamp((s - 30.0) / 100.0, 0.0, 0.35));
}

std::optional<ScentCone> scentCone(double speed, std::optional<double> from)
{
    if (!std::isfinite(speed) || speed < 0.0)
        return std::nullopt;
    ScentCone cone;
    cone.downwind = from ? downwindBearing(*from) : std::nullopt;
    const double run = scentRunLength(speed);
    // A light wind with a known direction keeps its downwind bearing but is still calm. The edges
    // are set to 0 and 360 directly, as normalising 360 would turn it into 0.
    if (speed < 3.0 || !cone.downwind) {
        cone.calm = true;
        cone.circle = true;
        cone.halfAngle = 180.0;
        cone.length = 75.0;
        cone.fromBearing = 0.0;
        cone.toBearing = 360.0;
        return cone;
    }
    cone.calm = false;
    cone.halfAngle = scentHalfAngle(speed);
    cone.circle = cone.halfAngle >= 75.0;
    cone.length = run;
    // The first edge can be the larger number when the cone spans north: wind from 180 at 12 km/h
    // gives edges of about 341.2 and 18.8.
    cone.fromBearing = normaliseDegrees(*cone.downwind - cone.halfAngle);
    cone.toBearing = normaliseDegrees(*cone.downwind + cone.halfAngle);
    return cone;
}

vesk::gis::Geometry scentConeGeometry(const ScentCone &cone, double longitude, double latitude)
{
    if (cone.circle)
        return vesk::gis::makePolygon(vesk::gis::measures::circle(longitude, latitude, cone.length, 72));
    return vesk::gis::makePolygon(sectorRing(longitude, latitude, cone.length, cone.fromBearing, cone.toBearing, 36));
}

std::string scentSummary(const ScentCone &cone, double speed, std::optional<double> from)
{
    // Rounding a value that is not finite to an integer has no defined result, so it is shown as
    // "?".
    const auto whole = [](double v) { return std::isfinite(v) ? std::to_string(std::lround(v)) : std::string("?"); };
    const std::string s = whole(speed) + " km/h";
    if (cone.calm)
        return "Calm (" + s + ") — scent pools, no reliable direction";
    return "From " + (from ? compassPoint(*from) : std::string("?")) + " " + s + " · scent runs " +
           compassPoint(cone.downwind.value_or(0.0)) + " " + whole(cone.length) + " m · ±" + whole(cone.halfAngle) + "°";
}

std::string windColour(double speed)
{
    if (!std::isfinite(speed) || speed < 3.0)
        return "#94a3b8";
    if (speed < 12.0)
        return "#38bdf8";
    if (speed < 22.0)
        return "#4ade80";
    if (speed < 34.0)
        return "#facc15";
    if (speed < 48.0)
        return "#fb923c";
    return "#ef4444";
}

std::vector<std::pair<double, double>> samplePoints(const vesk::gis::Bounds &box, int count)
{
    std::vector<std::pair<double, double>> points;
    // Written as negated comparisons so that a NaN edge also counts as an empty box.
    if (!(box.maxX > box.minX) || !(box.maxY > box.minY) || count <= 0)
        return points;
    // Columns follow the box's proportions so that points lie about equally far apart both ways,
    // in the box's own units: 50 points over a 2 × 1 box give sqrt(100) = 10 columns and 5 rows.
    const double ratio = double(count) * (box.maxX - box.minX) / (box.maxY - box.minY);
    // A very wide, thin box cannot ask for more columns than points.
    const double wanted = std::isfinite(ratio) ? std::round(std::sqrt(ratio)) : double(count);
    long columns = std::max(2L, long(std::min(wanted, double(std::max(count, 2)))));
    long rows = std::max(2L, long(count) / columns);
    // Raising the rows to 2 can overshoot the count: 5 points in a very wide box start as 5 × 2
    // and shrink to 2 × 2. Counts of 1 to 3 still give four points.
    while (columns * rows > count && columns > 2)
        --columns;
    while (columns * rows > count && rows > 2)
        --rows;
    points.reserve(std::size_t(columns * rows));
    for (long k = 0; k < rows; ++k) {
        const double lat = box.minY + (double(k) + 0.5) * (box.maxY - box.minY) / double(rows);
        for (long l = 0; l < columns; ++l) {
            const double lon = box.minX + (double(l) + 0.5) * (box.maxX - box.minX) / double(columns);
            points.emplace_back(lat, lon);
        }
    }
    return points;
}

} // namespace vesk::geoprocessing
