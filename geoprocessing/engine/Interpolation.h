#pragma once

#include <string>

#include "base/Result.h"
#include "geoprocessing/engine/Grid.h"
#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// Data points of both operations: every coordinate of every part (points
// and line vertices) of every feature; polygon rings add nothing. Distances
// are local metres about the box's south-west corner, longitude scaled by
// the cosine of the box's middle latitude.

// Inverse-distance surface of field `field` over `box` on a columns × rows
// node lattice (Grid: the outer samples on the box's edges), by GDAL's
// nearest-neighbour inverse distance (16 nearest points within `radius`
// metres, 0 or less: unlimited; `power` the distance exponent). Cells with
// no point in reach are NaN. A failure holds one of: "the area
// to interpolate is empty", "interpolation needs at least two points with
// a number in the field", "the interpolation could not be set up", "the
// interpolation failed", or "the grid is too large to interpolate" above
// `maxGridSamples` cells. The result holds the grid in every case (NaN where
// nothing was computed; 0 × 0 when too large, or when the box has a NaN or
// infinite edge).
base::Result<Grid> interpolateIdw(const vesk::gis::FeatureSet &layer, int field, const vesk::gis::Bounds &box, int columns,
                                  int rows, double power, double radius);

// Quartic kernel density in features (or weight units) per square
// kilometre on a columns × rows node lattice over `box`: every vertex adds
// 3 / (π r²) × (1 − (d / r)²)² × weight × 10⁶ to the samples within
// `radius` metres. `weightField` −1 weighs every vertex 1; a value that is
// not a number (an absent and a null weight alike) weighs 0. An unusable
// box, size or radius gives zeros; a grid above `maxGridSamples` cells, or
// over a box with a NaN or infinite edge, comes back 0 × 0.
Grid kernelDensity(const vesk::gis::FeatureSet &layer, int weightField, const vesk::gis::Bounds &box, int columns, int rows,
                   double radius);

} // namespace vesk::geoprocessing
