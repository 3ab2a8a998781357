#include "geoprocessing/engine/Buffer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include <geodesic.h>
#include <ogr_geometry.h>

#include "geoprocessing/engine/CoordinateSystems.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OverlayHelpers.h"
#include "geoprocessing/engine/Parallel.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"

namespace vesk::geoprocessing {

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

// The azimuthal equidistant projection in metres on WGS84, centred wherever
// it is told, worked out through the very steps of PROJ's "aeqd" in the
// pipeline that LocalProjection names: degrees to radians, the longitude
// taken from the centre's, a geodesic from the centre on the ellipsoid, the
// same roundings on the way. Coordinates come out bit for bit as through a
// PROJ transformation built for that centre, but one object serves every
// feature of a layer, where building PROJ's costs about a millisecond.
// Centres within 1e-10 radians of a pole (where PROJ switches to its polar
// form) or off the map are not taken; their features go through
// LocalProjection.
class GroundProjection {
public:
    GroundProjection()
    {
        // PROJ's WGS84 ellipsoid: flattening from the reciprocal, then the
        // squared eccentricity, from which the projection's geodesic takes
        // its flattening back.
        const double flattening = 1.0 / 298.257223563;
        const double eccentricitySquared = 2.0 * flattening - flattening * flattening;
        geod_init(&m_geodesic, kRadius, eccentricitySquared / (1.0 + std::sqrt(1.0 - eccentricitySquared)));
    }

    // Centres the projection on (lon, lat) as "+lon_0=<lon> +lat_0=<lat>"
    // with ten decimals would; false for a centre it does not take.
    bool centreOn(double lon, double lat)
    {
        if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lon) > 180.0 || std::fabs(lat) >= 90.0)
            return false;
        m_phi0 = parsedRadians(lat);
        m_lam0 = parsedRadians(lon);
        return std::fabs(std::fabs(m_phi0) - kHalfPi) >= kEps10;
    }

    // Longitude and latitude in degrees to metres; false where PROJ fails
    // (a latitude beyond a pole, a longitude off every turn of the map).
    bool forward(double &x, double &y) const
    {
        double lam = x * kDegToRad;
        double phi = y * kDegToRad;
        if (std::fabs(phi) - kHalfPi > 1e-12 || lam > 10.0 || lam < -10.0)
            return false;
        phi = std::clamp(phi, -kHalfPi, kHalfPi);
        lam = adjustedLongitude(adjustedLongitude(lam) - 0.0 - m_lam0);
        double east = 0.0;
        double north = 0.0;
        if (!(std::fabs(lam) < kEps10 && std::fabs(phi - m_phi0) < kEps10)) {
            double s12 = 0.0, azi1 = 0.0, azi2 = 0.0;
            geod_inverse(&m_geodesic, m_phi0 / kDegToRad, m_lam0 / kDegToRad, phi / kDegToRad, (lam + m_lam0) / kDegToRad, &s12,
                         &azi1, &azi2);
            azi1 *= kDegToRad;
            east = s12 * std::sin(azi1) / kRadius;
            north = s12 * std::cos(azi1) / kRadius;
        }
        x = 1.0 * (kRadius * east + 0.0);
        y = 1.0 * (kRadius * north + 0.0);
        return std::isfinite(x) && std::isfinite(y);
    }

    // Metres back to longitude and latitude in degrees.
    bool inverse(double &x, double &y) const
    {
        double lat2 = 0.0, lon2 = 0.0;
        if (!geodesicTo(x, y, lat2, lon2)) {
            x = adjustedLongitude(0.0 + 0.0 + m_lam0) / kDegToRad;
            y = m_phi0 / kDegToRad;
        } else {
            placed(lat2, lon2, x, y);
        }
        return std::isfinite(x) && std::isfinite(y);
    }

    // `inverse` of (x, y) and of its mirror image across the central
    // meridian, (-x, y), from one geodesic: the ellipsoid is the same on
    // both sides of a meridian, so the image lies at the same latitude and
    // the opposite longitude offset. The image's longitude differs from
    // `inverse(-x, y)`'s by a unit or two in the last place (about 1e-14°).
    bool inverseWithMirror(double &x, double &y, double &mirrorX, double &mirrorY) const
    {
        double lat2 = 0.0, lon2 = 0.0;
        if (!geodesicTo(x, y, lat2, lon2)) {
            mirrorX = -x;
            mirrorY = y;
            return inverse(x, y) && inverse(mirrorX, mirrorY);
        }
        const double lon1 = m_lam0 / kDegToRad;
        placed(lat2, lon1 - (lon2 - lon1), mirrorX, mirrorY);
        placed(lat2, lon2, x, y);
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(mirrorX);
    }

private:
    static constexpr double kRadius = 6378137.0;
    static constexpr double kDegToRad = 0.017453292519943296;
    static constexpr double kHalfPi = 1.5707963267948966;
    static constexpr double kEps10 = 1e-10;

    // The angle PROJ reads from the ten-decimal text of `degrees`: the
    // unsigned number in radians, then its sign.
    static double parsedRadians(double degrees)
    {
        const std::string text = fixedTen(std::fabs(degrees));
        double magnitude = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), magnitude);
        const double radians = 0.0 + magnitude * kDegToRad;
        return std::signbit(degrees) ? -radians : radians;
    }

    // The end of the geodesic from the centre to the point (x, y) metres
    // away in the projection; false for the centre itself (closer than
    // PROJ's tolerance).
    bool geodesicTo(double x, double y, double &lat2, double &lon2) const
    {
        const double east = (x * 1.0 - 0.0) * (1.0 / kRadius);
        const double north = (y * 1.0 - 0.0) * (1.0 / kRadius);
        if (!(std::hypot(east, north) >= kEps10))
            return false;
        const double x2 = east * kRadius, y2 = north * kRadius;
        double azi2 = 0.0;
        geod_direct(&m_geodesic, m_phi0 / kDegToRad, m_lam0 / kDegToRad, std::atan2(x2, y2) / kDegToRad,
                    std::sqrt(x2 * x2 + y2 * y2), &lat2, &lon2, &azi2);
        return true;
    }

    // A geodesic's end in degrees as PROJ hands it back: through radians,
    // the longitude taken from the centre's and given back.
    void placed(double lat2, double lon2, double &x, double &y) const
    {
        const double phi = lat2 * kDegToRad;
        const double lam = adjustedLongitude(lon2 * kDegToRad - m_lam0 + 0.0 + m_lam0);
        x = lam / kDegToRad;
        y = phi / kDegToRad;
    }

    // A longitude in radians brought into -π..π as PROJ brings it.
    static double adjustedLongitude(double lam)
    {
        if (std::fabs(lam) < M_PI + 1e-12)
            return lam;
        lam += M_PI;
        lam -= 2.0 * M_PI * std::floor(lam / (2.0 * M_PI));
        return lam - M_PI;
    }

    geod_geodesic m_geodesic{};
    double m_phi0 = 0.0;
    double m_lam0 = 0.0;
};

// One direction of a GroundProjection as OGR transforms geometries with it.
class GroundTransformation : public OGRCoordinateTransformation {
public:
    GroundTransformation(const GroundProjection &projection, bool toWgs84) : m_projection(projection), m_toWgs84(toWgs84) {}

    OGRSpatialReference *GetSourceCS() override { return nullptr; }
    OGRSpatialReference *GetTargetCS() override { return nullptr; }

    int Transform(int count, double *x, double *y, double *, double *, int *success) override
    {
        bool all = true;
        for (int i = 0; i < count; ++i) {
            const bool done = m_toWgs84 ? m_projection.inverse(x[i], y[i]) : m_projection.forward(x[i], y[i]);
            if (!done)
                x[i] = y[i] = HUGE_VAL;
            if (success != nullptr)
                success[i] = done ? TRUE : FALSE;
            all = all && done;
        }
        return all ? TRUE : FALSE;
    }

    OGRCoordinateTransformation *Clone() const override { return new GroundTransformation(m_projection, m_toWgs84); }
    OGRCoordinateTransformation *GetInverse() const override { return new GroundTransformation(m_projection, !m_toWgs84); }

private:
    const GroundProjection &m_projection;
    bool m_toWgs84;
};

// The buffer of a lone point, drawn as GEOS draws it and brought back
// through `ground`: a circle of `quadSegments` steps a quarter, starting
// due east of the point and running clockwise, each vertex at the point
// plus the radius times the cosine and sine of its angle. The ring comes
// out open, as `fromOgr` would leave it. Empty where the point is not a
// plain one (an altitude, a centre the shared projection does not take, a
// distance outside what was checked against GEOS) or where the buffer
// meets the antimeridian or a pole: those take the general path.
std::vector<vesk::gis::Coord> pointBuffer(const vesk::gis::Geometry &geometry, const vesk::gis::Coord &centre,
                                          double distanceMetres, int quadSegments, GroundProjection &ground)
{
    if (geometry.kind != vesk::gis::GeometryKind::Point || geometry.parts.size() != 1 || geometry.parts[0].size() != 1 ||
        !(distanceMetres >= 1e-3 && distanceMetres <= 1e7))
        return {};
    const vesk::gis::Coord &point = geometry.parts[0][0];
    if (!std::isfinite(point.lon) || !std::isfinite(point.lat) || !std::isnan(point.alt) ||
        !ground.centreOn(centre.lon, centre.lat))
        return {};
    double px = point.lon;
    double py = point.lat;
    if (!ground.forward(px, py))
        return {};
    const double quantum = M_PI / 2.0 / quadSegments;
    const int steps = static_cast<int>(2.0 * M_PI / quantum + 0.5);
    const double step = 2.0 * M_PI / steps;
    const auto vertex = [&](int i, double &x, double &y) {
        const double angle = 0.0 - i * step;
        x = px + distanceMetres * std::cos(angle);
        y = py + distanceMetres * std::sin(angle);
    };
    std::vector<vesk::gis::Coord> ring(static_cast<std::size_t>(steps));
    if (px == 0.0 && steps % 4 == 0) {
        // A circle about the central meridian: the western half (from due
        // south to due north) is worked out, the eastern half is its image.
        // Vertex i's image is vertex steps / 2 - i (modulo steps).
        for (int i = steps / 4; i <= 3 * steps / 4; ++i) {
            double x = 0.0, y = 0.0;
            vertex(i, x, y);
            const int image = (steps / 2 - i + steps) % steps;
            if (image == i) {
                if (!ground.inverse(x, y))
                    return {};
            } else {
                double imageX = 0.0, imageY = 0.0;
                if (!ground.inverseWithMirror(x, y, imageX, imageY))
                    return {};
                ring[static_cast<std::size_t>(image)] = {imageX, imageY};
            }
            ring[static_cast<std::size_t>(i)] = {x, y};
        }
    } else {
        for (int i = 0; i < steps; ++i) {
            double x = 0.0, y = 0.0;
            vertex(i, x, y);
            if (!ground.inverse(x, y))
                return {};
            ring[static_cast<std::size_t>(i)] = {x, y};
        }
    }
    // What `keepOnMap` would leave as it is: longitudes within 180° of the
    // one before (the first of the centre's) and on the map.
    double previous = centre.lon;
    for (const vesk::gis::Coord &c : ring) {
        if (std::fabs(c.lon - previous) > 180.0 || c.lon < -180.0 || c.lon > 180.0)
            return {};
        previous = c.lon;
    }
    if (std::fabs(ring.front().lon - previous) > 180.0)
        return {};
    return ring;
}

} // namespace

LocalProjection::LocalProjection(double lon, double lat) : wgs84(wgs84Srs())
{
    const std::string centre = " +lat_0=" + fixedTen(lat) + " +lon_0=" + fixedTen(lon);
    const std::string definition = "+proj=aeqd" + centre + " +datum=WGS84 +units=m +no_defs";
    local.importFromProj4(definition.c_str());
    local.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // The operation between the two is the projection itself; naming it
    // spares PROJ a search of its database for every feature. PROJ gets
    // WGS84 in its authority order (latitude first) and in degrees.
    const std::string operation = "+proj=pipeline +step +proj=axisswap +order=2,1 +step +proj=unitconvert "
                                  "+xy_in=deg +xy_out=rad +step +proj=aeqd" +
                                  centre + " +ellps=WGS84 +units=m";
    OGRCoordinateTransformationOptions forward;
    forward.SetCoordinateOperation(operation.c_str(), false);
    toLocal.reset(OGRCreateCoordinateTransformation(wgs84.get(), &local, forward));
    if (toLocal)
        toWgs84.reset(toLocal->GetInverse());
}

OpResult buffer(const vesk::gis::FeatureSet &layer, double distanceMetres, int segments, bool dissolve)
{
    vesk::gis::ensureGdalSetup();
    OpResult result;
    if (!(distanceMetres > 0)) {
        result.addError("the buffer distance must be more than zero");
        return result;
    }
    vesk::gis::FeatureSet out = emptyLike(layer, vesk::gis::GeometryKind::Polygon, layer.name + " buffer");
    const int distanceField = out.addField("buffer_m", vesk::gis::FieldType::Double);
    const int quadSegments = std::clamp(segments, 2, 64);
    // Features are buffered apart, on threads of their own in bands (each
    // with its own projection), and kept in input order.
    out.features =
        madeInBands<vesk::gis::Feature>(layer.features.size(), 512, [&](std::size_t first, std::size_t end, auto &&keep) {
            GroundProjection ground;
            GroundTransformation groundToLocal(ground, false);
            GroundTransformation groundToWgs84(ground, true);
            for (std::size_t i = first; i < end; ++i) {
                const vesk::gis::Feature &feature = layer.features[i];
                const std::optional<vesk::gis::Coord> centre = vesk::gis::measures::centroidOf(feature.geometry);
                if (centre) {
                    std::vector<vesk::gis::Coord> circle =
                        pointBuffer(feature.geometry, *centre, distanceMetres, quadSegments, ground);
                    if (!circle.empty()) {
                        vesk::gis::Feature copy{feature.id, {}, feature.values};
                        copy.geometry.kind = vesk::gis::GeometryKind::Polygon;
                        copy.geometry.polygons.push_back({std::move(circle)});
                        copy.values.resize(out.fields.size());
                        copy.values[static_cast<std::size_t>(distanceField)] = distanceMetres;
                        keep(i, std::move(copy));
                        continue;
                    }
                }
                // Made valid first, as the overlay operations do: GEOS buffers a
                // self-crossing ring as one of its lobes only.
                std::unique_ptr<OGRGeometry> g = validOgr(feature.geometry);
                if (!centre || !g || !std::isfinite(centre->lon) || !std::isfinite(centre->lat))
                    continue;
                // The shared projection takes almost every centre; the rare one
                // at a pole gets PROJ's transformations of its own.
                std::unique_ptr<LocalProjection> own;
                OGRCoordinateTransformation *toLocal = &groundToLocal;
                OGRCoordinateTransformation *toWgs84 = &groundToWgs84;
                if (!ground.centreOn(centre->lon, centre->lat)) {
                    own = std::make_unique<LocalProjection>(centre->lon, centre->lat);
                    if (!own->toLocal || !own->toWgs84)
                        continue;
                    toLocal = own->toLocal.get();
                    toWgs84 = own->toWgs84.get();
                }
                if (g->transform(toLocal) != OGRERR_NONE)
                    continue;
                std::unique_ptr<OGRGeometry> b(g->Buffer(distanceMetres, quadSegments));
                if (!b || b->transform(toWgs84) != OGRERR_NONE)
                    continue;
                b = keepOnMap(std::move(b), centre->lon);
                if (!b)
                    continue;
                vesk::gis::Feature copy = feature;
                copy.geometry = vesk::gis::fromOgr(b.get(), vesk::gis::GeometryKind::Polygon);
                copy.values.resize(out.fields.size());
                copy.values[static_cast<std::size_t>(distanceField)] = distanceMetres;
                if (!copy.geometry.isEmpty())
                    keep(i, std::move(copy));
            }
        });

    if (dissolve && !out.features.empty()) {
        const std::unique_ptr<OGRGeometry> united = unionAll(out);
        vesk::gis::FeatureSet merged;
        merged.name = out.name;
        merged.kind = vesk::gis::GeometryKind::Polygon;
        merged.fields.push_back(vesk::gis::Field{"buffer_m", vesk::gis::FieldType::Double});
        if (united) {
            vesk::gis::Feature one;
            one.id = 1;
            one.geometry = vesk::gis::fromOgr(united.get(), vesk::gis::GeometryKind::Polygon);
            one.values.push_back(distanceMetres);
            merged.features.push_back(std::move(one));
        }
        out = std::move(merged);
    }
    result.setValue(std::move(out));
    return result;
}

} // namespace vesk::geoprocessing
