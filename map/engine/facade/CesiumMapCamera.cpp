// CesiumMap's camera: setting it (refused when not finite), settling its aim
// on the terrain height once that is known, pointer gestures, and picking the
// ground under a screen point or the screen point of a place.
#include "map/engine/facade/CesiumMap.h"

#include "map/engine/io/AssetContext.h"
#include "map/engine/terrain/ElevationSampling.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "map/tiles/geo/OrientedBoundingBox.h"
#include "map/tiles/tileset/Tileset.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace vesk::map::engine {
namespace {

// How far a ray that passes between two tiles is turned to meet one, in
// radians.
constexpr double kSeamTurn = 1e-6;

using vesk::map::engine::CameraController;
using vesk::map::engine::FrameView;

} // namespace

// Until the first frame is drawn, a camera set by setCamera is answered from the override, which
// finishFrame and most pointer events drop again. Afterwards the controller's camera is given,
// without its height while an aim is pending, because the controller then works with a provisional
// ground height.
Camera CesiumMap::camera()
{
    if (m_cameraOverrideValid)
        return m_cameraOverride;
    Camera c = m_controller.camera();
    if (m_pendingAim)
        c.target.height.reset();
    return c;
}

// Starts sampling the terrain height and returns at once with a shared answer that is filled in
// later. The answer has two layers: an empty outer optional means still waiting, a set outer one
// with an empty inner one means finished without a height. The callbacks hold the shared pointer
// themselves, so a late result has somewhere to go even after the pending aim was dropped.
std::shared_ptr<CesiumMap::PendingAim::Answer> CesiumMap::requestAimHeight(double lat, double lon)
{
    auto answer = std::make_shared<PendingAim::Answer>();
    const auto stack = currentStack();
    if (!stack || stack->sources.empty()) {
        answer->height = std::optional<double>();
        return answer;
    }
    GeoPoint point;
    point.lat = lat;
    point.lon = lon;
    try {
        engine::sampleElevationAt(m_services->asyncSystem, *stack, point)
            .thenImmediately([answer](engine::ElevationAnswer result) {
                // The lock pairs with the one in settlePendingAim, which reads the answer while
                // this continuation may be writing it.
                std::lock_guard lock(answer->mutex);
                answer->height = result.known ? std::optional<double>(result.height) : std::optional<double>();
            })
            .catchImmediately([answer](std::exception &&) {
                std::lock_guard lock(answer->mutex);
                answer->height = std::optional<double>();
            });
    } catch (...) {
        // A throw while starting the sampling must also count as an answer. Otherwise the aim
        // would stay pending, and needsRedraw would ask for frames without end.
        std::lock_guard lock(answer->mutex);
        answer->height = std::optional<double>();
    }
    return answer;
}

void CesiumMap::setCamera(const Camera &requested, int32_t kind)
{
    Camera c = requested;
    // The check comes before any member is changed, so a refused camera leaves the current flight
    // and the pending aim as they were.
    if (!std::isfinite(c.target.lat) || !std::isfinite(c.target.lon) || !std::isfinite(c.range) || !std::isfinite(c.heading) ||
        !std::isfinite(c.pitch) || (c.target.height && !std::isfinite(*c.target.height))) {
        emitMessage("The camera was refused: its numbers are not all finite.");
        return;
    }
    c.pitch = std::clamp(c.pitch, CameraController::kMinPitch, CameraController::kMaxPitch);
    // The new serial marks whatever was asked under an older one as outdated; settlePendingAim
    // compares it before it moves the camera.
    ++m_interactionSerial;
    m_pendingAim.reset();
    double ground = 0.0;
    if (c.target.height) {
        ground = *c.target.height;
    } else {
        // Without a given height the flight starts at once on the height of the drawn tiles, or 0
        // when none covers the place. The sampled height corrects it later through
        // settlePendingAim.
        ground = groundHeight(c.target.lat, c.target.lon).value_or(0.0);
        PendingAim aim;
        aim.serial = m_interactionSerial;
        aim.camera = c;
        aim.kind = kind;
        aim.heightUsed = ground;
        aim.start = m_services->clock->steadyTime();
        aim.answer = requestAimHeight(c.target.lat, c.target.lon);
        m_pendingAim = std::move(aim);
    }
    m_controller.flyTo(c, ground, kind);
    // Before the first frame, camera() answers with this override. Kind 0 reads back what the
    // controller made of the request; other kinds report the destination, wrapped and clamped here
    // because c itself has only had its pitch limited.
    if (m_framesRendered == 0) {
        if (kind == 0) {
            m_cameraOverride = m_controller.camera();
            // The controller's height came from the provisional ground, so it is not reported as
            // if the caller had given it.
            if (!requested.target.height)
                m_cameraOverride.target.height.reset();
        } else {
            m_cameraOverride = c;
            m_cameraOverride.target.lon = CameraController::wrapDegrees(c.target.lon);
            m_cameraOverride.target.lat =
                std::clamp(c.target.lat, -CameraController::kMaxLatitude, CameraController::kMaxLatitude);
            m_cameraOverride.heading = CameraController::wrapDegrees(c.heading);
            m_cameraOverride.range = std::clamp(c.range, CameraController::kMinRange, CameraController::kMaxRange);
        }
        m_cameraOverrideValid = true;
    }
    owe();
}

// Runs in render after the flight's step and before the frame's view is taken. It polls the answer
// without waiting and returns while there is none.
void CesiumMap::settlePendingAim()
{
    if (!m_pendingAim)
        return;
    std::optional<std::optional<double>> answer;
    {
        std::lock_guard lock(m_pendingAim->answer->mutex);
        answer = m_pendingAim->answer->height;
    }
    if (!answer)
        return;
    const auto stack = currentStack();
    // A sampling that ended without a height is tried once more, provided the aim is still current
    // and there are sources to ask. The retried flag stops a second repeat, after which the
    // provisional ground stays.
    if (!answer->has_value() && m_pendingAim->serial == m_interactionSerial && !m_pendingAim->retried && stack &&
        !stack->sources.empty()) {
        m_pendingAim->retried = true;
        m_pendingAim->answer = requestAimHeight(m_pendingAim->camera.target.lat, m_pendingAim->camera.target.lon);
        return;
    }
    // The aim is copied and cleared before the checks below, so that each way out ends the pending
    // state and camera() reports a height again.
    const PendingAim aim = *m_pendingAim;
    m_pendingAim.reset();
    if (!answer->has_value() || aim.serial != m_interactionSerial)
        return;
    const double h = **answer;
    const Camera &target = aim.camera;
    // Small corrections are skipped to avoid a needless nudge. The limit is 0.05 % of the range
    // but at least 0.5: at a range of 10,000 a difference below 5 is ignored, at 400 one below
    // 0.5.
    if (std::abs(h - m_controller.groundHeight()) < std::max(0.0005 * target.range, 0.5))
        return;
    double seconds = 0.0;
    if (aim.kind != 0) {
        if (m_controller.flight()) {
            // The corrected flight gets what is left of the original span, with a floor of 0.3 s.
            // For kind 2 an answer after 1 s leaves 1.5 s, and one after 2.4 s gets 0.3 s instead
            // of 0.1 s. Kind 0 keeps 0 seconds.
            const double elapsed = std::chrono::duration<double>(m_services->clock->steadyTime() - aim.start).count();
            seconds = std::max(0.3, (aim.kind == 1 ? 0.8 : 2.5) - elapsed);
        } else {
            seconds = 0.8;
        }
    }
    m_controller.startFlight(target, h, seconds);
    owe();
}

void CesiumMap::pointer(const PointerEvent &event)
{
    // Events other than kinds 1 and 2 take the camera over from setCamera. Were the pending aim
    // kept, a late height could start a flight against the gesture.
    if (event.kind != 1 && event.kind != 2) {
        ++m_interactionSerial;
        m_pendingAim.reset();
        m_cameraOverrideValid = false;
    }
    const FrameView view = frameView();
    // The picking callback refers to the local view, so it holds only during this call, and all
    // picks of one event use the same view.
    m_controller.handlePointer(
        event, view, [this, &view](double x, double y) { return pickPoint(view, x, y); },
        [this](double lat, double lon) { return groundHeight(lat, lon); });
    m_pointerHeld = event.buttons;
    owe();
}

std::optional<glm::dvec3> CesiumMap::pickPoint(const FrameView &view, double x, double y) const
{
    const glm::dvec2 pixel(x, y);
    return pickPoints(view, std::span<const glm::dvec2>(&pixel, 1)).front();
}

// Gives one entry per pixel in the same order, empty where nothing was hit. Pixels are in the
// view's own units, already multiplied by the pixel ratio. With no drawn tiles a sphere stands in
// for the ground.
std::vector<std::optional<glm::dvec3>> CesiumMap::pickPoints(const FrameView &view, std::span<const glm::dvec2> pixels) const
{
    const glm::dvec3 origin = view.eye;
    std::vector<vesk::map::tiles::Ray> rays;
    rays.reserve(pixels.size());
    for (const glm::dvec2 &pixel : pixels)
        rays.push_back(vesk::map::tiles::Ray{origin, view.screenRay(pixel.x, pixel.y)});
    std::vector<std::optional<glm::dvec3>> best(pixels.size());
    if (m_drawnTiles.empty()) {
        double radius = 6'371'000.0;
        // The sphere takes the ellipsoid's radius below the eye, so the two agree there; the mean
        // radius serves only where no surface point exists.
        if (const auto surface = vesk::map::tiles::Ellipsoid::WGS84.scaleToGeodeticSurface(origin))
            radius = glm::length(*surface);
        for (size_t r = 0; r < rays.size(); ++r) {
            const glm::dvec3 &direction = rays[r].direction;
            // Solves |origin + t * direction| = radius for a direction of unit length. From a
            // distance of 2R looking at the centre, b is -2R, d is R² and t is R, the near side.
            const double b = glm::dot(origin, direction);
            const double d = b * b - (glm::dot(origin, origin) - radius * radius);
            if (d < 0.0)
                continue;
            const double t = -b - std::sqrt(d);
            if (t >= 0.0)
                best[r] = origin + direction * t;
        }
        return best;
    }
    // Each drawn tile is read once for all the rays whose way crosses its box;
    // ray i of `cast` answers for picked ray `answersFor[i]`, which keeps the
    // nearest hit of all its rays.
    std::vector<double> bestDistance(rays.size(), std::numeric_limits<double>::infinity());
    const auto castAtTiles = [&](const std::vector<vesk::map::tiles::Ray> &cast, const std::vector<size_t> &answersFor) {
        std::vector<vesk::map::tiles::Ray> crossing;
        std::vector<size_t> crossingIndex;
        std::vector<std::optional<vesk::map::tiles::GltfRayHit>> hits;
        for (const vesk::map::tiles::Tile *tile : m_drawnTiles) {
            const vesk::map::tiles::TileRenderContent *content = tile->getContent().getRenderContent();
            if (!content)
                continue;
            crossing.clear();
            crossingIndex.clear();
            // Every ray starts at the eye: inside the tile's box, each crosses it.
            const auto *box = std::get_if<vesk::map::tiles::OrientedBoundingBox>(&tile->getBoundingVolume());
            // A tile bounded by something other than an oriented box cannot be ruled out here, so
            // it is tested against all rays.
            const bool aroundEye = !box || box->contains(origin);
            for (size_t c = 0; c < cast.size(); ++c)
                if (aroundEye || box->intersectRay(cast[c])) {
                    crossing.push_back(cast[c]);
                    crossingIndex.push_back(c);
                }
            if (crossing.empty())
                continue;
            hits.assign(crossing.size(), std::nullopt);
            vesk::map::tiles::intersectRaysGltfModel(crossing, content->getModel(), true, tile->getTransform(), hits);
            for (size_t h = 0; h < hits.size(); ++h) {
                if (!hits[h])
                    continue;
                const size_t r = answersFor[crossingIndex[h]];
                const glm::dvec3 offset = hits[h]->worldPoint - origin;
                // Squared distances rank hits the same way and spare the root.
                const double distance = glm::dot(offset, offset);
                if (distance < bestDistance[r]) {
                    bestDistance[r] = distance;
                    best[r] = hits[h]->worldPoint;
                }
            }
        }
    };
    std::vector<size_t> each(rays.size());
    for (size_t r = 0; r < rays.size(); ++r)
        each[r] = r;
    castAtTiles(rays, each);
    // Neighbouring tiles meet within the rounding of their vertices, so a ray
    // that runs exactly along their seam (the view's centre line over a tile
    // edge) can pass between both, and along their skirts. Such a ray is
    // cast again turned a millionth of a radian either way across it, far
    // below a pixel; the nearest hit is its answer. A ray that hit keeps its
    // hit.
    std::vector<vesk::map::tiles::Ray> turned;
    std::vector<size_t> turnedFor;
    for (size_t r = 0; r < rays.size(); ++r) {
        if (best[r])
            continue;
        const glm::dvec3 &direction = rays[r].direction;
        const double length = glm::length(direction);
        if (!(length > 0.0))
            continue;
        const glm::dvec3 unit = direction / length;
        // A helper axis nearly parallel to the ray would give a cross product near zero, so x
        // replaces z for steep directions.
        const glm::dvec3 helper = std::abs(unit.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0);
        const glm::dvec3 across = glm::normalize(glm::cross(unit, helper));
        const glm::dvec3 along = glm::cross(unit, across);
        for (const glm::dvec3 &side : {across, -across, along, -along}) {
            // At a distance of 10,000 the turn shifts the hit by about 0.01. All four rays carry
            // the index r, so they compete for the same answer.
            turned.push_back(vesk::map::tiles::Ray{origin, unit + side * kSeamTurn});
            turnedFor.push_back(r);
        }
    }
    if (!turned.empty())
        castAtTiles(turned, turnedFor);
    return best;
}

std::optional<GeoPoint> CesiumMap::pick(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    const FrameView view = frameView();
    const auto hit = pickPoint(view, x * view.pixelRatio, y * view.pixelRatio);
    if (!hit)
        return std::nullopt;
    return engine::ecefToGeoPoint(*hit);
}

// The result keeps the length and order of the points, with non-finite ones left empty. For valid,
// NaN, valid the slots are 0 and 2, and the second hit goes to entry 2.
std::vector<std::optional<GeoPoint>> CesiumMap::pickMany(const std::vector<ScreenPoint> &points)
{
    std::vector<std::optional<GeoPoint>> picked(points.size());
    const FrameView view = frameView();
    std::vector<glm::dvec2> pixels;
    std::vector<size_t> slots;
    for (size_t i = 0; i < points.size(); ++i)
        if (std::isfinite(points[i].x) && std::isfinite(points[i].y)) {
            pixels.emplace_back(points[i].x * view.pixelRatio, points[i].y * view.pixelRatio);
            slots.push_back(i);
        }
    const std::vector<std::optional<glm::dvec3>> hits = pickPoints(view, pixels);
    for (size_t h = 0; h < hits.size(); ++h)
        if (hits[h])
            picked[slots[h]] = engine::ecefToGeoPoint(*hits[h]);
    return picked;
}

std::optional<ScreenPoint> CesiumMap::toScreen(const GeoPoint &point)
{
    if (!std::isfinite(point.lat) || !std::isfinite(point.lon))
        return std::nullopt;
    // A missing height falls back to the drawn ground, then to 0.
    const double height = point.height.value_or(groundHeight(point.lat, point.lon).value_or(0.0));
    const glm::dvec3 p = engine::geodeticToEcef(point.lat, point.lon, height);
    const FrameView view = frameView();
    if (!facing(view, p))
        return std::nullopt;
    const auto screen = view.worldToScreen(p);
    if (!screen)
        return std::nullopt;
    return ScreenPoint{screen->x / view.pixelRatio, screen->y / view.pixelRatio};
}

// Measures how far the eye lies above the horizontal plane through p; the allowance of 50 keeps
// points just past the horizon. Terrain in between is not considered. Points within 1 of the
// earth's centre pass, which avoids dividing by zero.
bool CesiumMap::facing(const FrameView &view, const glm::dvec3 &p)
{
    const double length = glm::length(p);
    return length < 1.0 || glm::dot(view.eye - p, p / length) > -50.0;
}

} // namespace vesk::map::engine
