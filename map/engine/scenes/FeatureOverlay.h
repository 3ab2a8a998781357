#pragma once

#include "map/engine/scenes/FeatureScene.h"
#include "map/tiles/raster/RasterOverlay.h"

#include <memory>
#include <vector>

namespace vesk::map::engine {

// The raster overlay named "features" that paints the visible feature
// layers into overlay tiles (one texel per screen pixel, tiles of at most
// 2048 pixels, painted on workers). Immutable: every change of the layers
// makes a new overlay. Null when the layers hold nothing to paint.
std::shared_ptr<vesk::map::tiles::RasterOverlay> makeFeatureOverlay(const std::vector<FeatureLayerPaint> &layers);

} // namespace vesk::map::engine
