#pragma once

// Polygons drawn around or between the vertices of a layer: the convex hull
// (of the whole layer or of each feature), the concave hull, the Delaunay
// triangles of a point layer and its Thiessen (Voronoi) polygons. GEOS does
// the work with longitude and latitude taken as plane coordinates.

#include "geoprocessing/engine/OpResult.h"
#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// "<name> hull". With `each`, one hull per feature that has an area, with the
// feature's id and values and the input's fields; otherwise one hull around
// the whole layer (id 1) with the field "count" (the input's feature count).
// Error when no hull encloses an area.
OpResult convexHull(const vesk::gis::FeatureSet &layer, bool each);

// "<name> concave hull": one outline (id 1) around every stored vertex, with
// the field "points" (the number of vertices used). `ratio`, clamped to 0..1,
// is the tightness: 0 hugs the points most, 1 is the convex hull.
OpResult concaveHull(const vesk::gis::FeatureSet &layer, double ratio);

// "<name> triangles": the Delaunay triangles of a point layer's points, ids
// and the field "triangle" counting 1, 2, 3, ...
OpResult triangulate(const vesk::gis::FeatureSet &layer);

// "<name> Thiessen": the area nearer to each point of a point layer than to
// any other, clipped to the layer's box widened by a tenth on every side
// (at least 0.001°), each cell with the values of the point it holds (the
// first in input order where points coincide); ids 1, 2, 3, ...
OpResult thiessenPolygons(const vesk::gis::FeatureSet &layer);

} // namespace vesk::geoprocessing
