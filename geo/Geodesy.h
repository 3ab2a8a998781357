#pragma once

#include "geo/LatLon.h"

#include <optional>
#include <utility>
#include <vector>

// Distances, bearings, areas and path sampling on the sphere used by
// measuring, routes and the elevation profile.
namespace vesk::geo {

// Radius of the measuring sphere (diameter 12,742,000 m).
inline constexpr double kGreatCircleRadiusMetres = 6371000.0;
// The earth's mean radius (diameter 12,742,017.6 m): the sphere of the GIS
// measures, the aircraft's geometry and the radio's distances.
inline constexpr double kMeanEarthRadiusMetres = 6371008.8;

// Haversine distance in metres on a sphere of `radius`. The program's one
// great-circle distance.
double greatCircleMetres(double lat1, double lon1, double lat2, double lon2, double radius = kGreatCircleRadiusMetres);
double greatCircleMetres(const LatLon &from, const LatLon &to);

// Initial bearing from one point to another, degrees in [0, 360).
double initialBearing(const LatLon &from, const LatLon &to);
double initialBearing(double lat1, double lon1, double lat2, double lon2);

// The point reached from `from` at a bearing (degrees clockwise from north)
// and a distance in metres on a sphere of `radius`; longitude wrapped into
// [-180, 180). Not-a-number in, not-a-number out; a huge longitude still
// wraps at once.
LatLon destinationPoint(const LatLon &from, double bearing, double distance, double radius = kGreatCircleRadiusMetres);

// Metres along a path of (latitude, longitude) pairs on the mean earth
// sphere; 0 for fewer than two.
double pathMetres(const std::vector<std::pair<double, double>> &points);

// fmod(x + 360, 360).
double normaliseDegrees360(double degrees);

// Sum of great-circle distances between consecutive points.
double polylineMetres(const std::vector<LatLon> &points);

// Area of a polygon treated as planar in degrees, with one degree taken
// as 111,320 m scaled by the cosine of the mean latitude; 0 below 3 points.
double polygonAreaSquareMetres(const std::vector<LatLon> &points);

struct PathSample {
    double lat = 0;
    double lon = 0;
    double distance = 0; // metres along the path from its first point
};

// n + 1 samples spaced evenly along the path (n below 1 counts as 1),
// first and last at the path's ends. Empty for fewer than two points or a
// path of no length.
std::optional<std::vector<PathSample>> samplePathEvenly(const std::vector<LatLon> &points, int n);

} // namespace vesk::geo
