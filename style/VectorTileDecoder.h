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
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::style {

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
std::optional<TileLayers> decodeVectorTile(std::span<const std::uint8_t> bytes, std::int32_t zoom, std::int32_t x, std::int32_t y,
                                           const std::set<std::string> *wantedLayers = nullptr);

// One tile decoded into flat arrays: per layer, every feature's points lie
// in one array and its properties stay indices into the layer's key and
// value tables until read. A DecodedTile handed to decodeVectorTileInto
// again reuses its buffers, so a thread decoding tile after tile allocates
// only when a tile needs more room than the ones before.
struct DecodedLayer {
    struct Feature {
        std::int32_t type = 0;       // as TileFeature::type
        std::uint32_t firstPart = 0; // into partStarts
        std::uint32_t partCount = 0; // point features have at most one part
        std::uint32_t firstTag = 0;  // into tags, pairs of (key, value) indices
        std::uint32_t tagCount = 0;  // pairs; indices are within the tables
    };

    std::string name;
    std::vector<std::string> keys;
    std::vector<TileValue> values;
    std::vector<Feature> features;
    // Part p holds points[partStarts[p]] up to points[partStarts[p + 1]].
    std::vector<std::uint32_t> partStarts;
    std::vector<std::pair<double, double>> points; // (longitude, latitude) in degrees
    std::vector<std::uint32_t> tags;

    std::span<const std::pair<double, double>> part(const Feature &feature, std::uint32_t index) const
    {
        const std::uint32_t p = feature.firstPart + index;
        return {points.data() + partStarts[p], partStarts[p + 1] - partStarts[p]};
    }
    // The feature's value for `key` (the last tag naming it wins), or null.
    const TileValue *property(const Feature &feature, std::string_view key) const;
};

struct DecodedTile {
    std::vector<DecodedLayer> layers; // in the tile's order; only the first `layerCount` are in use
    std::size_t layerCount = 0;
};

// Decodes as decodeVectorTile does, into flat arrays. False when the bytes
// are not a well-formed tile (then `out` holds no layers). No property text
// is copied, so no text limit applies here.
bool decodeVectorTileInto(std::span<const std::uint8_t> bytes, std::int32_t zoom, std::int32_t x, std::int32_t y,
                          DecodedTile &out, const std::set<std::string> *wantedLayers = nullptr);

// A property as text: empty when absent, numbers as printf "%g" writes them,
// booleans "true" or "false".
std::string propertyText(const TileFeature &feature, const std::string &key);

} // namespace vesk::style
