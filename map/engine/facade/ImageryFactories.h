#pragma once

// The overlay factories live in the overlays library, which builds on the
// engine; they reach the engine's layer construction through this table,
// carried by the engine's services (EngineServices::imagery). The program
// builds it once with vesk::map::engine::makeImageryFactories().

#include "base/Result.h"
#include "map/engine/archives/TileArchive.h"
#include "map/terrain/TerrainBands.h"
#include "map/tiles/TilesFwd.h"

#include <functional>
#include <memory>
#include <string>

namespace vesk::style {
struct VectorStyle;
}
namespace vesk::geo {
struct GeoImage;
}

namespace vesk::map::engine {

using GeoImage = vesk::geo::GeoImage;

// What a terrain overlay computes from its DEM tiles. `mode` 0 colours
// slope classes (by the facing direction with `aspect`), 1 shades the
// ground by the sun at `timeMs` (milliseconds since 1970, UTC), anything
// else colours it by `bands`.
struct SlopeOptions {
    int32_t mode = 0;
    int32_t aspect = 0;
    int32_t colourBlind = 0;
    int64_t timeMs = 0;
    vesk::map::terrain::TerrainBands bands;
};

struct ImageryFactories {
    using Overlay = std::shared_ptr<vesk::map::tiles::RasterOverlay>;
    std::function<Overlay(const std::string &name, std::shared_ptr<TileArchive> archive)> archive;
    std::function<Overlay(const std::string &name, const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom,
                          int32_t tileSize)>
        urlTemplate;
    std::function<base::Result<Overlay>(const std::string &name, const std::string &source, const std::string &key,
                                        std::function<void(const std::string &)> onError)>
        keyed;
    std::function<Overlay(const std::string &name, const std::string &url, const std::string &layers,
                          const std::string &dynamicLayers, bool wms, int32_t minZoom, int32_t maxZoom)>
        service;
    std::function<Overlay(const std::string &name, std::shared_ptr<const vesk::map::engine::GeoImage> image)> image;
    std::function<Overlay(const std::string &name, std::shared_ptr<TileArchive> archive, int32_t minZoom, int32_t maxZoom,
                          bool aspect, bool colourBlind)>
        slope;
    std::function<Overlay(const std::string &name, const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom, bool aspect,
                          bool colourBlind)>
        slopeTemplate;
    std::function<Overlay(const std::string &name, const std::string &source, std::shared_ptr<TileArchive> archive,
                          int32_t minZoom, int32_t maxZoom, const SlopeOptions &options)>
        shade;
    std::function<Overlay(const std::string &name, std::shared_ptr<const vesk::style::VectorStyle> style,
                          const std::string &urlTemplate, std::shared_ptr<TileArchive> archive, int32_t minZoom, int32_t maxZoom,
                          double pixelScale)>
        vector;
};

// The table of `services`; every member is empty when the services carry
// none (layers needing a factory are then refused).
struct EngineServices;
const ImageryFactories &imageryFactoriesOf(const EngineServices &services);

} // namespace vesk::map::engine
