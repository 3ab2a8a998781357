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
// A failure holds one of: "contours need elevation and an
// interval above zero", "the in-memory driver is not available", "the
// elevation could not be prepared", "the contour layer could not be made",
// "contours could not be traced", and "the interval makes more than
// 100,000 contour levels" when the samples' range holds more levels than
// `maxContourLevels`, and "the grid is too large to trace contours" for a
// grid of more than `maxGridSamples` columns × rows (refused before any
// copy is made); its value is then the set without features.
inline constexpr int maxContourLevels = 100000;

base::Result<vesk::gis::FeatureSet> contours(const Grid &elevation, double interval, double base, int indexEvery);

} // namespace vesk::geoprocessing
