#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "geo/Geodesy.h"
#include "gis/FeatureSet.h"
#include "gis/Geometry.h"

namespace vesk::gis::measures {

// The sphere and the local planar scale of the measures.
inline constexpr double meanEarthRadius = vesk::geo::kMeanEarthRadiusMetres;
inline constexpr double equatorialRadius = 6378137.0;
inline constexpr double metresPerDegree = 111195.08023353292;

double toRadians(double degrees);
double toDegrees(double radians);

// Great-circle distance in metres on the mean sphere.
double haversineDistance(const Coord &a, const Coord &b);
// Degrees clockwise from true north, 0 … 360, at `from` towards `to`
// (geo::initialBearing).
double initialBearing(const Coord &from, const Coord &to);
// Metres along consecutive coordinates. Each of these three reads any run
// of coordinates in place (a geometry's part, a polygon's ring, a list
// written in braces).
double pathLength(std::span<const Coord> coords);
double pathLength(const std::vector<Coord> &coords);
double pathLength(std::initializer_list<Coord> coords);
// Metres around a ring: the path plus the closing edge back to the first
// coordinate, unless the ring already repeats it.
double ringLength(std::span<const Coord> ring);
double ringLength(const std::vector<Coord> &ring);
double ringLength(std::initializer_list<Coord> ring);
// Square metres inside one ring (closed by its first coordinate), never negative.
double ringArea(std::span<const Coord> ring);
double ringArea(const std::vector<Coord> &ring);
double ringArea(std::initializer_list<Coord> ring);
// Square metres of all polygons: each outer ring less its holes, at least 0.
double polygonArea(const Geometry &g);
// Metres along all parts of a line geometry; 0 for any other kind.
double lineLength(const Geometry &g);
// Metres around every ring (outer rings and holes) of every polygon.
double perimeter(const Geometry &g);
// Metres from (lon, lat) to the geometry in local metres about the point;
// 0 inside a polygon; the largest double when there is nothing to measure to.
double distanceTo(const Geometry &g, double lon, double lat);
// The point `distanceMetres` away along the great circle leaving at
// `bearingDegrees` (clockwise from north); longitude wrapped into
// −180 … 180, altitude NaN.
Coord destinationPoint(double lon, double lat, double bearingDegrees, double distanceMetres);
// An open ring of max(segments, 8) points around the centre, starting due
// north and running clockwise.
std::vector<Coord> circle(double lon, double lat, double radiusMetres, int segments);
// The coordinate at fraction `t` from `a` to `b`, linear in degrees, no altitude.
Coord interpolateCoord(const Coord &a, const Coord &b, double t);

// The centre of mass of a geometry in local metres; empty without coordinates.
std::optional<Coord> centroidOf(const Geometry &g);
// A representative point on or in the geometry for labels and positions:
// the first point, the middle of the longest line, or a point well inside
// the largest polygon; empty when there is none.
std::optional<Coord> anchorPoint(const Geometry &g);

// The layer with measure fields (Double) added or reused and filled: the
// length for lines, area and perimeter for polygons (kilometres and square
// kilometres, or miles and acres), then "x_lon" and "y_lat" of the centroid
// for every kind. Name, kind, features and other fields stay as they were.
FeatureSet addMeasureFields(FeatureSet layer, bool metric);

} // namespace vesk::gis::measures
