#include "style/pmtiles/PmTilesDirectory.h"

#include "style/pmtiles/TileCompression.h"

#include <algorithm>
#include <utility>

namespace vesk::style {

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

namespace {

// The entries in one vector of whole entries.
struct EntryRows {
    std::vector<DirectoryEntry> entries;
    void resize(std::size_t count) { entries.resize(count); }
    std::uint64_t &tileId(std::size_t i) { return entries[i].tileId; }
    std::uint64_t &runLength(std::size_t i) { return entries[i].runLength; }
    std::uint64_t &length(std::size_t i) { return entries[i].length; }
    std::uint64_t &offset(std::size_t i) { return entries[i].offset; }
};

// The entries as tile ids and runs.
struct EntryColumns {
    DirectoryColumns columns;
    void resize(std::size_t count)
    {
        columns.tileIds.resize(count);
        columns.runs.resize(count);
    }
    std::uint64_t &tileId(std::size_t i) { return columns.tileIds[i]; }
    std::uint64_t &runLength(std::size_t i) { return columns.runs[i].runLength; }
    std::uint64_t &length(std::size_t i) { return columns.runs[i].length; }
    std::uint64_t &offset(std::size_t i) { return columns.runs[i].offset; }
};

// Decodes a directory into either layout; false on malformed bytes.
template <typename Layout>
bool decodeInto(std::string_view bytes, std::size_t maxEntries, Layout &out)
{
    std::size_t cursor = 0;
    std::uint64_t count = 0;
    if (!readVarint(bytes, cursor, count))
        return false;
    // A count that the remaining bytes cannot hold is refused before anything
    // is allocated (such a directory would fail further on in any case).
    if (count > maxEntries || count > bytes.size() || count > (bytes.size() - cursor) / kMinBytesPerEntry)
        return false;

    const auto n = static_cast<std::size_t>(count);
    out.resize(n);
    std::uint64_t value = 0;
    std::uint64_t lastId = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!readVarint(bytes, cursor, value))
            return false;
        lastId += value;
        out.tileId(i) = lastId;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!readVarint(bytes, cursor, out.runLength(i)))
            return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!readVarint(bytes, cursor, out.length(i)))
            return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!readVarint(bytes, cursor, value))
            return false;
        if (value > 0) {
            out.offset(i) = value - 1;
        } else {
            if (i == 0)
                return false;
            out.offset(i) = out.offset(i - 1) + out.length(i - 1);
        }
    }
    return true;
}

// The index of the first id above `tileId` in ids[0, count): the same
// steps, and so the same answer for any ids, as std::upper_bound, without
// a branch that depends on the ids.
std::size_t firstIdAbove(const std::uint64_t *ids, std::size_t count, std::uint64_t tileId)
{
    std::size_t first = 0;
    while (count > 0) {
        const std::size_t half = count >> 1;
        const bool right = !(tileId < ids[first + half]);
        first = right ? first + half + 1 : first;
        count = right ? count - half - 1 : half;
    }
    return first;
}

} // namespace

std::optional<std::vector<DirectoryEntry>> decodeDirectory(std::string_view bytes, std::size_t maxEntries)
{
    EntryRows rows;
    if (!decodeInto(bytes, maxEntries, rows))
        return std::nullopt;
    return std::move(rows.entries);
}

std::optional<DirectoryColumns> decodeDirectoryColumns(std::string_view bytes, std::size_t maxEntries)
{
    EntryColumns columns;
    if (!decodeInto(bytes, maxEntries, columns))
        return std::nullopt;
    return std::move(columns.columns);
}

std::optional<std::vector<DirectoryEntry>> parseDirectory(std::string_view bytes, std::uint8_t compression)
{
    if (compression == kCompressionUnknown || compression == kCompressionNone)
        return decodeDirectory(bytes); // nothing to undo, no copy needed
    const auto plain = decompressTile(bytes, compression);
    if (!plain)
        return std::nullopt;
    return decodeDirectory(*plain);
}

std::optional<DirectoryEntry> findDirectoryEntry(const std::vector<DirectoryEntry> &directory, std::uint64_t tileId)
{
    const auto after = std::upper_bound(directory.begin(), directory.end(), tileId,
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

std::optional<DirectoryEntry> DirectoryColumns::find(std::uint64_t tileId) const
{
    const std::size_t after = firstIdAbove(tileIds.data(), size(), tileId);
    if (after == 0)
        return std::nullopt;
    const std::size_t i = after - 1;
    const Run &run = runs[i];
    if (run.runLength == 0 || tileId - tileIds[i] < run.runLength)
        return DirectoryEntry{tileIds[i], run.runLength, run.offset, run.length};
    return std::nullopt;
}

} // namespace vesk::style
