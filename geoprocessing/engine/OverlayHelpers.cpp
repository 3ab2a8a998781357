/*
 * Turns layer geometries into valid OGR or GEOS forms and cuts them against one area. PreparedArea
 * exports the area once into a GEOS context of its own, prepares it for fast tests and lists its
 * polygons with their boxes. A cut first finds the place of the geometry, and only one that
 * crosses the area's edge goes through a real overlay. Polygons can skip OGR altogether:
 * insidePart builds them straight from the coordinates and reads the result back the same way.
 * GEOS geometries are raw pointers here, to be destroyed in the context that made them.
 */
#include "geoprocessing/engine/OverlayHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <geos_c.h>
#include <ogr_geometry.h>

#include "gis/OgrGeometry.h"

namespace vesk::geoprocessing {

namespace {

// Orders the kinds by dimension for lowerKind; whatever is not point, line or polygon ranks
// highest, so that any of these three wins over it.
int kindRank(vesk::gis::GeometryKind kind)
{
    switch (kind) {
    case vesk::gis::GeometryKind::Point: return 0;
    case vesk::gis::GeometryKind::Line: return 1;
    case vesk::gis::GeometryKind::Polygon: return 2;
    default: return 3;
    }
}

bool finitePosition(const vesk::gis::Coord &c) { return std::isfinite(c.lon) && std::isfinite(c.lat); }

// The finite positions of `ring` in x, y pairs, closed as OGR closes a ring;
// false (nothing kept) for fewer than three positions, a ring toOgr leaves
// out.
bool closedRing(const std::vector<vesk::gis::Coord> &ring, std::vector<double> &xy)
{
    xy.clear();
    for (const vesk::gis::Coord &c : ring)
        if (finitePosition(c)) {
            xy.push_back(c.lon);
            xy.push_back(c.lat);
        }
    // Two numbers a position, so 6 stands for three positions.
    if (xy.size() < 6)
        return false;
    // GEOS refuses a ring whose ends differ. A, B, C becomes A, B, C, A, while a ring already
    // closed is left as it is.
    if (xy[0] != xy[xy.size() - 2] || xy[1] != xy[xy.size() - 1]) {
        xy.push_back(xy[0]);
        xy.push_back(xy[1]);
    }
    return true;
}

// The side of a→b on which c lies: 1 left, -1 right, 0 on the line or too
// near it for the sign of the double arithmetic to be sure (the bound is
// three times the worst rounding of the two products and their
// difference; products too small for that bound are not trusted).
int plainSide(double ax, double ay, double bx, double by, double cx, double cy)
{
    // Twice the signed area of the triangle a, b, c is left - right. For a (0, 0), b (4, 0), c (1,
    // 2) that is 8 - 0, far above the bound of 8e-15, so c lies left.
    const double left = (bx - ax) * (cy - ay), right = (by - ay) * (cx - ax);
    const double size = std::fabs(left) + std::fabs(right);
    if (size < 1e-280)
        return 0;
    const double det = left - right, bound = 1e-15 * size;
    return det > bound ? 1 : det < -bound ? -1 : 0;
}

// True when the closed ring in `xy` (x, y pairs) is plainly simple: three
// or more distinct positions once repeats in a row are dropped, every
// corner plainly turning one way or the other, and every two edges that
// do not follow each other plainly apart (their boxes apart, or one's ends
// plainly on one side of the other's line). A polygon of such a ring
// alone is valid for GEOS, without GEOS's own test; false says nothing,
// GEOS then decides. Rings of more than 64 positions are left to GEOS.
bool plainlySimpleRing(const std::vector<double> &xy)
{
    // The limit lets the positions sit in fixed arrays and keeps the pair loop short: 64 edges
    // make 1952 pairs that do not follow each other.
    constexpr std::size_t most = 64;
    double x[most], y[most];
    std::size_t m = 0;
    const std::size_t n = xy.size() / 2;
    // The last position is left out, as closedRing has made it equal to the first.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double px = xy[2 * i], py = xy[2 * i + 1];
        if (m > 0 && px == x[m - 1] && py == y[m - 1])
            continue;
        if (m == most)
            return false;
        x[m] = px;
        y[m] = py;
        ++m;
    }
    // Repeats of the first position at the end go too: A, B, C, A, A is read as A, B, C, A above
    // and ends as A, B, C.
    while (m > 1 && x[m - 1] == x[0] && y[m - 1] == y[0])
        --m;
    if (m < 3)
        return false;
    // The pair loop below does not compare edges that follow each other. This test covers them: a
    // corner that doubles back on its own edge has all three positions on one line and gives 0.
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t j = (i + 1) % m, k = (i + 2) % m;
        if (plainSide(x[i], y[i], x[j], y[j], x[k], y[k]) == 0)
            return false;
    }
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t i1 = (i + 1) % m;
        for (std::size_t j = i + 2; j < m; ++j) {
            const std::size_t j1 = (j + 1) % m;
            if (j1 == i)
                continue; // the last edge follows into the first
            // Strictly less, so boxes that merely touch still go through the side tests.
            if (std::max(x[i], x[i1]) < std::min(x[j], x[j1]) || std::max(x[j], x[j1]) < std::min(x[i], x[i1]) ||
                std::max(y[i], y[i1]) < std::min(y[j], y[j1]) || std::max(y[j], y[j1]) < std::min(y[i], y[i1]))
                continue;
            // An edge with both ends on the same side of the other's line cannot meet it; one such
            // line, this edge's or the other's, is enough. In the bow tie (0, 0), (2, 2), (2, 0),
            // (0, 2) the first and third edges split each other's ends both ways, so the ring is
            // not simple.
            const int a = plainSide(x[i], y[i], x[i1], y[i1], x[j], y[j]);
            if (a != 0 && a == plainSide(x[i], y[i], x[i1], y[i1], x[j1], y[j1]))
                continue;
            const int b = plainSide(x[j], y[j], x[j1], y[j1], x[i], y[i]);
            if (b != 0 && b == plainSide(x[j], y[j], x[j1], y[j1], x[i1], y[i1]))
                continue;
            return false;
        }
    }
    return true;
}

// Counts as closedRing does, three finite positions, so that geosPolygons can tell a polygon with
// nothing to build from one GEOS refuses.
bool hasRing(const std::vector<std::vector<vesk::gis::Coord>> &rings)
{
    for (const auto &ring : rings) {
        int finite = 0;
        for (const vesk::gis::Coord &c : ring)
            if (finitePosition(c) && ++finite == 3)
                return true;
    }
    return false;
}

// The ring's positions as fromOgr reads a ring: in two dimensions, the
// closing position left out. Empty when GEOS gives none.
std::vector<vesk::gis::Coord> openRing(GEOSContextHandle_t ctx, const GEOSGeometry *ring, std::vector<double> &xy)
{
    std::vector<vesk::gis::Coord> out;
    const GEOSCoordSequence *sequence = ring != nullptr ? GEOSGeom_getCoordSeq_r(ctx, ring) : nullptr;
    unsigned int size = 0;
    if (sequence == nullptr || GEOSCoordSeq_getSize_r(ctx, sequence, &size) == 0 || size == 0)
        return out;
    // Two doubles a position, since the copy below asks for neither z nor m.
    xy.resize(std::size_t(size) * 2);
    if (GEOSCoordSeq_copyToBuffer_r(ctx, sequence, xy.data(), 0, 0) == 0)
        return out;
    out.reserve(size);
    for (unsigned int i = 0; i < size; ++i)
        out.push_back({xy[2 * i], xy[2 * i + 1], std::numeric_limits<double>::quiet_NaN()});
    // A square comes from GEOS as five positions and leaves as four.
    if (out.size() >= 2 && out.back().lon == out.front().lon && out.back().lat == out.front().lat)
        out.pop_back();
    return out;
}

// Collects the polygons of g, going down into collections. Points and lines add nothing: they turn
// up in an overlay where two areas only touch.
void addPolygons(GEOSContextHandle_t ctx, const GEOSGeometry *g, vesk::gis::Geometry &out, std::vector<double> &xy)
{
    if (g == nullptr || GEOSisEmpty_r(ctx, g) != 0)
        return;
    switch (GEOSGeomTypeId_r(ctx, g)) {
    case GEOS_POLYGON: {
        std::vector<std::vector<vesk::gis::Coord>> rings;
        rings.push_back(openRing(ctx, GEOSGetExteriorRing_r(ctx, g), xy));
        const int holes = GEOSGetNumInteriorRings_r(ctx, g);
        for (int i = 0; i < holes; ++i)
            rings.push_back(openRing(ctx, GEOSGetInteriorRingN_r(ctx, g, i), xy));
        // A shell of fewer than three positions takes its holes with it.
        if (rings.front().size() > 2)
            out.polygons.push_back(std::move(rings));
        return;
    }
    case GEOS_MULTIPOLYGON:
    case GEOS_GEOMETRYCOLLECTION: {
        const int count = GEOSGetNumGeometries_r(ctx, g);
        for (int i = 0; i < count; ++i)
            addPolygons(ctx, GEOSGetGeometryN_r(ctx, g, i), out, xy);
        return;
    }
    default: return;
    }
}

vesk::gis::Bounds boxOf(GEOSContextHandle_t ctx, const GEOSGeometry *g)
{
    vesk::gis::Bounds box;
    // The box is filled only when GEOS gives all four edges; after a failure it stays as
    // constructed, so these zeros never pass for a position.
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    if (GEOSGeom_getXMin_r(ctx, g, &minX) != 0 && GEOSGeom_getYMin_r(ctx, g, &minY) != 0 &&
        GEOSGeom_getXMax_r(ctx, g, &maxX) != 0 && GEOSGeom_getYMax_r(ctx, g, &maxY) != 0) {
        box.extend(minX, minY);
        box.extend(maxX, maxY);
    }
    return box;
}

} // namespace

// The first ring kept becomes the shell and the others its holes. Validity is not tested here; the
// caller has to do that before an overlay. The polygon returned belongs to the caller.
GEOSGeometry *geosPolygon(GEOSContextHandle_t ctx, const std::vector<std::vector<vesk::gis::Coord>> &rings,
                          std::vector<double> &xy)
{
    std::vector<GEOSGeometry *> made;
    const auto dropMade = [&] {
        for (GEOSGeometry *ring : made)
            GEOSGeom_destroy_r(ctx, ring);
        return nullptr;
    };
    for (const auto &ring : rings) {
        if (!closedRing(ring, xy))
            continue;
        GEOSCoordSequence *sequence = GEOSCoordSeq_copyFromBuffer_r(ctx, xy.data(), unsigned(xy.size() / 2), 0, 0);
        // The ring takes the sequence, also when it refuses it.
        GEOSGeometry *linear = sequence != nullptr ? GEOSGeom_createLinearRing_r(ctx, sequence) : nullptr;
        if (linear == nullptr)
            return dropMade();
        made.push_back(linear);
    }
    if (made.empty())
        return nullptr;
    GEOSGeometry *polygon = GEOSGeom_createPolygon_r(ctx, made[0], made.data() + 1, unsigned(made.size() - 1));
    if (polygon == nullptr)
        return dropMade();
    return polygon; // the polygon owns its rings
}

// Null means "go by way of OGR": for another kind, for a geometry that also has parts, when no
// polygon has a ring to build, or when GEOS refuses one.
GEOSGeometry *geosPolygons(GEOSContextHandle_t ctx, const vesk::gis::Geometry &geometry, std::vector<double> &xy)
{
    if (geometry.kind != vesk::gis::GeometryKind::Polygon || !geometry.parts.empty())
        return nullptr;
    std::vector<GEOSGeometry *> made;
    for (const auto &rings : geometry.polygons) {
        // Skipped beforehand, because geosPolygon returns null for it as well, which below would
        // give up the whole geometry.
        if (!hasRing(rings))
            continue;
        GEOSGeometry *polygon = geosPolygon(ctx, rings, xy);
        if (polygon == nullptr) {
            for (GEOSGeometry *p : made)
                GEOSGeom_destroy_r(ctx, p);
            return nullptr;
        }
        made.push_back(polygon);
    }
    // A single polygon is returned as it is, without a collection around it.
    if (made.size() <= 1)
        return made.empty() ? nullptr : made[0];
    GEOSGeometry *multi = GEOSGeom_createCollection_r(ctx, GEOS_MULTIPOLYGON, made.data(), unsigned(made.size()));
    if (multi == nullptr)
        for (GEOSGeometry *p : made)
            GEOSGeom_destroy_r(ctx, p);
    return multi;
}

// Reads only; the GEOS geometry stays the caller's to destroy.
vesk::gis::Geometry polygonsFromGeos(GEOSContextHandle_t ctx, const GEOSGeometry *geometry, std::vector<double> &xy)
{
    vesk::gis::Geometry out;
    out.kind = vesk::gis::GeometryKind::Polygon;
    addPolygons(ctx, geometry, out, xy);
    return out;
}

struct PreparedArea::State {
    GeosContext context;
    // Owned here. Both the prepared form and the members refer to it, so it has to outlive them.
    GEOSGeometry *area = nullptr;
    const GEOSPreparedGeometry *prepared = nullptr;
    // The area's polygons (held by `area`) with their boxes; the area alone
    // when it is no collection.
    struct Member {
        const GEOSGeometry *geometry;
        vesk::gis::Bounds box;
    };
    std::vector<Member> members;
    // Kept so that a selection of members is put together as the same type as the area; for a
    // single polygon it is not used, as the selection is then the area itself.
    int collectionType = GEOS_GEOMETRYCOLLECTION;
    // Working space that the const methods overwrite, which is one reason an object must not be
    // used from two threads at once.
    mutable std::vector<double> xy;
};

// Any failure on the way leaves the prepared form null, which ready reports; nothing is thrown
// from here.
PreparedArea::PreparedArea(const OGRGeometry &area) : m_state(std::make_unique<State>())
{
    GEOSContextHandle_t ctx = m_state->context.get();
    if (ctx == nullptr)
        return;
    m_state->area = area.exportToGEOS(ctx);
    if (m_state->area == nullptr)
        return;
    m_state->prepared = GEOSPrepare_r(ctx, m_state->area);
    const int type = GEOSGeomTypeId_r(ctx, m_state->area);
    if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        m_state->collectionType = type;
        const int count = GEOSGetNumGeometries_r(ctx, m_state->area);
        for (int i = 0; i < count; ++i) {
            const GEOSGeometry *member = GEOSGetGeometryN_r(ctx, m_state->area, i);
            // Empty members have no box and add nothing to an overlay.
            if (member != nullptr && GEOSisEmpty_r(ctx, member) == 0)
                m_state->members.push_back({member, boxOf(ctx, member)});
        }
    } else {
        m_state->members.push_back({m_state->area, boxOf(ctx, m_state->area)});
    }
}

PreparedArea::~PreparedArea()
{
    GEOSContextHandle_t ctx = m_state->context.get();
    if (ctx == nullptr)
        return;
    // The prepared form goes before the area it refers to, and both before the context, which
    // lives in the state and is released after this body.
    if (m_state->prepared != nullptr)
        GEOSPreparedGeom_destroy_r(ctx, m_state->prepared);
    if (m_state->area != nullptr)
        GEOSGeom_destroy_r(ctx, m_state->area);
}

bool PreparedArea::ready() const { return m_state->prepared != nullptr; }

// Takes the geometry as valid and does not test it; cutMadeValid is the way in for one that may
// not be.
PreparedArea::Cut PreparedArea::cut(const OGRGeometry &geometry, Keep keep) const
{
    Cut result;
    if (!ready())
        return result;
    GEOSContextHandle_t ctx = m_state->context.get();
    GEOSGeometry *g = geometry.exportToGEOS(ctx);
    if (g == nullptr)
        return result;
    return cutGeos(g, keep);
}

PreparedArea::Cut PreparedArea::cutMadeValid(std::unique_ptr<OGRGeometry> &geometry, Keep keep) const
{
    if (!ready() || !geometry)
        return {};
    GEOSContextHandle_t ctx = m_state->context.get();
    GEOSGeometry *g = geometry->exportToGEOS(ctx);
    // As OGRGeometry::IsValid: a form GEOS cannot take is not valid, and a
    // test that GEOS cannot finish (2) does not count against it.
    if (g == nullptr || GEOSisValid_r(ctx, g) == 0) {
        if (g != nullptr)
            GEOSGeom_destroy_r(ctx, g);
        // The repaired form is a new object, made before reset deletes the old one. It can be
        // null, and the caller then finds its pointer null too.
        geometry.reset(geometry->MakeValid());
        return geometry ? cut(*geometry, keep) : Cut{};
    }
    return cutGeos(g, keep);
}

// Places g with two prepared tests, which spare the overlay for every geometry wholly in or out.
// GEOS answers 0, 1 or, after an error, 2.
PreparedArea::Place PreparedArea::placeOf(const GEOSGeometry *g) const
{
    GEOSContextHandle_t ctx = m_state->context.get();
    const char meets = GEOSPreparedIntersects_r(ctx, m_state->prepared, g);
    if (meets == 0)
        return Place::Outside;
    if (meets != 1)
        return Place::Failed;
    // True only when g does not touch the area's edge. In a square from 0 to 10, a box from 2 to 4
    // is Inside and one from 0 to 4 is Across; the overlay then still returns it whole.
    const char within = GEOSPreparedContainsProperly_r(ctx, m_state->prepared, g);
    if (within == 1)
        return Place::Inside;
    return within == 0 ? Place::Across : Place::Failed;
}

// Overlays g with only those polygons of the area whose boxes meet its own: of 100 polygons with 3
// near, the other 97 stay out of the work. The caller destroys the result, which is null when GEOS
// fails.
GEOSGeometry *PreparedArea::overlay(const GEOSGeometry *g, Keep keep) const
{
    GEOSContextHandle_t ctx = m_state->context.get();
    // Polygons of the area whose boxes miss g's add nothing to either
    // result; the overlay would clip each of them away.
    const vesk::gis::Bounds box = boxOf(ctx, g);
    std::vector<const GEOSGeometry *> near;
    for (const State::Member &member : m_state->members)
        if (member.box.intersects(box))
            near.push_back(member.geometry);
    const auto with = [&](const GEOSGeometry *area) {
        return keep == Keep::Inside ? GEOSIntersection_r(ctx, g, area) : GEOSDifference_r(ctx, g, area);
    };
    // With all members near, a selection would only copy the area.
    if (near.empty() || near.size() == m_state->members.size())
        return with(m_state->area);
    if (near.size() == 1)
        return with(near.front());
    // The members belong to the area and a collection takes what it is given, so it gets clones.
    std::vector<GEOSGeometry *> copies;
    for (const GEOSGeometry *member : near)
        if (GEOSGeometry *copy = GEOSGeom_clone_r(ctx, member))
            copies.push_back(copy);
    GEOSGeometry *some = copies.size() == near.size()
                             ? GEOSGeom_createCollection_r(ctx, m_state->collectionType, copies.data(), unsigned(copies.size()))
                             : nullptr;
    if (some == nullptr) {
        for (GEOSGeometry *copy : copies)
            GEOSGeom_destroy_r(ctx, copy);
        return with(m_state->area);
    }
    GEOSGeometry *part = with(some);
    GEOSGeom_destroy_r(ctx, some);
    return part;
}

// Cuts and then destroys `g`, a geometry of the area's context.
PreparedArea::Cut PreparedArea::cutGeos(GEOSGeometry *g, Keep keep) const
{
    Cut result;
    GEOSContextHandle_t ctx = m_state->context.get();
    result.place = placeOf(g);
    // Only here is a part made; for the other places it stays null, and Inside or Outside already
    // tells the caller to take the whole or nothing.
    if (result.place == Place::Across) {
        if (GEOSGeometry *part = overlay(g, keep)) {
            // The OGR geometry is a copy, so the GEOS part can go at once.
            result.part.reset(OGRGeometryFactory::createFromGEOS(ctx, part));
            GEOSGeom_destroy_r(ctx, part);
        }
    }
    GEOSGeom_destroy_r(ctx, g);
    return result;
}

// A quick refusal before any conversion: false rules the geometry out, provided the box covers all
// of it, while true only says that boxes meet.
bool PreparedArea::mayMeet(const vesk::gis::Bounds &box) const
{
    for (const State::Member &member : m_state->members)
        if (member.box.intersects(box))
            return true;
    return false;
}

// Returns nullopt when this way cannot decide, so the caller tries OGR, and an empty geometry when
// there is nothing to keep.
std::optional<vesk::gis::Geometry> PreparedArea::insidePart(const vesk::gis::Geometry &polygons) const
{
    if (!ready())
        return std::nullopt;
    GEOSContextHandle_t ctx = m_state->context.get();
    std::vector<double> &xy = m_state->xy;
    GEOSGeometry *g = geosPolygons(ctx, polygons, xy);
    if (g == nullptr)
        return std::nullopt;
    // A polygon of one plainly simple ring needs no test of GEOS's; as
    // cutMadeValid, a test GEOS cannot finish (2) does not count against it.
    const bool oneRing = polygons.polygons.size() == 1 && polygons.polygons[0].size() == 1;
    // The ring is read into the buffer again, as geosPolygons has used it for its own work.
    // Short-cutting the test pays because many features are small single rings only when
    // plainlySimpleRing can be sure; otherwise GEOS is asked.
    const bool plainlyValid = oneRing && closedRing(polygons.polygons[0][0], xy) && plainlySimpleRing(xy);
    if (!plainlyValid && GEOSisValid_r(ctx, g) == 0) {
        GEOSGeom_destroy_r(ctx, g);
        return std::nullopt;
    }
    vesk::gis::Geometry inside;
    inside.kind = vesk::gis::GeometryKind::Polygon;
    switch (placeOf(g)) {
    case Place::Inside: inside = polygonsFromGeos(ctx, g, xy); break;
    case Place::Across:
        if (GEOSGeometry *part = overlay(g, Keep::Inside)) {
            inside = polygonsFromGeos(ctx, part, xy);
            GEOSGeom_destroy_r(ctx, part);
        }
        break;
    // Any other place leaves the result empty.
    default: break;
    }
    GEOSGeom_destroy_r(ctx, g);
    return inside;
}

vesk::gis::FeatureSet emptyLike(const vesk::gis::FeatureSet &fieldsFrom, vesk::gis::GeometryKind kind, const std::string &name)
{
    vesk::gis::FeatureSet out;
    out.name = name;
    out.kind = kind;
    out.fields = fieldsFrom.fields;
    return out;
}

// What two kinds have in common is at most of the lower dimension: a point and a polygon give
// Point. Equal ranks return a.
vesk::gis::GeometryKind lowerKind(vesk::gis::GeometryKind a, vesk::gis::GeometryKind b)
{
    return kindRank(a) <= kindRank(b) ? a : b;
}

// Null when there is no OGR form or it cannot be repaired, so callers test the result before use.
std::unique_ptr<OGRGeometry> validOgr(const vesk::gis::Geometry &geometry)
{
    std::unique_ptr<OGRGeometry> o = vesk::gis::toOgr(geometry);
    if (!o)
        return nullptr;
    if (!o->IsValid())
        o.reset(o->MakeValid());
    return o;
}

std::unique_ptr<OGRGeometry> unaryUnion(const OGRGeometry &geometry)
{
    // Declared first and so released last, after the GEOS geometries made in it; the result is an
    // OGR copy that does not depend on it.
    const GeosContext context;
    if (context.get() == nullptr)
        return nullptr;
    GEOSGeometry *input = geometry.exportToGEOS(context.get());
    if (input == nullptr)
        return nullptr;
    GEOSGeometry *united = GEOSUnaryUnion_r(context.get(), input);
    GEOSGeom_destroy_r(context.get(), input);
    if (united == nullptr)
        return nullptr;
    std::unique_ptr<OGRGeometry> out(OGRGeometryFactory::createFromGEOS(context.get(), united));
    GEOSGeom_destroy_r(context.get(), united);
    return out;
}

std::unique_ptr<OGRGeometry> unionAll(const std::vector<const vesk::gis::Geometry *> &geometries)
{
    OGRGeometryCollection collection;
    for (const vesk::gis::Geometry *geometry : geometries) {
        if (geometry == nullptr)
            continue;
        // The collection takes ownership of the released geometry; null entries and geometries
        // without a valid form are passed over.
        if (std::unique_ptr<OGRGeometry> g = validOgr(*geometry))
            collection.addGeometryDirectly(g.release());
    }
    // Null here tells the callers that there is no area at all, before GEOS is asked for a union.
    if (collection.IsEmpty())
        return nullptr;
    return unaryUnion(collection);
}

std::unique_ptr<OGRGeometry> unionAll(const vesk::gis::FeatureSet &layer)
{
    std::vector<const vesk::gis::Geometry *> geometries;
    geometries.reserve(layer.features.size());
    for (const vesk::gis::Feature &feature : layer.features)
        geometries.push_back(&feature.geometry);
    return unionAll(geometries);
}

// The role is the word put into the message: "first" gives "the first layer must hold polygons".
bool requirePolygons(const vesk::gis::FeatureSet &layer, OpResult &result, const std::string &role)
{
    if (layer.kind == vesk::gis::GeometryKind::Polygon)
        return true;
    result.addError("the " + role + " layer must hold polygons");
    return false;
}

// The fields of first keep their names and places, and those of second follow in order, which
// appendValues relies on when it fills the columns.
std::vector<vesk::gis::Field> joinFields(const std::vector<vesk::gis::Field> &first, const std::vector<vesk::gis::Field> &second)
{
    std::vector<vesk::gis::Field> out = first;
    out.reserve(first.size() + second.size());
    std::unordered_set<std::string> taken;
    for (const vesk::gis::Field &field : first)
        taken.insert(field.name);
    for (const vesk::gis::Field &field : second) {
        std::string name = field.name;
        // With name and name_2 taken, a further name becomes name_3. New names are taken as well,
        // so a later field of second cannot repeat one.
        for (int k = 2; taken.count(name) != 0; ++k)
            name = field.name + "_" + std::to_string(k);
        taken.insert(name);
        out.push_back(vesk::gis::Field{std::move(name), field.type});
    }
    return out;
}

} // namespace vesk::geoprocessing
