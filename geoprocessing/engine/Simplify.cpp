/*
 * Thins lines and polygon rings, and turns vertices into point features. For thinning, simplify()
 * hands each line part and ring to simplifyCoords(), which lays it out in flat metres, lets
 * douglasPeucker() mark the vertices to keep, and copies those from the original list, so kept
 * coordinates carry no rounding from the conversion. The two end points must be marked before or
 * after by the caller of douglasPeucker(), which examines only what lies between them.
 */
#include "geoprocessing/engine/Simplify.h"

#include <cmath>
#include <utility>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/measures/PlanarPredicates.h"

namespace vesk::geoprocessing {

void douglasPeucker(const std::vector<LocalPoint> &pts, std::size_t start, std::size_t end, double tolerance,
                    std::vector<bool> &keep)
{
    // The left parts wait on a list of their own instead of the call stack:
    // a long line bent so that every split falls near its end would
    // otherwise recurse once per vertex. Each range is settled on its own,
    // so the kept points are the same in any order of work.
    std::vector<std::pair<std::size_t, std::size_t>> pending{{start, end}};
    while (!pending.empty()) {
        // Taken as a copy, because pop_back() destroys the stored pair.
        auto [from, to] = pending.back();
        pending.pop_back();
        while (from + 1 < to) {
            std::size_t farthest = from;
            double greatest = -1.0;
            const LocalPoint &a = pts[from];
            const LocalPoint &b = pts[to];
            for (std::size_t i = from + 1; i < to; ++i) {
                const double d = vesk::gis::measures::pointSegmentDistance(pts[i].x, pts[i].y, a.x, a.y, b.x, b.y);
                if (d > greatest) {
                    greatest = d;
                    farthest = i;
                }
            }
            // Negated so that a NaN distance stops too.
            if (!(greatest > tolerance))
                break;
            // With a tolerance of zero or more, farthest lies strictly between from and to, so
            // both halves are shorter and the work ends. The left half waits in pending while this
            // loop goes on with the right.
            keep[farthest] = true;
            pending.emplace_back(from, farthest);
            from = farthest;
        }
    }
}

std::vector<vesk::gis::Coord> simplifyCoords(const std::vector<vesk::gis::Coord> &coords, double toleranceMetres,
                                             std::size_t minKeep)
{
    const std::size_t n = coords.size();
    // An empty list always returns here, as 0 <= minKeep holds for every unsigned value; front()
    // and n - 1 below rely on that.
    if (n <= minKeep || n < 2)
        return coords;
    const double lon0 = coords.front().lon;
    const double lat0 = coords.front().lat;
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is half as
    // long as one of latitude. The first coordinate's latitude serves the whole list.
    const double kx = std::cos(vesk::gis::measures::toRadians(lat0)) * vesk::gis::measures::metresPerDegree;
    std::vector<LocalPoint> pts(n);
    for (std::size_t i = 0; i < n; ++i)
        pts[i] = {kx * (coords[i].lon - lon0), (coords[i].lat - lat0) * vesk::gis::measures::metresPerDegree};
    std::vector<bool> keep(n, false);
    keep.front() = true;
    keep.back() = true;
    douglasPeucker(pts, 0, n - 1, toleranceMetres, keep);
    std::vector<vesk::gis::Coord> out;
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i])
            out.push_back(coords[i]);
    }
    // With minKeep 4, a ring of six coordinates thinned to three comes back with all six instead
    // of collapsing.
    if (out.size() < minKeep)
        return coords;
    return out;
}

vesk::gis::Geometry simplify(const vesk::gis::Geometry &g, double toleranceMetres)
{
    vesk::gis::Geometry out = g;
    if (out.kind == vesk::gis::GeometryKind::Line) {
        for (auto &part : out.parts)
            part = simplifyCoords(static_cast<std::vector<vesk::gis::Coord>>(part), toleranceMetres, 2);
    }
    for (auto &polygon : out.polygons) {
        for (auto &ring : polygon)
            ring = simplifyCoords(ring, toleranceMetres, 4);
    }
    return out;
}

vesk::gis::FeatureSet verticesToPoints(const vesk::gis::FeatureSet &set)
{
    vesk::gis::FeatureSet out;
    out.name = resultName(set, " vertices");
    out.kind = vesk::gis::GeometryKind::Point;
    out.fields = set.fields;
    const int vertexField = out.addField("vertex", vesk::gis::FieldType::Integer);
    const std::size_t fieldCount = out.fields.size();
    int64_t nextId = 1;
    for (const vesk::gis::Feature &feature : set.features) {
        const std::vector<vesk::gis::Coord> coords = vesk::gis::measures::coordinatesOf(feature.geometry);
        // The position restarts with each feature while nextId runs on: features of 3 and 2
        // vertices give ids 1 to 5 and positions 1, 2, 3, 1, 2.
        int64_t k = 0;
        for (const vesk::gis::Coord &c : coords) {
            vesk::gis::Feature point;
            point.id = nextId++;
            point.geometry = vesk::gis::makePoint(c.lon, c.lat);
            point.values = feature.values;
            fitValues(point, fieldCount);
            point.values[std::size_t(vertexField)] = ++k;
            out.features.push_back(std::move(point));
        }
    }
    return out;
}

} // namespace vesk::geoprocessing
