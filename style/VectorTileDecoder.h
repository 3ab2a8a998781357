#pragma once

// Mapbox Vector Tiles (version 2, uncompressed protobuf) decoded into layers
// of features with longitude/latitude coordinates.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::offline {

using TileValue = std::variant<std::string, double, bool>;

struct TileFeature {
    // 1 point, 2 line, 3 polygon, 0 anything else.
    std::int32_t type = 0;
    // One part per MoveTo (one part in all for a point feature); (longitude, latitude) in degrees.
    std::vector<std::vector<std::pair<double, double>>> parts;
    std::map<std::string, TileValue> properties;
};

using TileLayers = std::map<std::string, std::vector<TileFeature>>;

// `zoom`, `x` and `y` address the tile (rows from the north) and only place
// its coordinates. `wantedLayers` null keeps every layer. No result when the
// bytes are not a well-formed tile; an empty span gives no layers.
std::optional<TileLayers> decodeVectorTile(std::span<const std::uint8_t> bytes, std::int32_t zoom, std::int32_t x,
                                           std::int32_t y, const std::set<std::string> *wantedLayers = nullptr);

// A property as text: empty when absent, numbers as printf "%g" writes them,
// booleans "true" or "false".
std::string propertyText(const TileFeature &feature, const std::string &key);

} // namespace vesk::offline
