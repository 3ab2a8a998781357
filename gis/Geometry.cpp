/*
 * Builds single-part geometries and answers questions about them by walking their two coordinate
 * lists. Only isEmpty looks at the kind; counting and bounding read both lists, so a geometry that
 * counts as empty can still have vertices and a box.
 */
#include "gis/Geometry.h"

#include <utility>

namespace vesk::gis {

bool Geometry::isEmpty() const
{
    switch (kind) {
    case GeometryKind::Point:
    case GeometryKind::Line:
        for (const auto &part : parts)
            if (!part.empty())
                return false;
        return true;
    case GeometryKind::Polygon:
        // Three is enough for a triangle because rings are held open; an outer ring of two
        // coordinates is empty here, yet vertexCount gives 2.
        for (const auto &polygon : polygons)
            if (!polygon.empty() && polygon.front().size() >= 3)
                return false;
        return true;
    default: return true;
    }
}

std::size_t Geometry::vertexCount() const
{
    std::size_t count = 0;
    for (const auto &part : parts)
        count += part.size();
    for (const auto &polygon : polygons)
        for (const auto &ring : polygon)
            count += ring.size();
    return count;
}

Bounds boundsOf(const Geometry &geometry)
{
    Bounds box;
    for (const auto &part : geometry.parts)
        for (const Coord &c : part)
            box.extend(c.lon, c.lat);
    for (const auto &polygon : geometry.polygons) {
        // A polygon without rings has no front() to read.
        if (polygon.empty())
            continue;
        for (const Coord &c : polygon.front())
            box.extend(c.lon, c.lat);
    }
    return box;
}

Geometry makePoint(double lon, double lat)
{
    Geometry g;
    g.kind = GeometryKind::Point;
    // The altitude is left out, so it stays NaN.
    g.parts.push_back({Coord{lon, lat}});
    return g;
}

Geometry makeLine(CoordList coords)
{
    Geometry g;
    g.kind = GeometryKind::Line;
    g.parts.push_back(std::move(coords));
    return g;
}

Geometry makePolygon(std::vector<Coord> ring)
{
    Geometry g;
    g.kind = GeometryKind::Polygon;
    // Adds a polygon with no rings, so that the ring pushed next becomes ring 0, the outer one; a
    // closing coordinate is not removed.
    g.polygons.emplace_back();
    g.polygons.back().push_back(std::move(ring));
    return g;
}

const char *geometryKindName(GeometryKind kind)
{
    switch (kind) {
    case GeometryKind::Point: return "Point";
    case GeometryKind::Line: return "Line";
    case GeometryKind::Polygon: return "Polygon";
    default: return "Table";
    }
}

} // namespace vesk::gis
