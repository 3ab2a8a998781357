/*
 * Plane tests on raw coordinates, with x compared to longitude and y to latitude. containsPoint
 * asks pointInPolygon for each polygon, which in turn asks pointInRing for the outer ring and then
 * the holes. The other two functions stand alone.
 */
#include "geoprocessing/engine/PlanarPredicates.h"

#include <cmath>

namespace vesk::gis {

bool pointInRing(const std::vector<Coord> &ring, double x, double y)
{
    if (ring.empty())
        return false;
    bool inside = false;
    const std::size_t n = ring.size();
    // k trails j by one and starts at the last coordinate, which supplies the closing edge. A ring
    // that repeats its first coordinate only adds a zero-length edge that never counts.
    for (std::size_t j = 0, k = n - 1; j < n; k = j++) {
        const Coord &a = ring[j];
        const Coord &b = ring[k];
        // The half-open latitude test counts a vertex shared by two rising edges once and skips
        // level edges, so the division never has a zero divisor. For a square from 0,0 to 4,4 and
        // the point 1,2, only the edge at longitude 4 lies to the right: one flip, inside.
        if ((y < a.lat) != (y < b.lat) && x < a.lon + (b.lon - a.lon) * (y - a.lat) / (b.lat - a.lat))
            inside = !inside;
    }
    return inside;
}

bool pointInPolygon(const std::vector<std::vector<Coord>> &polygon, double x, double y)
{
    if (polygon.empty() || !pointInRing(polygon.front(), x, y))
        return false;
    for (std::size_t i = 1; i < polygon.size(); ++i) {
        if (pointInRing(polygon[i], x, y))
            return false;
    }
    return true;
}

bool containsPoint(const Geometry &g, double x, double y)
{
    for (const auto &polygon : g.polygons) {
        if (pointInPolygon(polygon, x, y))
            return true;
    }
    return false;
}

double pointSegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    // A segment of zero length keeps t at 0 and gives the distance to A. For P 5,3 and a segment
    // from 0,0 to 4,0, t is 20/16 = 1.25, clamped to 1, so the distance is measured to B.
    double t = lengthSquared > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / lengthSquared : 0.0;
    if (t > 1.0)
        t = 1.0;
    if (t < 0.0)
        t = 0.0;
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

std::vector<Coord> coordinatesOf(const Geometry &g)
{
    std::vector<Coord> out;
    out.reserve(g.vertexCount());
    for (const auto &part : g.parts)
        out.insert(out.end(), part.begin(), part.end());
    for (const auto &polygon : g.polygons) {
        for (const auto &ring : polygon)
            out.insert(out.end(), ring.begin(), ring.end());
    }
    return out;
}

} // namespace vesk::gis
