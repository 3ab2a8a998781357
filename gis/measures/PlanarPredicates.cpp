/*
 * Tests containment, distance and crossing on a flat plane, with longitude as x and latitude as y.
 * containsPoint rests on pointInPolygon, which rests on pointInRing, and geometriesIntersect
 * combines them with the lists from coordinatesOf and segmentsOf. pointSegmentDistance takes bare
 * numbers, so its result is in whatever unit the caller passes.
 */
#include "gis/measures/PlanarPredicates.h"

#include <cmath>

namespace vesk::gis::measures {

// Even-odd rule: each edge crossed by a ray towards larger x flips the answer. `k` trails `j` and
// starts at the last vertex, which closes the ring.
bool pointInRing(const std::vector<Coord> &ring, double x, double y)
{
    if (ring.empty())
        return false;
    bool inside = false;
    const std::size_t n = ring.size();
    for (std::size_t j = 0, k = n - 1; j < n; k = j++) {
        const Coord &a = ring[j];
        const Coord &b = ring[k];
        // Counting only one end of the edge as inclusive makes a vertex level with the ray count
        // once. It also rules out equal latitudes before the division.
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
    // Position of the perpendicular foot along the segment, clamped to its ends. For (3, 4) and
    // the segment (0, 0) to (2, 0), t = 6 / 4 becomes 1 and the distance is hypot(1, 4). A
    // zero-length segment is measured as its start point.
    double t = lengthSquared > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / lengthSquared : 0.0;
    if (t > 1.0)
        t = 1.0;
    if (t < 0.0)
        t = 0.0;
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

namespace {

int sign(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// Positive when `b` lies to the left of the line from `o` to `a`, negative to the right, zero on
// it.
double cross(const Coord &o, const Coord &a, const Coord &b)
{
    return (a.lon - o.lon) * (b.lat - o.lat) - (a.lat - o.lat) * (b.lon - o.lon);
}

} // namespace

// Each segment must have the other's ends on different sides. An end exactly on the line has sign
// 0, which differs from either side, so touching counts; four collinear points give equal zeros
// and do not.
bool segmentsIntersect(const Coord &p1, const Coord &p2, const Coord &q1, const Coord &q2)
{
    if (sign(cross(p1, p2, q1)) == sign(cross(p1, p2, q2)))
        return false;
    return sign(cross(q1, q2, p1)) != sign(cross(q1, q2, p2));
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

std::vector<std::pair<Coord, Coord>> segmentsOf(const Geometry &g)
{
    std::vector<std::pair<Coord, Coord>> out;
    if (g.kind == GeometryKind::Line) {
        for (const auto &part : g.parts) {
            for (std::size_t i = 1; i < part.size(); ++i)
                out.emplace_back(part[i - 1], part[i]);
        }
    }
    for (const auto &polygon : g.polygons) {
        for (const auto &ring : polygon) {
            const std::size_t n = ring.size();
            // The modulo adds the edge from the last vertex back to the first.
            for (std::size_t i = 0; i < n; ++i)
                out.emplace_back(ring[i], ring[(i + 1) % n]);
        }
    }
    return out;
}

// Runs from cheap to costly: boxes, then vertices, then every pair of segments. The vertex tests
// also catch one shape lying wholly within a polygon, where no edges cross.
bool geometriesIntersect(const Geometry &a, const Geometry &b)
{
    if (!boundsOf(a).intersects(boundsOf(b)))
        return false;
    const std::vector<Coord> coordsA = coordinatesOf(a);
    for (const Coord &c : coordsA) {
        if (containsPoint(b, c.lon, c.lat))
            return true;
    }
    const std::vector<Coord> coordsB = coordinatesOf(b);
    for (const Coord &c : coordsB) {
        if (containsPoint(a, c.lon, c.lat))
            return true;
    }
    const auto segmentsA = segmentsOf(a);
    const auto segmentsB = segmentsOf(b);
    for (const auto &[p1, p2] : segmentsA) {
        for (const auto &[q1, q2] : segmentsB) {
            if (segmentsIntersect(p1, p2, q1, q2))
                return true;
        }
    }
    return false;
}

} // namespace vesk::gis::measures
