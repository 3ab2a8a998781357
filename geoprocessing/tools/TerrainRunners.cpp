/*
 * Builds rasters, contour lines and per-area height figures from elevation supplied by the map
 * engine. The raster and contour tools get a box from areaOfInterest, sample it with
 * elevationGrid, stop when sampleRange finds no heights, and then colour or trace the grid. The
 * per-area tools copy the input layer, add their fields and let eachAreaOnGrid sample a separate
 * grid for each feature with a valid box. The engine pointer is tested before any sampling,
 * because elevationGrid dereferences it. Failures come back as toolError outputs.
 */
#include <QColor>
#include <QLocale>

#include <algorithm>
#include <cmath>

#include "geoprocessing/engine/Contours.h"
#include "geoprocessing/engine/GridColouring.h"
#include "geoprocessing/engine/TerrainProducts.h"
#include "geoprocessing/tools/ToolHelpers.h"
#include "geoprocessing/tools/ToolRunners.h"

namespace vesk::geoprocessing::tools {

using vesk::geoprocessing::Grid;
using vesk::gis::FeatureSet;
using vesk::gis::FieldType;

namespace {

const QString kExtent = QStringLiteral("extent");
const QString kNoGround = QStringLiteral("the view shows no ground; tilt down or zoom in");
const QString kNoElevation = QStringLiteral("no elevation could be read for the area");
const QString kNoService = QStringLiteral("no elevation is available");

// Hillshade brightness (0 … 255) as a shading over the map: transparent
// where lit as flat ground, black shadows up to alpha 210, white light up
// to alpha 90.
vesk::geoprocessing::GridImage shadingImage(const Grid &product)
{
    vesk::geoprocessing::GridImage image;
    image.width = product.columns;
    image.height = product.rows;
    // Negative dimensions count as 0 here; cast directly to an unsigned type they would ask for an
    // enormous image.
    const std::size_t count = std::size_t(std::max(product.columns, 0)) * std::size_t(std::max(product.rows, 0));
    // Starting from all zeros does two jobs: pixels without a sample stay transparent, and the
    // shadow branch below only has to set alpha, as its colour is already black.
    image.pixels.assign(count * 4, 0);
    // Guards against a sample list shorter than columns times rows; the remaining pixels stay
    // transparent.
    const std::size_t n = std::min(count, product.samples.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double sample = product.samples[i];
        if (std::isnan(sample))
            continue;
        const double v = std::clamp(sample / 255.0, 0.0, 1.0);
        uint8_t *px = &image.pixels[i * 4];
        // The two ramps meet at alpha 0 where v is 0.7, so there is no visible edge between light
        // and shadow. A sample of 255 gives white at alpha 90, 102 gives v = 0.4 and black at
        // alpha 90, and 0 gives black at alpha 210.
        if (v >= 0.7) {
            px[0] = px[1] = px[2] = 255;
            px[3] = uint8_t(std::lround((v - 0.7) / 0.3 * 90.0));
        } else {
            px[3] = uint8_t(std::lround((0.7 - v) / 0.7 * 210.0));
        }
    }
    return image;
}

// Hands each feature of `areas` that has a box to `use`, with the elevation
// grid of its box (`cells` a side) and the grid's statistics inside it;
// every feature first gets a value for each field.
template <typename Use>
void eachAreaOnGrid(FeatureSet &areas, vesk::map::engine::MapFacade *engine, int cells, Use &&use)
{
    for (auto &feature : areas.features) {
        // Comes before the box test so that features skipped below also have a value slot for each
        // field. Callers must therefore add their fields before calling this template, and may
        // then write by field index.
        vesk::geoprocessing::fitValues(feature, areas.fields.size());
        const vesk::gis::Bounds box = vesk::gis::boundsOf(feature.geometry);
        if (!box.isValid())
            continue;
        const Grid grid = elevationGrid(engine, box, cells);
        // The grid covers the whole box, while the statistics are limited to the feature's own
        // shape. The grid lives only for this round, so the callback must not keep a reference to
        // it.
        use(feature, grid, vesk::geoprocessing::gridStatistics(grid, &feature.geometry));
    }
}

} // namespace

// Derives one terrain product, chosen by kind, from the heights of the area and gives it a fitting
// colour range. Kinds 0 to 2 have fixed ranges, 3 and 4 run from zero to the largest sample, and
// the rest are spread evenly around zero.
ToolOutput runTerrainProduct(const ToolInput &in, int kind)
{
    if (!in.engine)
        return toolError(kNoService);
    const auto box = areaOfInterest(in, kExtent);
    if (!box)
        return toolError(QStringLiteral("the view shows no ground to analyze; tilt down or zoom in"));
    const Grid grid = elevationGrid(in.engine, *box, in.resolution());
    if (!vesk::geoprocessing::sampleRange(grid))
        return toolError(kNoElevation);
    // The lower bound keeps a zero or negative factor from flattening or inverting the heights.
    const double z = std::max(in.realValue(QStringLiteral("zFactor")), 0.01);
    // The light direction is a parameter of the hillshade alone; the other kinds pass fixed values
    // and do not read the keys.
    const double azimuth = kind == 0 ? in.realValue(QStringLiteral("azimuth")) : 315.0;
    const double altitude = kind == 0 ? in.realValue(QStringLiteral("altitude")) : 45.0;
    vesk::base::Result<Grid> made = vesk::geoprocessing::terrainProduct(grid, kind, azimuth, altitude, z);
    if (made.failed())
        return toolError(QString::fromStdString(made.error()));
    const Grid product = made.takeValue().value_or(Grid{});

    RasterOutput raster;
    switch (kind) {
    case 0:
        // The picture comes from shadingImage, so the map shows through it; the ramp name and the
        // range 0 to 255 only describe the legend.
        raster =
            rasterOutput(QStringLiteral("Hillshade"), product, shadingImage(product), QStringLiteral("Grays"), 0, 255, QString());
        break;
    case 1:
        raster = makeRasterOutput(QStringLiteral("Slope"), product, QStringLiteral("Yellow-Orange-Red"), 0, 60,
                                  QStringLiteral("°"), 230);
        break;
    case 2:
        // Coloured with compassColours directly instead of a named ramp, because the colours at 0
        // and 360 have to match.
        raster = rasterOutput(QStringLiteral("Aspect"), product,
                              vesk::geoprocessing::colouriseGrid(product, compassColours, 0, 360, 220), QStringLiteral("Compass"),
                              0, 360, QStringLiteral("°"));
        break;
    case 3:
    case 4: {
        // The upper end follows the data, so the same value can look different in another area.
        // Without a usable sample it falls back to 1.
        const auto range = vesk::geoprocessing::sampleRange(product);
        raster = makeRasterOutput(QLatin1String(vesk::geoprocessing::terrainProductName(kind)), product, QStringLiteral("Magma"),
                                  0, range ? range->second : 1.0, QStringLiteral("m"), 230);
        break;
    }
    default: {
        const auto range = vesk::geoprocessing::sampleRange(product);
        // Using the larger magnitude for both ends puts zero in the middle of the ramp: samples
        // from -3 to 8 are coloured from -8 to 8.
        const double m = range ? std::max(std::fabs(range->first), std::fabs(range->second)) : 1.0;
        raster = makeRasterOutput(QLatin1String(vesk::geoprocessing::terrainProductName(kind)), product,
                                  QStringLiteral("Red-Blue"), -m, m, kind == 5 ? QStringLiteral("m") : QString(), 230);
        break;
    }
    }
    ToolOutput out;
    out.rasters.push_back(std::move(raster));
    return out;
}

ToolOutput runContours(const ToolInput &in)
{
    const auto box = areaOfInterest(in, kExtent);
    if (!box || !in.engine)
        return toolError(kNoGround);
    Grid grid = elevationGrid(in.engine, *box, in.resolution());
    if (!vesk::geoprocessing::sampleRange(grid))
        return toolError(kNoElevation);
    const bool feet = in.intValue(QStringLiteral("unit")) == 1;
    // Heights are converted before tracing, so the interval is read in feet as well: 100 m becomes
    // about 328.08, and an interval of 50 means 50 ft. NaN samples stay NaN.
    if (feet) {
        for (float &v : grid.samples)
            v = float(double(v) * 3.28083989501);
    }
    vesk::base::Result<FeatureSet> traced = vesk::geoprocessing::contours(grid, in.realValue(QStringLiteral("interval")), 0.0, 5);
    if (traced.failed())
        return toolError(QString::fromStdString(traced.error()));
    FeatureSet lines = traced.takeValue().value_or(FeatureSet{});
    // The field is renamed to match the converted values; the test covers the empty layer that the
    // fallback above can produce.
    if (feet && !lines.fields.empty())
        lines.fields[0].name = "elev_ft";
    lines.name = feet ? "Contours (ft)" : "Contours (m)";
    vesk::gis::document::LayerStyle style = lineStyle(QColor(192, 122, 69), 1.3);
    style.renderer = 1;
    style.field = QStringLiteral("kind");
    // Index lines are darker and opaque, while intermediate ones are lighter and partly
    // transparent, so the former stand out.
    style.categories.push_back({QStringLiteral("Index"), QColor(139, 69, 19, 255)});
    style.categories.push_back({QStringLiteral("Intermediate"), QColor(192, 122, 69, 200)});
    ToolOutput out;
    out.layers.push_back(std::move(lines));
    out.styles.push_back(std::move(style));
    return out;
}

ToolOutput runTint(const ToolInput &in)
{
    const auto box = areaOfInterest(in, kExtent);
    if (!box || !in.engine)
        return toolError(kNoGround);
    const Grid grid = elevationGrid(in.engine, *box, in.resolution());
    const auto range = vesk::geoprocessing::sampleRange(grid);
    if (!range)
        return toolError(kNoElevation);
    static const QStringList ramps = {QStringLiteral("Terrain"), QStringLiteral("Viridis"), QStringLiteral("Spectral"),
                                      QStringLiteral("Magma")};
    const int index = in.intValue(QStringLiteral("ramp"));
    const QString ramp = index >= 0 && index < ramps.size() ? ramps.at(index) : QString();
    ToolOutput out;
    out.rasters.push_back(
        makeRasterOutput(QStringLiteral("Elevation"), grid, ramp, range->first, range->second, QStringLiteral("m"), 200));
    out.message = QStringLiteral("Elevation %1 m to %2 m").arg(range->first, 0, 'f', 0).arg(range->second, 0, 'f', 0);
    return out;
}

ToolOutput runZonal(const ToolInput &in)
{
    // The per-area tools sample the engine once per feature; without one
    // there is nothing to sample.
    if (!in.engine)
        return toolError(kNoService);
    FeatureSet copy = *in.layer(QStringLiteral("input"));
    copy.name += " elevation";
    const int fMin = copy.addField("elev_min", FieldType::Double);
    const int fMax = copy.addField("elev_max", FieldType::Double);
    const int fMean = copy.addField("elev_mean", FieldType::Double);
    const int fRelief = copy.addField("relief_m", FieldType::Double);
    // Each grid has 96 by 96 samples whatever the size of the feature, so small areas are sampled
    // more finely, down to the 1 m limit in elevationResolution.
    eachAreaOnGrid(copy, in.engine, 96, [&](vesk::gis::Feature &feature, const Grid &, const auto &stats) {
        // With no height inside the shape, the four fields keep what fitValues gave them instead
        // of receiving meaningless figures.
        if (stats.count == 0)
            return;
        feature.values[std::size_t(fMin)] = stats.minimum;
        feature.values[std::size_t(fMax)] = stats.maximum;
        feature.values[std::size_t(fMean)] = stats.mean;
        feature.values[std::size_t(fRelief)] = stats.maximum - stats.minimum;
    });
    ToolOutput out;
    out.layers.push_back(std::move(copy));
    return out;
}

// Computes the cut and fill volumes of each area against a level, which is either the area's own
// mean height or one entered value for all. The totals add up the areas one by one, so ground
// shared by overlapping areas counts once per area.
ToolOutput runCutFill(const ToolInput &in)
{
    if (!in.engine)
        return toolError(kNoService);
    FeatureSet copy = *in.layer(QStringLiteral("input"));
    copy.name += " cut fill";
    const int fCut = copy.addField("cut_m3", FieldType::Double);
    const int fFill = copy.addField("fill_m3", FieldType::Double);
    const int fLevel = copy.addField("level_m", FieldType::Double);
    const bool useMean = in.boolValue(QStringLiteral("mean"));
    double totalCut = 0.0;
    double totalFill = 0.0;
    int withoutHeights = 0;
    int partlyMissing = 0;
    // The callback updates the totals and counters by reference. Features without a valid box
    // never reach it, so they appear in neither counter.
    eachAreaOnGrid(copy, in.engine, 128, [&](vesk::gis::Feature &feature, const Grid &grid, const auto &stats) {
        // No height inside the area: its volumes are unknown, not zero.
        if (stats.count == 0) {
            ++withoutHeights;
            return;
        }
        // One missing height is enough to count the area here; its volumes are still computed and
        // added to the totals.
        if (stats.noData > 0)
            ++partlyMissing;
        const double level = useMean ? stats.mean : in.realValue(QStringLiteral("level"));
        const auto volumes = vesk::geoprocessing::cutFill(grid, level, &feature.geometry);
        feature.values[std::size_t(fCut)] = volumes.cut;
        feature.values[std::size_t(fFill)] = volumes.fill;
        feature.values[std::size_t(fLevel)] = level;
        totalCut += volumes.cut;
        totalFill += volumes.fill;
    });
    ToolOutput out;
    const QLocale locale;
    out.message =
        QStringLiteral("Cut %1 m³, fill %2 m³").arg(locale.toString(totalCut, 'f', 0), locale.toString(totalFill, 'f', 0));
    if (partlyMissing > 0)
        out.message += QStringLiteral("\nHeights were missing in part of %1 areas; their volumes count only the "
                                      "ground with heights.")
                           .arg(partlyMissing);
    if (withoutHeights > 0)
        out.message += QStringLiteral("\nNo heights were known in %1 areas; their fields are left empty.").arg(withoutHeights);
    out.layers.push_back(std::move(copy));
    return out;
}

} // namespace vesk::geoprocessing::tools
