#include "geoprocessing/engine/Selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/measures/PlanarPredicates.h"

namespace vesk::gis {

namespace {

// How far apart (degrees) two positions may lie and still count as one.
constexpr double touchTolerance = 1e-9;

bool samePlace(const Coord &a, const Coord &b)
{
    return std::fabs(a.lon - b.lon) <= touchTolerance && std::fabs(a.lat - b.lat) <= touchTolerance;
}

bool onSegment(const Coord &p, const Coord &a, const Coord &b)
{
    return pointSegmentDistance(p.lon, p.lat, a.lon, a.lat, b.lon, b.lat) <= touchTolerance;
}

// Whether any of `vertices` lies on a point of `other` (when that is a
// point geometry) or on one of its edges.
bool vertexTouches(const std::vector<Coord> &vertices, const Geometry &other,
                   const std::vector<std::pair<Coord, Coord>> &otherEdges)
{
    const std::vector<Coord> otherPoints =
        other.kind == GeometryKind::Point ? coordinatesOf(other) : std::vector<Coord>{};
    for (const Coord &v : vertices) {
        for (const Coord &p : otherPoints) {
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

bool touches(const Geometry &a, const Geometry &b)
{
    if (geometriesIntersect(a, b))
        return true;
    // The box test of geometriesIntersect has rejected far pairs already;
    // here the boxes are met again, widened by the tolerance.
    Bounds boxA = boundsOf(a);
    Bounds boxB = boundsOf(b);
    if (!boxA.isValid() || !boxB.isValid())
        return false;
    boxA.minX -= touchTolerance;
    boxA.minY -= touchTolerance;
    boxA.maxX += touchTolerance;
    boxA.maxY += touchTolerance;
    if (!boxA.intersects(boxB))
        return false;
    const auto edgesA = segmentsOf(a);
    const auto edgesB = segmentsOf(b);
    // Edges that run along each other share a stretch whose ends are
    // vertices of one of them, so the vertex tests find them too.
    return vertexTouches(coordinatesOf(a), b, edgesB) || vertexTouches(coordinatesOf(b), a, edgesA);
}

} // namespace

std::vector<std::size_t> selectIntersecting(const FeatureSet &set, const Geometry &g)
{
    std::vector<std::size_t> hits;
    if (g.isEmpty())
        return hits;
    for (std::size_t i = 0; i < set.features.size(); ++i) {
        const Geometry &geometry = set.features[i].geometry;
        if (!geometry.isEmpty() && touches(geometry, g))
            hits.push_back(i);
    }
    return hits;
}

std::vector<std::size_t> selectInBounds(const FeatureSet &set, const Bounds &box)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Geometry polygon = makePolygon(
        {{box.minX, box.minY, nan}, {box.maxX, box.minY, nan}, {box.maxX, box.maxY, nan}, {box.minX, box.maxY, nan}});
    return selectIntersecting(set, polygon);
}

FeatureSet countPointsInAreas(const FeatureSet &areas, const FeatureSet &points, const std::string &fieldName)
{
    FeatureSet out = areas;
    out.name = resultName(areas, " counts");
    const int field = out.addField(fieldName, FieldType::Integer);
    const std::size_t fieldCount = out.fields.size();
    for (Feature &area : out.features) {
        const Bounds box = boundsOf(area.geometry);
        int64_t count = 0;
        if (box.isValid()) {
            for (const Feature &point : points.features) {
                for (const auto &part : point.geometry.parts) {
                    for (const Coord &c : part) {
                        if (box.contains(c.lon, c.lat) && containsPoint(area.geometry, c.lon, c.lat))
                            ++count;
                    }
                }
            }
        }
        fitValues(area, fieldCount);
        area.values[std::size_t(field)] = count;
    }
    return out;
}

std::optional<std::size_t> nearestFeature(const FeatureSet &set, double lon, double lat, double maxMetres)
{
    const double dLat = maxMetres / metresPerDegree;
    const double dLon = dLat / std::max(1e-6, std::cos(toRadians(lat)));
    double best = maxMetres;
    std::optional<std::size_t> result;
    for (std::size_t i = 0; i < set.features.size(); ++i) {
        const Geometry &geometry = set.features[i].geometry;
        const Bounds box = boundsOf(geometry);
        if (box.minX > box.maxX || box.minY > box.maxY)
            continue;
        if (lon < box.minX - dLon || lon > box.maxX + dLon || lat < box.minY - dLat || lat > box.maxY + dLat)
            continue;
        const double d = distanceTo(geometry, lon, lat);
        if (d <= best) {
            result = i;
            best = d;
        }
    }
    return result;
}

} // namespace vesk::gis
