#pragma once

#include <utility>
#include <vector>

// Measuring and moving over the earth as a sphere of radius 6,371,008.8 m.
// Degrees at the interface; bearings clockwise from north in [0, 360).
namespace vesk::uas {

constexpr double kEarthRadiusMetres = 6371008.8;

double bearingDegrees(double lat1, double lon1, double lat2, double lon2);
double haversineMetres(double lat1, double lon1, double lat2, double lon2);
// Length of a path of (latitude, longitude) points; 0 for fewer than two.
double pathLengthMetres(const std::vector<std::pair<double, double>> &points);
// The (latitude, longitude) reached at a bearing and distance; longitude in [-180, 180).
std::pair<double, double> destinationPoint(double latitude, double longitude, double bearing, double distance);

} // namespace vesk::uas
