/*
 * Supplies the pieces that the tool runners share: unit conversion, layer styles, number lists,
 * elevation sampling, raster packing and the removal of vertices without a position. For terrain
 * tools the order is areaOfInterest, then elevationGrid, which works out its spacing with
 * elevationResolution, then one of the two raster functions. Nothing here reports an error itself;
 * bad input turns into an empty value, a neutral factor or NaN samples, which the caller has to
 * test for.
 */
#include "geoprocessing/tools/ToolHelpers.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geoprocessing/engine/GridColouring.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "map/engine/facade/MapFacade.h"

namespace vesk::geoprocessing::tools {

using vesk::geoprocessing::Grid;
using vesk::gis::Bounds;
using vesk::gis::GeometryKind;

// The first and last colours are equal, so the raster shows no seam at north. Nine stops spread
// evenly over 0 to 360 lie 45 apart, which puts the third one at 90.
const std::vector<vesk::gis::measures::Rgb> compassColours = {{230, 60, 60},  {245, 150, 50}, {240, 225, 70},
                                                              {110, 200, 90}, {70, 200, 210}, {70, 120, 230},
                                                              {150, 90, 220}, {220, 80, 190}, {230, 60, 60}};

double metresPerUnit(const QString &unitName)
{
    if (unitName == QLatin1String("Kilometers"))
        return 1000.0;
    if (unitName == QLatin1String("Feet"))
        return 0.3048;
    if (unitName == QLatin1String("Miles"))
        return 1609.344;
    if (unitName == QLatin1String("Nautical miles"))
        return 1852.0;
    // Also reached by the empty text that distanceUnitName returns for an index outside its list.
    return 1.0;
}

QString distanceUnitName(int index)
{
    return index >= 0 && index < distanceUnitNames.size() ? distanceUnitNames.at(index) : QString();
}

vesk::gis::document::LayerStyle areaStyle(const QColor &colour, int fillAlpha)
{
    vesk::gis::document::LayerStyle style = vesk::gis::document::defaultLayerStyle(GeometryKind::Polygon, 0);
    style.stroke = colour;
    QColor fill = colour;
    fill.setAlpha(fillAlpha);
    style.fill = fill;
    return style;
}

vesk::gis::document::LayerStyle lineStyle(const QColor &colour, double width)
{
    vesk::gis::document::LayerStyle style = vesk::gis::document::defaultLayerStyle(GeometryKind::Line, 0);
    style.stroke = colour;
    style.width = width;
    return style;
}

// Collects characters until a separator and then tries to read them as one number. With a factor
// of 1000, "1; 2.5,,x -3 4" gives 1000, 2500 and 4000. The comma always separates, so "1,000"
// yields only 1 times the factor, as the second piece is zero.
std::vector<double> parseRadii(const QString &text, double factor)
{
    std::vector<double> radii;
    const QLocale c = QLocale::c();
    QString part;
    auto flush = [&] {
        // Neighbouring separators, as in "1, 2", produce empty pieces that are simply passed over.
        if (part.isEmpty())
            return;
        bool ok = false;
        const double value = c.toDouble(part, &ok);
        if (ok && std::isfinite(value) && value > 0.0)
            radii.push_back(value * factor);
        part.clear();
    };
    for (const QChar ch : text) {
        if (ch == QLatin1Char(',') || ch == QLatin1Char(';') || ch.isSpace())
            flush();
        else
            part += ch;
    }
    // The last number has no separator after it and would be lost without this call.
    flush();
    return radii;
}

std::optional<Bounds> areaOfInterest(const ToolInput &input, const QString &key)
{
    if (const vesk::gis::FeatureSet *set = input.layer(key)) {
        const Bounds b = set->bounds();
        if (b.isValid()) {
            // A layer 10° wide gains 0.3° on each side; one 0.01° wide would gain only 0.0003°, so
            // the minimum of 0.001° applies. The minimum also gives a box without width or height
            // some extent to sample.
            const double padX = std::max(0.03 * (b.maxX - b.minX), 0.001);
            const double padY = std::max(0.03 * (b.maxY - b.minY), 0.001);
            Bounds out;
            out.minX = b.minX - padX;
            out.minY = b.minY - padY;
            out.maxX = b.maxX + padX;
            out.maxY = b.maxY + padY;
            return out;
        }
    }
    // A view box that is not one (a host's NaN, or west beyond east) is no area.
    if (input.viewExtent && !input.viewExtent->isValid())
        return std::nullopt;
    return input.viewExtent;
}

double elevationResolution(const Bounds &box, int n)
{
    const double height = (box.maxY - box.minY) * 111320.0;
    // A degree of longitude shrinks with the cosine of the latitude, taken at the middle of the
    // box. For a box of 0.1° by 0.1° around 60° the height is 11132 m and the width about 5566 m;
    // with n = 256 the result is about 43.5 m.
    const double width = std::cos((box.maxY + box.minY) / 2.0 * 3.14159265358979 / 180.0) * (box.maxX - box.minX) * 111320.0;
    return std::max(std::max(height, width) / std::max(n, 1), 1.0);
}

Grid elevationGrid(vesk::map::engine::MapFacade *engine, const Bounds &box, int n)
{
    // Clamped before anything else uses n, so that the grid size, the expected sample count and
    // the resolution agree. The upper limit means at most 16,777,216 samples.
    n = std::clamp(n, 2, 4096);
    Grid grid;
    grid.columns = n;
    grid.rows = n;
    grid.bounds = box;
    const std::size_t count = std::size_t(n) * std::size_t(n);
    vesk::map::engine::HeightGrid reply =
        engine->heightGrid(box.minY, box.minX, box.maxY, box.maxX, n, elevationResolution(box, n));
    // Either way the grid ends up with exactly n × n samples, so callers can index it freely; they
    // notice a failed reply through sampleRange or a statistics count of zero.
    if (reply.heights.size() == count)
        grid.samples = std::move(reply.heights);
    else
        grid.samples.assign(count, std::numeric_limits<float>::quiet_NaN());
    return grid;
}

RasterOutput makeRasterOutput(const QString &name, const Grid &grid, const QString &ramp, double low, double high,
                              const QString &units, int alpha)
{
    // The same ramp name, low and high are used for the colouring and for the legend, which keeps
    // the two in step.
    return rasterOutput(
        name, grid,
        vesk::geoprocessing::colouriseGrid(grid, vesk::gis::measures::colourRamp(ramp.toStdString(), 64), low, high, alpha), ramp,
        low, high, units);
}

RasterOutput rasterOutput(const QString &name, const Grid &grid, vesk::geoprocessing::GridImage image, const QString &ramp,
                          double low, double high, const QString &units)
{
    RasterOutput out;
    out.name = name;
    out.grid = grid;
    out.ramp = ramp;
    out.low = low;
    out.high = high;
    out.units = units;
    out.image = std::move(image);
    return out;
}

namespace {

bool finitePlace(const vesk::gis::Coord &c) { return std::isfinite(c.lon) && std::isfinite(c.lat); }

// Removes the coordinates that are no place; the number removed.
template <class Coords>
std::size_t dropFrom(Coords &coords)
{
    const auto kept = std::remove_if(coords.begin(), coords.end(), [](const auto &c) { return !finitePlace(c); });
    // Counted before the erase, which invalidates these iterators. The remaining vertices keep
    // their order, so lines and rings are still traversed the same way.
    const std::size_t dropped = std::size_t(coords.end() - kept);
    coords.erase(kept, coords.end());
    return dropped;
}

} // namespace

std::size_t dropNonFiniteVertices(vesk::gis::FeatureSet &set)
{
    std::size_t dropped = 0;
    for (auto &feature : set.features) {
        auto &g = feature.geometry;
        for (auto &part : g.parts)
            dropped += dropFrom(part);
        g.parts.erase(std::remove_if(g.parts.begin(), g.parts.end(), [](const auto &p) { return p.empty(); }), g.parts.end());
        for (auto &polygon : g.polygons) {
            for (auto &ring : polygon)
                dropped += dropFrom(ring);
            // Without its outer ring a polygon is no area; empty holes go.
            if (!polygon.empty() && polygon.front().empty())
                polygon.clear();
            // Empty rings may go only after the test of the outer ring above; otherwise a hole
            // would move to the front and be treated as the outline. A polygon cleared there is
            // removed by the erase after this loop.
            polygon.erase(std::remove_if(polygon.begin(), polygon.end(), [](const auto &r) { return r.empty(); }), polygon.end());
        }
        g.polygons.erase(std::remove_if(g.polygons.begin(), g.polygons.end(), [](const auto &p) { return p.empty(); }),
                         g.polygons.end());
    }
    // Counts only the vertices without a finite position; finite ones in the holes of a polygon
    // that lost its outer ring disappear uncounted.
    return dropped;
}

QString skippedVerticesNote(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 vertex without a finite position skipped")
                      : QStringLiteral("%1 vertices without a finite position skipped").arg(count);
}

} // namespace vesk::geoprocessing::tools
