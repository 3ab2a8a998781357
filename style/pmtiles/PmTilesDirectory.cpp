#include "style/pmtiles/PmTilesDirectory.h"

#include "style/pmtiles/TileCompression.h"

#include <algorithm>

namespace vesk::offline {

namespace {

// Every entry takes at least one byte in each of its four columns.
constexpr std::size_t kMinBytesPerEntry = 4;

} // namespace

bool readVarint(std::string_view bytes, std::size_t &cursor, std::uint64_t &value)
{
    std::uint64_t result = 0;
    for (int i = 0; i < 10; ++i) {
        if (cursor >= bytes.size())
            return false;
        const auto byte = static_cast<unsigned char>(bytes[cursor++]);
        result |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if (byte < 0x80) {
            value = result;
            return true;
        }
    }
    return false;
}

std::optional<std::vector<DirectoryEntry>> decodeDirectory(std::string_view bytes, std::size_t maxEntries)
{
    std::size_t cursor = 0;
    std::uint64_t count = 0;
    if (!readVarint(bytes, cursor, count))
        return std::nullopt;
    // A count that the remaining bytes cannot hold is refused before anything
    // is allocated (such a directory would fail further on in any case).
    if (count > maxEntries || count > bytes.size() || count > (bytes.size() - cursor) / kMinBytesPerEntry)
        return std::nullopt;

    std::vector<DirectoryEntry> entries(static_cast<std::size_t>(count));
    std::uint64_t value = 0;
    std::uint64_t lastId = 0;
    for (auto &entry : entries) {
        if (!readVarint(bytes, cursor, value))
            return std::nullopt;
        lastId += value;
        entry.tileId = lastId;
    }
    for (auto &entry : entries) {
        if (!readVarint(bytes, cursor, entry.runLength))
            return std::nullopt;
    }
    for (auto &entry : entries) {
        if (!readVarint(bytes, cursor, entry.length))
            return std::nullopt;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!readVarint(bytes, cursor, value))
            return std::nullopt;
        if (value > 0) {
            entries[i].offset = value - 1;
        } else {
            if (i == 0)
                return std::nullopt;
            entries[i].offset = entries[i - 1].offset + entries[i - 1].length;
        }
    }
    return entries;
}

std::optional<std::vector<DirectoryEntry>> parseDirectory(std::string_view bytes,
                                                          std::uint8_t compression)
{
    if (compression == kCompressionUnknown || compression == kCompressionNone)
        return decodeDirectory(bytes); // nothing to undo, no copy needed
    const auto plain = decompressTile(bytes, compression);
    if (!plain)
        return std::nullopt;
    return decodeDirectory(*plain);
}

std::optional<DirectoryEntry> findDirectoryEntry(const std::vector<DirectoryEntry> &directory,
                                                 std::uint64_t tileId)
{
    const auto after = std::upper_bound(
        directory.begin(), directory.end(), tileId,
        [](std::uint64_t id, const DirectoryEntry &entry) { return id < entry.tileId; });
    if (after == directory.begin())
        return std::nullopt;
    const DirectoryEntry &entry = *(after - 1);
    if (entry.runLength == 0)
        return entry;
    if (tileId - entry.tileId < entry.runLength)
        return entry;
    return std::nullopt;
}

} // namespace vesk::offline
