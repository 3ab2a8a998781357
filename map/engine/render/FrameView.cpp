/*
 * Derives a frame's matrices, tangents and depth factor from a camera position and axes, and
 * converts between Earth-fixed points, device pixels and geodetic degrees. worldToScreen goes
 * through the matrices while screenRay uses the stored axes and tangents, so the two are inverses
 * only while forward, right and up are perpendicular unit vectors. The free functions keep no
 * state.
 */
#include "map/engine/render/FrameView.h"

#include "map/tiles/geo/Ellipsoid.h"

#include <cmath>

namespace vesk::map::engine {

double radians(double degrees) { return degrees * kPi / 180.0; }
double degrees(double radians) { return radians * 180.0 / kPi; }

FrameView FrameView::make(const glm::dvec3 &eye, const glm::dvec3 &forward, const glm::dvec3 &right, const glm::dvec3 &up,
                          int32_t width, int32_t height, double pixelRatio)
{
    FrameView v;
    v.eye = eye;
    v.forward = forward;
    v.right = right;
    v.up = up;
    v.width = width < 1 ? 1 : width;
    v.height = height < 1 ? 1 : height;
    v.pixelRatio = pixelRatio > 0.0 ? pixelRatio : 1.0; // NaN fails the test too
    v.tanY = std::tan(radians(kVerticalFovDegrees / 2.0));
    // Dividing as doubles keeps the fraction: 1600 × 800 pixels gives twice tanY, about 0.536
    // against 0.268.
    v.tanX = double(v.width) / double(v.height) * v.tanY;

    // Right-handed look-at; glm matrices are column-major, so m[column][row].
    const glm::dvec3 f = glm::normalize(forward);
    // The up axis must not be parallel to forward: their cross product would be zero and
    // normalising it gives NaN throughout the matrix.
    const glm::dvec3 s = glm::normalize(glm::cross(f, up));
    const glm::dvec3 u = glm::cross(s, f);
    glm::dmat4 view(1.0);
    for (int c = 0; c < 3; ++c) {
        view[c][0] = s[c];
        view[c][1] = u[c];
        view[c][2] = -f[c];
    }
    // Moves the eye to the origin, in doubles because Earth-fixed coordinates run to millions of
    // metres.
    view[3][0] = -glm::dot(s, eye);
    view[3][1] = -glm::dot(u, eye);
    view[3][2] = glm::dot(f, eye);
    v.view = view;

    glm::dmat4 projection(0.0);
    projection[0][0] = 1.0 / v.tanX;
    projection[1][1] = 1.0 / v.tanY;
    projection[2][2] = -(kFarDistance + kNearDistance) / (kFarDistance - kNearDistance);
    // Makes clip w the distance along the forward axis, which worldToScreen tests and
    // logarithmicDepth takes.
    projection[2][3] = -1.0;
    projection[3][2] = -2.0 * kFarDistance * kNearDistance / (kFarDistance - kNearDistance);
    v.projection = projection;
    // Scaled so that logarithmicDepth gives 0 at the eye and 1 at kFarDistance; a point 1000 m
    // away gets about 9.97 / 29.9 = 0.33.
    v.logFc = 2.0 / std::log2(kFarDistance + 1.0);
    return v;
}

double logarithmicDepth(double w, double logFc) { return std::log2(w + 1.0) * logFc * 0.5; }

std::optional<FrameView::ScreenPosition> FrameView::worldToScreen(const glm::dvec3 &point) const
{
    const glm::dvec4 clip = projection * (view * glm::dvec4(point, 1.0));
    // Written as a negation so that NaN is refused too. Points outside the window still get a
    // position, below 0 or beyond the size.
    if (!(clip.w > 1e-6))
        return std::nullopt;
    ScreenPosition p;
    p.x = double(width) * (clip.x / clip.w + 1.0) / 2.0;
    p.y = double(height) * (1.0 - clip.y / clip.w) / 2.0;
    p.depth = logarithmicDepth(clip.w, logFc);
    return p;
}

glm::dvec3 FrameView::screenRay(double x, double y) const
{
    const double a = (2.0 * x / double(width) - 1.0) * tanX;
    const double b = (1.0 - 2.0 * y / double(height)) * tanY;
    return glm::normalize(forward + right * a + up * b);
}

LocalFrame localFrame(double latitude, double longitude)
{
    const double lon = radians(longitude);
    LocalFrame f;
    // Taken from the longitude alone, so east stays defined at the poles.
    f.east = glm::dvec3(-std::sin(lon), std::cos(lon), 0.0);
    f.up = vesk::map::tiles::Ellipsoid::WGS84.geodeticSurfaceNormal(vesk::map::tiles::Cartographic(lon, radians(latitude), 0.0));
    f.north = glm::cross(f.up, f.east);
    return f;
}

glm::dvec3 geodeticToEcef(double latitude, double longitude, double height)
{
    return vesk::map::tiles::Ellipsoid::WGS84.cartographicToCartesian(
        vesk::map::tiles::Cartographic(radians(longitude), radians(latitude), height));
}

std::optional<vesk::map::engine::GeoPoint> ecefToGeoPoint(const glm::dvec3 &point)
{
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        return std::nullopt;
    const auto c = vesk::map::tiles::Ellipsoid::WGS84.cartesianToCartographic(point);
    if (!c)
        return std::nullopt;
    vesk::map::engine::GeoPoint g;
    g.lat = degrees(c->latitude);
    g.lon = degrees(c->longitude);
    g.height = c->height;
    return g;
}

std::optional<glm::dvec3> raySphere(const glm::dvec3 &origin, const glm::dvec3 &direction, double radius)
{
    const double b = glm::dot(origin, direction);
    // Quarter discriminant of t² + 2bt + |origin|² − radius² = 0, which holds only for a unit
    // direction. From 10 away, aimed at the centre of a sphere of radius 6: b = −10, disc = 36,
    // hits at t = 4 and 16.
    const double disc = b * b - (glm::dot(origin, origin) - radius * radius);
    if (!(disc >= 0.0))
        return std::nullopt;
    const double root = std::sqrt(disc);
    double t = -b - root;
    if (t < 0.0)
        t = root - b;
    // Both hits lie behind the origin.
    if (t < 0.0)
        return std::nullopt;
    return origin + direction * t;
}

} // namespace vesk::map::engine
