#pragma once

#include "base/Result.h"

#include "style/pmtiles/PmTilesDirectory.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk::style {

// Writes one PMTiles version 3 archive from tiles handed over one at a time in
// any order. Tile bytes are streamed to the file as they come and identical
// contents are stored once; directories, metadata and header are written at
// the end into space reserved at the start of the file:
//   0       header (127 bytes), then the root directory (ends by 16,384)
//   16,384  metadata JSON (at most 65,536 bytes)
//   81,920  tile data, then leaf directories when the root would not fit.
// Used by one thread at a time.
class PmTilesWriter {
public:
    struct Options {
        std::uint8_t tileType = 0;
        std::uint8_t tileCompression = 1;
        int minZoom = 0;
        int maxZoom = 0;
        double south = 0.0;
        double west = 0.0;
        double north = 0.0;
        double east = 0.0;
        std::string name;
        std::string attribution;
    };

    struct TileRecord {
        std::uint64_t tileId = 0;
        std::uint64_t offset = 0; // from the start of the tile data section
        std::uint64_t length = 0;
    };

    struct Summary {
        std::uint64_t tileEntries = 0;    // run-length directory entries written
        std::uint64_t addressedTiles = 0; // tile records
        std::uint64_t emptyTiles = 0;
        std::uint64_t tileContents = 0;
        std::uint64_t tileDataBytes = 0;
        std::uint64_t fileBytes = 0;
    };

    // Encoded directories: the root, and the leaf section (empty when every
    // entry fits into the root).
    struct Directories {
        std::string root;
        std::string leaves;
    };

    PmTilesWriter() = default;
    ~PmTilesWriter();
    PmTilesWriter(const PmTilesWriter &) = delete;
    PmTilesWriter &operator=(const PmTilesWriter &) = delete;

    // Creates or truncates the file and reserves the header area. A failure
    // with a sentence when the metadata would not fit or the file cannot be
    // written. A writer writes one archive: once a file was created, later
    // calls fail.
    base::Status open(const std::filesystem::path &path, const Options &options);

    // Records one tile. Empty bytes are only counted. False when the writer
    // is not open or the write fails; after a failed write the archive can
    // only be discarded. Throws std::out_of_range for a tile number that
    // cannot exist.
    bool addTile(int z, int x, int y, std::string_view bytes);

    void setTileType(std::uint8_t type);
    std::uint8_t tileType() const { return m_options.tileType; }
    std::uint64_t addressedTiles() const { return m_records.size(); }
    std::uint64_t tileBytes() const { return m_tileDataBytes; }

    // Writes directories, metadata and header and closes the file. A failure
    // when the writer is not open, and on a failed write, when the file is
    // deleted too.
    base::Result<Summary> finish();

    // Closes and deletes the file when this writer created it and has not
    // finished it; a file it did not create, or a finished archive, is left.
    void discard();

    // Directory layout of a sorted entry list (exposed for tests): the root,
    // and leaves when the root of all entries is longer than `maxRootBytes`.
    static Directories buildDirectories(const std::vector<DirectoryEntry> &entries, std::size_t maxRootBytes);
    static std::string encodeDirectory(const std::vector<DirectoryEntry> &entries);
    static std::string metadataJson(const Options &options);

private:
    static std::string jsonQuote(std::string_view text);
    static std::uint64_t contentHash(std::string_view bytes);
    bool sameStoredTile(std::uint64_t offset, std::uint64_t length, std::string_view bytes);
    static void appendVarint(std::string &out, std::uint64_t value);
    static void putLittleEndian(char *out, std::uint64_t value, int bytes);
    static void putDegreesE7(char *out, double degrees);
    void removeCreatedFile();

    std::filesystem::path m_path;
    Options m_options;
    std::fstream m_file;
    std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> m_contentIndex;
    std::uint64_t m_tileContents = 0;
    std::vector<TileRecord> m_records;
    std::uint64_t m_tileDataBytes = 0;
    std::uint64_t m_emptyTiles = 0;
    bool m_used = false; // open created a file: the writer holds its one archive
    bool m_open = false;
    bool m_writeFailed = false; // a tile write failed: finishing would lose data
    bool m_createdFile = false; // this writer made the file and has not finished it
};

} // namespace vesk::style
