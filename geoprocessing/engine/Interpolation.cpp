#include "geoprocessing/engine/Interpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <cpl_conv.h>
#include <gdal_alg.h>
#include <gdalgrid.h>

#include "geoprocessing/engine/GdalMemory.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/GdalSetup.h"

namespace vesk::geoprocessing {

namespace {

// The grid as far as it was made, with the sentence that says why it stops.
base::Result<Grid> stopped(Grid grid, std::string error)
{
    base::Result<Grid> result = base::Result<Grid>::success(std::move(grid));
    result.addError(std::move(error));
    return result;
}

constexpr double pi = 3.141592653589793;

// A grid of columns × rows samples of `fill` over `box`; 0 × 0 without
// samples when the size is larger than the engine allocates.
Grid makeGrid(const vesk::gis::Bounds &box, int columns, int rows, float fill, bool &tooLarge)
{
    Grid grid;
    // A box with a NaN or infinite edge is no area: no grid is laid over it.
    if (!std::isfinite(box.minX) || !std::isfinite(box.minY) || !std::isfinite(box.maxX) || !std::isfinite(box.maxY)) {
        tooLarge = false;
        return grid;
    }
    grid.bounds = box;
    const std::size_t c = std::size_t(std::max(columns, 0));
    const std::size_t r = std::size_t(std::max(rows, 0));
    tooLarge = c * r > maxGridSamples || c > maxGridSamples || r > maxGridSamples;
    if (tooLarge)
        return grid;
    grid.columns = columns;
    grid.rows = rows;
    grid.samples.assign(c * r, fill);
    return grid;
}

} // namespace

base::Result<Grid> interpolateIdw(const vesk::gis::FeatureSet &layer, int field, const vesk::gis::Bounds &box, int columns,
                                  int rows, double power, double radius)
{
    vesk::gis::ensureGdalSetup();
    bool tooLarge = false;
    Grid grid = makeGrid(box, columns, rows, std::numeric_limits<float>::quiet_NaN(), tooLarge);
    if (!box.isValid() || columns <= 1 || rows <= 1) {
        return stopped(std::move(grid), "the area to interpolate is empty");
    }
    if (tooLarge) {
        return stopped(std::move(grid), "the grid is too large to interpolate");
    }

    const double kx =
        vesk::gis::measures::metresPerDegree * std::cos(vesk::gis::measures::toRadians((box.maxY + box.minY) / 2.0));
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<double> zs;
    for (const vesk::gis::Feature &feature : layer.features) {
        if (field < 0 || std::size_t(field) >= feature.values.size())
            continue;
        const std::optional<double> z = vesk::gis::toNumber(feature.values[std::size_t(field)]);
        if (!z)
            continue;
        for (const auto &part : feature.geometry.parts) {
            for (const vesk::gis::Coord &c : part) {
                const double x = (c.lon - box.minX) * kx;
                const double y = (c.lat - box.minY) * vesk::gis::measures::metresPerDegree;
                // A coordinate that is not a number is no place.
                if (!std::isfinite(x) || !std::isfinite(y))
                    continue;
                xs.push_back(x);
                ys.push_back(y);
                zs.push_back(*z);
            }
        }
    }
    if (xs.size() < 2) {
        return stopped(std::move(grid), "interpolation needs at least two points with a number in the field");
    }
    if (!(radius > 0.0))
        radius = 1e12;

    const std::string algorithm = "invdistnn:power=" + gdalNumber(power, 6) + ":radius=" + gdalNumber(radius, 6) +
                                  ":max_points=16:min_points=1:nodata=-3.0e38";
    GDALGridAlgorithm method{};
    void *options = nullptr;
    if (ParseAlgorithmAndOptions(algorithm.c_str(), &method, &options) != CE_None || !options) {
        CPLFree(options);
        return stopped(std::move(grid), "the interpolation could not be set up");
    }

    // GDAL evaluates each output cell at its centre; the extent handed to
    // it reaches half a node spacing beyond the box on every side, so those
    // centres fall on the grid's own nodes (the outer ones on the edges).
    const double width = (box.maxX - box.minX) * kx;
    const double height = (box.maxY - box.minY) * vesk::gis::measures::metresPerDegree;
    const double dx = width / double(columns - 1);
    const double dy = height / double(rows - 1);
    std::vector<float> cells(grid.samples.size());
    CPLErr made;
    {
        vesk::gis::GdalErrorCapture quiet;
        made = GDALGridCreate(method, options, GUInt32(xs.size()), xs.data(), ys.data(), zs.data(), -dx / 2.0, width + dx / 2.0,
                              height + dy / 2.0, -dy / 2.0, GUInt32(columns), GUInt32(rows), GDT_Float32, cells.data(), nullptr,
                              nullptr);
    }
    CPLFree(options);
    if (made != CE_None) {
        return stopped(std::move(grid), "the interpolation failed");
    }
    for (std::size_t i = 0; i < cells.size(); ++i)
        grid.samples[i] = cells[i] < -1e37f ? std::numeric_limits<float>::quiet_NaN() : cells[i];
    return base::Result<Grid>::success(std::move(grid));
}

Grid kernelDensity(const vesk::gis::FeatureSet &layer, int weightField, const vesk::gis::Bounds &box, int columns, int rows,
                   double radius)
{
    bool tooLarge = false;
    Grid grid = makeGrid(box, columns, rows, 0.0f, tooLarge);
    if (tooLarge || !box.isValid() || columns <= 1 || rows <= 1 || !(radius > 0.0) || !std::isfinite(radius))
        return grid;
    // A box without width or height has no node spacing to place a point
    // by; every sample stays 0.
    if (!(box.maxX > box.minX) || !(box.maxY > box.minY))
        return grid;

    const double w = grid.cellWidthMetres();
    const double h = grid.cellHeightMetres();
    if (!(w > 0.0) || !(h > 0.0))
        return grid;
    // Reaches beyond the grid are cut to it; the cells visited stay inside.
    const double reachC = std::min(std::ceil(radius / w), double(columns));
    const double reachR = std::min(std::ceil(radius / h), double(rows));
    const double scale = 3.0 / (pi * radius * radius) * 1000000.0;
    const bool weighted = weightField >= 0 && std::size_t(weightField) < layer.fields.size();

    for (const vesk::gis::Feature &feature : layer.features) {
        double weight = 1.0;
        if (weighted) {
            // An absent value counts as null, and a null as no weight.
            const std::size_t index = std::size_t(weightField);
            const std::optional<double> n =
                index < feature.values.size() ? vesk::gis::toNumber(feature.values[index]) : std::nullopt;
            weight = n ? *n : 0.0;
        }
        for (const auto &part : feature.geometry.parts) {
            for (const vesk::gis::Coord &c : part) {
                const double cf = (c.lon - box.minX) / (box.maxX - box.minX) * double(columns - 1);
                const double rf = (box.maxY - c.lat) / (box.maxY - box.minY) * double(rows - 1);
                if (!std::isfinite(cf) || !std::isfinite(rf))
                    continue;
                const double c0 = std::round(cf);
                const double r0 = std::round(rf);
                const double rowFrom = std::max(0.0, r0 - reachR);
                const double rowTo = std::min(double(rows - 1), r0 + reachR);
                const double colFrom = std::max(0.0, c0 - reachC);
                const double colTo = std::min(double(columns - 1), c0 + reachC);
                if (rowFrom > rowTo || colFrom > colTo)
                    continue;
                for (int r = int(rowFrom); r <= int(rowTo); ++r) {
                    const double dyMetres = (double(r) - rf) * h;
                    float *row = grid.samples.data() + std::size_t(r) * std::size_t(columns);
                    for (int col = int(colFrom); col <= int(colTo); ++col) {
                        const double d = std::hypot((double(col) - cf) * w, dyMetres);
                        if (d < radius) {
                            const double u = 1.0 - (d / radius) * (d / radius);
                            row[col] += float(scale * u * u * weight);
                        }
                    }
                }
            }
        }
    }
    return grid;
}

} // namespace vesk::geoprocessing
