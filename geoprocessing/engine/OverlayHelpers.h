#pragma once

// Small pieces the overlay operations share: the empty result layer, the
// lower of two geometry kinds, OGR forms that GEOS can work with, GEOS forms
// of polygons made and read without OGR, the union of a whole layer, the
// polygon-layer check and the joined field list.
//
// None of these runs the GDAL set-up; the operations calling them have.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <geos_c.h>

#include "base/NonCopyable.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/FeatureSet.h"

class OGRGeometry;

namespace vesk::geoprocessing {

// One GEOS context for the life of a call or of a band of work on one
// thread; GEOS's messages go nowhere.
class GeosContext {
public:
    GeosContext() : m_handle(GEOS_init_r()) {}
    ~GeosContext()
    {
        if (m_handle != nullptr)
            GEOS_finish_r(m_handle);
    }
    GeosContext(const GeosContext &) = delete;
    GeosContext &operator=(const GeosContext &) = delete;
    GEOSContextHandle_t get() const { return m_handle; }

private:
    GEOSContextHandle_t m_handle;
};

// A layer named `name` of `kind` with a copy of `fieldsFrom`'s fields (same
// names, types and order) and no features.
vesk::gis::FeatureSet emptyLike(const vesk::gis::FeatureSet &fieldsFrom, vesk::gis::GeometryKind kind, const std::string &name);

// The lower-dimensional kind: Point before Line before Polygon before
// anything else (a table); `a` on a tie.
vesk::gis::GeometryKind lowerKind(vesk::gis::GeometryKind a, vesk::gis::GeometryKind b);

// The OGR form of the geometry, made valid when it is not; null for a
// geometry without an OGR form (a table's) or one that cannot be made valid.
std::unique_ptr<OGRGeometry> validOgr(const vesk::gis::Geometry &geometry);

// The GEOS form of one polygon's rings, the same as OGR's export to GEOS
// gives of the polygon toOgr makes of them: each ring of three or more
// finite positions (the others left out), closed, the first such ring the
// shell. Null when no ring is left or GEOS refuses a ring (fewer than four
// positions once closed). `xy` is room for the coordinates, reused.
GEOSGeometry *geosPolygon(GEOSContextHandle_t ctx, const std::vector<std::vector<vesk::gis::Coord>> &rings,
                          std::vector<double> &xy);

// The same for every polygon of `geometry` as toOgr makes them: polygons
// left without a ring are left out, one polygon stands alone and more make
// a multipolygon. Null when no polygon is left, the geometry holds anything
// but polygons or GEOS refuses a ring.
GEOSGeometry *geosPolygons(GEOSContextHandle_t ctx, const vesk::gis::Geometry &geometry, std::vector<double> &xy);

// The polygons of a GEOS geometry (members of collections too; points and
// lines left out) as fromOgr reads them from OGR's import of it: rings
// opened, a polygon kept when its outer ring has three or more positions,
// in two dimensions. A Polygon geometry, possibly empty.
vesk::gis::Geometry polygonsFromGeos(GEOSContextHandle_t ctx, const GEOSGeometry *geometry, std::vector<double> &xy);

// The unary union of one OGR geometry (its members melted together), by
// GEOS in a context of its own; null when GEOS fails.
std::unique_ptr<OGRGeometry> unaryUnion(const OGRGeometry &geometry);

// The unary union of the valid OGR forms of every geometry of the layer;
// null when no feature has one or GEOS fails.
std::unique_ptr<OGRGeometry> unionAll(const vesk::gis::FeatureSet &layer);
// The same for a list of geometries (null entries are passed over).
std::unique_ptr<OGRGeometry> unionAll(const std::vector<const vesk::gis::Geometry *> &geometries);

// An area made ready once for many cuts: its GEOS form, prepared (indexed)
// so that each test against it walks only the edges near the geometry
// tested. One feature at a time is converted to GEOS, tested and, when it
// crosses the area's boundary, cut; a feature wholly inside or wholly
// outside is never overlaid. Not shared between threads.
class PreparedArea : private vesk::base::NonCopyable {
public:
    explicit PreparedArea(const OGRGeometry &area);
    ~PreparedArea();

    // False when GEOS could not take the area.
    bool ready() const;

    // Where `geometry` lies against the area, with the cut part when it
    // crosses the boundary: the intersection (for `Keep::Inside`) or the
    // difference (for `Keep::Outside`).
    enum class Keep { Inside, Outside };
    enum class Place { Outside, Inside, Across, Failed };
    struct Cut {
        Place place = Place::Failed;
        std::unique_ptr<OGRGeometry> part; // only for Across (null when GEOS fails)
    };
    Cut cut(const OGRGeometry &geometry, Keep keep) const;

    // The same for `geometry` made valid first, as validOgr makes it: its
    // validity is tested on the form GEOS takes for the cut, in the area's
    // context, not on a copy in a context of its own. An invalid geometry
    // is replaced by its valid form (null when it has none; the cut then
    // fails) and that is cut.
    Cut cutMadeValid(std::unique_ptr<OGRGeometry> &geometry, Keep keep) const;

    // False when a geometry within `box` cannot meet the area: the box
    // misses the box of every polygon of the area.
    bool mayMeet(const vesk::gis::Bounds &box) const;

    // The part of a polygon geometry inside the area, as cutMadeValid with
    // Keep::Inside and fromOgr give it for a valid geometry, without OGR:
    // the geometry goes to GEOS as geosPolygons makes it and the part comes
    // back as polygonsFromGeos reads it (empty when none is inside). Nothing
    // when the geometry has no such GEOS form or is not valid; the OGR path
    // then takes it.
    std::optional<vesk::gis::Geometry> insidePart(const vesk::gis::Geometry &polygons) const;

private:
    Place placeOf(const GEOSGeometry *g) const;
    // The intersection or difference of `g` with the area, worked against
    // only the area's polygons whose boxes meet g's; null when GEOS fails.
    GEOSGeometry *overlay(const GEOSGeometry *g, Keep keep) const;
    Cut cutGeos(GEOSGeometry *g, Keep keep) const;

    struct State;
    std::unique_ptr<State> m_state;
};

// True for a polygon layer; otherwise sets the result's error to "the <role>
// layer must hold polygons" and returns false.
bool requirePolygons(const vesk::gis::FeatureSet &layer, OpResult &result, const std::string &role);

// `first`, then `second` with every name already in the list being built
// (compared byte by byte) given the ending _2, _3, ... until it is free.
// The field of `second` at position j lands at first.size() + j.
std::vector<vesk::gis::Field> joinFields(const std::vector<vesk::gis::Field> &first, const std::vector<vesk::gis::Field> &second);

} // namespace vesk::geoprocessing
