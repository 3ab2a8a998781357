#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

// Where the aircraft's camera looks: the camera as a pinhole with a
// horizontal and vertical field of view, pointed by the heading, the gimbal
// yaw and a tilt; rays through the image cast from the aircraft, sampled
// over the curved earth, and the first place each meets the terrain.
// Degrees and metres throughout; pure functions.
namespace vesk::uas {

struct CameraView {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0; // metres above sea level
    double heading = 0;
    double tilt = -45; // negative below the horizon
    double gimbalYaw = 0;
    bool gimbalYawAbsolute = false; // gimbalYaw is a bearing, not relative to heading
    double hfov = 66;
    double vfov = 41;
};

struct RayDirection {
    double bearing = 0;   // [0, 360)
    double elevation = 0; // above the horizontal, negative downwards
};

struct RaySample {
    double latitude = 0;
    double longitude = 0;
    double height = 0;     // metres above sea level, against the curved earth below
    double slantRange = 0; // metres along the ray
};

struct GroundHit {
    double latitude = 0;
    double longitude = 0;
    double elevation = 0;      // terrain, metres above sea level
    double slantRange = 0;     // metres along the ray
    double groundDistance = 0; // metres over the ground from the aircraft
};

// The ray through image point (u, v); u from -1 (left) to 1 (right), v from
// -1 (bottom) to 1 (top). No roll: the image's horizontal stays level.
RayDirection cameraRay(const CameraView &view, double u, double v);

// Centre, top-left, top-right, bottom-right, bottom-left.
std::array<RayDirection, 5> footprintRays(const CameraView &view);

// `count` samples from one step out to maxRange; empty when count is 0 or
// maxRange is not above 0. The caller bounds count (the pane asks 160).
std::vector<RaySample> raySamples(double latitude, double longitude, double altitude, const RayDirection &ray, double maxRange,
                                  std::size_t count);

// The first place the sampled ray is at or below the terrain (NaN heights
// are unknown ground); none when the lists differ in length, are empty, or
// the ray stays above the terrain.
std::optional<GroundHit> groundHit(double observerLatitude, double observerLongitude, const std::vector<RaySample> &samples,
                                   const std::vector<double> &terrainHeights);

} // namespace vesk::uas
