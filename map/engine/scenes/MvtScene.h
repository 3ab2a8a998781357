#pragma once

#include "map/engine/scenes/SceneFeature.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::map::engine {

// The polygons of one source layer of a Mapbox Vector Tile (version 2,
// optionally gzip-compressed; inflated output is held to the gunzip
// default of 64 MiB), in longitude and latitude for tile (zoom, tileX,
// tileY) of the XYZ scheme. Exterior rings (positive area in tile
// coordinates) start a polygon, interior rings become its holes. Nothing
// when the gzip data or the tile-level structure is broken; faults inside a
// layer, feature or value end only that element. Stateless.
std::optional<std::vector<SceneFeature>> decodeMvtScene(std::span<const std::byte> bytes, const std::string &layerName, int zoom,
                                                        int64_t tileX, int64_t tileY);

} // namespace vesk::map::engine
