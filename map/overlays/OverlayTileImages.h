#pragma once

// Small pieces every quadtree overlay of this library shares: the Web
// Mercator square its tiling covers and the two answers a tile load gives
// when it has no picture of its own.

#include "map/tiles/raster/RasterOverlayTileProvider.h"

#include <cstdint>

namespace vesk::map::overlays {

// The whole Web Mercator world, in projected metres.
vesk::map::tiles::Rectangle mercatorSquare();

// A 1x1 fully transparent tile over `rectangle`; `moreDetailAvailable`
// tells the engine whether deeper levels may still bring a picture.
vesk::map::tiles::LoadedRasterOverlayImage transparentTile(const vesk::map::tiles::Rectangle &rectangle,
                                                           bool moreDetailAvailable);

// True for the statuses a tile answer may carry a picture with: 0 (local
// files) and 2xx.
bool acceptedStatus(uint16_t status);

// A load that produced no image at all (failed or refused), over `rectangle`.
vesk::map::tiles::LoadedRasterOverlayImage emptyResult(const vesk::map::tiles::Rectangle &rectangle);

} // namespace vesk::map::overlays
