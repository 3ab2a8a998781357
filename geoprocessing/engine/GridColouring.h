#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "gis/measures/ColourRamps.h"
#include "geoprocessing/engine/Grid.h"

namespace vesk::geoprocessing {

// Statistics of the cells of a grid inside an area.
struct GridStatistics {
    uint64_t count = 0;  // cells that hold a number
    uint64_t noData = 0; // cells that hold NaN
    double minimum = 0.0;
    double maximum = 0.0;
    double mean = 0.0;
    double standardDeviation = 0.0; // population
    double area = 0.0;              // count × cell width × cell height, m²
};

// The lowest and highest sample, NaN ignored; empty when no sample holds a
// number. Any grid, valid or not.
std::optional<std::pair<double, double>> sampleRange(const Grid &grid);

// Linear colouring through `ramp` (evenly spaced stops) from `low` to
// `high`; numeric cells get `alpha`, NaN cells stay (0, 0, 0, 0). With
// low ≥ high, t = value − low. The image takes the grid's columns and rows;
// a grid whose sample count is not columns × rows, or more than
// `maxGridSamples`, gives an empty image (0 × 0).
GridImage colouriseGrid(const Grid &grid, const std::vector<vesk::gis::measures::Rgb> &ramp, double low, double high, int alpha);
// colouriseGrid with the ramp black → white.
GridImage greyscaleGrid(const Grid &grid, double low, double high, int alpha);
// One colour per class (`classOf` against `breaks`, clamped to the colour
// list; without breaks the first colour).
GridImage colouriseClasses(const Grid &grid, const std::vector<double> &breaks,
                           const std::vector<vesk::gis::measures::Rgb> &colours, int alpha);

// Statistics of the cells whose node lies in `area` (null: every cell); an
// invalid grid gives zeros.
GridStatistics gridStatistics(const Grid &grid, const vesk::gis::Geometry *area);

// The value clamped to 0 … 255 and rounded half away from zero (NaN: 0).
int toByte(double value);

} // namespace vesk::geoprocessing
