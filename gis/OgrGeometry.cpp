/*
 * Converts geometries from OGR to the program's own Geometry and back. Reading walks an OGR
 * geometry recursively and sorts its pieces by kind into one shared GeometrySplit, from which
 * fromOgr keeps a single kind. Writing leaves out vertices without a finite position and returns a
 * lone member as itself instead of wrapping it in a collection. Rings are held open here but
 * closed in OGR, so reading drops the repeated last vertex and writing adds it again. Altitudes
 * are read from 3D geometries, but only a point standing alone is written with one.
 */
#include "gis/OgrGeometry.h"

#include <cmath>
#include <limits>
#include <vector>

#include <ogr_geometry.h>

namespace vesk::gis {

namespace {

Coord coordOf(const OGRPoint &point)
{
    // NaN marks a missing altitude, because 0 is a real height; pointsToOgr tests for it to choose
    // between a 2D and a 3D point.
    const double alt = point.Is3D() ? point.getZ() : std::numeric_limits<double>::quiet_NaN();
    return Coord{point.getX(), point.getY(), alt};
}

template <class List>
List coordsOf(const OGRSimpleCurve &curve)
{
    List coords;
    const int count = curve.getNumPoints();
    coords.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    OGRPoint point;
    for (int i = 0; i < count; ++i) {
        curve.getPoint(i, &point);
        coords.push_back(coordOf(point));
    }
    return coords;
}

void openRing(std::vector<Coord> &ring)
{
    // Only longitude and latitude are compared, so a ring whose ends differ in altitude alone is
    // opened too. The ring (0 0, 4 0, 4 4, 0 0) keeps three vertices. The size test stops a ring
    // of one vertex from matching itself and ending up empty.
    if (ring.size() >= 2 && ring.back().lon == ring.front().lon && ring.back().lat == ring.front().lat)
        ring.pop_back();
}

void splitPolygon(const OGRPolygon &polygon, GeometrySplit &split)
{
    std::vector<std::vector<Coord>> rings;
    auto addRing = [&rings](const OGRLinearRing *ring) {
        if (ring == nullptr)
            return;
        rings.push_back(coordsOf<std::vector<Coord>>(*ring));
        openRing(rings.back());
    };
    addRing(polygon.getExteriorRing());
    for (int i = 0; i < polygon.getNumInteriorRings(); ++i)
        addRing(polygon.getInteriorRing(i));
    // The exterior ring was added first, so its size after opening decides for the whole polygon:
    // with fewer than three vertices left, the holes are dropped along with it.
    if (!rings.empty() && rings.front().size() > 2)
        split.polygons.polygons.push_back(std::move(rings));
}

} // namespace

void splitOgrGeometry(const OGRGeometry *geometry, GeometrySplit &split)
{
    if (geometry == nullptr || geometry->IsEmpty())
        return;
    // Flattening removes the Z and M parts of the type, so 2D and 3D variants reach the same case.
    const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
    switch (type) {
    case wkbPoint: {
        // All points share one part, however deeply they were nested: a multipoint of three gives
        // one part with three vertices, whereas each line string gets a part of its own.
        if (split.points.parts.empty())
            split.points.parts.emplace_back();
        split.points.parts.front().push_back(coordOf(*geometry->toPoint()));
        return;
    }
    case wkbLineString:
    case wkbLinearRing: split.lines.parts.push_back(coordsOf<CoordList>(*dynamic_cast<const OGRSimpleCurve *>(geometry))); return;
    case wkbPolygon: splitPolygon(*geometry->toPolygon(), split); return;
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbGeometryCollection:
    case wkbMultiCurve:
    case wkbMultiSurface: {
        const OGRGeometryCollection *collection = geometry->toGeometryCollection();
        for (int i = 0; i < collection->getNumGeometries(); ++i)
            splitOgrGeometry(collection->getGeometryRef(i), split);
        return;
    }
    default: {
        // Other types, such as circular strings and curve polygons, are turned into straight
        // segments; step size 0 asks for GDAL's default. The result is a new geometry that is
        // owned here. It is walked only when its type changed, since a type that linearises to
        // itself would recurse without end.
        std::unique_ptr<OGRGeometry> linear(geometry->getLinearGeometry(0, nullptr));
        if (linear && wkbFlatten(linear->getGeometryType()) != type)
            splitOgrGeometry(linear.get(), split);
        return;
    }
    }
}

Geometry fromOgr(const OGRGeometry *geometry, GeometryKind kind)
{
    GeometrySplit split;
    splitOgrGeometry(geometry, split);
    switch (kind) {
    case GeometryKind::Point: return std::move(split.points);
    case GeometryKind::Line: return std::move(split.lines);
    case GeometryKind::Polygon: return std::move(split.polygons);
    default: return Geometry{};
    }
}

namespace {

// A vertex without a finite position never reaches GEOS: it is left out.
bool finitePosition(const Coord &c) { return std::isfinite(c.lon) && std::isfinite(c.lat); }

// The first pass counts the finite points and remembers the first one, which decides between a
// point and a multipoint. With no finite point the result is an empty multipoint, not null.
std::unique_ptr<OGRGeometry> pointsToOgr(const Geometry &geometry)
{
    std::size_t total = 0;
    const Coord *only = nullptr;
    for (const auto &part : geometry.parts)
        for (const Coord &c : part) {
            if (!finitePosition(c))
                continue;
            ++total;
            if (only == nullptr)
                only = &c;
        }
    if (total == 1) {
        if (std::isnan(only->alt))
            return std::make_unique<OGRPoint>(only->lon, only->lat);
        return std::make_unique<OGRPoint>(only->lon, only->lat, only->alt);
    }
    auto multi = std::make_unique<OGRMultiPoint>();
    for (const auto &part : geometry.parts)
        for (const Coord &c : part) {
            if (!finitePosition(c))
                continue;
            OGRPoint point(c.lon, c.lat);
            // addGeometry stores a clone, so the local point can be reused for each vertex.
            multi->addGeometry(&point);
        }
    return multi;
}

// The finite positions of `coords` as the points of `curve`, sized once.
template <typename Coords>
void setFinitePoints(OGRSimpleCurve &curve, const Coords &coords)
{
    int count = 0;
    for (const Coord &c : coords)
        count += finitePosition(c) ? 1 : 0;
    // FALSE skips zeroing the new points, which is sound only because the loop below sets each of
    // them. Both passes must therefore use the same test: for A, NaN, B the count is 2 and the
    // indices written are 0 and 1.
    curve.setNumPoints(count, FALSE);
    int i = 0;
    for (const Coord &c : coords)
        if (finitePosition(c))
            curve.setPoint(i++, c.lon, c.lat);
}

// A collection of one member gives that member itself.
std::unique_ptr<OGRGeometry> alone(std::unique_ptr<OGRGeometryCollection> multi)
{
    if (multi->getNumGeometries() == 1) {
        std::unique_ptr<OGRGeometry> member(multi->getGeometryRef(0));
        // FALSE detaches the member without deleting it. Until then both pointers own it, and
        // without this step it would be freed twice.
        multi->removeGeometry(0, FALSE);
        return member;
    }
    return multi;
}

std::unique_ptr<OGRGeometry> linesToOgr(const Geometry &geometry)
{
    auto multi = std::make_unique<OGRMultiLineString>();
    for (const auto &part : geometry.parts) {
        auto line = std::make_unique<OGRLineString>();
        setFinitePoints(*line, part);
        // The collection takes ownership of the released line. A part without finite vertices
        // still adds an empty line string.
        multi->addGeometryDirectly(line.release());
    }
    return alone(std::move(multi));
}

std::unique_ptr<OGRGeometry> polygonsToOgr(const Geometry &geometry)
{
    auto multi = std::make_unique<OGRMultiPolygon>();
    for (const auto &rings : geometry.polygons) {
        auto polygon = std::make_unique<OGRPolygon>();
        for (const auto &ring : rings) {
            auto linear = std::make_unique<OGRLinearRing>();
            setFinitePoints(*linear, ring);
            // Tested before closing, because the closing vertex would let a ring of two vertices
            // pass as three.
            if (linear->getNumPoints() < 3)
                continue;
            linear->closeRings();
            polygon->addRingDirectly(linear.release());
        }
        // A polygon that lost all its rings is left out; if none remains, the caller gets an empty
        // multipolygon.
        if (!polygon->IsEmpty())
            multi->addGeometryDirectly(polygon.release());
    }
    return alone(std::move(multi));
}

} // namespace

std::unique_ptr<OGRGeometry> toOgr(const Geometry &geometry)
{
    switch (geometry.kind) {
    case GeometryKind::Point: return pointsToOgr(geometry);
    case GeometryKind::Line: return linesToOgr(geometry);
    case GeometryKind::Polygon: return polygonsToOgr(geometry);
    default: return nullptr;
    }
}

} // namespace vesk::gis
