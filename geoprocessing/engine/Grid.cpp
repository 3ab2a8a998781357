/*
 * Relates the samples of a lattice to positions on the ground and guards access to them. Node
 * positions and cell sizes follow one spacing rule, the side of the box divided by the count less
 * one.
 */
#include "geoprocessing/engine/Grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OpResult.h"

namespace vesk::geoprocessing {

bool Grid::isValid() const
{
    // The counts are tested first, so the casts never see a negative number.
    return columns > 1 && rows > 1 && samples.size() == std::size_t(columns) * std::size_t(rows) && bounds.maxX > bounds.minX &&
           bounds.maxY > bounds.minY;
}

float Grid::sampleAt(int column, int row) const
{
    // Without this test the upper bound of the clamp would be -1, below its lower bound, which
    // std::clamp does not allow.
    if (columns <= 0 || rows <= 0)
        return std::numeric_limits<float>::quiet_NaN();
    const std::size_t c = std::size_t(std::clamp(column, 0, columns - 1));
    const std::size_t r = std::size_t(std::clamp(row, 0, rows - 1));
    const std::size_t index = r * std::size_t(columns) + c;
    return index < samples.size() ? samples[index] : std::numeric_limits<float>::quiet_NaN();
}

bool gridTooLarge(const Grid &grid)
{
    // A negative count is read as 0, as the cast would turn it into a huge number.
    const std::size_t columns = std::size_t(std::max(grid.columns, 0));
    const std::size_t rows = std::size_t(std::max(grid.rows, 0));
    // Each side is checked alone first, so the product cannot overflow.
    return columns > maxGridSamples || rows > maxGridSamples || columns * rows > maxGridSamples ||
           grid.samples.size() > maxGridSamples;
}

vesk::gis::Coord Grid::nodeCoord(int column, int row) const
{
    // With 5 columns from 10 to 14 degrees, column 2 lies at 10 + 4 · 2 / 4 = 12.
    const double lon = bounds.minX + (bounds.maxX - bounds.minX) * double(column) / double(std::max(columns - 1, 1));
    const double lat = bounds.maxY - (bounds.maxY - bounds.minY) * double(row) / double(std::max(rows - 1, 1));
    return {lon, lat, std::numeric_limits<double>::quiet_NaN()};
}

double Grid::cellWidthMetres() const
{
    // The cosine narrows a degree of longitude away from the equator; at latitude 60 it is half as
    // wide.
    return (bounds.maxX - bounds.minX) / double(std::max(columns - 1, 1)) * vesk::gis::measures::metresPerDegree *
           std::cos(vesk::gis::measures::toRadians((bounds.maxY + bounds.minY) / 2.0));
}

double Grid::cellHeightMetres() const
{
    return (bounds.maxY - bounds.minY) / double(std::max(rows - 1, 1)) * vesk::gis::measures::metresPerDegree;
}

} // namespace vesk::geoprocessing
