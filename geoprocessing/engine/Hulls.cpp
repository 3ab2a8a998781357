#include "geoprocessing/engine/Hulls.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include <geos_c.h>
#include <ogr_geometry.h>

#include "geoprocessing/engine/OverlayHelpers.h"
#include "geoprocessing/engine/Parallel.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"

namespace vesk::geoprocessing {

namespace {

// Altitude is left out of the test because it is NaN wherever a coordinate has none.
bool finite(const vesk::gis::Coord &c) { return std::isfinite(c.lon) && std::isfinite(c.lat); }

// Every stored coordinate of the layer as 2D points, in feature order: the
// coordinates of each part, then those of every ring (outer ring and holes)
// of each polygon; repeated coordinates are added again. Coordinates that
// are not numbers are passed over.
void addVertices(const vesk::gis::FeatureSet &layer, OGRMultiPoint &points, bool ringsToo)
{
    for (const vesk::gis::Feature &feature : layer.features) {
        for (const auto &part : feature.geometry.parts)
            for (const vesk::gis::Coord &c : part)
                if (finite(c)) {
                    OGRPoint point(c.lon, c.lat);
                    // addGeometry stores a copy, so the point may live on the stack.
                    points.addGeometry(&point);
                }
        if (!ringsToo)
            continue;
        for (const auto &polygon : feature.geometry.polygons)
            for (const auto &ring : polygon)
                for (const vesk::gis::Coord &c : ring)
                    if (finite(c)) {
                        OGRPoint point(c.lon, c.lat);
                        points.addGeometry(&point);
                    }
    }
}

// Starts a polygon layer without features; the callers add theirs only when a hull or triangle
// came out.
vesk::gis::FeatureSet polygonLayer(const std::string &name, std::vector<vesk::gis::Field> fields)
{
    vesk::gis::FeatureSet out;
    out.name = name;
    out.kind = vesk::gis::GeometryKind::Polygon;
    out.fields = std::move(fields);
    return out;
}

// A GEOS context of the call's own, closed with everything it made.
class GeosScope {
public:
    // The context can be null when GEOS does not start, so a user of the scope tests ctx before
    // the first call.
    GeosScope() : ctx(GEOS_init_r()) {}
    ~GeosScope()
    {
        // The geometries go first, since destroying them needs the context still open.
        for (GEOSGeometry *g : owned)
            GEOSGeom_destroy_r(ctx, g);
        if (ctx != nullptr)
            GEOS_finish_r(ctx);
    }
    // A copy would destroy the same geometries and the same context a second time.
    GeosScope(const GeosScope &) = delete;
    GeosScope &operator=(const GeosScope &) = delete;

    // Keeps `g` (may be null) until the scope closes.
    GEOSGeometry *keep(GEOSGeometry *g)
    {
        // Null is passed on without being stored, so a creating call can be wrapped directly and
        // its result tested afterwards.
        if (g != nullptr)
            owned.push_back(g);
        return g;
    }

    GEOSContextHandle_t ctx;

private:
    // What is listed here must neither be destroyed by hand nor handed to a GEOS call that takes
    // ownership, or it would be freed twice.
    std::vector<GEOSGeometry *> owned;
};

// Carries a GEOS geometry over to OGR through well-known binary in memory. The geometry stays the
// caller's; null means that writing or reading failed.
std::unique_ptr<OGRGeometry> toOgrByWkb(GEOSContextHandle_t ctx, const GEOSGeometry *g)
{
    GEOSWKBWriter *writer = GEOSWKBWriter_create_r(ctx);
    if (writer == nullptr)
        return nullptr;
    std::size_t size = 0;
    // The buffer belongs to the caller and comes from GEOS, so GEOSFree_r has to release it, once
    // OGR has read it. The writer is no longer needed as soon as the buffer exists.
    unsigned char *wkb = GEOSWKBWriter_write_r(ctx, writer, g, &size);
    GEOSWKBWriter_destroy_r(ctx, writer);
    if (wkb == nullptr)
        return nullptr;
    OGRGeometry *ogr = nullptr;
    const OGRErr err = OGRGeometryFactory::createFromWkb(wkb, nullptr, &ogr, size);
    GEOSFree_r(ctx, wkb);
    if (err != OGRERR_NONE) {
        delete ogr;
        return nullptr;
    }
    return std::unique_ptr<OGRGeometry>(ogr);
}

// The deleter carries the context because the _r functions need it for each call. The context must
// therefore outlive each GeosPtr made with it.
struct GeosDestroyer {
    GEOSContextHandle_t ctx;
    void operator()(GEOSGeometry *g) const { GEOSGeom_destroy_r(ctx, g); }
};
using GeosPtr = std::unique_ptr<GEOSGeometry, GeosDestroyer>;

// The hull of a feature of one polygon, taken by GEOS's own convex hull of
// the polygon toOgr makes of it (the same rings of the same coordinates),
// read back as fromOgr reads a polygon. OGRGeometry::ConvexHull would hand
// GEOS the same polygon and read the same hull, by way of well-known binary
// both ways and a GEOS context for each call. Empty when the hull is no
// area or GEOS takes no polygon of these rings.
vesk::gis::Geometry polygonHull(GEOSContextHandle_t ctx, const std::vector<std::vector<vesk::gis::Coord>> &rings,
                                std::vector<double> &xy)
{
    vesk::gis::Geometry out;
    out.kind = vesk::gis::GeometryKind::Polygon;
    const GeosDestroyer destroy{ctx};
    const GeosPtr shape(geosPolygon(ctx, rings, xy), destroy);
    if (!shape)
        return out;
    const GeosPtr hull(GEOSConvexHull_r(ctx, shape.get()), destroy);
    if (!hull || GEOSGeomTypeId_r(ctx, hull.get()) != GEOS_POLYGON || GEOSisEmpty_r(ctx, hull.get()) != 0)
        return out;
    return polygonsFromGeos(ctx, hull.get(), xy);
}

// True when `layer` holds points; otherwise `error` goes into `result`.
bool requirePoints(const vesk::gis::FeatureSet &layer, OpResult &result, const char *error)
{
    // The kind of the layer decides, not its content, so a point layer without features passes
    // here and ends with an empty result later.
    if (layer.kind == vesk::gis::GeometryKind::Point)
        return true;
    result.addError(error);
    return false;
}

} // namespace

OpResult convexHull(const vesk::gis::FeatureSet &layer, bool each)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    vesk::gis::FeatureSet out;
    // With `each`, every hull keeps the id and values of its feature; otherwise one hull goes
    // around the whole layer and carries only a count.
    if (each) {
        out = polygonLayer(layer.name + " hull", layer.fields);
        // Each hull on its own, on threads in bands, kept in input order. A
        // feature of one polygon goes to GEOS directly, with a context for
        // the band; any other through OGR's classes.
        out.features =
            madeInBands<vesk::gis::Feature>(layer.features.size(), 512, [&](std::size_t first, std::size_t end, auto &&keep) {
                // A GEOS context must not be used by two threads at once, so each band has its
                // own, and its own coordinate buffer.
                GeosContext geos;
                std::vector<double> xy;
                for (std::size_t i = first; i < end; ++i) {
                    const vesk::gis::Feature &feature = layer.features[i];
                    vesk::gis::Feature copy;
                    // If the context could not be made, features of one polygon take the way
                    // through OGR as well.
                    if (geos.get() != nullptr && feature.geometry.kind == vesk::gis::GeometryKind::Polygon &&
                        feature.geometry.polygons.size() == 1) {
                        copy.geometry = polygonHull(geos.get(), feature.geometry.polygons[0], xy);
                    } else {
                        const std::unique_ptr<OGRGeometry> g = vesk::gis::toOgr(feature.geometry);
                        if (!g)
                            continue;
                        const std::unique_ptr<OGRGeometry> hull(g->ConvexHull());
                        if (!hull)
                            continue;
                        copy.geometry = vesk::gis::fromOgr(hull.get(), vesk::gis::GeometryKind::Polygon);
                    }
                    // A feature whose hull has no area is skipped on its own; the other features
                    // still give theirs.
                    if (copy.geometry.isEmpty())
                        continue;
                    copy.id = feature.id;
                    copy.values = feature.values;
                    keep(i, std::move(copy));
                }
            });
    } else {
        out = polygonLayer(layer.name + " hull", {vesk::gis::Field{"count", vesk::gis::FieldType::Integer}});
        // The collection takes ownership of each geometry through addGeometryDirectly, which is
        // why the pointers are released to it and not copied.
        OGRGeometryCollection all;
        for (const vesk::gis::Feature &feature : layer.features)
            if (std::unique_ptr<OGRGeometry> g = vesk::gis::toOgr(feature.geometry))
                all.addGeometryDirectly(g.release());
        const std::unique_ptr<OGRGeometry> hull(all.ConvexHull());
        if (hull) {
            vesk::gis::Feature one;
            one.id = 1;
            one.geometry = vesk::gis::fromOgr(hull.get(), vesk::gis::GeometryKind::Polygon);
            // The count is that of the whole layer, including features that had no geometry to
            // add.
            one.values.push_back(static_cast<int64_t>(layer.features.size()));
            if (!one.geometry.isEmpty())
                out.features.push_back(std::move(one));
        }
    }
    setLayerOrRefuse(result, std::move(out), "the hull encloses no area; it needs at least three points not in a line");
    return result;
}

OpResult concaveHull(const vesk::gis::FeatureSet &layer, double ratio)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    // The hull is drawn around vertices alone; the edges between them play no part.
    OGRMultiPoint points;
    addVertices(layer, points, true);
    // NaN counts as the tightest outline.
    const double r = ratio > 1.0 ? 1.0 : (ratio > 0.0 ? ratio : 0.0);
    vesk::gis::FeatureSet out =
        polygonLayer(layer.name + " concave hull", {vesk::gis::Field{"points", vesk::gis::FieldType::Integer}});
    if (!points.IsEmpty()) {
        // A ratio of 1 gives the convex hull and 0 the most concave outline, and values outside
        // are pulled in: 1.7 counts as 1, -2 as 0. The second argument rules out holes.
        const std::unique_ptr<OGRGeometry> hull(points.ConcaveHull(r, false));
        if (hull) {
            vesk::gis::Feature one;
            one.id = 1;
            one.geometry = vesk::gis::fromOgr(hull.get(), vesk::gis::GeometryKind::Polygon);
            // This counts the positions handed to the hull: repeated ones count again, and those
            // that are not finite are not in it.
            one.values.push_back(static_cast<int64_t>(points.getNumGeometries()));
            if (!one.geometry.isEmpty())
                out.features.push_back(std::move(one));
        }
    }
    setLayerOrRefuse(result, std::move(out), "no hull could be drawn around these features");
    return result;
}

OpResult triangulate(const vesk::gis::FeatureSet &layer)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    if (!requirePoints(layer, result, "triangulation needs a point layer"))
        return result;
    OGRMultiPoint points;
    // The coordinates of points are stored in the parts, so the rings need not be read.
    addVertices(layer, points, false);
    vesk::gis::FeatureSet out =
        polygonLayer(layer.name + " triangles", {vesk::gis::Field{"triangle", vesk::gis::FieldType::Integer}});
    if (!points.IsEmpty()) {
        // The tolerance of 0 snaps no points together, and false asks for triangles instead of
        // their edges.
        const std::unique_ptr<OGRGeometry> triangles(points.DelaunayTriangulation(0.0, false));
        if (triangles) {
            // The triangles are first read back as the polygons of one geometry, then split up
            // below into a feature each.
            vesk::gis::Geometry all = vesk::gis::fromOgr(triangles.get(), vesk::gis::GeometryKind::Polygon);
            int64_t n = 1;
            for (auto &polygon : all.polygons) {
                vesk::gis::Feature f;
                // One running number serves as id and as field value. Four corners of a square
                // give two triangles, numbered 1 and 2.
                f.id = n;
                f.geometry.kind = vesk::gis::GeometryKind::Polygon;
                f.geometry.polygons.push_back(std::move(polygon));
                f.values.push_back(n);
                out.features.push_back(std::move(f));
                ++n;
            }
        }
    }
    setLayerOrRefuse(result, std::move(out), "triangulation needs at least three points not in a line");
    return result;
}

OpResult thiessenPolygons(const vesk::gis::FeatureSet &layer)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    if (!requirePoints(layer, result, "Thiessen polygons need a point layer"))
        return result;
    vesk::gis::FeatureSet out = emptyLike(layer, vesk::gis::GeometryKind::Polygon, layer.name + " Thiessen");
    {
        // The inner block closes the context and frees the geometries it keeps before the layer is
        // passed on; the features in `out` hold coordinates of their own by then.
        GeosScope geos;
        if (geos.ctx == nullptr) {
            result.addError("Thiessen polygons need at least two points");
            return result;
        }
        // The sites in input order, and beside them the feature each came from.
        std::vector<GEOSGeometry *> sites;
        std::vector<vesk::gis::Coord> siteCoords;
        // These point into the input layer, which is not changed here, so they stay valid.
        std::vector<const vesk::gis::Feature *> owners;
        for (const vesk::gis::Feature &feature : layer.features)
            for (const auto &part : feature.geometry.parts)
                for (const vesk::gis::Coord &c : part) {
                    if (!finite(c))
                        continue;
                    GEOSGeometry *site = geos.keep(GEOSGeom_createPointFromXY_r(geos.ctx, c.lon, c.lat));
                    if (site == nullptr)
                        continue;
                    // The three lists grow together, and only once the site exists, so one index
                    // means the same site in all of them.
                    sites.push_back(site);
                    siteCoords.push_back(c);
                    owners.push_back(&feature);
                }
        // With fewer than two sites no cells are made, and the empty layer goes on to the check at
        // the end.
        if (sites.size() >= 2) {
            std::vector<GEOSGeometry *> copies;
            copies.reserve(sites.size());
            // The collection takes ownership of what it is given, so it gets clones. The originals
            // stay with the scope and are needed again to find the owner of each cell.
            for (GEOSGeometry *site : sites)
                copies.push_back(GEOSGeom_clone_r(geos.ctx, site));
            GEOSGeometry *multipoint = geos.keep(
                GEOSGeom_createCollection_r(geos.ctx, GEOS_MULTIPOINT, copies.data(), static_cast<unsigned>(copies.size())));
            const vesk::gis::Bounds box = layer.bounds();
            // The frame leaves a tenth of the extent free on each side: sites from 10 to 14
            // degrees give 9.6 to 14.4. The minimum of 0.001 degrees keeps it an area when all
            // sites share a longitude or latitude.
            const double dx = std::max(0.001, 0.1 * (box.maxX - box.minX));
            const double dy = std::max(0.001, 0.1 * (box.maxY - box.minY));
            GEOSGeometry *frame =
                geos.keep(GEOSGeom_createRectangle_r(geos.ctx, box.minX - dx, box.minY - dy, box.maxX + dx, box.maxY + dy));
            GEOSGeometry *diagram = multipoint != nullptr && frame != nullptr
                                        ? geos.keep(GEOSVoronoiDiagram_r(geos.ctx, multipoint, frame, 0.0, 0))
                                        : nullptr;

            // Sites by longitude, so each cell tests only the sites inside
            // its box, still in site order.
            std::vector<std::size_t> byLon(sites.size());
            std::iota(byLon.begin(), byLon.end(), std::size_t{0});
            std::sort(byLon.begin(), byLon.end(),
                      [&siteCoords](std::size_t a, std::size_t b) { return siteCoords[a].lon < siteCoords[b].lon; });

            const int cells = diagram != nullptr ? GEOSGetNumGeometries_r(geos.ctx, diagram) : 0;
            int64_t n = 1;
            std::vector<std::size_t> candidates;
            // The order of the cells need not be that of the sites, so the owner of each cell is
            // looked up by position.
            for (int k = 0; k < cells; ++k) {
                const GEOSGeometry *cell = GEOSGetGeometryN_r(geos.ctx, diagram, k);
                // The diagram can reach beyond the frame it was given, so each cell is cut to the
                // frame.
                GEOSGeometry *clipped = cell != nullptr ? GEOSIntersection_r(geos.ctx, cell, frame) : nullptr;
                if (clipped == nullptr)
                    continue;
                std::unique_ptr<OGRGeometry> ogr = toOgrByWkb(geos.ctx, clipped);
                const vesk::gis::Feature *owner = nullptr;
                double minX = 0, minY = 0, maxX = 0, maxY = 0;
                // These calls return 0 on failure; the cell then stays without an owner but is
                // still added.
                if (GEOSGeom_getXMin_r(geos.ctx, clipped, &minX) && GEOSGeom_getYMin_r(geos.ctx, clipped, &minY) &&
                    GEOSGeom_getXMax_r(geos.ctx, clipped, &maxX) && GEOSGeom_getYMax_r(geos.ctx, clipped, &maxY)) {
                    candidates.clear();
                    // Finds the first site not west of the box, from where the walk goes on until
                    // one lies east of it. With longitudes 1, 3, 5, 8 and a box from 2 to 6 it
                    // starts at 3 and stops at 8.
                    auto it = std::lower_bound(byLon.begin(), byLon.end(), minX,
                                               [&siteCoords](std::size_t s, double x) { return siteCoords[s].lon < x; });
                    for (; it != byLon.end() && siteCoords[*it].lon <= maxX; ++it)
                        if (siteCoords[*it].lat >= minY && siteCoords[*it].lat <= maxY)
                            candidates.push_back(*it);
                    // The first hit wins, so the candidates go back into input order: where
                    // features share a position, the earliest one gives the values.
                    std::sort(candidates.begin(), candidates.end());
                    for (std::size_t s : candidates)
                        if (GEOSIntersects_r(geos.ctx, clipped, sites[s]) == 1) {
                            owner = owners[s];
                            break;
                        }
                }
                // The clipped cell is not kept by the scope, so it is freed in each round, after
                // the last test that needs it.
                GEOSGeom_destroy_r(geos.ctx, clipped);
                if (!ogr)
                    continue;
                vesk::gis::Feature f;
                f.id = n++;
                f.geometry = vesk::gis::fromOgr(ogr.get(), vesk::gis::GeometryKind::Polygon);
                if (owner != nullptr)
                    f.values = owner->values;
                // Each feature must have one value per field, so a cell without an owner is filled
                // up with default values.
                f.values.resize(out.fields.size());
                if (!f.geometry.isEmpty())
                    out.features.push_back(std::move(f));
            }
        }
    }
    setLayerOrRefuse(result, std::move(out), "Thiessen polygons need at least two points");
    return result;
}

} // namespace vesk::geoprocessing
