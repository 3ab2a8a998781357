#pragma once

#include "base/GeoBox.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::style {

// Length of a PMTiles version 3 header in bytes.
inline constexpr std::size_t kHeaderBytes = 127;

// The fields of a PMTiles version 3 header that readers need. Offsets and
// lengths are returned as stored; callers check that a section lies inside
// the bytes they have.
struct Header {
    std::uint64_t rootOffset = 0;
    std::uint64_t rootLength = 0;
    std::uint64_t metadataOffset = 0;
    std::uint64_t metadataLength = 0;
    std::uint64_t leafDirectoryOffset = 0; // leaf entry offsets count from here
    std::uint64_t leafDirectoryLength = 0;
    std::uint64_t tileDataOffset = 0; // tile entry offsets count from here
    std::uint64_t tileDataLength = 0;
    std::uint8_t internalCompression = 0; // directories and metadata
    std::uint8_t tileCompression = 0;
    std::uint8_t tileType = 0;
    int minZoom = 0;
    int maxZoom = 0;
    base::GeoBox bounds; // as stored: west and south are the minimum longitude and latitude
};

// The header of an archive whose first bytes are given; empty when fewer than
// 127 bytes are given, the magic "PMTiles" is missing or the version is not 3.
std::optional<Header> parseHeader(std::string_view bytes);

} // namespace vesk::style
