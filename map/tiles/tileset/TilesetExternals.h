#pragma once

#include "map/tiles/assets/IAssetAccessor.h"
#include "map/tiles/async/AsyncSystem.h"
#include "map/tiles/raster/CreditSystem.h"
#include "map/tiles/tileset/IPrepareRendererResources.h"

#include <memory>
#include <spdlog/logger.h>

namespace vesk::map::tiles {

// The services a tileset uses: where assets come from, who prepares
// content for drawing (may be null: content is then kept without
// renderer resources), which scheduler runs the work, where problems are
// logged (may be null), where credits go (may be null).
struct TilesetExternals {
    std::shared_ptr<IAssetAccessor> pAssetAccessor;
    std::shared_ptr<IPrepareRendererResources> pPrepareRendererResources;
    AsyncSystem asyncSystem;
    std::shared_ptr<spdlog::logger> pLogger;
    // Where overlay credits are collected (may be null).
    std::shared_ptr<CreditSystem> pCreditSystem;
};

} // namespace vesk::map::tiles
