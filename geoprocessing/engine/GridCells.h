#pragma once

#include <cstdint>
#include <string>

#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// The most cells `gridCells` builds; larger grids give no features.
inline constexpr int64_t maxGridCells = 40000;

// Covers `box` (degrees) with square cells, or flat-topped hexagons, of
// `sizeMetres` (side, or distance between opposite sides of a hexagon).
// The result is named `name`, holds polygons and the fields "cell" (Text,
// column letters and row number: A1, B1, …), "row" and "col" (Integer,
// 1 for the northernmost row and westernmost column); ids count from 1.
// Squares run row by row from the north-west cell, hexagons column by
// column. An invalid box, a size of 0 or less, or more than 40,000 cells
// give the set without features.
vesk::gis::FeatureSet gridCells(const vesk::gis::Bounds &box, double sizeMetres, bool hexagonal, const std::string &name);

} // namespace vesk::geoprocessing
