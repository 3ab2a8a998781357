#pragma once

#include <string>

#include "base/Result.h"
#include "geoprocessing/engine/Grid.h"
#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// Contour lines of an elevation grid traced by GDAL's contour generator, as
// a line layer "Contours" in longitude and latitude with the fields
// "elev_m" (Double, the level) and "kind" (Text: "Index" for every
// `indexEvery`-th level counted from `base`, else "Intermediate"; no index
// lines for `indexEvery` 0 or less). Levels are base + k × interval in the
// grid's height unit. Samples keep the positions the grid gives them; NaN
// and −32768 are no data, where lines end.
//
// The samples are traced where they lie, without a copy: a grid of any
// size the caller holds is traced. Grids of a million cells or more with
// eight levels or more are traced on threads, each tracing every n-th
// level over the whole grid; the lines then come level by level (lowest
// first), each level's in the order traced, the same lines as from one
// pass.
//
// A failure holds one of: "contours need elevation and an
// interval above zero", "the in-memory driver is not available", "the
// elevation could not be prepared", "the contour layer could not be made",
// "contours could not be traced", and "the interval makes more than
// 100,000 contour levels" when the samples' range holds more levels than
// `maxContourLevels`, and "the grid is too large to trace contours" for a
// grid that claims more than `maxGridSamples` columns × rows without
// holding its samples; its value is then the set without features.
inline constexpr int maxContourLevels = 100000;

base::Result<vesk::gis::FeatureSet> contours(const Grid &elevation, double interval, double base, int indexEvery);

} // namespace vesk::geoprocessing
