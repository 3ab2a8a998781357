#pragma once

#include "map/engine/facade/MapFacade.h"

#include <glm/glm.hpp>

#include <optional>

namespace vesk::map::engine {

// Fixed constants of every view: a 30-degree vertical field of view and a
// depth range of 0.5 m to 1,000,000 km, written as a logarithmic depth.
inline constexpr double kVerticalFovDegrees = 30.0;
inline constexpr double kNearDistance = 0.5;
inline constexpr double kFarDistance = 1'000'000'000.0;
inline constexpr double kPi = 3.141592653589793;

// Earth-fixed (ECEF) metres everywhere, degrees for latitude and longitude.
struct FrameView {
    glm::dmat4 view{1.0};       // Earth-fixed to eye space
    glm::dmat4 projection{1.0}; // eye to clip space
    glm::dvec3 eye{0.0};
    glm::dvec3 forward{0.0, 0.0, -1.0};
    glm::dvec3 right{1.0, 0.0, 0.0};
    glm::dvec3 up{0.0, 1.0, 0.0};
    double tanX = 0.27;
    double tanY = 0.27;
    int32_t width = 1;  // device pixels, at least 1
    int32_t height = 1; // device pixels, at least 1
    double pixelRatio = 1.0;
    double logFc = 0.06;

    struct ScreenPosition {
        double x = 0.0;     // device pixels from the left
        double y = 0.0;     // device pixels from the top
        double depth = 0.0; // logarithmic depth, as the shaders write it
    };

    // Fills the view from a camera position and axes: sizes below 1 become 1,
    // a ratio not above 0 (or NaN) becomes 1; the matrices, tangents and
    // depth factor are derived.
    static FrameView make(const glm::dvec3 &eye, const glm::dvec3 &forward, const glm::dvec3 &right, const glm::dvec3 &up,
                          int32_t width, int32_t height, double pixelRatio);

    // Empty when the point lies behind or at the eye (clip w not above 1e-6).
    std::optional<ScreenPosition> worldToScreen(const glm::dvec3 &point) const;
    // Unit direction of the ray from the eye through device pixel (x, y).
    glm::dvec3 screenRay(double x, double y) const;
};

struct LocalFrame {
    glm::dvec3 east{1.0, 0.0, 0.0};
    glm::dvec3 north{0.0, 1.0, 0.0};
    glm::dvec3 up{0.0, 0.0, 1.0};
};

double radians(double degrees);
double degrees(double radians);

// East, north and up (the ellipsoid normal) at a place.
LocalFrame localFrame(double latitude, double longitude);
// WGS84 geodetic position (degrees, metres) to Earth-fixed metres.
glm::dvec3 geodeticToEcef(double latitude, double longitude, double height);
// Earth-fixed metres to a geodetic point with its height; empty near the
// Earth's centre, where the conversion has no answer.
std::optional<vesk::map::engine::GeoPoint> ecefToGeoPoint(const glm::dvec3 &point);
// First point where a ray (unit direction) meets a sphere about the Earth's
// centre: the near hit, or the far one when the origin is inside.
std::optional<glm::dvec3> raySphere(const glm::dvec3 &origin, const glm::dvec3 &direction, double radius);
// Eye distance to the logarithmic depth every world-space pass writes.
double logarithmicDepth(double w, double logFc);

} // namespace vesk::map::engine
