#pragma once

// Builds PMTiles archives byte by byte from the format's layout, so the
// reader can be given exactly the directories, compressions and damage a
// test needs. Varints are written here so tests can craft hostile ones.

#include "style/pmtiles/PmTilesDirectory.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::test::pmtiles {

inline void appendVarint(std::string &out, std::uint64_t value)
{
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// The directory layout: count, id deltas, runs, lengths, offsets (0 when an
// entry directly follows the previous one, else offset + 1), as the writer
// encodes it (which the outside reader checks).
inline std::string encodeEntries(const std::vector<vesk::style::DirectoryEntry> &entries)
{
    return vesk::style::PmTilesWriter::encodeDirectory(entries);
}

struct RawArchive {
    std::string root;     // stored root directory bytes
    std::string metadata; // stored metadata bytes
    std::string leaves;   // stored leaf section
    std::string tileData; // stored tile data section
    std::uint8_t internalCompression = 1;
    std::uint8_t tileCompression = 1;
    std::uint8_t tileType = 2;
    std::uint8_t version = 3;
    int minZoom = 0;
    int maxZoom = 14;
    std::int32_t west = -1'800'000'000, south = -850'000'000, east = 1'800'000'000, north = 850'000'000;
    std::uint64_t metadataLengthOverride = 0; // claim another metadata length

    // Header, root, metadata, leaves and tile data, in that order.
    std::string bytes() const
    {
        std::string header(127, '\0');
        std::memcpy(header.data(), "PMTiles", 7);
        header[7] = static_cast<char>(version);
        const auto put = [&](std::size_t at, std::uint64_t v, int n) {
            for (int i = 0; i < n; ++i)
                header[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        const std::uint64_t rootOffset = 127;
        const std::uint64_t metadataOffset = rootOffset + root.size();
        const std::uint64_t leafOffset = metadataOffset + metadata.size();
        const std::uint64_t dataOffset = leafOffset + leaves.size();
        put(8, rootOffset, 8);
        put(16, root.size(), 8);
        put(24, metadataOffset, 8);
        put(32, metadataLengthOverride ? metadataLengthOverride : metadata.size(), 8);
        put(40, leafOffset, 8);
        put(48, leaves.size(), 8);
        put(56, dataOffset, 8);
        put(64, tileData.size(), 8);
        header[97] = static_cast<char>(internalCompression);
        header[98] = static_cast<char>(tileCompression);
        header[99] = static_cast<char>(tileType);
        header[100] = static_cast<char>(minZoom);
        header[101] = static_cast<char>(maxZoom);
        put(102, static_cast<std::uint32_t>(west), 4);
        put(106, static_cast<std::uint32_t>(south), 4);
        put(110, static_cast<std::uint32_t>(east), 4);
        put(114, static_cast<std::uint32_t>(north), 4);
        return header + root + metadata + leaves + tileData;
    }
};

} // namespace vesk::test::pmtiles
