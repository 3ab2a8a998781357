/*
 * Builds geodesic outlines around a centre: closed circles as line features, and the open outline
 * of a pie slice. Points come from the geodesic measures, in longitude and latitude, with
 * distances in metres and bearings in degrees.
 */
#include "geoprocessing/engine/RangeRings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gis/measures/GeodesicMeasures.h"

namespace vesk::geoprocessing {

vesk::gis::FeatureSet rangeRings(double lon, double lat, const std::vector<double> &radiiMetres, int segments,
                                 const std::string &name)
{
    vesk::gis::FeatureSet out;
    out.name = name;
    out.kind = vesk::gis::GeometryKind::Line;
    out.fields = {{"radius_m", vesk::gis::FieldType::Double}};
    for (const double radius : radiiMetres) {
        // NaN is not a radius either.
        if (!(radius > 0.0))
            continue;
        std::vector<vesk::gis::Coord> ring = vesk::gis::measures::circle(lon, lat, radius, segments);
        // front() needs a ring with at least one point. Repeating it closes the line.
        ring.push_back(ring.front());
        vesk::gis::Feature f;
        // Ids follow the features made, not the positions in the list: radii 100, -5 and 200 get
        // ids 1 and 2, without a gap.
        f.id = int64_t(out.features.size()) + 1;
        f.geometry = vesk::gis::makeLine(std::move(ring));
        f.values = {vesk::gis::Value(radius)};
        out.features.push_back(std::move(f));
    }
    return out;
}

std::vector<vesk::gis::Coord> sectorRing(double lon, double lat, double radiusMetres, double fromBearing, double toBearing,
                                         int segments)
{
    std::vector<vesk::gis::Coord> ring;
    ring.push_back({lon, lat, std::numeric_limits<double>::quiet_NaN()});
    double span = toBearing - fromBearing;
    // An infinite or NaN span would never settle in the loop below, so only the centre is
    // returned.
    if (!std::isfinite(span))
        return ring;
    // Whole turns are added one at a time below; a very negative span is
    // first brought near zero so the loop stays short (same result).
    if (span < -720.0)
        span = std::fmod(span, 360.0);
    // Bearings 350 to 10 give -340, which becomes 20, a slice across north. A span of -1090 is
    // first cut to -10 and ends as 350; a span of 0 becomes a full 360.
    while (span <= 0.0)
        span += 360.0;
    const int n = std::max(segments, 4);
    ring.reserve(std::size_t(n) + 2);
    // n steps need n + 1 points, so both end bearings are included. Bearings may pass 360 here, as
    // in 350 + 20 = 370.
    for (int i = 0; i <= n; ++i)
        ring.push_back(vesk::gis::measures::destinationPoint(lon, lat, fromBearing + double(i) * span / double(n), radiusMetres));
    return ring;
}

} // namespace vesk::geoprocessing
