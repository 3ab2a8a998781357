#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/Result.h"
#include "geoprocessing/engine/Grid.h"

namespace vesk::geoprocessing {

// The kinds of `terrainProduct`, as stored ints.
enum class TerrainProduct : int {
    Hillshade = 0,         // brightness 0 … 255, not rounded
    Slope = 1,             // degrees, 0 flat
    Aspect = 2,            // degrees clockwise from north the slope faces; NaN when flat
    Roughness = 3,         // height units
    TerrainRuggedness = 4, // height units
    TopographicPosition = 5,
    Curvature = 6, // −200 × the sum of the second differences per m², positive on convex ground
    Surface = 7    // the elevation itself (any other value too)
};

// The sentence of a product refused for its size.
inline constexpr const char *kGridTooLargeForProduct = "the grid is too large for a terrain product";

// The product of the 3 × 3 neighbourhood of every cell (Horn's weights for
// the gradient), same columns, rows and bounds as the input. Heights are
// multiplied by `zFactor` first (not for "Surface"); `azimuth` and
// `altitude` (degrees) place the sun for the hillshade. Beyond the edges
// the edge sample repeats; a NaN neighbour counts as the centre's height;
// a NaN cell stays NaN. An invalid grid comes back unchanged.
//
// The input is read in place, row by row: the only memory taken is the
// output grid, for a grid of any size. When that cannot be had, or a grid
// claims more than `maxGridSamples` samples without holding them, the
// result is a failure with "the grid is too large for a terrain product",
// its grid 0 × 0 without samples. The result holds a grid in every case.
base::Result<Grid> terrainProduct(const Grid &elevation, int kind, double azimuth, double altitude, double zFactor);

// The working memory of a product made in strips: 64 MiB.
inline constexpr std::size_t terrainStripBytes = std::size_t(64) << 20;

// Rows of a grid kept elsewhere (a file): `read(first, count, out)` fills
// `out` with `count` × `columns` samples from row `first` on (NaN for no
// data) and says whether it could. Cell sizes in metres.
struct GridRows {
    int columns = 0;
    int rows = 0;
    double cellWidth = 1.0;
    double cellHeight = 1.0;
    std::function<bool(int first, int count, float *out)> read;
};
// Takes `count` finished rows from row `first` on; false stops the work.
using GridRowSink = std::function<bool(int first, int count, const float *rows)>;

// The same product over a grid of any size, worked in strips of rows that
// together with their two neighbouring rows fit `memoryBound` bytes (with
// a second output strip where that fits too: a strip is then handed to
// `output` on a thread of its own while the next one is read and worked);
// rows arrive at `output` in order, one call at a time, the values equal
// to `terrainProduct`'s.
// Refused with "the grid is too large for a terrain product" only when
// four rows do not fit the bound; a failed read or write stops the work
// with its sentence.
base::Status terrainProductInStrips(const GridRows &input, const GridRowSink &output, int kind, double azimuth, double altitude,
                                    double zFactor, std::size_t memoryBound = terrainStripBytes);

// "Hillshade", "Slope", "Aspect", "Roughness", "Terrain Ruggedness",
// "Topographic Position", "Curvature"; "Surface" for any other value.
const char *terrainProductName(int kind);

// Volumes between the ground and a level.
struct CutFillVolumes {
    double cut = 0.0;  // above the level
    double fill = 0.0; // below the level, positive
    double area = 0.0; // square metres of the counted cells
};

// Cut and fill over the cells whose node lies in `area` (null: every
// cell), each cell counting cell width × height in metres; NaN cells are
// passed over. Heights are used as they are (the level is in the grid's
// own height unit). An invalid grid gives zeros.
CutFillVolumes cutFill(const Grid &elevation, double level, const vesk::gis::Geometry *area);

} // namespace vesk::geoprocessing
