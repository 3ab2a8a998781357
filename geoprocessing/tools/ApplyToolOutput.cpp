#include "geoprocessing/tools/ApplyToolOutput.h"

#include <algorithm>
#include <utility>

#include "gis/document/GisDocument.h"

namespace vesk::app {

namespace {

// The picture of a raster output over the area its samples stand for: the
// grid's nodes are cell centres, so the picture reaches half a cell beyond them.
LayerRaster rasterOf(RasterOutput &raster)
{
    LayerRaster out;
    const auto &g = raster.grid;
    const double halfX = g.columns > 1 ? (g.bounds.maxX - g.bounds.minX) / (g.columns - 1) / 2.0 : 0.0;
    const double halfY = g.rows > 1 ? (g.bounds.maxY - g.bounds.minY) / (g.rows - 1) / 2.0 : 0.0;
    out.west = g.bounds.minX - halfX;
    out.east = g.bounds.maxX + halfX;
    out.south = g.bounds.minY - halfY;
    out.north = g.bounds.maxY + halfY;
    out.width = raster.image.width;
    out.height = raster.image.height;
    out.pixels = std::move(raster.image.pixels);
    out.units = raster.units;
    out.ramp = raster.ramp;
    out.lo = raster.low;
    out.hi = raster.high;
    return out;
}

} // namespace

AppliedToolOutput applyToolOutput(GisDocument &document, const ToolSpec &tool, ToolOutput output)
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
        GisLayer layer;
        layer.name = QString::fromStdString(set.name);
        layer.style = i < output.styles.size() ? output.styles[i]
                                               : defaultLayerStyle(set.kind, unsigned(document.layers().size()));
        layer.features = std::move(set);
        applied.addedLayers.push_back(document.addLayer(std::move(layer)));
    }
    for (RasterOutput &raster : output.rasters) {
        if (raster.image.width <= 0 || raster.image.height <= 0)
            continue;
        GisLayer layer;
        layer.name = raster.name;
        layer.opacity = std::clamp(raster.opacity, 0.0, 1.0);
        layer.raster = rasterOf(raster);
        applied.addedLayers.push_back(document.addLayer(std::move(layer)));
    }
    for (auto &[key, indices] : output.selections) {
        const auto id = output.layerIds.find(key);
        if (id == output.layerIds.end() || id->second == 0 || !document.layer(id->second))
            continue;
        document.setSelection(id->second, std::vector<uint64_t>(indices.begin(), indices.end()));
    }
    const QString message = output.message.simplified();
    applied.logLine = QStringLiteral("%1 finished%2").arg(tool.title, message.isEmpty() ? QString() : ": " + message);
    return applied;
}

} // namespace vesk::app
