/*
 * Answers spatial questions by scanning a feature set from front to back: which features touch a
 * shape or box, how many vertices fall inside areas, and which feature is nearest to a position.
 * Both selections end in touches(), which tries exact intersection first and then near contacts
 * within a tolerance. Counting and the nearest search skip features by bounding box before the
 * exact test. Returned indices are positions in set.features, not feature ids.
 */
#include "geoprocessing/engine/Selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/measures/PlanarPredicates.h"

namespace vesk::geoprocessing {

namespace {

// How far apart (degrees) two positions may lie and still count as one.
constexpr double touchTolerance = 1e-9;

// The tolerance holds for each axis alone: a shift of 0.9e-9 in both still counts, although the
// points lie about 1.27e-9 apart. A NaN longitude or latitude never matches.
bool samePlace(const vesk::gis::Coord &a, const vesk::gis::Coord &b)
{
    return std::fabs(a.lon - b.lon) <= touchTolerance && std::fabs(a.lat - b.lat) <= touchTolerance;
}

bool onSegment(const vesk::gis::Coord &p, const vesk::gis::Coord &a, const vesk::gis::Coord &b)
{
    return vesk::gis::measures::pointSegmentDistance(p.lon, p.lat, a.lon, a.lat, b.lon, b.lat) <= touchTolerance;
}

// Whether any of `vertices` lies on a point of `other` (when that is a
// point geometry) or on one of its edges.
bool vertexTouches(const std::vector<vesk::gis::Coord> &vertices, const vesk::gis::Geometry &other,
                   const std::vector<std::pair<vesk::gis::Coord, vesk::gis::Coord>> &otherEdges)
{
    // Only point geometries need their positions listed: vertices of lines and polygons are ends
    // of edges, which the edge test covers.
    const std::vector<vesk::gis::Coord> otherPoints = other.kind == vesk::gis::GeometryKind::Point
                                                          ? vesk::gis::measures::coordinatesOf(other)
                                                          : std::vector<vesk::gis::Coord>{};
    for (const vesk::gis::Coord &v : vertices) {
        for (const vesk::gis::Coord &p : otherPoints) {
            if (samePlace(v, p))
                return true;
        }
        for (const auto &[a, b] : otherEdges) {
            if (onSegment(v, a, b))
                return true;
        }
    }
    return false;
}

bool touches(const vesk::gis::Geometry &a, const vesk::gis::Geometry &b)
{
    if (vesk::gis::measures::geometriesIntersect(a, b))
        return true;
    // The box test of geometriesIntersect has rejected far pairs already;
    // here the boxes are met again, widened by the tolerance.
    vesk::gis::Bounds boxA = vesk::gis::boundsOf(a);
    vesk::gis::Bounds boxB = vesk::gis::boundsOf(b);
    if (!boxA.isValid() || !boxB.isValid())
        return false;
    // Widening one box by the full tolerance bridges the gap: if a ends at 10 and b begins at
    // 10.0000000005, the widened side at 10.000000001 reaches it.
    boxA.minX -= touchTolerance;
    boxA.minY -= touchTolerance;
    boxA.maxX += touchTolerance;
    boxA.maxY += touchTolerance;
    if (!boxA.intersects(boxB))
        return false;
    // Both directions are tested below: a line ending midway along a border has its end on that
    // border's edge, while no vertex of the border need lie on the line.
    const auto edgesA = vesk::gis::measures::segmentsOf(a);
    const auto edgesB = vesk::gis::measures::segmentsOf(b);
    // Edges that run along each other share a stretch whose ends are
    // vertices of one of them, so the vertex tests find them too.
    return vertexTouches(vesk::gis::measures::coordinatesOf(a), b, edgesB) ||
           vertexTouches(vesk::gis::measures::coordinatesOf(b), a, edgesA);
}

} // namespace

std::vector<std::size_t> selectIntersecting(const vesk::gis::FeatureSet &set, const vesk::gis::Geometry &g)
{
    std::vector<std::size_t> hits;
    if (g.isEmpty())
        return hits;
    for (std::size_t i = 0; i < set.features.size(); ++i) {
        const vesk::gis::Geometry &geometry = set.features[i].geometry;
        if (!geometry.isEmpty() && touches(geometry, g))
            hits.push_back(i);
    }
    return hits;
}

std::vector<std::size_t> selectInBounds(const vesk::gis::FeatureSet &set, const vesk::gis::Bounds &box)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const vesk::gis::Geometry polygon = vesk::gis::makePolygon(
        {{box.minX, box.minY, nan}, {box.maxX, box.minY, nan}, {box.maxX, box.maxY, nan}, {box.minX, box.maxY, nan}});
    return selectIntersecting(set, polygon);
}

vesk::gis::FeatureSet countPointsInAreas(const vesk::gis::FeatureSet &areas, const vesk::gis::FeatureSet &points,
                                         const std::string &fieldName)
{
    vesk::gis::FeatureSet out = areas;
    out.name = resultName(areas, " counts");
    const int field = out.addField(fieldName, vesk::gis::FieldType::Integer);
    const std::size_t fieldCount = out.fields.size();
    for (vesk::gis::Feature &area : out.features) {
        const vesk::gis::Bounds box = vesk::gis::boundsOf(area.geometry);
        int64_t count = 0;
        if (box.isValid()) {
            for (const vesk::gis::Feature &point : points.features) {
                // Vertices count, not features: a feature of three points with two inside adds 2.
                // Overlapping areas each count a position they share.
                for (const auto &part : point.geometry.parts) {
                    for (const vesk::gis::Coord &c : part) {
                        if (box.contains(c.lon, c.lat) && vesk::gis::measures::containsPoint(area.geometry, c.lon, c.lat))
                            ++count;
                    }
                }
            }
        }
        // Must run before the write by index, which needs a slot for the field in the copied
        // values.
        fitValues(area, fieldCount);
        area.values[std::size_t(field)] = count;
    }
    return out;
}

std::optional<std::size_t> nearestFeature(const vesk::gis::FeatureSet &set, double lon, double lat, double maxMetres)
{
    const double dLat = maxMetres / vesk::gis::measures::metresPerDegree;
    // At latitude 60 the cosine is 0.5, so the longitude margin is twice the latitude margin. The
    // floor of 1e-6 keeps the division finite at the poles.
    const double dLon = dLat / std::max(1e-6, std::cos(vesk::gis::measures::toRadians(lat)));
    double best = maxMetres;
    std::optional<std::size_t> result;
    for (std::size_t i = 0; i < set.features.size(); ++i) {
        const vesk::gis::Geometry &geometry = set.features[i].geometry;
        const vesk::gis::Bounds box = vesk::gis::boundsOf(geometry);
        if (box.minX > box.maxX || box.minY > box.maxY)
            continue;
        if (lon < box.minX - dLon || lon > box.maxX + dLon || lat < box.minY - dLat || lat > box.maxY + dLat)
            continue;
        const double d = vesk::gis::measures::distanceTo(geometry, lon, lat);
        // Starting best at maxMetres accepts a feature exactly at the limit. Distances 30, 12 and
        // 12 within it move the result from index 0 to 1 to 2.
        if (d <= best) {
            result = i;
            best = d;
        }
    }
    return result;
}

} // namespace vesk::geoprocessing
