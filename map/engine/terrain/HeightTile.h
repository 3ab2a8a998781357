#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::map::engine {

// The published terrain-RGB encodings.
using ElevationEncoding = int;
inline constexpr ElevationEncoding kTerrariumEncoding = 0; // R × 256 + G + B / 256 − 32,768
inline constexpr ElevationEncoding kMapboxEncoding = 1;    // (R × 65,536 + G × 256 + B) × 0.1 − 10,000

// Exactly "terrarium" or "mapbox"; nothing for any other text.
std::optional<ElevationEncoding> parseElevationEncoding(std::string_view text);

// A Web Mercator tile, row counted from the north; ordered by z, x, y.
struct HeightTileId {
    int32_t z = 0;
    int64_t x = 0;
    int64_t y = 0;

    auto operator<=>(const HeightTileId &) const = default;
    HeightTileId parent() const { return {z - 1, x / 2, y / 2}; }
};

// Heights of one square tile in metres, row 0 at the northern edge and
// column 0 at the western edge; NaN marks a pixel without data.
struct HeightTile {
    HeightTileId id;
    int32_t size = 0;
    std::vector<float> heights;
};

// Images larger than this many pixels a side are not taken as height tiles:
// refused by their header, so one decode holds at most 4 MiB of pixels and
// a tile 4 MiB of heights. Published terrain tiles are 256 or 512 a side.
inline constexpr int32_t kMaxHeightTileSize = 1024;

// Decodes a PNG, JPEG or WebP terrain-RGB image. Nothing for empty or broken
// bytes, images that are not square, have fewer than 3 channels, more than
// 8 bits a channel, or are larger than kMaxHeightTileSize; then `refusal`,
// when given, gets a sentence saying why. With an alpha channel, pixels of
// alpha 0 are NaN.
std::optional<std::shared_ptr<HeightTile>> decodeHeightTile(std::span<const std::byte> bytes, const HeightTileId &id,
                                                            ElevationEncoding encoding, std::string *refusal = nullptr);

// The height at a place inside the tile, blended bilinearly between pixel
// centres; NaN when the nearest pixel is NaN or no corner has data.
double sampleHeightTile(const HeightTile &tile, double lat, double lon);

} // namespace vesk::map::engine
