/*
 * Decides whether a tile is hidden by the curve of the Earth. shouldExclude first keeps every tile
 * it cannot judge, then divides positions by the ellipsoid's radii, which turns the ellipsoid into
 * a unit sphere, and looks for a visible sample point; it returns true only when it finds none.
 * The camera is read through the shared pointer on each call, so startNewFrame has no state to
 * refresh.
 */
#include "map/engine/facade/HorizonExcluder.h"

#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/tileset/Tile.h"

#include <cmath>
#include <glm/geometric.hpp>
#include <numbers>

namespace vesk::map::engine {
namespace {

constexpr double kA = 6378137.0;
constexpr double kB = 6356752.314245179;
constexpr double kLargestSpan = 1.0;

} // namespace

HorizonExcluder::HorizonExcluder(std::shared_ptr<glm::dvec3> camera) : m_camera(std::move(camera)) {}
HorizonExcluder::~HorizonExcluder() = default;

void HorizonExcluder::startNewFrame() noexcept {}

bool HorizonExcluder::shouldExclude(const vesk::map::tiles::Tile &tile) const noexcept
{
    const vesk::map::tiles::BoundingRegion *region = vesk::map::tiles::boundingRegionOf(tile.getBoundingVolume());
    if (!region || !m_camera)
        return false;
    const vesk::map::tiles::GlobeRectangle &r = region->getRectangle();
    const double west = r.getWest(), south = r.getSouth(), east = r.getEast(), north = r.getNorth();
    double lonSpan = east - west;
    if (east < west)
        lonSpan += 2.0 * std::numbers::pi;
    if (lonSpan > kLargestSpan || north - south > kLargestSpan)
        return false;

    const glm::dvec3 camera = *m_camera;
    const glm::dvec3 v(camera.x / kA, camera.y / kA, camera.z / kB);
    const double h = glm::dot(v, v) - 1.0;
    // h is the squared distance from the camera to its horizon in scaled space. The negated test
    // also keeps the tile when h is NaN, not just when the camera is on or below the ellipsoid.
    if (!(h > 0.0))
        return false;
    const std::optional<vesk::map::tiles::Cartographic> where =
        vesk::map::tiles::Ellipsoid::WGS84.cartesianToCartographic(camera);
    if (!where)
        return false;
    if (r.contains(vesk::map::tiles::Cartographic(where->longitude, where->latitude)))
        return false;

    const double top = region->getMaximumHeight();
    const auto visible = [&](double lon, double lat) {
        const glm::dvec3 q =
            vesk::map::tiles::Ellipsoid::WGS84.cartographicToCartesian(vesk::map::tiles::Cartographic(lon, lat, top));
        const glm::dvec3 s(q.x / kA, q.y / kA, q.z / kB);
        const glm::dvec3 t = s - v;
        const double d = -glm::dot(v, t);
        // Hidden means beyond the plane through the horizon circle and inside the cone that
        // touches the sphere there. For v = (2, 0, 0), h is 3: s = (0, 1, 0) gives d = 4 and 16 /
        // 5 = 3.2, hidden; s = (1, 0, 0) gives d = 2, visible.
        const bool hidden = d > h && d * d / glm::dot(t, t) > h;
        return !hidden;
    };
    const double nearLon = where->longitude > east ? east : (where->longitude < west ? west : where->longitude);
    const double nearLat = where->latitude > north ? north : (where->latitude < south ? south : where->latitude);
    if (visible(nearLon, nearLat))
        return false;
    // The middle longitude of a rectangle across the antimeridian lies
    // half its span east of its west edge, not at the plain average.
    double middle = west + lonSpan * 0.5;
    // West 3.0 and east -2.9 span about 0.383, so the middle is 3.192, which wraps to -3.092.
    if (middle > std::numbers::pi)
        middle -= 2.0 * std::numbers::pi;
    for (double lat : {south, (south + north) * 0.5, north})
        for (double lon : {west, middle, east})
            if (visible(lon, lat))
                return false;
    return true;
}

} // namespace vesk::map::engine
