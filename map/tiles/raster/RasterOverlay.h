#pragma once

#include "map/tiles/assets/IAssetAccessor.h"
#include "map/tiles/async/AsyncSystem.h"
#include "map/tiles/raster/CreditSystem.h"
#include "map/tiles/raster/IPrepareRasterOverlayRendererResources.h"
#include "map/tiles/raster/RasterOverlayOptions.h"

#include <memory>
#include <spdlog/logger.h>
#include <string>
#include <variant>

namespace vesk::map::tiles {

class RasterOverlayTileProvider;

// What an overlay needs to make its tile provider.
struct CreateRasterOverlayTileProviderParameters {
    AsyncSystem asyncSystem;
    std::shared_ptr<IAssetAccessor> pAssetAccessor;
    std::shared_ptr<CreditSystem> pCreditSystem;                                       // may be null
    std::shared_ptr<IPrepareRasterOverlayRendererResources> pPrepareRendererResources; // may be null
    std::shared_ptr<spdlog::logger> pLogger;                                           // may be null
};

using CreateTileProviderResult = std::variant<std::shared_ptr<RasterOverlayTileProvider>, RasterOverlayLoadFailureDetails>;

// An image source draped over a tileset: a small immutable description
// (name, options, what to read) that makes a tile provider when it joins a
// tileset. Overlays are shared (std::shared_ptr); a provider keeps its
// overlay alive.
class RasterOverlay : public std::enable_shared_from_this<RasterOverlay> {
public:
    RasterOverlay(std::string name, RasterOverlayOptions options) : m_name(std::move(name)), m_options(std::move(options)) {}
    virtual ~RasterOverlay() = default;
    RasterOverlay(const RasterOverlay &) = delete;
    RasterOverlay &operator=(const RasterOverlay &) = delete;

    const std::string &getName() const { return m_name; }
    const RasterOverlayOptions &getOptions() const { return m_options; }

    // Main thread. A provider, or why none can be made.
    virtual Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const = 0;

private:
    std::string m_name;
    RasterOverlayOptions m_options;
};

} // namespace vesk::map::tiles
