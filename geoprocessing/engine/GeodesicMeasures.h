#pragma once

#include <optional>
#include <vector>

#include "gis/Geometry.h"

namespace vesk::gis {

// The sphere and the local planar scale of the measures.
inline constexpr double meanEarthRadius = 6371008.8;
inline constexpr double equatorialRadius = 6378137.0;
inline constexpr double metresPerDegree = 111195.08023353292;

double toRadians(double degrees);
double toDegrees(double radians);

// Great-circle distance in metres on the mean sphere.
double haversineDistance(const Coord &a, const Coord &b);
// Metres along consecutive coordinates.
double pathLength(const std::vector<Coord> &coords);
// Square metres inside one ring (closed by its first coordinate), never negative.
double ringArea(const std::vector<Coord> &ring);
// The coordinate at fraction `t` from `a` to `b`, linear in degrees, no altitude.
Coord interpolateCoord(const Coord &a, const Coord &b, double t);

// The centre of mass of a geometry in local metres; empty without coordinates.
std::optional<Coord> centroidOf(const Geometry &g);
// A representative point on or in the geometry for labels and positions:
// the first point, the middle of the longest line, or a point well inside
// the largest polygon; empty when there is none.
std::optional<Coord> anchorPoint(const Geometry &g);

} // namespace vesk::gis
