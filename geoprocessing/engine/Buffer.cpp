#include "geoprocessing/engine/Buffer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <ogr_geometry.h>

#include "geoprocessing/engine/CoordinateSystems.h"
#include "geoprocessing/engine/GeodesicMeasures.h"
#include "geoprocessing/engine/OverlayHelpers.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"

namespace vesk::gis {

namespace {

// A number with ten fixed decimals, whatever the process locale says.
std::string fixedTen(double value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 10);
    return std::string(text, written.ptr);
}

// Calls `visit` with every ring of every polygon in `geometry` (a polygon,
// a multipolygon or a collection of them).
template <typename Visit>
void forEachRing(OGRGeometry &geometry, Visit &&visit)
{
    switch (wkbFlatten(geometry.getGeometryType())) {
    case wkbPolygon: {
        OGRPolygon *polygon = geometry.toPolygon();
        for (OGRLinearRing *ring : *polygon)
            visit(*ring);
        return;
    }
    case wkbMultiPolygon:
    case wkbGeometryCollection: {
        OGRGeometryCollection *collection = geometry.toGeometryCollection();
        for (int i = 0; i < collection->getNumGeometries(); ++i)
            forEachRing(*collection->getGeometryRef(i), visit);
        return;
    }
    default: return;
    }
}

// Makes the ring's longitudes continuous, its first one within 180° of
// `referenceLon`. A ring that then ends 360° from where it began goes round
// a pole: it is closed over that pole (the one on the side of the ring's
// mean latitude). Returns true for such a ring.
bool unwrapRing(OGRLinearRing &ring, double referenceLon)
{
    const int count = ring.getNumPoints();
    if (count < 2)
        return false;
    double previous = referenceLon;
    double latitudeSum = 0;
    for (int i = 0; i < count; ++i) {
        double lon = ring.getX(i);
        while (lon - previous > 180.0)
            lon -= 360.0;
        while (lon - previous < -180.0)
            lon += 360.0;
        ring.setPoint(i, lon, ring.getY(i));
        latitudeSum += ring.getY(i);
        previous = lon;
    }
    const double firstLon = ring.getX(0);
    const double lastLon = ring.getX(count - 1);
    if (std::fabs(lastLon - firstLon) < 180.0)
        return false;
    const double pole = latitudeSum >= 0 ? 90.0 : -90.0;
    ring.addPoint(lastLon, pole);
    ring.addPoint(firstLon, pole);
    ring.addPoint(firstLon, ring.getY(0));
    return true;
}

void shiftLongitudes(OGRGeometry &geometry, double degrees)
{
    forEachRing(geometry, [degrees](OGRLinearRing &ring) {
        for (int i = 0; i < ring.getNumPoints(); ++i)
            ring.setPoint(i, ring.getX(i) + degrees, ring.getY(i));
    });
}

void addPolygons(const OGRGeometry *geometry, OGRMultiPolygon &out)
{
    if (geometry == nullptr || geometry->IsEmpty())
        return;
    switch (wkbFlatten(geometry->getGeometryType())) {
    case wkbPolygon: out.addGeometry(geometry); return;
    case wkbMultiPolygon:
    case wkbGeometryCollection: {
        const OGRGeometryCollection *collection = geometry->toGeometryCollection();
        for (int i = 0; i < collection->getNumGeometries(); ++i)
            addPolygons(collection->getGeometryRef(i), out);
        return;
    }
    default: return;
    }
}

// Projection back to WGS84 leaves longitudes in -180..180, so a buffer over
// the antimeridian comes back with rings that jump across the whole map and
// a buffer round a pole with a ring that never closes. This makes the rings
// continuous around the buffer's centre, closes polar rings over the pole,
// and cuts whatever then lies beyond ±180° back onto the map.
std::unique_ptr<OGRGeometry> keepOnMap(std::unique_ptr<OGRGeometry> buffered, double centreLon)
{
    double west = centreLon;
    double east = centreLon;
    bool polar = false;
    forEachRing(*buffered, [&](OGRLinearRing &ring) {
        polar = unwrapRing(ring, centreLon) || polar;
        for (int i = 0; i < ring.getNumPoints(); ++i) {
            west = std::min(west, ring.getX(i));
            east = std::max(east, ring.getX(i));
        }
    });
    if (!polar && west >= -180.0 && east <= 180.0)
        return buffered;
    if (!buffered->IsValid()) {
        std::unique_ptr<OGRGeometry> valid(buffered->MakeValid());
        if (!valid)
            return nullptr;
        buffered = std::move(valid);
    }
    OGRLinearRing frame;
    frame.addPoint(-180.0, -90.0);
    frame.addPoint(180.0, -90.0);
    frame.addPoint(180.0, 90.0);
    frame.addPoint(-180.0, 90.0);
    frame.addPoint(-180.0, -90.0);
    OGRPolygon map;
    map.addRing(&frame);
    auto out = std::make_unique<OGRMultiPolygon>();
    const int turnsWest = static_cast<int>(std::ceil((-180.0 - west) / 360.0));
    const int turnsEast = static_cast<int>(std::ceil((east - 180.0) / 360.0));
    for (int turn = -std::max(turnsEast, 0); turn <= std::max(turnsWest, 0); ++turn) {
        std::unique_ptr<OGRGeometry> shifted(buffered->clone());
        shiftLongitudes(*shifted, 360.0 * turn);
        const std::unique_ptr<OGRGeometry> piece(shifted->Intersection(&map));
        addPolygons(piece.get(), *out);
    }
    return out;
}

} // namespace

LocalProjection::LocalProjection(double lon, double lat)
    : wgs84(wgs84Srs())
{
    const std::string centre = " +lat_0=" + fixedTen(lat) + " +lon_0=" + fixedTen(lon);
    const std::string definition = "+proj=aeqd" + centre + " +datum=WGS84 +units=m +no_defs";
    local.importFromProj4(definition.c_str());
    local.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // The operation between the two is the projection itself; naming it
    // spares PROJ a search of its database for every feature. PROJ gets
    // WGS84 in its authority order (latitude first) and in degrees.
    const std::string operation = "+proj=pipeline +step +proj=axisswap +order=2,1 +step +proj=unitconvert "
                                  "+xy_in=deg +xy_out=rad +step +proj=aeqd"
        + centre + " +ellps=WGS84 +units=m";
    OGRCoordinateTransformationOptions forward;
    forward.SetCoordinateOperation(operation.c_str(), false);
    toLocal.reset(OGRCreateCoordinateTransformation(wgs84.get(), &local, forward));
    if (toLocal)
        toWgs84.reset(toLocal->GetInverse());
}

OpResult buffer(const FeatureSet &layer, double distanceMetres, int segments, bool dissolve)
{
    ensureGdalSetup();
    OpResult result;
    if (!(distanceMetres > 0)) {
        result.error = "the buffer distance must be more than zero";
        return result;
    }
    FeatureSet out = emptyLike(layer, GeometryKind::Polygon, layer.name + " buffer");
    const int distanceField = out.addField("buffer_m", FieldType::Double);
    const int quadSegments = std::clamp(segments, 2, 64);

    for (const Feature &feature : layer.features) {
        const std::optional<Coord> centre = centroidOf(feature.geometry);
        // Made valid first, as the overlay operations do: GEOS buffers a
        // self-crossing ring as one of its lobes only.
        std::unique_ptr<OGRGeometry> g = validOgr(feature.geometry);
        if (!centre || !g || !std::isfinite(centre->lon) || !std::isfinite(centre->lat))
            continue;
        const LocalProjection projection(centre->lon, centre->lat);
        if (!projection.toLocal || !projection.toWgs84)
            continue;
        if (g->transform(projection.toLocal.get()) != OGRERR_NONE)
            continue;
        std::unique_ptr<OGRGeometry> b(g->Buffer(distanceMetres, quadSegments));
        if (!b || b->transform(projection.toWgs84.get()) != OGRERR_NONE)
            continue;
        b = keepOnMap(std::move(b), centre->lon);
        if (!b)
            continue;
        Feature copy = feature;
        copy.geometry = fromOgr(b.get(), GeometryKind::Polygon);
        copy.values.resize(out.fields.size());
        copy.values[static_cast<std::size_t>(distanceField)] = distanceMetres;
        if (!copy.geometry.isEmpty())
            out.features.push_back(std::move(copy));
    }

    if (dissolve && !out.features.empty()) {
        const std::unique_ptr<OGRGeometry> united = unionAll(out);
        FeatureSet merged;
        merged.name = out.name;
        merged.kind = GeometryKind::Polygon;
        merged.fields.push_back(Field{"buffer_m", FieldType::Double});
        if (united) {
            Feature one;
            one.id = 1;
            one.geometry = fromOgr(united.get(), GeometryKind::Polygon);
            one.values.push_back(distanceMetres);
            merged.features.push_back(std::move(one));
        }
        out = std::move(merged);
    }
    result.layer = std::move(out);
    return result;
}

} // namespace vesk::gis
