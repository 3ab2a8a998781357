#pragma once

#include <string>

#include "base/Result.h"
#include "geoprocessing/engine/Grid.h"
#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// Contour lines of an elevation grid, traced as GDAL's contour generator
// traces them (the same lines, vertices and order; ContourTracer.h), as a
// line layer "Contours" in longitude and latitude with the fields
// "elev_m" (Double, the level) and "kind" (Text: "Index" for every
// `indexEvery`-th level counted from `base`, else "Intermediate"; no index
// lines for `indexEvery` 0 or less). Levels are base + k × interval in the
// grid's height unit, the interval and base taken as ten significant
// digits. Samples keep the positions the grid gives them; NaN and −32768
// are no data, where lines end. Ids count 1, 2, 3 … in the generator's
// order.
//
// The samples are traced where they lie, without a copy: a grid of any
// size the caller holds is traced, with memory beyond the lines bounded by
// a strip of about a million cells a thread. Grids of a million cells or more are
// traced on threads, each taking a share of the levels.
//
// A failure holds one of: "contours need elevation and an interval above
// zero", "the interval makes more than 100,000 contour levels" when the
// range of the samples with data holds more levels than
// `maxContourLevels`, and "the grid is too large to trace contours" for a
// grid that claims more than `maxGridSamples` columns × rows without
// holding its samples; its value is then the set without features.
inline constexpr int maxContourLevels = 100000;

base::Result<vesk::gis::FeatureSet> contours(const Grid &elevation, double interval, double base, int indexEvery);

} // namespace vesk::geoprocessing
