/*
 * Builds compressed and hex fixtures for the tests and reads single tiles back out of a finished
 * archive. The archive lookup strings together the library's own parsing, directory search and
 * decompression, so a tile it finds has passed through each of those steps. Fixture helpers throw
 * on failure, while the lookup returns an empty result for a tile that is absent or an archive it
 * cannot read.
 */
#pragma once

// Small helpers shared by the PMTiles tests: gzip for fixtures, hex text,
// finding the tile of an id, and the documented walk that finds one tile in
// an archive held in memory.

#include "base/AsciiText.h"
#include "style/pmtiles/PmTilesDirectory.h"
#include "style/pmtiles/PmTilesHeader.h"
#include "style/pmtiles/TileCompression.h"
#include "style/pmtiles/TileId.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <zlib.h>

namespace vesk::test::pmtiles {

// Compresses with zlib: window bits 31 gives a gzip member, 15 a zlib stream.
inline std::string deflateBytes(std::string_view bytes, int windowBits = 31)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives an upper limit for the output, so one deflate call with Z_FINISH has
    // enough room and no loop is needed.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    // zlib's input pointer is not const by default, but deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Checked after deflateEnd, so that throwing does not leak zlib's internal state.
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

inline std::string gzipBytes(std::string_view bytes) { return deflateBytes(bytes, 31); }

inline std::string fromHex(std::string_view hex)
{
    const auto nibble = [](char c) {
        const int value = vesk::base::hexValue(c);
        if (value < 0)
            throw std::invalid_argument("not a hex digit");
        return value;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    // Takes digits in pairs and ignores an odd one at the end: "abc" gives the single byte 0xAB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    return out;
}

inline std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Without the cast, a byte above 127 could be a negative char and index before the table.
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// The tile (z, x, y) of a tile id at zooms 0..8, found by search.
inline std::tuple<int, int, int> tileOfId(std::uint64_t id)
{
    // Tries ids in the forward direction until one matches, so it needs no inverse of the curve.
    // Zooms 0 to 8 hold 87,381 tiles, ids 0 to 87,380.
    for (int z = 0; z <= 8; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y)
                if (vesk::style::zxyToTileId(z, x, y) == id)
                    return {z, x, y};
    throw std::out_of_range("no tile with that id below zoom 9");
}

// The documented walk: header, root, up to three levels of leaves, tile.
inline std::optional<std::string> findTileInArchive(std::string_view archive, int z, int x, int y)
{
    const auto header = vesk::style::parseHeader(archive);
    if (!header)
        return std::nullopt;
    const auto slice = [&](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string_view> {
        // Compares by subtraction because offset + length could wrap around for a damaged archive
        // and appear to fit.
        if (offset > archive.size() || length > archive.size() - offset)
            return std::nullopt;
        return archive.substr(offset, length);
    };
    const std::uint64_t id = vesk::style::zxyToTileId(z, x, y);
    std::uint64_t offset = header->rootOffset;
    std::uint64_t length = header->rootLength;
    // The fixed number of rounds also ends the walk when leaf pointers lead in a circle.
    for (int depth = 0; depth < 4; ++depth) {
        const auto bytes = slice(offset, length);
        if (!bytes)
            return std::nullopt;
        const auto directory = vesk::style::parseDirectory(*bytes, header->internalCompression);
        if (!directory)
            return std::nullopt;
        const auto entry = vesk::style::findDirectoryEntry(*directory, id);
        if (!entry)
            return std::nullopt;
        // A run length above 0 means tile data, found relative to the tile section. A run length
        // of 0 means a further directory, found relative to the leaf section, which the next round
        // reads.
        if (entry->runLength > 0) {
            const auto tile = slice(header->tileDataOffset + entry->offset, entry->length);
            if (!tile)
                return std::nullopt;
            return vesk::style::decompressTile(*tile, header->tileCompression);
        }
        offset = header->leafDirectoryOffset + entry->offset;
        length = entry->length;
    }
    return std::nullopt;
}

} // namespace vesk::test::pmtiles
