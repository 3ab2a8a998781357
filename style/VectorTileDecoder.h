#pragma once

// Mapbox Vector Tiles (version 2, uncompressed protobuf) decoded into layers
// of features with longitude/latitude coordinates.

#include <cstddef>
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

// Most text (property names and text values, counted at every feature that
// uses them) one tile may copy into its features. Features share the layer's
// keys and values, so a small tile could otherwise ask for far more memory.
inline constexpr std::size_t kMaxFeatureTextBytes = std::size_t{64} << 20;

// `zoom`, `x` and `y` address the tile (rows from the north) and only place
// its coordinates. `wantedLayers` null keeps every layer. No result when the
// bytes are not a well-formed tile, or when its features would copy more
// than kMaxFeatureTextBytes of property text; an empty span gives no layers.
std::optional<TileLayers> decodeVectorTile(std::span<const std::uint8_t> bytes, std::int32_t zoom, std::int32_t x,
                                           std::int32_t y, const std::set<std::string> *wantedLayers = nullptr);

// A property as text: empty when absent, numbers as printf "%g" writes them,
// booleans "true" or "false".
std::string propertyText(const TileFeature &feature, const std::string &key);

} // namespace vesk::offline
