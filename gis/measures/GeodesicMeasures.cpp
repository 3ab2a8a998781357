/*
 * Measures geometries on a sphere and finds their centres and label positions. Lengths add up
 * great-circle distances from vesk::geo and areas come from a spherical sum over ring edges, while
 * centroids and nearest distances are worked out on a flat LocalFrame in metres. anchorPoint picks
 * a strategy by geometry kind, and for polygons it tries centroidOf before searching a grid.
 * addMeasureFields applies these measures to each feature of a layer and converts the units.
 */
#include "gis/measures/GeodesicMeasures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/Geodesy.h"
#include "gis/measures/PlanarPredicates.h"

namespace vesk::gis::measures {

namespace {

constexpr double pi = 3.141592653589793;
// Stands in the altitude slot of coordinates computed here, which have no height of their own.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Local metres about (lon0, lat0).
struct LocalFrame {
    double lon0 = 0.0;
    double lat0 = 0.0;
    // Metres per degree of longitude, which shrink with the cosine of the latitude: at 60 degrees
    // it is half of ky.
    double kx = 0.0;
    double ky = metresPerDegree;

    LocalFrame(double lon, double lat) : lon0(lon), lat0(lat), kx(std::cos(toRadians(lat)) * metresPerDegree) {}
    double x(const Coord &c) const { return (c.lon - lon0) * kx; }
    double y(const Coord &c) const { return (c.lat - lat0) * ky; }
    // The inverse of x() and y(), so a result must go back through the same frame that produced
    // it.
    Coord back(double x, double y) const { return {x / kx + lon0, y / ky + lat0, nan}; }
};

// Plain average in degrees with every vertex weighing the same, so a ring's repeated closing
// coordinate counts twice. centroidOf falls back on it when there is no area or length to weigh
// by.
std::optional<Coord> meanOfCoordinates(const Geometry &g)
{
    const std::vector<Coord> coords = coordinatesOf(g);
    if (coords.empty())
        return std::nullopt;
    double lon = 0.0;
    double lat = 0.0;
    for (const Coord &c : coords) {
        lon += c.lon;
        lat += c.lat;
    }
    return Coord{lon / double(coords.size()), lat / double(coords.size()), nan};
}

// Halfway along the longest part, measured by distance and not by vertex count.
std::optional<Coord> lineAnchor(const Geometry &g)
{
    if (g.parts.empty())
        return std::nullopt;
    std::size_t best = 0;
    // Starting below zero lets a part of zero length be chosen; of equally long parts the first
    // stays.
    double bestLength = -1.0;
    for (std::size_t i = 0; i < g.parts.size(); ++i) {
        const double length = pathLength(g.parts[i]);
        if (length > bestLength) {
            bestLength = length;
            best = i;
        }
    }
    const CoordList &part = g.parts[best];
    if (part.empty())
        return std::nullopt;
    double remaining = bestLength / 2.0;
    // Uses up half the length segment by segment. With segments of 100 m and 300 m, 200 m is
    // wanted: the first leaves 100 m, so the anchor is a third of the way along the second.
    for (std::size_t i = 1; i < part.size(); ++i) {
        const double f = haversineDistance(part[i - 1], part[i]);
        // The test for f > 0 keeps a zero-length segment from dividing by zero when nothing
        // remains.
        if (f >= remaining && f > 0.0)
            return interpolateCoord(part[i - 1], part[i], remaining / f);
        remaining -= f;
    }
    // Reached when the part is a single coordinate or has no length.
    return part.front();
}

// Prefers the centroid, but a crescent or a polygon with a hole can have it outside; then a grid
// over the largest polygon is searched for the point farthest from any edge.
std::optional<Coord> polygonAnchor(const Geometry &g)
{
    const std::optional<Coord> centre = centroidOf(g);
    if (centre && containsPoint(g, centre->lon, centre->lat))
        return centre;

    const std::vector<std::vector<Coord>> *largest = nullptr;
    double largestArea = -1.0;
    for (const auto &polygon : g.polygons) {
        if (polygon.empty())
            continue;
        // Polygons are compared by outer ring alone; holes are not subtracted here.
        const double area = ringArea(polygon.front());
        if (area > largestArea) {
            largestArea = area;
            largest = &polygon;
        }
    }
    if (!largest)
        return centre;

    Bounds box;
    for (const Coord &c : largest->front())
        box.extend(c.lon, c.lat);
    // Edge distances are compared in metres, because a degree of longitude and one of latitude
    // differ in length away from the equator.
    const LocalFrame frame((box.minX + box.maxX) / 2.0, (box.minY + box.maxY) / 2.0);
    std::optional<Coord> kept;
    double keptDistance = -1.0;
    // Steps 1 to 23 of 24 give up to 529 candidates and leave out the edges of the box.
    for (int i = 1; i <= 23; ++i) {
        for (int j = 1; j <= 23; ++j) {
            const double lon = box.minX + (box.maxX - box.minX) * double(i) / 24.0;
            const double lat = box.minY + (box.maxY - box.minY) * double(j) / 24.0;
            if (!pointInPolygon(*largest, lon, lat))
                continue;
            const Coord p{lon, lat, nan};
            const double px = frame.x(p);
            const double py = frame.y(p);
            double nearest = std::numeric_limits<double>::max();
            // Holes are included, so the chosen point keeps clear of them too. The modulo closes
            // an open ring; on a closed one it only adds a zero-length edge, which
            // pointSegmentDistance handles.
            for (const auto &ring : *largest) {
                const std::size_t n = ring.size();
                for (std::size_t e = 0; e < n; ++e) {
                    const Coord &a = ring[e];
                    const Coord &b = ring[(e + 1) % n];
                    nearest = std::min(nearest, pointSegmentDistance(px, py, frame.x(a), frame.y(a), frame.x(b), frame.y(b)));
                }
            }
            // Keeps the candidate whose nearest edge is farthest away, the first one on a tie.
            if (nearest > keptDistance) {
                keptDistance = nearest;
                kept = p;
            }
        }
    }
    // A very thin polygon can slip between all grid points; the centroid is then used even though
    // it lies outside.
    return kept ? kept : centre;
}

} // namespace

double toRadians(double degrees) { return degrees * pi / 180.0; }
double toDegrees(double radians) { return radians * 180.0 / pi; }

double haversineDistance(const Coord &a, const Coord &b)
{
    // vesk::geo takes latitude before longitude, the reverse of the member order in Coord.
    return vesk::geo::greatCircleMetres(a.lat, a.lon, b.lat, b.lon, meanEarthRadius);
}

double initialBearing(const Coord &from, const Coord &to)
{
    return vesk::geo::initialBearing(vesk::geo::LatLon{from.lat, from.lon}, vesk::geo::LatLon{to.lat, to.lon});
}

double pathLength(std::span<const Coord> coords)
{
    double total = 0.0;
    for (std::size_t i = 1; i < coords.size(); ++i)
        total += haversineDistance(coords[i - 1], coords[i]);
    return total;
}

// Each edge adds its longitude change times (2 + the sines of both latitudes). Round a closed ring
// the constant 2 cancels, and the sign depends only on direction, which fabs removes. A one-degree
// square on the equator comes to about 12,391 square kilometres. It uses equatorialRadius, whereas
// lengths use meanEarthRadius.
double ringArea(std::span<const Coord> ring)
{
    const std::size_t n = ring.size();
    if (n < 3)
        return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Coord &a = ring[i];
        const Coord &b = ring[(i + 1) % n];
        s += toRadians(b.lon - a.lon) * (2.0 + std::sin(toRadians(a.lat)) + std::sin(toRadians(b.lat)));
    }
    return std::fabs(s * equatorialRadius * equatorialRadius * 0.5);
}

// The explicit span selects the span overload; passing the vector itself would make this function
// call itself without end. The other forwarding overloads follow the same pattern.
double pathLength(const std::vector<Coord> &coords) { return pathLength(std::span<const Coord>(coords)); }
double pathLength(std::initializer_list<Coord> coords)
{
    return pathLength(std::span<const Coord>(coords.begin(), coords.size()));
}
double ringArea(const std::vector<Coord> &ring) { return ringArea(std::span<const Coord>(ring)); }
double ringArea(std::initializer_list<Coord> ring) { return ringArea(std::span<const Coord>(ring.begin(), ring.size())); }

double ringLength(std::span<const Coord> ring)
{
    double total = pathLength(ring);
    // With two coordinates the closing edge would only retrace the path, so it is added from three
    // upwards. A ring that repeats its first position exactly is already closed.
    if (ring.size() >= 3) {
        const Coord &first = ring.front();
        const Coord &last = ring.back();
        if (last.lon != first.lon || last.lat != first.lat)
            total += haversineDistance(last, first);
    }
    return total;
}

double ringLength(const std::vector<Coord> &ring) { return ringLength(std::span<const Coord>(ring)); }
double ringLength(std::initializer_list<Coord> ring) { return ringLength(std::span<const Coord>(ring.begin(), ring.size())); }

double polygonArea(const Geometry &g)
{
    double total = 0.0;
    for (const auto &polygon : g.polygons) {
        if (polygon.empty())
            continue;
        double area = ringArea(polygon.front());
        for (std::size_t i = 1; i < polygon.size(); ++i)
            area -= ringArea(polygon[i]);
        // The floor applies per polygon, so one whose holes outweigh it adds 0 and takes nothing
        // from the others: 100 less 30 and 20, then 10 less 15, totals 50.
        total += std::max(area, 0.0);
    }
    return total;
}

double lineLength(const Geometry &g)
{
    // Point geometries keep their coordinates in parts as well, so the kind must be checked before
    // summing.
    if (g.kind != GeometryKind::Line)
        return 0.0;
    double total = 0.0;
    for (const auto &part : g.parts)
        total += pathLength(part);
    return total;
}

double perimeter(const Geometry &g)
{
    double total = 0.0;
    for (const auto &polygon : g.polygons) {
        for (const auto &ring : polygon)
            total += ringLength(ring);
    }
    return total;
}

// The frame is centred on the query point, which makes that point the origin and each distance one
// from (0, 0). A point within a hole is not contained, so it is measured to the nearest ring edge.
double distanceTo(const Geometry &g, double lon, double lat)
{
    constexpr double largest = std::numeric_limits<double>::max();
    if (g.kind == GeometryKind::Polygon && containsPoint(g, lon, lat))
        return 0.0;
    const LocalFrame frame(lon, lat);
    double best = largest;
    // segmentsOf yields nothing for points, so their coordinates are measured one by one.
    if (g.kind == GeometryKind::Point) {
        for (const auto &part : g.parts) {
            for (const Coord &c : part)
                best = std::min(best, std::hypot(frame.x(c), frame.y(c)));
        }
        return best;
    }
    for (const auto &[a, b] : segmentsOf(g))
        best = std::min(best, pointSegmentDistance(0.0, 0.0, frame.x(a), frame.y(a), frame.x(b), frame.y(b)));
    // A part with a single coordinate forms no segment and would otherwise be missed.
    for (const auto &part : g.parts) {
        if (part.size() == 1)
            best = std::min(best, std::hypot(frame.x(part.front()), frame.y(part.front())));
    }
    return best;
}

Coord destinationPoint(double lon, double lat, double bearingDegrees, double distanceMetres)
{
    const vesk::geo::LatLon end =
        vesk::geo::destinationPoint(vesk::geo::LatLon{lat, lon}, bearingDegrees, distanceMetres, meanEarthRadius);
    return {end.lon, end.lat, nan};
}

// Bearings advance by 360 / n degrees, so 36 segments put a point every 10 degrees. The first
// point is not repeated at the end; ringArea and ringLength close the ring themselves.
std::vector<Coord> circle(double lon, double lat, double radiusMetres, int segments)
{
    const int n = std::max(segments, 8);
    std::vector<Coord> ring;
    ring.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        ring.push_back(destinationPoint(lon, lat, double(i) * 360.0 / double(n), radiusMetres));
    return ring;
}

// `t` is not clamped, so values outside 0 to 1 extrapolate beyond the ends.
Coord interpolateCoord(const Coord &a, const Coord &b, double t)
{
    return {a.lon + (b.lon - a.lon) * t, a.lat + (b.lat - a.lat) * t, nan};
}

std::optional<Coord> centroidOf(const Geometry &g)
{
    const Bounds box = boundsOf(g);
    // A box whose minimum exceeds its maximum has taken in no coordinates.
    if (box.minX > box.maxX || box.minY > box.maxY)
        return std::nullopt;
    // Centring the frame on the box keeps the coordinates small, which limits rounding loss in the
    // products below.
    const LocalFrame frame((box.minX + box.maxX) / 2.0, (box.minY + box.maxY) / 2.0);

    if (g.kind == GeometryKind::Polygon) {
        double area = 0.0;
        double momentX = 0.0;
        double momentY = 0.0;
        for (const auto &polygon : g.polygons) {
            for (std::size_t r = 0; r < polygon.size(); ++r) {
                const auto &ring = polygon[r];
                const std::size_t n = ring.size();
                double a = 0.0;
                double cx = 0.0;
                double cy = 0.0;
                // The shoelace sum: `a` becomes twice the signed area, and cx and cy six times the
                // moments. A square from (0, 0) to (2, 2) gives a = 8 and cx = 24, so area 4,
                // moment 4 and centre x = 1.
                for (std::size_t i = 0; i < n; ++i) {
                    const Coord &p = ring[i];
                    const Coord &q = ring[(i + 1) % n];
                    const double xi = frame.x(p), yi = frame.y(p);
                    const double xj = frame.x(q), yj = frame.y(q);
                    const double c = xi * yj - xj * yi;
                    a += c;
                    cx += (xi + xj) * c;
                    cy += (yi + yj) * c;
                }
                if (std::fabs(a) < 1e-12)
                    continue;
                // Makes outer rings count as positive and holes as negative whichever way they
                // wind, since area and moments are flipped together.
                double sign = a >= 0.0 ? 1.0 : -1.0;
                if (r > 0)
                    sign = -sign;
                area += sign * a / 2.0;
                momentX += sign * cx / 6.0;
                momentY += sign * cy / 6.0;
            }
        }
        // A net area close to zero would blow up the division, so such shapes fall through to the
        // mean of their coordinates.
        if (std::fabs(area) > 1e-9)
            return frame.back(momentX / area, momentY / area);
    } else if (g.kind == GeometryKind::Line) {
        double total = 0.0;
        double momentX = 0.0;
        double momentY = 0.0;
        for (const auto &part : g.parts) {
            // Each segment acts as a mass at its midpoint in proportion to its length, so closely
            // spaced vertices do not pull the centre towards them.
            for (std::size_t i = 1; i < part.size(); ++i) {
                const double x0 = frame.x(part[i - 1]), y0 = frame.y(part[i - 1]);
                const double x1 = frame.x(part[i]), y1 = frame.y(part[i]);
                const double length = std::hypot(x1 - x0, y1 - y0);
                total += length;
                momentX += (x0 + x1) / 2.0 * length;
                momentY += (y0 + y1) / 2.0 * length;
            }
        }
        if (total > 0.0)
            return frame.back(momentX / total, momentY / total);
    }
    return meanOfCoordinates(g);
}

std::optional<Coord> anchorPoint(const Geometry &g)
{
    switch (g.kind) {
    case GeometryKind::Point:
        // Leading empty parts are skipped.
        for (const auto &part : g.parts) {
            if (!part.empty())
                return part.front();
        }
        return std::nullopt;
    case GeometryKind::Line: return lineAnchor(g);
    case GeometryKind::Polygon: return polygonAnchor(g);
    default: return std::nullopt;
    }
}

// Works on its own copy of the layer and returns it. The layer's kind decides which fields are
// added, while each value is computed from the feature's own geometry.
FeatureSet addMeasureFields(FeatureSet layer, bool metric)
{
    constexpr double milesPerMetre = 0.0006213711922373339;
    constexpr double acresPerSquareMetre = 0.0002471053814671653;
    const double lengthFactor = metric ? 0.001 : milesPerMetre;
    const double areaFactor = metric ? 1e-6 : acresPerSquareMetre;
    // -1 marks a measure that this kind of layer does not get.
    int lengthField = -1;
    int areaField = -1;
    int perimeterField = -1;
    if (layer.kind == GeometryKind::Line)
        lengthField = layer.addField(metric ? "length_km" : "length_mi", FieldType::Double);
    if (layer.kind == GeometryKind::Polygon) {
        areaField = layer.addField(metric ? "area_km2" : "area_acres", FieldType::Double);
        perimeterField = layer.addField(metric ? "perim_km" : "perim_mi", FieldType::Double);
    }
    const int lonField = layer.addField("x_lon", FieldType::Double);
    const int latField = layer.addField("y_lat", FieldType::Double);
    const std::size_t fieldCount = layer.fields.size();
    for (Feature &feature : layer.features) {
        // Must follow the last addField, so that every row reaches the new columns before they are
        // written by index.
        feature.values.resize(fieldCount);
        if (lengthField >= 0)
            feature.values[std::size_t(lengthField)] = lineLength(feature.geometry) * lengthFactor;
        if (areaField >= 0) {
            feature.values[std::size_t(areaField)] = polygonArea(feature.geometry) * areaFactor;
            // Shares the area check because both fields are added together.
            feature.values[std::size_t(perimeterField)] = perimeter(feature.geometry) * lengthFactor;
        }
        // A geometry without coordinates has no centroid, so its two position values are not
        // written.
        if (const auto centre = centroidOf(feature.geometry)) {
            feature.values[std::size_t(lonField)] = centre->lon;
            feature.values[std::size_t(latField)] = centre->lat;
        }
    }
    return layer;
}

} // namespace vesk::gis::measures
