#pragma once

#include <vector>

#include "gis/Geometry.h"

namespace vesk::gis {

// Point-in-ring by the even-odd rule, longitude and latitude taken as plane
// coordinates; a ring is closed by an edge from its last coordinate back.
bool pointInRing(const std::vector<Coord> &ring, double x, double y);
// Inside the outer ring and inside none of the holes.
bool pointInPolygon(const std::vector<std::vector<Coord>> &polygon, double x, double y);
// Inside any polygon of the geometry; points and lines contain nothing.
bool containsPoint(const Geometry &g, double x, double y);
// Distance from P to the segment A–B, in the units of the input.
double pointSegmentDistance(double px, double py, double ax, double ay, double bx, double by);
// Every coordinate of the parts, then of every ring, as stored.
std::vector<Coord> coordinatesOf(const Geometry &g);

} // namespace vesk::gis
