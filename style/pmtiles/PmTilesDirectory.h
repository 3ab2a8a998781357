#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk::style {

// One entry of a PMTiles directory.
struct DirectoryEntry {
    std::uint64_t tileId = 0;    // first tile id covered
    std::uint64_t runLength = 0; // consecutive ids sharing the content; 0: a leaf directory
    std::uint64_t offset = 0;    // from the tile data section, or from the leaf section for a leaf
    std::uint64_t length = 0;

    friend bool operator==(const DirectoryEntry &, const DirectoryEntry &) = default;
};

// Reads one unsigned LEB128 number at `cursor` and advances the cursor.
// False when the bytes run out or the number has not ended after 10 bytes.
bool readVarint(std::string_view bytes, std::size_t &cursor, std::uint64_t &value);

// Decodes one directory that is already decompressed. Empty when a number is
// missing or malformed, when the count cannot fit in the bytes, or when the
// first entry's offset is stored as 0. Bytes after the last number are ignored.
// A count above `maxEntries` is refused before anything is allocated.
std::optional<std::vector<DirectoryEntry>> decodeDirectory(std::string_view bytes, std::size_t maxEntries = SIZE_MAX);

// A decoded directory laid out for searching: the tile ids in a column of
// their own, so that a search reads eight bytes an entry, and the rest of
// each entry together in a second column, so that the entry found is read
// from one place. Holds the same entries as `decodeDirectory` gives, in the
// same 32 bytes an entry.
struct DirectoryColumns {
    struct Run {
        std::uint64_t runLength = 0;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::vector<std::uint64_t> tileIds;
    std::vector<Run> runs;

    std::size_t size() const { return tileIds.size(); }
    DirectoryEntry operator[](std::size_t i) const { return {tileIds[i], runs[i].runLength, runs[i].offset, runs[i].length}; }

    // What `findDirectoryEntry` gives for the same entries.
    std::optional<DirectoryEntry> find(std::uint64_t tileId) const;
};

// `decodeDirectory` into columns, with the same checks and refusals.
std::optional<DirectoryColumns> decodeDirectoryColumns(std::string_view bytes, std::size_t maxEntries = SIZE_MAX);

// Decompresses one directory with `decompressTile` and decodes it.
std::optional<std::vector<DirectoryEntry>> parseDirectory(std::string_view bytes, std::uint8_t compression);

// The entry of a directory sorted by tile id that covers `tileId`: the last
// entry whose id is not above it, when that entry is a leaf pointer (run
// length 0) or its run reaches the id; otherwise nothing.
std::optional<DirectoryEntry> findDirectoryEntry(const std::vector<DirectoryEntry> &directory, std::uint64_t tileId);

} // namespace vesk::style
