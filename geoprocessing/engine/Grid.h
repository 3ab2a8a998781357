#pragma once

#include <cstdint>
#include <vector>

#include "gis/Bounds.h"
#include "gis/Geometry.h"
#include "gis/measures/PlanarPredicates.h"

namespace vesk::geoprocessing {

// A regular lattice of 32-bit float samples over a longitude–latitude box:
// the one raster type of the geoprocessing engine (elevations, terrain
// products, interpolated surfaces, densities).
//
// It is a node lattice, not a pixel mosaic: sample (c, r) lies at
// longitude west + (east − west) · c / max(columns − 1, 1) and latitude
// north − (north − south) · r / max(rows − 1, 1), so the outermost samples
// lie on the box's edges. Samples run row by row from the northern row,
// each row from west to east: (c, r) is at index r · columns + c. NaN is
// no data.
struct Grid {
    int32_t columns = 0;
    int32_t rows = 0;
    vesk::gis::Bounds bounds; // minX west, minY south, maxX east, maxY north
    std::vector<float> samples;

    // columns > 1, rows > 1, samples.size() == columns × rows, east > west
    // and north > south. Operations that need a grid test this first.
    bool isValid() const;
    // The sample with column and row clamped into the grid, so a neighbour
    // beyond an edge reads the edge sample. NaN for a grid without samples.
    float sampleAt(int column, int row) const;
    // Longitude and latitude of sample (column, row); altitude NaN.
    vesk::gis::Coord nodeCoord(int column, int row) const;
    // Node spacing in metres at 111195.08023353292 m per degree; the width
    // is taken at the grid's middle latitude. A single column or row divides
    // by 1, not 0.
    double cellWidthMetres() const;
    double cellHeightMetres() const;
};

// Calls `visit(sample)` with every sample whose node lies inside `area`, or
// with every sample when there is no area, row by row; NaN samples
// included. The grid must be valid.
template <class Visit>
void forEachSampleIn(const Grid &grid, const vesk::gis::Geometry *area, Visit &&visit)
{
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            if (area) {
                const vesk::gis::Coord node = grid.nodeCoord(c, r);
                if (!vesk::gis::measures::containsPoint(*area, node.lon, node.lat))
                    continue;
            }
            visit(double(grid.samples[std::size_t(r) * std::size_t(grid.columns) + std::size_t(c)]));
        }
    }
}

// True when the grid claims or holds more samples than the engine
// allocates (`maxGridSamples`, OpResult.h): operations refuse such a grid
// before copying it.
bool gridTooLarge(const Grid &grid);

// The colourised form of a grid: `width` × `height` pixels of four bytes
// (R, G, B, A) in the samples' order. Pixels never coloured stay (0, 0, 0, 0).
struct GridImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

} // namespace vesk::geoprocessing
