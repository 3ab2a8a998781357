#pragma once

// The tiles of the terrain overlays (slope classes, slope aspect, sun
// shading, colouring by bands), computed from terrarium DEM tiles.

#include "map/engine/facade/ImageryFactories.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vesk::map::overlays {

// Decodes one DEM image (PNG, WebP or JPEG; square, 8 bits a channel, at
// least 3 channels) and computes the 256 × 256 overlay tile of XYZ tile
// (zoom, x, y) in the mode of `options`. Anything else gives the result
// without an image.
vesk::map::tiles::LoadedRasterOverlayImage computeSlopeTile(std::span<const uint8_t> demBytes,
                                                            const vesk::map::tiles::Rectangle &rectangle, int32_t zoom, int32_t x,
                                                            int32_t y, bool moreDetailAvailable,
                                                            const vesk::map::engine::SlopeOptions &options);

// Spreads the colours of opaque pixels into the transparent pixels next to
// them (at most 16 passes), so texture filtering does not pull black into
// the edges of coloured classes. Transparent pixels stay transparent. A
// buffer smaller than edge × edge × 4 bytes is left alone.
void bleedColours(std::vector<uint8_t> &pixels, int32_t edge);

} // namespace vesk::map::overlays
