/*
 * Turns layer geometries into valid OGR forms, melts them into one area, and sorts geometries
 * against such an area as outside, inside or across. An area is exported to GEOS and indexed once
 * when a PreparedArea is built; cut and cutMadeValid then export each geometry into that same
 * context and hand it to cutGeos, which tests, overlays and frees it. Failures come back as null
 * pointers or as Place::Failed, not as exceptions thrown here. The remaining functions build the
 * result's field list and check or compare layer kinds.
 */
#include "geoprocessing/engine/OverlayHelpers.h"

#include <unordered_set>

#include <geos_c.h>
#include <ogr_geometry.h>

#include "gis/OgrGeometry.h"

namespace vesk::geoprocessing {

namespace {

// Lines and points rank below polygons, so a polygon layer crossed with a line layer gives lines.
// Kinds not listed share rank 3, and lowerKind then returns its first argument.
int kindRank(vesk::gis::GeometryKind kind)
{
    switch (kind) {
    case vesk::gis::GeometryKind::Point: return 0;
    case vesk::gis::GeometryKind::Line: return 1;
    case vesk::gis::GeometryKind::Polygon: return 2;
    default: return 3;
    }
}

} // namespace

struct PreparedArea::State {
    GeosContext context;
    GEOSGeometry *area = nullptr;
    const GEOSPreparedGeometry *prepared = nullptr;
};

// When the context, the export or the preparation fails, m_state->prepared stays null, so ready()
// is false and each cut reports Failed.
PreparedArea::PreparedArea(const OGRGeometry &area) : m_state(std::make_unique<State>())
{
    GEOSContextHandle_t ctx = m_state->context.get();
    if (ctx == nullptr)
        return;
    m_state->area = area.exportToGEOS(ctx);
    if (m_state->area != nullptr)
        m_state->prepared = GEOSPrepare_r(ctx, m_state->area);
}

// The prepared form refers to the area's geometry, so it is destroyed first. The context must
// outlive both; it ends with m_state, after this body has run.
PreparedArea::~PreparedArea()
{
    GEOSContextHandle_t ctx = m_state->context.get();
    if (ctx == nullptr)
        return;
    if (m_state->prepared != nullptr)
        GEOSPreparedGeom_destroy_r(ctx, m_state->prepared);
    if (m_state->area != nullptr)
        GEOSGeom_destroy_r(ctx, m_state->area);
}

bool PreparedArea::ready() const { return m_state->prepared != nullptr; }

PreparedArea::Cut PreparedArea::cut(const OGRGeometry &geometry, Keep keep) const
{
    Cut result;
    if (!ready())
        return result;
    // The geometry is exported in the area's own context because the tests and overlays in cutGeos
    // use both under one handle. From here cutGeos owns it and destroys it.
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
        // MakeValid runs on the old geometry before reset deletes it. The caller's pointer changes
        // too, so a caller that later copies the whole feature gets the repaired form.
        geometry.reset(geometry->MakeValid());
        return geometry ? cut(*geometry, keep) : Cut{};
    }
    return cutGeos(g, keep);
}

// Cuts and then destroys `g`, a geometry of the area's context.
PreparedArea::Cut PreparedArea::cutGeos(GEOSGeometry *g, Keep keep) const
{
    Cut result;
    GEOSContextHandle_t ctx = m_state->context.get();
    // The GEOS predicates return 0 for false, 1 for true and 2 for an exception. A 2 from either
    // test matches no branch, so the place stays Failed.
    const char meets = GEOSPreparedIntersects_r(ctx, m_state->prepared, g);
    if (meets == 0) {
        result.place = Place::Outside;
    } else if (meets == 1) {
        // Proper containment leaves no contact with the area's boundary. A geometry that lies
        // inside but touches the edge therefore counts as Across and is overlaid, as does one that
        // only touches from outside; the part can then be empty or of a lower dimension.
        const char within = GEOSPreparedContainsProperly_r(ctx, m_state->prepared, g);
        if (within == 1) {
            result.place = Place::Inside;
        } else if (within == 0) {
            GEOSGeometry *part =
                keep == Keep::Inside ? GEOSIntersection_r(ctx, g, m_state->area) : GEOSDifference_r(ctx, g, m_state->area);
            result.place = Place::Across;
            if (part != nullptr) {
                // createFromGEOS builds a separate OGR geometry, so the GEOS part still has to be
                // freed here. Place remains Across even when no part could be made, and callers
                // must check the pointer.
                result.part.reset(OGRGeometryFactory::createFromGEOS(ctx, part));
                GEOSGeom_destroy_r(ctx, part);
            }
        }
    }
    GEOSGeom_destroy_r(ctx, g);
    return result;
}

vesk::gis::FeatureSet emptyLike(const vesk::gis::FeatureSet &fieldsFrom, vesk::gis::GeometryKind kind, const std::string &name)
{
    vesk::gis::FeatureSet out;
    out.name = name;
    out.kind = kind;
    out.fields = fieldsFrom.fields;
    return out;
}

vesk::gis::GeometryKind lowerKind(vesk::gis::GeometryKind a, vesk::gis::GeometryKind b)
{
    return kindRank(a) <= kindRank(b) ? a : b;
}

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
    const GeosContext context;
    if (context.get() == nullptr)
        return nullptr;
    GEOSGeometry *input = geometry.exportToGEOS(context.get());
    if (input == nullptr)
        return nullptr;
    GEOSGeometry *united = GEOSUnaryUnion_r(context.get(), input);
    // The input is freed before the result is tested, so the failure path does not leak it.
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
        // addGeometryDirectly takes ownership of the released pointer. A geometry with no valid
        // form is passed over and does not stop the union.
        if (std::unique_ptr<OGRGeometry> g = validOgr(*geometry))
            collection.addGeometryDirectly(g.release());
    }
    // Also true when the collection has members but all of them are empty.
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

bool requirePolygons(const vesk::gis::FeatureSet &layer, OpResult &result, const std::string &role)
{
    if (layer.kind == vesk::gis::GeometryKind::Polygon)
        return true;
    result.addError("the " + role + " layer must hold polygons");
    return false;
}

std::vector<vesk::gis::Field> joinFields(const std::vector<vesk::gis::Field> &first, const std::vector<vesk::gis::Field> &second)
{
    std::vector<vesk::gis::Field> out = first;
    out.reserve(first.size() + second.size());
    std::unordered_set<std::string> taken;
    for (const vesk::gis::Field &field : first)
        taken.insert(field.name);
    for (const vesk::gis::Field &field : second) {
        std::string name = field.name;
        // With "name" and "name_2" taken, a second "name" tries "name_2" and becomes "name_3". The
        // new name is recorded as well, so later fields of the second list cannot clash with it.
        for (int k = 2; taken.count(name) != 0; ++k)
            name = field.name + "_" + std::to_string(k);
        taken.insert(name);
        out.push_back(vesk::gis::Field{std::move(name), field.type});
    }
    return out;
}

} // namespace vesk::geoprocessing
