#pragma once

#include <utility>
#include <vector>

#include "gis/Geometry.h"

namespace vesk::gis::measures {

// Point-in-ring by the even-odd rule, longitude and latitude taken as plane
// coordinates; a ring is closed by an edge from its last coordinate back.
bool pointInRing(const std::vector<Coord> &ring, double x, double y);
// Inside the outer ring and inside none of the holes.
bool pointInPolygon(const std::vector<std::vector<Coord>> &polygon, double x, double y);
// Inside any polygon of the geometry; points and lines contain nothing.
bool containsPoint(const Geometry &g, double x, double y);
// Distance from P to the segment A–B, in the units of the input.
double pointSegmentDistance(double px, double py, double ax, double ay, double bx, double by);
// Whether segment p1–p2 crosses q1–q2: an end lying on the other segment
// counts, collinear segments never do (even when they overlap).
bool segmentsIntersect(const Coord &p1, const Coord &p2, const Coord &q1, const Coord &q2);
// Every coordinate of the parts, then of every ring, as stored.
std::vector<Coord> coordinatesOf(const Geometry &g);
// Every edge: consecutive pairs of each part of a line geometry, then every
// ring's edges of every polygon, closing edges included. Points give none.
std::vector<std::pair<Coord, Coord>> segmentsOf(const Geometry &g);
// Whether the two geometries share a point: their boxes meet and a vertex
// of one lies in a polygon of the other or two edges cross.
bool geometriesIntersect(const Geometry &a, const Geometry &b);

} // namespace vesk::gis::measures
