#include "map/engine/render/RendererPasses.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The terrain pass's plan, worked out on the CPU before its draws: where a
// software rasteriser is flushed, which draws take their depth at the
// vertices, what the globe hides and which index runs are drawn.

namespace vesk::map::engine {

double detail::largestStretch(const glm::dmat4 &transform)
{
    const glm::dmat3 axes(transform);
    return std::max({glm::length(axes[0]), glm::length(axes[1]), glm::length(axes[2])});
}

std::vector<bool> detail::terrainFlushes(const std::vector<std::int64_t> &indexCounts, int parts)
{
    std::vector<bool> flushes(indexCounts.size(), false);
    std::int64_t total = 0;
    size_t lastDrawing = 0;
    for (size_t t = 0; t < indexCounts.size(); ++t)
        if (indexCounts[t] > 0) {
            total += indexCounts[t];
            lastDrawing = t;
        }
    std::int64_t sent = 0;
    int part = 1; // the part the next draws belong to
    for (size_t t = 0; t < lastDrawing && part < parts; ++t) {
        if (indexCounts[t] <= 0)
            continue;
        sent += indexCounts[t];
        // The part ends once its share of the indices has been given.
        if (sent * parts >= total * part) {
            flushes[t] = true;
            while (part < parts && sent * parts >= total * part)
                ++part;
        }
    }
    return flushes;
}

std::vector<bool> detail::terrainFlushesStartingEarly(const std::vector<std::int64_t> &indexCounts, int parts)
{
    std::vector<bool> flushes = terrainFlushes(indexCounts, parts);
    if (parts < 2)
        return flushes;
    const auto drawing = [&](size_t t) { return indexCounts[t] > 0; };
    for (size_t t = 0; t < indexCounts.size(); ++t)
        if (drawing(t)) {
            // Not after the last tile that draws.
            for (size_t after = t + 1; after < indexCounts.size(); ++after)
                if (drawing(after)) {
                    flushes[t] = true;
                    break;
                }
            break;
        }
    return flushes;
}

bool detail::depthAtVertices(const TriangleReach &reach, const glm::dmat4 &transform, const glm::dvec3 &eye)
{
    if (!(reach.longestEdge >= 0.0) || !(reach.radius >= 0.0))
        return false;
    const double scale = largestStretch(transform);
    const glm::dvec3 centre(transform * glm::dvec4(reach.centre, 1.0));
    const double distance = glm::distance(eye, centre) - reach.radius * scale;
    return std::isfinite(distance) && distance >= kVertexDepthDistance * reach.longestEdge * scale;
}

detail::GlobeOccluder detail::terrainOccluder(const glm::dvec3 &eye, double lowest, double highest, double longestEdge)
{
    // The WGS84 semi-minor axis: a point h above the ellipsoid lies at
    // least this plus h (less 1e-5 h) from the centre.
    constexpr double kPolarRadius = 6356752.314245;
    // For float positions, the ellipsoid's flattening at 9 km of height
    // and the conversions of heights: more than all of them together.
    constexpr double kMargin = 100.0;
    const auto eyePoint = ecefToGeoPoint(eye);
    const double eyeHeight =
        eyePoint ? eyePoint->height.value_or(std::numeric_limits<double>::quiet_NaN()) : std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(eyeHeight) || !std::isfinite(lowest) || !std::isfinite(highest) || !(longestEdge >= 0.0) ||
        !std::isfinite(longestEdge) || lowest > highest || lowest < -kPolarRadius / 2.0 || !(eyeHeight > highest + kMargin))
        return {};
    // Every vertex lies at least `vertex` from the centre, and a point of a
    // triangle whose vertices do, with edges of at most L, at least
    // sqrt(vertex^2 - L^2 / 2) (the dot products of its vertices are at
    // least vertex^2 - L^2 / 2).
    const double vertex = kPolarRadius + lowest - kMargin;
    const double squared = vertex * vertex - longestEdge * longestEdge / 2.0;
    if (!(squared > 0.0))
        return {};
    GlobeOccluder occluder;
    occluder.eye = eye;
    occluder.radius = std::sqrt(squared) - kMargin;
    if (!(occluder.radius > 0.0) || !(glm::length(eye) > occluder.radius))
        return {};
    return occluder;
}

bool detail::behindGlobe(const glm::dvec3 &centre, double radius, const GlobeOccluder &occluder)
{
    const double r = occluder.radius;
    const double e = glm::length(occluder.eye);
    if (!(r > 0.0) || !(e > r) || !(radius >= 0.0))
        return false;
    const glm::dvec3 up = occluder.eye / e;
    // Beyond the plane of the circle where the cone touches the ball.
    if (!(glm::dot(centre, up) + radius < r * r / e))
        return false;
    // Inside the cone: the sphere's angle from the cone's axis, out to its
    // far side, within the cone's half angle.
    const glm::dvec3 toCentre = centre - occluder.eye;
    const double distance = glm::length(toCentre);
    if (!(distance > radius))
        return false;
    const double axisAngle = std::acos(std::clamp(glm::dot(toCentre, -up) / distance, -1.0, 1.0));
    return axisAngle + std::asin(radius / distance) < std::asin(r / e);
}

bool detail::ballFillsView(const FrameView &view, const GlobeOccluder &occluder)
{
    const double r = occluder.radius;
    if (!(r > 0.0) || !(glm::length(view.eye) > r))
        return false;
    for (const double x : {0.0, double(view.width)})
        for (const double y : {0.0, double(view.height)}) {
            const glm::dvec3 ray = view.screenRay(x, y);
            // The nearer root of |eye + t ray| = r.
            const double b = glm::dot(view.eye, ray);
            const double disc = b * b - (glm::dot(view.eye, view.eye) - r * r);
            if (!(disc >= 0.0) || !(-b - std::sqrt(disc) < kFarDistance / 2.0) || !(b < 0.0))
                return false;
        }
    return true;
}

std::vector<detail::IndexRun> detail::visibleRuns(const std::vector<TriangleReach> &chunks, std::int32_t count,
                                                  const glm::dmat4 &clipFromModel, const glm::dmat4 &worldFromModel,
                                                  const GlobeOccluder &occluder)
{
    if (count <= 0)
        return {};
    if (chunks.empty())
        return {{0, count}};
    // The planes of the view's sides (-w <= x, y <= w) and of the eye
    // (w >= 0) in model units, each as the row sums of the matrix.
    const glm::dmat4 m = glm::transpose(clipFromModel);
    const glm::dvec4 planes[5] = {m[3] + m[0], m[3] - m[0], m[3] + m[1], m[3] - m[1], m[3]};
    const double scale = largestStretch(worldFromModel);
    std::vector<IndexRun> runs;
    constexpr std::int32_t kChunkIndices = kReachChunkTriangles * 3;
    for (size_t c = 0; c < chunks.size(); ++c) {
        const std::int32_t first = std::int32_t(c) * kChunkIndices;
        if (first >= count)
            break;
        const TriangleReach &chunk = chunks[c];
        bool outside = false;
        for (const glm::dvec4 &plane : planes) {
            const double length = glm::length(glm::dvec3(plane));
            if (length > 0.0 && glm::dot(glm::dvec3(plane), chunk.centre) + plane.w < -chunk.radius * length) {
                outside = true;
                break;
            }
        }
        if (outside)
            continue;
        if (occluder.radius > 0.0 &&
            behindGlobe(glm::dvec3(worldFromModel * glm::dvec4(chunk.centre, 1.0)), chunk.radius * scale, occluder))
            continue;
        const std::int32_t n = std::min(kChunkIndices, count - first);
        if (!runs.empty() && runs.back().first + runs.back().count == first)
            runs.back().count += n;
        else
            runs.push_back({first, n});
    }
    return runs;
}

} // namespace vesk::map::engine
