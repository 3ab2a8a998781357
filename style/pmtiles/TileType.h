#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::style {

// PMTiles tile type codes.
inline constexpr std::uint8_t kTileTypeUnknown = 0;
inline constexpr std::uint8_t kTileTypeMvt = 1;
inline constexpr std::uint8_t kTileTypePng = 2;
inline constexpr std::uint8_t kTileTypeJpeg = 3;
inline constexpr std::uint8_t kTileTypeWebp = 4;
inline constexpr std::uint8_t kTileTypeAvif = 5;

// "mvt", "png", "jpeg", "webp" or "avif" for codes 1 to 5; "unknown" for 0
// and every other value.
const char *tileTypeName(std::uint8_t type);

} // namespace vesk::style

namespace vesk::style {

// The tile type code of tile bytes judged by their first bytes: PNG, JPEG,
// WebP or AVIF; 0 for anything else. Never answers 1: vector tiles carry no
// magic, so a caller that stores them states the type itself.
std::uint8_t sniffTileType(std::string_view bytes);

} // namespace vesk::style
