#pragma once

// Overlays of two layers: clip and erase by areas, the intersection and the
// union of two layers, and the spatial join. Geometry work is done by GEOS
// through OGR with longitude and latitude taken as plane coordinates;
// invalid geometries are made valid first. Every pair of features is
// looked at, with a box test before any GEOS work.

#include "geoprocessing/engine/OpResult.h"
#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// The parts of every feature inside the clip layer's areas, as "<name>
// clipped" of the input's kind, fields, ids and values. The clip layer must
// hold polygons ("the clip layer must hold polygons") with some area ("the
// clip layer has no area").
OpResult clip(const vesk::gis::FeatureSet &layer, const vesk::gis::FeatureSet &clipLayer);

// The parts of every feature outside the erase layer's areas, as "<name>
// erased"; features whose box misses the areas are copied unchanged. The
// erase layer must hold polygons; one without area erases nothing.
OpResult erase(const vesk::gis::FeatureSet &layer, const vesk::gis::FeatureSet &eraseLayer);

// Every piece where a feature of `a` overlaps one of `b`, named "<a> ∩ <b>",
// of the lower kind of the two, with a's fields then b's (clashing names of
// b's take _2, _3, ...) and both features' values; ids 1, 2, 3, ... as the
// pieces are made. Both layers need geometry.
OpResult intersectLayers(const vesk::gis::FeatureSet &a, const vesk::gis::FeatureSet &b);

// The intersection of two polygon layers, then what each covers alone (a's
// remainders with nulls for b's fields, then b's with nulls for a's), named
// "<a> ∪ <b>".
OpResult unionLayers(const vesk::gis::FeatureSet &a, const vesk::gis::FeatureSet &b);

// Every target feature with the values of the first join feature it touches
// (shares a point with) and "join_count", the number it touches; targets
// touching nothing only when `keepAll`. Named "<target> joined"; ids and
// geometries are the target's own.
OpResult spatialJoin(const vesk::gis::FeatureSet &target, const vesk::gis::FeatureSet &join, bool keepAll);

} // namespace vesk::geoprocessing
