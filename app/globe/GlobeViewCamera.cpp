// GlobeView's camera: the default view, moves and flights to places and
// boxes, zoom, heading and tilt, and what the view shows of the ground.
#include "app/globe/GlobeView.h"

#include "geo/Geodesy.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::app::globe {

namespace {

constexpr double kMinRange = 50.0;
constexpr double kMaxRange = 40'000'000.0;
// Length of one degree of latitude; for longitude the callers also scale by the cosine of the
// latitude.
constexpr double kMetresPerDegree = 111'320.0;
constexpr double kPi = 3.14159265358979323846;

double clampRange(double range) { return std::clamp(range, kMinRange, kMaxRange); }
double radians(double degrees) { return degrees * kPi / 180.0; }

} // namespace

vesk::map::engine::Camera GlobeView::defaultCamera()
{
    vesk::map::engine::Camera camera;
    camera.target.lat = 44.428;
    camera.target.lon = -110.5885;
    camera.range = 45'000.0;
    camera.heading = 0.0;
    camera.pitch = -55.0;
    return camera;
}

bool GlobeView::isDefaultView(double lat, double lon, double range)
{
    // These numbers repeat those in defaultCamera() and must change with them. Heading and pitch
    // are ignored, so a default view that was only turned or tilted still counts.
    return std::abs(lat - 44.428) < 0.0001 && std::abs(lon + 110.5885) < 0.0001 && std::abs(range - 45'000.0) < 1.0;
}

vesk::map::engine::Camera GlobeView::camera() const { return m_cameraSet ? engine()->camera() : defaultCamera(); }

// Flight 0 sets the camera at once, 1 glides and 2 flies. Callers that test m_cameraSet do so
// before this sets it, so their first move jumps instead of travelling from a place never shown.
void GlobeView::applyCamera(const vesk::map::engine::Camera &camera, int flight)
{
    m_cameraSet = true;
    moveCamera(camera, flight);
}

void GlobeView::setView(double lat, double lon, double range, double heading, double pitch)
{
    vesk::map::engine::Camera camera;
    camera.target.lat = lat;
    camera.target.lon = lon;
    camera.range = clampRange(range);
    camera.heading = heading;
    camera.pitch = pitch;
    applyCamera(camera, 0);
}

void GlobeView::setCentre(double lat, double lon)
{
    vesk::map::engine::Camera camera = this->camera();
    camera.target = {lat, lon, std::nullopt};
    applyCamera(camera, m_cameraSet ? 1 : 0);
}

void GlobeView::goTo(double lat, double lon)
{
    vesk::map::engine::Camera camera = this->camera();
    camera.target = {lat, lon, std::nullopt};
    // Only ever moves closer: a range of 45,000 m becomes 15,000 m, while 3,000 m stays.
    camera.range = std::min(camera.range, 15'000.0);
    applyCamera(camera, m_cameraSet ? 2 : 0);
}

void GlobeView::flyTo(double lat, double lon, double rangeM)
{
    vesk::map::engine::Camera camera = this->camera();
    camera.target = {lat, lon, std::nullopt};
    camera.range = clampRange(rangeM);
    applyCamera(camera, m_cameraSet ? 2 : 0);
}

void GlobeView::zoomBy(double steps)
{
    vesk::map::engine::Camera camera = this->camera();
    // Each step halves the distance: from 45,000 m, one step gives 22,500 m and minus one gives
    // 90,000 m. Fractions of a step work too.
    camera.range = clampRange(camera.range * std::pow(0.5, steps));
    applyCamera(camera, 1);
}

void GlobeView::northUp()
{
    vesk::map::engine::Camera camera = this->camera();
    camera.heading = 0.0;
    applyCamera(camera, 1);
}

void GlobeView::setTilted(bool tilted)
{
    vesk::map::engine::Camera camera = this->camera();
    camera.pitch = tilted ? -55.0 : -90.0;
    applyCamera(camera, 1);
}

void GlobeView::setRangeAndPitch(std::optional<double> range, std::optional<double> pitch)
{
    vesk::map::engine::Camera camera = this->camera();
    if (range)
        camera.range = clampRange(*range);
    if (pitch)
        camera.pitch = *pitch;
    applyCamera(camera, m_cameraSet ? 1 : 0);
}

void GlobeView::frameBox(const GroundBox &box, bool fly)
{
    // A box whose west edge lies east of its east edge crosses the antimeridian:
    // measure and centre it across ±180 rather than around longitude 0.
    double east = box.east;
    // With west 170 and east -160, east becomes 200, so the width is 30 degrees and the centre
    // 185, which is brought back to -175 below.
    if (box.west > box.east)
        east += 360.0;
    const double midLat = (box.north + box.south) / 2.0;
    double centreLon = (east + box.west) / 2.0;
    if (centreLon > 180.0)
        centreLon -= 360.0;
    const double northSouth = std::max(0.0, box.north - box.south) * kMetresPerDegree;
    // A view without height yet counts as square, which avoids a division by zero.
    const double aspect = height() >= 1 ? double(width()) / double(height()) : 1.0;
    // The width is turned into the height it would need: degrees of longitude shrink with
    // latitude, and a view twice as wide as high needs only half the extent.
    const double eastWest = std::cos(radians(midLat)) * std::max(0.0, east - box.west) * kMetresPerDegree / std::max(0.2, aspect);
    // The 300 m floor keeps a single point or a tiny box from pulling the camera right down to the
    // ground.
    const double extent = std::max({northSouth, eastWest, 300.0});
    vesk::map::engine::Camera camera = this->camera();
    camera.target = {midLat, centreLon, std::nullopt};
    camera.range = clampRange(extent * 1.25 / 0.54);
    // Keeps the view at least as steep as -60: -55 becomes -60, while -90 stays.
    camera.pitch = std::min(-60.0, camera.pitch);
    applyCamera(camera, m_cameraSet && fly ? 2 : 0);
}

std::optional<GlobeView::GroundBox> GlobeView::groundBox() const
{
    // The limits start inside out, so the first hit sets all four and a box without hits fails the
    // test below.
    double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
    int hits = 0;
    // A 7 × 7 grid over the view, picked together: the drawn tiles are read
    // once for all its points.
    std::vector<vesk::map::engine::ScreenPoint> grid;
    grid.reserve(49);
    for (int i = 0; i <= 6; ++i)
        for (int k = 0; k <= 6; ++k)
            grid.push_back({width() * i / 6.0, height() * k / 6.0});
    for (const std::optional<vesk::map::engine::GeoPoint> &ground : engine()->pickMany(grid)) {
        if (!ground)
            continue;
        minLat = std::min(minLat, ground->lat);
        maxLat = std::max(maxLat, ground->lat);
        minLon = std::min(minLon, ground->lon);
        maxLon = std::max(maxLon, ground->lon);
        ++hits;
    }
    const vesk::map::engine::Camera cam = camera();
    const double lat = cam.target.lat, lon = cam.target.lon;
    // With too few hits, or hits spanning no area, the box is estimated from the camera's target
    // and range instead, which is why the result is never empty.
    if (hits < 4 || !(minLon < maxLon) || !(minLat < maxLat)) {
        const double d = std::min(cam.range, 200'000.0) / kMetresPerDegree;
        // Widens the longitude span to cover about the same ground as the latitude span; the floor
        // of 0.05 limits this to twenty times near the poles.
        const double e = d / std::max(0.05, std::cos(radians(lat)));
        return GroundBox{std::max(-85.0, lat - d), lon - e, std::min(85.0, lat + d), lon + e};
    }
    // A wide view is cut to at most 3 degrees either side of the target.
    if (maxLat - minLat > 6.0 || maxLon - minLon > 6.0)
        return GroundBox{std::max(lat - 3, minLat), std::max(lon - 3, minLon), std::min(lat + 3, maxLat),
                         std::min(lon + 3, maxLon)};
    return GroundBox{minLat, minLon, maxLat, maxLon};
}

double GlobeView::metresPerPixel() const
{
    const auto centre = engine()->pick(width() * 0.5, height() * 0.5);
    if (!centre)
        return 0.0;
    // Points to the right of the view, where tilt does not foreshorten: heading 0 gives 90
    // degrees, due east.
    const double angle = radians(camera().heading + 90.0);
    vesk::map::engine::GeoPoint other = *centre;
    other.lat = centre->lat + std::cos(angle) * 100.0 / kMetresPerDegree;
    other.lon = centre->lon + std::sin(angle) * 100.0 / (std::max(1e-6, std::cos(radians(centre->lat))) * kMetresPerDegree);
    const auto a = engine()->toScreen(*centre);
    const auto b = engine()->toScreen(other);
    if (!a || !b)
        return 0.0;
    const double d = std::hypot(a->x - b->x, a->y - b->y);
    // Written as a negation so that a NaN distance is refused as well as one too small to divide
    // by.
    if (!(d > 1e-6))
        return 0.0;
    // The offset of 100 m is only approximate, so the true distance is measured; 100 m across 50
    // pixels gives 2.
    return vesk::geo::greatCircleMetres(centre->lat, centre->lon, other.lat, other.lon) / d;
}

} // namespace vesk::app::globe
