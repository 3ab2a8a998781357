/*
 * Holds the map camera as a target point with range, heading and pitch, and moves it by flights,
 * pointer input and zooming. Every change of position ends in setCameraNow, which applies the
 * limits. A flight is only recorded by startFlight; stepFlight must be called repeatedly to
 * advance it by the clock. frameView turns the current state into an eye position and axes, and
 * that view is passed back to handlePointer, so drags are computed against it.
 */
#include "map/engine/render/CameraController.h"

#include "geo/Geodesy.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {
namespace {

bool finiteCamera(const vesk::map::engine::Camera &c)
{
    // Tested before clamping, because std::clamp lets NaN through and it would then spread into
    // every later position.
    return std::isfinite(c.target.lat) && std::isfinite(c.target.lon) && std::isfinite(c.range) && std::isfinite(c.heading) &&
           std::isfinite(c.pitch);
}

glm::dvec3 rotateAbout(const glm::dvec3 &v, const glm::dvec3 &axis, double angle)
{
    // Rodrigues' rotation of v about a unit axis.
    const double c = std::cos(angle);
    // The axis must have unit length; otherwise the result would be scaled as well as turned.
    const double s = std::sin(angle);
    return v * c + glm::cross(axis, v) * s + axis * glm::dot(axis, v) * (1.0 - c);
}

} // namespace

CameraController::CameraController(std::function<Clock::time_point()> clock) : m_clock(std::move(clock))
{
    // Flights read the time only through m_clock, and calling an empty std::function throws.
    if (!m_clock)
        m_clock = [] { return Clock::now(); };
    m_camera.target.height = 0.0;
}

double CameraController::wrapDegrees(double x)
{
    // The result lies from -180 up to but not including 180. fmod keeps the sign of its argument,
    // hence the correction below: -190 gives -10, then 350, then 170, while 190 gives 10 and then
    // -170.
    double r = std::fmod(x + 180.0, 360.0);
    if (r < 0.0)
        r += 360.0;
    return r - 180.0;
}

double CameraController::greatCircleDistance(double lat1, double lon1, double lat2, double lon2)
{
    return vesk::geo::greatCircleMetres(lat1, lon1, lat2, lon2);
}

void CameraController::setCameraNow(const vesk::map::engine::Camera &camera, double groundHeight)
{
    // Bad input leaves the camera as it was instead of moving it halfway.
    if (!finiteCamera(camera) || !std::isfinite(groundHeight))
        return;
    vesk::map::engine::Camera c = camera;
    c.target.lon = wrapDegrees(c.target.lon);
    c.target.lat = std::clamp(c.target.lat, -kMaxLatitude, kMaxLatitude);
    c.pitch = std::clamp(c.pitch, kMinPitch, kMaxPitch);
    c.range = std::clamp(c.range, kMinRange, kMaxRange);
    c.heading = wrapDegrees(c.heading);
    c.target.height = groundHeight;
    m_camera = c;
    m_groundHeight = groundHeight;
}

void CameraController::startFlight(const vesk::map::engine::Camera &camera, double groundHeight, double seconds)
{
    if (!finiteCamera(camera) || !std::isfinite(groundHeight) || std::isnan(seconds))
        return;
    // A zero or negative duration jumps at once and drops any flight under way, which would
    // otherwise overwrite the new position at its next step.
    if (seconds <= 0.0) {
        m_flight.reset();
        setCameraNow(camera, groundHeight);
        return;
    }
    Flight f;
    // Starting from the current camera lets a new flight take over from a running one without a
    // jump.
    f.from = m_camera;
    f.fromGround = m_groundHeight;
    f.to = camera;
    // Limited here as well as in setCameraNow, so that the interpolation does not head for a value
    // that would be cut off before the flight ends.
    f.to.pitch = std::clamp(f.to.pitch, kMinPitch, kMaxPitch);
    f.to.range = std::clamp(f.to.range, kMinRange, kMaxRange);
    f.toGround = groundHeight;
    f.start = m_clock();
    f.seconds = seconds;
    f.hop = false;
    f.peakRange = std::max(f.from.range, f.to.range);
    m_flight = f;
}

void CameraController::flyTo(const vesk::map::engine::Camera &camera, double groundHeight, int32_t kind)
{
    // Kind 0 jumps, kind 1 glides for 0.8 seconds, and other kinds take 2.5 seconds; only kind 2
    // also rises on the way.
    const double seconds = kind == 0 ? 0.0 : kind == 1 ? 0.8 : 2.5;
    startFlight(camera, groundHeight, seconds);
    if (m_flight && seconds > 0.0) {
        m_flight->hop = kind == 2;
        if (m_flight->hop) {
            const double distance = greatCircleDistance(m_flight->from.target.lat, m_flight->from.target.lon,
                                                        m_flight->to.target.lat, m_flight->to.target.lon);
            // A hop of 1,000 km aims at a peak of 800 km, unless either end is already farther
            // out; the cap is 20,000 km.
            m_flight->peakRange = std::max({m_flight->from.range, m_flight->to.range, std::min(0.8 * distance, 20'000'000.0)});
        }
    }
}

bool CameraController::stepFlight()
{
    if (!m_flight)
        return false;
    // A copy, because m_flight is reset below before the end position is used.
    const Flight f = *m_flight;
    const double elapsed = std::chrono::duration<double>(m_clock() - f.start).count();
    const double t = std::clamp(elapsed / f.seconds, 0.0, 1.0);
    if (t >= 1.0) {
        m_flight.reset();
        setCameraNow(f.to, f.toGround);
        return true;
    }
    // Eases in and out, with zero speed at both ends: t 0.25 gives 2.5 * 0.0625 = 0.156, and t 0.5
    // gives 0.5.
    const double s = (3.0 - 2.0 * t) * t * t;
    vesk::map::engine::Camera c = f.to;
    c.target.lat = f.from.target.lat + s * (f.to.target.lat - f.from.target.lat);
    // Wrapping the difference takes the short way round: from 170 to -170 it is 20 degrees, not
    // -340. The sum may pass 180, and setCameraNow wraps it back.
    c.target.lon = f.from.target.lon + s * wrapDegrees(f.to.target.lon - f.from.target.lon);
    c.heading = f.from.heading + s * wrapDegrees(f.to.heading - f.from.heading);
    c.pitch = f.from.pitch + s * (f.to.pitch - f.from.pitch);
    // Ranges are blended as logarithms so that zooming looks even: halfway between 1,000 and
    // 100,000 is 10,000.
    const double lnFrom = std::log(f.from.range);
    const double lnTo = std::log(f.to.range);
    if (f.hop) {
        const double lnPeak = std::log(f.peakRange);
        // A quadratic Bezier curve whose middle control point is the peak, so the range is drawn
        // toward the peak without necessarily reaching it. With 1,000 at both ends and a peak of
        // 100,000, the middle of the flight is at 10,000.
        c.range = std::exp((1.0 - s) * (1.0 - s) * lnFrom + 2.0 * s * (1.0 - s) * lnPeak + s * s * lnTo);
    } else {
        c.range = std::exp(lnFrom + s * (lnTo - lnFrom));
    }
    setCameraNow(c, f.fromGround + s * (f.toGround - f.fromGround));
    return true;
}

CameraController::Pose CameraController::cameraPose(const vesk::map::engine::Camera &camera, double groundHeight)
{
    const glm::dvec3 target = geodeticToEcef(camera.target.lat, camera.target.lon, groundHeight);
    const LocalFrame frame = localFrame(camera.target.lat, camera.target.lon);
    const double h = radians(camera.heading);
    const double p = radians(std::clamp(camera.pitch, kMinPitch, kMaxPitch));
    Pose pose;
    pose.forward = glm::normalize(frame.up * std::sin(p) + std::cos(p) * (frame.north * std::cos(h) + frame.east * std::sin(h)));
    // Taken from the heading alone, so it stays defined when the camera looks straight down, where
    // a cross product of forward and up would vanish.
    pose.right = glm::normalize(frame.east * std::cos(h) - frame.north * std::sin(h));
    pose.up = glm::normalize(glm::cross(pose.right, pose.forward));
    pose.eye = target - pose.forward * camera.range;
    return pose;
}

FrameView CameraController::frameView(int32_t width, int32_t height, double pixelRatio, const HeightFunction &heightAt) const
{
    Pose pose = cameraPose(m_camera, m_groundHeight);
    if (heightAt) {
        if (const auto g = ecefToGeoPoint(pose.eye)) {
            const auto ground = heightAt(g->lat, g->lon);
            // Keeps the eye at least 3 metres above the ground and then aims it at the target
            // again. Only the returned view changes; the stored camera does not, so the lift ends
            // as soon as the terrain allows.
            if (ground && std::isfinite(*ground) && g->height.value_or(0.0) < *ground + 3.0) {
                pose.eye = geodeticToEcef(g->lat, g->lon, *ground + 3.0);
                pose.forward =
                    glm::normalize(geodeticToEcef(m_camera.target.lat, m_camera.target.lon, m_groundHeight) - pose.eye);
                const glm::dvec3 s = glm::cross(pose.forward, localFrame(g->lat, g->lon).up);
                const double length = glm::length(s);
                // When the new direction is nearly vertical the cross product has no usable
                // direction, and the axes from cameraPose are kept.
                if (length > 0.000000001) {
                    pose.right = s / length;
                    pose.up = glm::normalize(glm::cross(pose.right, pose.forward));
                }
            }
        }
    }
    return FrameView::make(pose.eye, pose.forward, pose.right, pose.up, width, height, pixelRatio);
}

void CameraController::zoomToward(double factor, const std::optional<glm::dvec3> &point)
{
    if (!std::isfinite(factor) || factor <= 0.0)
        return;
    const double range = m_camera.range;
    const double newRange = std::clamp(range * factor, kMinRange, kMaxRange);
    // Computed from the limited range: at the nearest or farthest limit k is 1, so the camera
    // neither shifts nor tilts.
    const double k = newRange / range;
    vesk::map::engine::Camera c = m_camera;
    c.range = newRange;
    if (k > 1.0) {
        // Zooming out tips the view toward kMinPitch, not at all up to 500 km and fully from 5,000
        // km.
        const double t = std::clamp(std::log10(newRange / 500'000.0), 0.0, 1.0);
        c.pitch = c.pitch + (kMinPitch - c.pitch) * t;
    } else if (k < 1.0 && point) {
        if (const auto g = ecefToGeoPoint(*point)) {
            // The target covers the same share of the way as the range loses: with k 0.8 it moves
            // a fifth of the way to the point, which keeps that point near the pointer.
            c.target.lat += (g->lat - c.target.lat) * (1.0 - k);
            c.target.lon += wrapDegrees(g->lon - c.target.lon) * (1.0 - k);
            const double ground = m_groundHeight + (g->height.value_or(0.0) - m_groundHeight) * (1.0 - k);
            setCameraNow(c, ground);
            return;
        }
    }
    setCameraNow(c, m_groundHeight);
}

void CameraController::dragPan(double x, double y, const FrameView &view, const HeightFunction &heightAt)
{
    // Turns the camera's target about the Earth's centre so that the grabbed point comes back
    // under the pointer. The sphere passes through the grabbed point, and a pointer ray that
    // misses it leaves the camera alone.
    const double r = glm::length(m_grabPoint);
    const auto hit = raySphere(view.eye, view.screenRay(x, y), r);
    if (!hit)
        return;
    const glm::dvec3 a = glm::normalize(*hit);
    const glm::dvec3 b = m_grabPoint / r;
    const double c = std::clamp(glm::dot(a, b), -1.0, 1.0);
    // For a tiny movement the cross product is too short to give a reliable axis.
    if (c > 0.999999999999999)
        return;
    glm::dvec3 axis = glm::cross(a, b);
    if (glm::length(axis) < 1e-15)
        return;
    axis = glm::normalize(axis);
    const double angle = std::acos(c);
    const glm::dvec3 target = geodeticToEcef(m_camera.target.lat, m_camera.target.lon, m_groundHeight);
    const auto g = ecefToGeoPoint(rotateAbout(target, axis, angle));
    if (!g)
        return;
    vesk::map::engine::Camera moved = m_camera;
    moved.target.lat = g->lat;
    moved.target.lon = g->lon;
    double ground = m_groundHeight;
    if (heightAt)
        if (const auto h = heightAt(g->lat, g->lon); h && std::isfinite(*h))
            ground = *h;
    setCameraNow(moved, ground);
}

void CameraController::handlePointer(const vesk::map::engine::PointerEvent &event, const FrameView &view,
                                     const PickFunction &pick, const HeightFunction &heightAt)
{
    if (event.kind < 0 || event.kind > 7 || !std::isfinite(event.x) || !std::isfinite(event.y))
        return;
    // Event positions are multiplied by the pixel ratio to match the view and the pick function.
    const glm::dvec2 p(event.x * view.pixelRatio, event.y * view.pixelRatio);
    const auto pickAt = [&](const glm::dvec2 &q) -> std::optional<glm::dvec3> { return pick ? pick(q.x, q.y) : std::nullopt; };
    switch (event.kind) {
    case 0: { // press
        m_flight.reset();
        m_lastPointer = p;
        // The drag modes set below are 1 for panning, 2 for turning and tilting, and 0 for none;
        // mode 4 belongs to gestures.
        const bool modified = (event.modifiers & (1 | 2 | 4)) != 0;
        if (event.button == 2 || event.button == 4 || (event.button != 0 && modified)) {
            m_dragMode = 2;
        } else if (event.button == 1) {
            if (const auto hit = pickAt(p)) {
                m_dragMode = 1;
                m_grabPoint = *hit;
            } else {
                m_dragMode = 0;
            }
        }
        break;
    }
    case 1: // release
        // With several buttons held, the drag goes on until the last one is released.
        if (event.buttons == 0)
            m_dragMode = 0;
        break;
    case 2: { // move
        const glm::dvec2 d = p - m_lastPointer;
        m_lastPointer = p;
        if (m_dragMode == 1) {
            dragPan(p.x, p.y, view, heightAt);
        } else if (m_dragMode == 2) {
            vesk::map::engine::Camera c = m_camera;
            // Dividing by the ratio makes the speed independent of the display: 40 event units
            // turn the camera by 10 degrees.
            c.heading += d.x * 0.25 / view.pixelRatio;
            c.pitch += d.y * 0.25 / view.pixelRatio;
            setCameraNow(c, m_groundHeight);
        }
        break;
    }
    case 3: { // double click
        const auto hit = pickAt(p);
        if (event.button == 2) {
            vesk::map::engine::Camera c = m_camera;
            c.range *= 2.0;
            startFlight(c, m_groundHeight, 0.8);
        } else if (hit) {
            if (const auto g = ecefToGeoPoint(*hit)) {
                vesk::map::engine::Camera c = m_camera;
                c.target.lat = g->lat;
                c.target.lon = g->lon;
                c.range *= 0.5;
                startFlight(c, g->height.value_or(0.0), 0.8);
            }
        }
        break;
    }
    case 4: { // wheel
        m_flight.reset();
        if (std::isfinite(event.wheelSteps))
            m_wheelAccumulator += event.wheelSteps;
        if (std::abs(m_wheelAccumulator) < 1e-9)
            break;
        const double n = m_wheelAccumulator;
        m_wheelAccumulator = 0.0;
        // Two steps give a factor of 0.64 and move closer; minus one gives 1.25 and moves away.
        zoomToward(std::pow(0.8, n), pickAt(p));
        break;
    }
    case 5: { // gesture begins
        m_flight.reset();
        m_dragMode = 4;
        const auto hit = pickAt(p);
        m_anchorValid = hit.has_value();
        if (hit)
            m_grabPoint = *hit;
        break;
    }
    case 6: { // gesture update
        if (m_dragMode != 4)
            break;
        // Panning comes first because it uses the point grabbed at the previous update; the end of
        // this case grabs a new one for the next.
        if (event.pan && m_anchorValid)
            dragPan(p.x, p.y, view, heightAt);
        const double rotation = std::isfinite(event.rotation) ? event.rotation : 0.0;
        const double tilt = std::isfinite(event.tilt) ? event.tilt : 0.0;
        if (rotation != 0.0 || tilt != 0.0) {
            vesk::map::engine::Camera c = m_camera;
            c.heading -= rotation;
            c.pitch += 0.25 * tilt;
            setCameraNow(c, m_groundHeight);
        }
        // A scale of 2 halves the range. Zero, negative and non-finite scales are ignored.
        if (event.scale > 0.0 && event.scale != 1.0 && std::isfinite(event.scale))
            zoomToward(1.0 / event.scale, pickAt(p));
        const auto hit = pickAt(p);
        m_anchorValid = hit.has_value();
        if (hit)
            m_grabPoint = *hit;
        break;
    }
    case 7: // gesture ends
        if (m_dragMode == 4)
            m_dragMode = 0;
        m_anchorValid = false;
        break;
    default: break;
    }
}

} // namespace vesk::map::engine
