#pragma once

#include <cstddef>
#include <vector>

#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// A point of the local metre frame of `simplifyCoords`.
struct LocalPoint {
    double x = 0.0;
    double y = 0.0;
};

// Douglas–Peucker over the open range (start, end): marks in `keep` the
// points farther than `tolerance` from their chord (the first of equally
// far points splits). Works without recursion, so long lines cannot
// exhaust the stack.
void douglasPeucker(const std::vector<LocalPoint> &pts, std::size_t start, std::size_t end, double tolerance,
                    std::vector<bool> &keep);
// One coordinate list thinned at a tolerance in metres (local metres about
// its first coordinate); lists of `minKeep` or fewer coordinates, and lists
// that would keep fewer than `minKeep`, come back unchanged.
std::vector<vesk::gis::Coord> simplifyCoords(const std::vector<vesk::gis::Coord> &coords, double toleranceMetres,
                                             std::size_t minKeep);
// Line parts thinned keeping at least 2 coordinates, rings keeping at
// least 4; points unchanged.
vesk::gis::Geometry simplify(const vesk::gis::Geometry &g, double toleranceMetres);

// Every vertex of every feature as a point: the source name + " vertices",
// the source fields plus "vertex" (Integer, the 1-based position of the
// vertex within its feature); ids count from 1 over the whole layer.
vesk::gis::FeatureSet verticesToPoints(const vesk::gis::FeatureSet &set);

} // namespace vesk::geoprocessing
