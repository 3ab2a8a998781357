#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gis/measures/WindBarb.h"
#include "gis/Bounds.h"
#include "gis/Geometry.h"

namespace vesk::geoprocessing {

// Where the wind carries scent from a source now. Speeds are km/h,
// bearings degrees clockwise from north.
struct ScentCone {
    bool calm = false;              // too light or no direction: scent pools around the source
    bool circle = false;            // the area is a full circle (calm, or a half-angle of 75 or more)
    std::optional<double> downwind; // toward which the scent drifts; empty without a direction
    double halfAngle = 0.0;         // degrees
    double length = 0.0;            // metres
    double fromBearing = 0.0;       // first edge, 0 … 360
    double toBearing = 0.0;         // second edge, 0 … 360
};

// fmod(fmod(angle, 360) + 360, 360).
double normaliseDegrees(double angle);
// "N", "NNE", … "NNW" by sixteenths of the compass (halves round up).
std::string compassPoint(double bearing);
// The bearing the wind blows toward; empty when `from` is not finite.
std::optional<double> downwindBearing(double from);
// 70 / (max(speed, 0) + 2.5) + 14, held to 14 … 75 degrees.
double scentHalfAngle(double speed);
// How far scent runs at a wind speed, metres.
double scentRunLength(double speed);
// The cone for a wind speed and the direction it comes from; empty for a
// speed that is negative or not finite. Below 3 km/h or without a
// direction the cone is calm: a 75 m circle.
std::optional<ScentCone> scentCone(double speed, std::optional<double> from);
// The cone's area around the source as a polygon: a 72-point circle, or
// the sector between the edges in 36 steps.
vesk::gis::Geometry scentConeGeometry(const ScentCone &cone, double longitude, double latitude);
// One line for the user, e.g. "From NNE 12 km/h · scent runs SSW 399 m · ±19°".
std::string scentSummary(const ScentCone &cone, double speed, std::optional<double> from);
// The colour of a wind speed in the wind plot, as "#rrggbb".
std::string windColour(double speed);
// About `count` points spread over the box as cell centres, row by row
// from the south, each as (latitude, longitude); empty for an empty box or
// a count of 0 or less. At least 2 × 2 points.
std::vector<std::pair<double, double>> samplePoints(const vesk::gis::Bounds &box, int count);

} // namespace vesk::geoprocessing
