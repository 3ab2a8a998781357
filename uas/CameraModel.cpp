/*
 * Turns a camera pose into a place on the ground, in stages that the caller joins. cameraRay()
 * gives the bearing and elevation of the line through an image point, and footprintRays() does so
 * for the centre and corners. raySamples() walks along one such ray over the curved earth. The
 * caller then finds a terrain height for each sample, in the same order, and groundHit() compares
 * the two lists to find where the ray reaches the ground. No state is kept between calls.
 */
#include "uas/CameraModel.h"

#include "base/Angles.h"
#include "geo/Geodesy.h"
#include "uas/MavlinkMessages.h"

#include <cmath>

namespace vesk::uas {

RayDirection cameraRay(const CameraView &view, double u, double v)
{
    // Half the image's width at distance 1 along the optical axis: an hfov of 90 gives 1, so u = 1
    // lies 45 degrees off the axis.
    const double c = std::tan(view.hfov / 2 * base::kRadiansPerDegree);
    const double d = std::tan(view.vfov / 2 * base::kRadiansPerDegree);
    const double t = view.tilt * base::kRadiansPerDegree;
    // The sum may pass 360, which does no harm as only its sine and cosine are used.
    const double yaw = (view.gimbalYawAbsolute ? view.gimbalYaw : view.heading + view.gimbalYaw) * base::kRadiansPerDegree;
    // The forward part of the ray after tilting. It turns negative when the ray leans back past
    // straight down: at tilt -90 and v = -1 it is -d, so the bearing points behind the camera.
    const double g = std::cos(t) - std::sin(t) * (d * v);
    const double east = std::sin(yaw) * g + c * u * std::cos(yaw);
    const double north = std::cos(yaw) * g - c * u * std::sin(yaw);
    const double up = d * v * std::cos(t) + std::sin(t);
    RayDirection ray;
    ray.bearing = wrapDegrees360(std::atan2(east, north) / base::kRadiansPerDegree);
    // The vector is longer than 1 away from the image centre, so it must be divided by its length
    // before asin.
    ray.elevation = std::asin(up / std::sqrt(north * north + east * east + up * up)) / base::kRadiansPerDegree;
    return ray;
}

std::array<RayDirection, 5> footprintRays(const CameraView &view)
{
    return {cameraRay(view, 0, 0), cameraRay(view, -1, 1), cameraRay(view, 1, 1), cameraRay(view, 1, -1),
            cameraRay(view, -1, -1)};
}

std::vector<RaySample> raySamples(double latitude, double longitude, double altitude, const RayDirection &ray, double maxRange,
                                  std::size_t count)
{
    std::vector<RaySample> samples;
    // Written as a negation so that a NaN range is refused too.
    if (count == 0 || !(maxRange > 0))
        return samples;
    samples.reserve(count);
    const double ce = std::cos(ray.elevation * base::kRadiansPerDegree);
    const double se = std::sin(ray.elevation * base::kRadiansPerDegree);
    // Starting at 1 leaves out the aircraft's own position and puts the last sample at maxRange:
    // 8000 m in 160 samples gives 50 m steps.
    for (std::size_t i = 1; i <= count; ++i) {
        const double s = double(i) * maxRange / double(count);
        const double h = ce * s;
        const auto [lat, lon] =
            vesk::geo::destinationPoint({latitude, longitude}, ray.bearing, h, vesk::geo::kMeanEarthRadiusMetres);
        // The earth falls away from the horizontal by about h² / 2R, roughly 8 m at 10 km, so the
        // ray gains that much height above sea level.
        samples.push_back({lat, lon, se * s + altitude + h * h / (2 * geo::kMeanEarthRadiusMetres), s});
    }
    return samples;
}

std::optional<GroundHit> groundHit(double observerLatitude, double observerLongitude, const std::vector<RaySample> &samples,
                                   const std::vector<double> &terrainHeights)
{
    if (samples.empty() || samples.size() != terrainHeights.size())
        return std::nullopt;
    // The last sample above known ground, its terrain and its height over it.
    struct Previous {
        RaySample sample;
        double terrain = 0;
        double diff = 0;
    } last;
    bool hasLast = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double terrain = terrainHeights[i];
        // Unknown ground also forgets the sample before it, so that no crossing is interpolated
        // over a gap.
        if (std::isnan(terrain)) {
            hasLast = false;
            continue;
        }
        const RaySample &s = samples[i];
        const double diff = s.height - terrain;
        if (diff > 0) {
            last = Previous{s, terrain, diff};
            hasLast = true;
            continue;
        }
        GroundHit hit;
        if (hasLast) {
            const Previous *previous = &last;
            // The share of the step at which the ray crosses the terrain: 30 m above, then 10 m
            // below, gives 30 / 40 = 0.75. The divisor is above zero because the earlier
            // difference is positive and this one is not.
            const double f = previous->diff / (previous->diff - diff);
            const auto lerp = [f](double a, double b) { return a + (b - a) * f; };
            hit.latitude = lerp(previous->sample.latitude, s.latitude);
            hit.longitude = lerp(previous->sample.longitude, s.longitude);
            hit.elevation = lerp(previous->terrain, terrain);
            hit.slantRange = lerp(previous->sample.slantRange, s.slantRange);
        } else {
            // With no known point above ground just before, there is nothing to interpolate from,
            // and the sample itself is the answer.
            hit.latitude = s.latitude;
            hit.longitude = s.longitude;
            hit.elevation = terrain;
            hit.slantRange = s.slantRange;
        }
        hit.groundDistance = vesk::geo::greatCircleMetres(observerLatitude, observerLongitude, hit.latitude, hit.longitude,
                                                          vesk::geo::kMeanEarthRadiusMetres);
        return hit;
    }
    return std::nullopt;
}

} // namespace vesk::uas
