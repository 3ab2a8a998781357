/*
 * Turns a point layer into a coloured raster, either as a density or as an interpolated surface.
 * Both runners widen the layer's bounds, have the engine fill a square n × n grid, take the range
 * of its samples and pass grid and range to makeRasterOutput. A layer without valid bounds or a
 * grid without a usable range ends in an error text instead.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "geoprocessing/engine/GridColouring.h"
#include "geoprocessing/engine/Interpolation.h"
#include "geoprocessing/tools/ToolHelpers.h"
#include "geoprocessing/tools/ToolRunners.h"

namespace vesk::geoprocessing::tools {

using vesk::geoprocessing::Grid;
using vesk::gis::Bounds;

namespace {
const QString kInput = QStringLiteral("input");
const QString kNoPoints = QStringLiteral("the layer has no points");
} // namespace

ToolOutput runDensity(const ToolInput &in)
{
    const vesk::gis::FeatureSet &layer = *in.layer(kInput);
    Bounds box = layer.bounds();
    if (!box.isValid())
        return toolError(kNoPoints);
    const double radius = in.realValue(QStringLiteral("radius"));
    // Widens the box by one radius so that the spread around the outermost points still falls
    // inside the grid. Metres become degrees at 111320 per degree of latitude.
    const double dy = radius / 111320.0;
    const double middle = (box.minY + box.maxY) / 2.0 * 3.14159265358979 / 180.0;
    // A degree of longitude shrinks with the cosine of the latitude, so at 60 degrees dx is twice
    // dy. The lower limit keeps the divisor above zero near a pole.
    const double dx = dy / std::max(std::cos(middle), 0.000001);
    box.minX -= dx;
    box.maxX += dx;
    box.minY -= dy;
    box.maxY += dy;
    const int n = in.resolution();
    Grid grid = vesk::geoprocessing::kernelDensity(layer, in.fieldIndex(kInput, QStringLiteral("weight")), box, n, n, radius);
    const auto range = vesk::geoprocessing::sampleRange(grid);
    if (!range || range->second <= 0.0)
        return toolError(QStringLiteral("the density is empty"));
    const double highest = range->second;
    for (float &v : grid.samples) {
        // Samples at or below 2 % of the peak become no data: with a peak of 50, all up to 1 are
        // blanked. The peak was taken before this loop.
        if (0.02 * highest >= v)
            v = std::numeric_limits<float>::quiet_NaN();
    }
    ToolOutput out;
    out.rasters.push_back(
        makeRasterOutput(QStringLiteral("Density"), grid, QStringLiteral("Heat"), 0, highest, QStringLiteral("per km²"), 210));
    return out;
}

ToolOutput runIdw(const ToolInput &in)
{
    const vesk::gis::FeatureSet &layer = *in.layer(kInput);
    Bounds box = layer.bounds();
    if (!box.isValid())
        return toolError(kNoPoints);
    // The margin is 5 % of the extent but at least 0.001, so a single point still gets a box 0.002
    // wide and high.
    const double dx = std::max(0.05 * (box.maxX - box.minX), 0.001);
    const double dy = std::max(0.05 * (box.maxY - box.minY), 0.001);
    box.minX -= dx;
    box.maxX += dx;
    box.minY -= dy;
    box.maxY += dy;
    const int n = in.resolution();
    vesk::base::Result<Grid> surface =
        vesk::geoprocessing::interpolateIdw(layer, in.fieldIndex(kInput, QStringLiteral("value")), box, n, n,
                                            in.realValue(QStringLiteral("power")), in.realValue(QStringLiteral("radius")));
    if (surface.failed())
        return toolError(QString::fromStdString(surface.error()));
    const Grid grid = surface.takeValue().value_or(Grid{});
    const auto range = vesk::geoprocessing::sampleRange(grid);
    if (!range)
        return toolError(QStringLiteral("the surface is empty"));
    ToolOutput out;
    // The colours span the lowest to the highest sample, whereas the density ramp starts at 0.
    out.rasters.push_back(makeRasterOutput(QStringLiteral("Interpolated %1").arg(in.textValue(QStringLiteral("value"))), grid,
                                           QStringLiteral("Viridis"), range->first, range->second, QString(), 200));
    return out;
}

} // namespace vesk::geoprocessing::tools
