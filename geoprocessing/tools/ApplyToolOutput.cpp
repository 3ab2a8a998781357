/*
 * Moves the results of a finished tool run into the document: feature layers first, then rasters,
 * then selections on layers already there. The ids the document hands back are collected, with
 * notices and a log line, for the caller to show. The output is taken by value and emptied as it
 * goes, so whatever is needed from a result is read before that result is moved.
 */
#include "geoprocessing/tools/ApplyToolOutput.h"

#include <algorithm>
#include <utility>

#include "gis/document/GisDocument.h"

namespace vesk::geoprocessing::tools {

vesk::gis::document::GisLayer rasterLayer(RasterOutput raster)
{
    const auto &grid = raster.grid;
    // With bounds 0 … 10 and 11 columns the spacing is 1, so the edges become -0.5 and 10.5. The
    // inner max keeps a grid of one column or row from dividing by zero.
    const double dx = (grid.bounds.maxX - grid.bounds.minX) / double(std::max(grid.columns - 1, 1)) * 0.5;
    const double dy = (grid.bounds.maxY - grid.bounds.minY) / double(std::max(grid.rows - 1, 1)) * 0.5;
    vesk::gis::document::LayerRaster picture;
    picture.south = grid.bounds.minY - dy;
    picture.west = grid.bounds.minX - dx;
    picture.north = grid.bounds.maxY + dy;
    picture.east = grid.bounds.maxX + dx;
    picture.width = raster.image.width;
    picture.height = raster.image.height;
    picture.pixels = std::move(raster.image.pixels);
    picture.units = std::move(raster.units);
    picture.ramp = std::move(raster.ramp);
    picture.lo = raster.low;
    picture.hi = raster.high;
    vesk::gis::document::GisLayer layer;
    layer.name = std::move(raster.name);
    layer.opacity = std::clamp(raster.opacity, 0.0, 1.0);
    layer.raster = std::move(picture);
    return layer;
}

AppliedToolOutput applyToolOutput(vesk::gis::document::GisDocument &document, const ToolSpec &tool, ToolOutput output)
{
    AppliedToolOutput applied;
    if (!output.error.isEmpty())
        return applied;
    for (std::size_t i = 0; i < output.layers.size(); ++i) {
        vesk::gis::FeatureSet &set = output.layers[i];
        if (set.features.empty()) {
            applied.notices << QStringLiteral("%1 produced no features.").arg(tool.title);
            continue;
        }
        vesk::gis::document::GisLayer layer;
        layer.name = QString::fromStdString(set.name);
        // Styles are matched by position in the output, so a skipped empty layer still uses up its
        // place. The kind is read here, before the set is moved into the layer.
        layer.style = i < output.styles.size()
                          ? output.styles[i]
                          : vesk::gis::document::defaultLayerStyle(set.kind, unsigned(document.layers().size()));
        layer.features = std::move(set);
        applied.addedLayers.push_back(document.addLayer(std::move(layer)));
    }
    for (RasterOutput &raster : output.rasters) {
        // A raster without a picture is passed over without a notice.
        if (raster.image.width <= 0 || raster.image.height <= 0)
            continue;
        applied.addedLayers.push_back(document.addLayer(rasterLayer(std::move(raster))));
    }
    for (auto &[key, indices] : output.selections) {
        const auto id = output.layerIds.find(key);
        if (id == output.layerIds.end() || id->second == 0 || !document.layer(id->second))
            continue;
        document.setSelection(id->second, std::vector<uint64_t>(indices.begin(), indices.end()));
        applied.selectedLayers.push_back(id->second);
    }
    const QString message = output.message.simplified();
    // Both texts go into one arg call, so a "%1" or "%2" inside the title or message is left as it
    // is instead of being replaced.
    applied.logLine = QStringLiteral("%1 finished%2").arg(tool.title, message.isEmpty() ? QString() : ": " + message);
    return applied;
}

} // namespace vesk::geoprocessing::tools
