#include "map/engine/archives/TileArchive.h"
#include "map/engine/facade/LayerRegistry.h"
#include "map/engine/io/TileUrls.h"

#include <optional>

namespace vesk::map::engine {
namespace {

using vesk::map::LayerKind;

bool isTemplate(const std::string &source)
{
    return source.find("{z}") != std::string::npos || source.find("{bbox-epsg-3857}") != std::string::npos;
}

bool isArchivePath(const std::string &source) { return isTileArchivePath(urlPathLower(source)); }

// maxZoom when given and within 0 .. 30.
std::optional<int32_t> usableMaxZoom(const vesk::map::LayerOptions &options)
{
    if (!options.maxZoom || uint32_t(*options.maxZoom) > 30u)
        return std::nullopt;
    return *options.maxZoom;
}

int32_t minimumZoom(const vesk::map::LayerOptions &options) { return std::max(0, options.minZoom.value_or(0)); }

bool isImageArchive(const TileArchive &archive) { return archive.info.tileType >= 2 && archive.info.tileType <= 5; }

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

const char *const kTemplateNeedsZoom = "a {z}/{x}/{y} template needs the deepest zoom its server has (LayerOptions::maxZoom)";
const char *const kEncodings = "\"terrarium\" or \"mapbox\"";

// Local sources the user names become readable through "file:" URLs.
void allowIfLocal(const std::string &source, const LayerMaking &making)
{
    if (making.allowLocalSource && !isWebUrl(source))
        making.allowLocalSource(source);
}

bool makeElevationLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    const std::string &source = layer.source;
    const vesk::map::LayerOptions &options = layer.options;
    const auto encoding = [&](const char *missing) -> std::optional<ElevationEncoding> {
        if (!options.elevationEncoding) {
            error = std::string(missing) + kEncodings;
            return std::nullopt;
        }
        const std::optional<ElevationEncoding> parsed = parseElevationEncoding(*options.elevationEncoding);
        if (!parsed)
            error = "unknown elevation encoding " + quoted(*options.elevationEncoding) +
                    "; the engine decodes \"terrarium\" and \"mapbox\"";
        return parsed;
    };

    if (isTemplate(source)) {
        const std::optional<int32_t> maxZoom = usableMaxZoom(options);
        if (!maxZoom) {
            error = kTemplateNeedsZoom;
            return false;
        }
        const std::optional<ElevationEncoding> parsed =
            encoding("a raster DEM template needs its pixel encoding (LayerOptions::elevationEncoding), ");
        if (!parsed)
            return false;
        allowIfLocal(source, making);
        layer.elevation = ElevationSource::fromTemplate(source, minimumZoom(options), *maxZoom, *parsed, making.services);
        return layer.elevation != nullptr;
    }
    if (!isArchivePath(source)) {
        error = "the engine reads elevation from {z}/{x}/{y} templates and PMTiles archives, and " + quoted(source) + " is neither";
        return false;
    }
    const std::optional<ElevationEncoding> parsed =
        encoding("a PMTiles DEM needs its pixel encoding (LayerOptions::elevationEncoding), ");
    if (!parsed)
        return false;
    std::shared_ptr<TileArchive> archive = openTileArchive(source, error);
    if (!archive)
        return false;
    if (!isImageArchive(*archive)) {
        error = quoted(source) + " holds vector tiles, and a DEM archive holds images";
        return false;
    }
    allowIfLocal(source, making);
    layer.elevation = ElevationSource::fromArchive(std::move(archive), *parsed, making.services);
    return layer.elevation != nullptr;
}

// The kinds whose content streams through parts of the engine this build
// does not have yet.
const char *missingKind(LayerKind kind)
{
    switch (kind) {
    case LayerKind::Imagery: return "imagery layers";
    case LayerKind::SlopeAngle: return "slope angle layers";
    case LayerKind::SlopeAspect: return "slope aspect layers";
    case LayerKind::TerrainShading: return "terrain shading layers";
    case LayerKind::TerrainColouring: return "terrain colouring layers";
    case LayerKind::Buildings: return "building layers";
    case LayerKind::Trees: return "tree layers";
    case LayerKind::MapService: return "map service layers";
    case LayerKind::VectorBasemap: return "vector basemaps";
    case LayerKind::Tiles3D: return "3D Tiles layers";
    default: return nullptr;
    }
}

} // namespace

bool makeLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    const int32_t kind = int32_t(layer.kind);
    if (kind < 0 || kind > 11) {
        error = "unknown layer kind";
        return false;
    }
    if (layer.kind == LayerKind::Elevation)
        return makeElevationLayer(layer, error, making);
    if (layer.kind == LayerKind::Feature) {
        error = "feature layers are added with addFeatureLayer";
        return false;
    }
    error = std::string(missingKind(layer.kind)) + " are not part of this build yet";
    return false;
}

} // namespace vesk::map::engine
