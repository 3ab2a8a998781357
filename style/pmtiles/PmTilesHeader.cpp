/*
 * Decodes the fixed-layout start of an archive by reading little-endian numbers at set byte
 * positions. One length check in parseHeader covers the reads after it, because the helpers index
 * into the bytes without checking. A wrong magic or version ends the parse before a field is read.
 */
#include "style/pmtiles/PmTilesHeader.h"

namespace vesk::style {

namespace {

// The lowest byte comes first: 2C 01 gives 0x2C + (0x01 << 8) = 300. `count` must not exceed 8, or
// the shift would reach the width of the value.
std::uint64_t readLittleEndian(std::string_view bytes, std::size_t at, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

double readDegreesE7(std::string_view bytes, std::size_t at)
{
    // Going through 32 bits brings the sign back: FF FF FF FF becomes -1, not 4,294,967,295.
    const auto raw = static_cast<std::uint32_t>(readLittleEndian(bytes, at, 4));
    return static_cast<double>(static_cast<std::int32_t>(raw)) / 10'000'000.0;
}

} // namespace

std::optional<Header> parseHeader(std::string_view bytes)
{
    if (bytes.size() < kHeaderBytes)
        return std::nullopt;
    if (bytes.substr(0, 7) != "PMTiles" || static_cast<unsigned char>(bytes[7]) != 3)
        return std::nullopt;

    Header header;
    header.rootOffset = readLittleEndian(bytes, 8, 8);
    header.rootLength = readLittleEndian(bytes, 16, 8);
    header.metadataOffset = readLittleEndian(bytes, 24, 8);
    header.metadataLength = readLittleEndian(bytes, 32, 8);
    header.leafDirectoryOffset = readLittleEndian(bytes, 40, 8);
    header.leafDirectoryLength = readLittleEndian(bytes, 48, 8);
    header.tileDataOffset = readLittleEndian(bytes, 56, 8);
    header.tileDataLength = readLittleEndian(bytes, 64, 8);
    header.internalCompression = static_cast<std::uint8_t>(bytes[97]);
    header.tileCompression = static_cast<std::uint8_t>(bytes[98]);
    header.tileType = static_cast<std::uint8_t>(bytes[99]);
    header.minZoom = static_cast<unsigned char>(bytes[100]);
    header.maxZoom = static_cast<unsigned char>(bytes[101]);
    header.bounds.west = readDegreesE7(bytes, 102);
    header.bounds.south = readDegreesE7(bytes, 106);
    header.bounds.east = readDegreesE7(bytes, 110);
    header.bounds.north = readDegreesE7(bytes, 114);
    return header;
}

} // namespace vesk::style
