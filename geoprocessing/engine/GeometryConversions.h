#pragma once

#include <vector>

#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// Layer conversions that never fail. Each result keeps the input's fields,
// features in input order with their ids and values; a feature that yields
// nothing (empty geometry, no centroid, no usable part) is left out.

// Input name + " envelopes", polygons: each feature's box as an open ring
// of four corners, counter-clockwise from (minX, minY).
vesk::gis::FeatureSet envelopes(const vesk::gis::FeatureSet &layer);
// Input name + " centroids", points at each feature's centroid.
vesk::gis::FeatureSet centroids(const vesk::gis::FeatureSet &layer);
// Input name + " polygons": every part of more than two coordinates becomes
// a polygon whose only ring is that part as it is.
vesk::gis::FeatureSet linesToPolygons(const vesk::gis::FeatureSet &layer);
// Input name + " outlines": every ring becomes a line part that ends where
// it starts (its first coordinate repeated at the end).
vesk::gis::FeatureSet polygonsToLines(const vesk::gis::FeatureSet &layer);

// A copy of g with extra vertices so that no edge of a line or ring is
// longer than `stepMetres` on the ground; points are unchanged. A step of
// 0 or less leaves the geometry as it is. At most 100000 pieces per edge.
vesk::gis::Geometry densify(const vesk::gis::Geometry &g, double stepMetres);
// One coordinate list densified (`closed`: treat it as a ring, whose
// result stays open). New and input vertices carry no altitude, except the
// last vertex of an open list.
std::vector<vesk::gis::Coord> densifyPath(const std::vector<vesk::gis::Coord> &coords, double stepMetres, bool closed);

} // namespace vesk::geoprocessing
