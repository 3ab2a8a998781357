#pragma once

// The tile engine's names for headers that use them without their
// definitions: tilesets, their tiles and the raster overlays draped on them.

namespace vesk::map::tiles {
class RasterOverlay;
class Tile;
class Tileset;
} // namespace vesk::map::tiles
