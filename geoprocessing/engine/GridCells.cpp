/*
 * Covers a box in degrees with square or hexagonal polygons. The size in metres becomes steps in
 * degrees, using one longitude scale for the whole box; the counts are then held against the limit
 * before any memory is reserved, and each cell goes through addCell to be numbered and labelled.
 * Refused input still gives a named layer with its fields.
 */
#include "geoprocessing/engine/GridCells.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gis/measures/FieldStatistics.h"
#include "gis/measures/GeodesicMeasures.h"

namespace vesk::geoprocessing {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Whole cell counts as the grid sees them; a count that does not fit (or a
// NaN) reads as more than the limit so the grid is refused.
int64_t wholeCount(double value)
{
    // Casting a double beyond the range of int64_t is undefined, so the test has to come before
    // the cast.
    if (!(value > -1.0e15 && value < 1.0e15))
        return maxGridCells + 1;
    return int64_t(value);
}

void addCell(vesk::gis::FeatureSet &out, std::vector<vesk::gis::Coord> ring, int64_t row, int64_t col)
{
    vesk::gis::Feature f;
    // The id is read off before the cell is added, so the first one gets 1. Row and column arrive
    // counted from 0 and are stored from 1.
    f.id = int64_t(out.features.size()) + 1;
    f.geometry = vesk::gis::makePolygon(std::move(ring));
    f.values = {vesk::gis::Value(vesk::gis::measures::columnLetters(col) + std::to_string(row + 1)), vesk::gis::Value(row + 1),
                vesk::gis::Value(col + 1)};
    out.features.push_back(std::move(f));
}

} // namespace

vesk::gis::FeatureSet gridCells(const vesk::gis::Bounds &box, double sizeMetres, bool hexagonal, const std::string &name)
{
    vesk::gis::FeatureSet out;
    out.name = name;
    out.kind = vesk::gis::GeometryKind::Polygon;
    out.fields = {
        {"cell", vesk::gis::FieldType::Text}, {"row", vesk::gis::FieldType::Integer}, {"col", vesk::gis::FieldType::Integer}};
    // Negated tests so that NaN stops here too.
    if (!(box.maxX >= box.minX) || !(box.maxY >= box.minY) || !(sizeMetres > 0.0))
        return out;

    const double dLat = sizeMetres / vesk::gis::measures::metresPerDegree;
    // The lower bound keeps the scale above zero near the poles, where the cosine vanishes; the
    // scale is a divisor below.
    const double kx = std::max(1e-6, std::cos(vesk::gis::measures::toRadians((box.minY + box.maxY) * 0.5))) *
                      vesk::gis::measures::metresPerDegree;
    const double width = box.maxX - box.minX;
    const double height = box.maxY - box.minY;

    if (!hexagonal) {
        const double dLon = sizeMetres / kx;
        // Rounding up covers the far edges: a box 2.5 cells wide gets 3 columns, the last reaching
        // past its east side. A box without width gets 0 columns and so no cells.
        const int64_t cols = wholeCount(std::ceil(width / dLon));
        const int64_t rows = wholeCount(std::ceil(height / dLat));
        // Each count is tested alone before the product, which therefore stays far within int64_t.
        if (cols <= 0 || rows <= 0 || cols > maxGridCells || rows > maxGridCells || rows * cols > maxGridCells)
            return out;
        out.features.reserve(std::size_t(rows * cols));
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t c = 0; c < cols; ++c) {
                const double x0 = box.minX + double(c) * dLon;
                const double y0 = box.maxY - double(r) * dLat;
                addCell(out, {{x0, y0, nan}, {x0 + dLon, y0, nan}, {x0 + dLon, y0 - dLat, nan}, {x0, y0 - dLat, nan}}, r, c);
            }
        }
        return out;
    }

    // The side of a hexagon is the distance between its opposite sides over √3: 100 m gives about
    // 57.7 m. Neighbouring columns lie 1.5 sides apart, here about 86.6 m.
    const double s = sizeMetres / std::sqrt(3.0);
    const double colStep = 1.5 * s / kx;
    // The first centre lies on the north-west corner of the box, so one more column and row are
    // needed to reach the far edges.
    const int64_t cols = wholeCount(std::ceil(width / colStep) + 1.0);
    const int64_t rows = wholeCount(std::ceil(height / dLat) + 1.0);
    if (cols <= 0 || rows <= 0 || cols > maxGridCells || rows > maxGridCells || rows * cols > maxGridCells)
        return out;
    const double sLon = s / kx;
    const double halfH = sizeMetres * 0.5 / vesk::gis::measures::metresPerDegree;
    const double k60 = std::sin(vesk::gis::measures::toRadians(60.0));
    out.features.reserve(std::size_t(rows * cols));
    for (int64_t c = 0; c < cols; ++c) {
        for (int64_t r = 0; r < rows; ++r) {
            const double cx = box.minX + double(c) * colStep;
            // Odd columns sit half a cell further south so that the hexagons interlock.
            const double cy = box.maxY - double(r) * dLat - (c % 2 == 1 ? halfH : 0.0);
            std::vector<vesk::gis::Coord> ring;
            ring.reserve(6);
            for (int k = 0; k < 6; ++k) {
                const double theta = vesk::gis::measures::toRadians(60.0 * k);
                // Dividing by the sine of 60 degrees cancels the sine at the four upper and lower
                // corners, which puts the flat sides exactly halfH above and below the centre.
                ring.push_back({cx + std::cos(theta) * sLon, cy + std::sin(theta) * halfH / k60, nan});
            }
            addCell(out, std::move(ring), r, c);
        }
    }
    return out;
}

} // namespace vesk::geoprocessing
