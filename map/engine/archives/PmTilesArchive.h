#pragma once

#include "base/Result.h"
#include "map/engine/archives/TileArchive.h"
#include "style/pmtiles/PmTilesDirectory.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::map::engine {

// A PMTiles version 3 archive read from a local file. Lookups from many
// threads run side by side: every read takes exactly the bytes wanted, by a
// copy out of the file mapped into memory or, for a file that cannot be
// mapped, by one positioned read, so no lock is held around the file; a
// mutex guards only the directory cache, and only while cached directories
// are searched or one is added. A file replaced by renaming another over it
// goes on being read as it was opened; one cut short in place gives no tile
// where its bytes are gone (see base/MappedFile.h), and once a read has met
// such a loss the file is read with positioned reads from then on.
class PmTilesArchive final : public TileArchive {
public:
    // Opens the archive and reads its header and metadata; a failure, with
    // the reason, when the file cannot be opened or is not a PMTiles version
    // 3 archive. The root directory is read on the first lookup.
    static base::Result<std::shared_ptr<PmTilesArchive>> open(const std::string &path);

    // The tile's bytes after undoing the tile compression; nothing when the
    // archive has no such tile or it cannot be read. Zoom levels above 31
    // give nothing; a column or row beyond 2^z - 1 throws std::overflow_error.
    std::optional<std::vector<uint8_t>> getTile(int32_t z, uint32_t x, uint32_t y) override;
    // The same tile as stored, still compressed by tileCompressionCode(),
    // for readers that undo the compression under limits of their own;
    // nothing, without reading, when it is stored in more than `maxBytes`.
    std::optional<std::vector<uint8_t>> getStoredTile(int32_t z, uint32_t x, uint32_t y, uint64_t maxBytes = UINT64_MAX);
    // Damage a user opening the file must hear of: the header's root
    // directory past the end of the file, a root directory that cannot be
    // read, a first whole tile that does not decode (its compression undone
    // and, for image types, the image format's signature), or no whole tile
    // at all in a file cut short; and, as the missing part, a file shorter
    // than its header's sections that still holds whole tiles. Reads the root
    // directory, at most kMaxLookedOverEntries of its entries with their leaf
    // directories in all, and one tile of at most kMaxLookedOverTileBytes.
    ArchiveCheck lookOver() override;
    static constexpr std::size_t kMaxLookedOverEntries = 64;
    static constexpr uint64_t kMaxLookedOverTileBytes = uint64_t{16} << 20;

    // The header's tile compression code (0 or 1 none, 2 gzip, …).
    uint8_t tileCompressionCode() const { return tileCompression; }

    // Decoded directories are kept up to this many, and up to this many bytes
    // of decoded entries in all; a directory that would pass either limit
    // empties the cache first.
    static constexpr std::size_t kMaxCachedDirectories = 256;
    static constexpr std::size_t kMaxCachedDirectoryBytes = std::size_t{64} << 20;
    // A directory whose decoded entries alone would pass the byte limit is
    // refused before its entries are allocated.
    static constexpr std::size_t kMaxDirectoryEntries = kMaxCachedDirectoryBytes / sizeof(vesk::style::DirectoryEntry);
    // Directories longer than this are refused without reading.
    static constexpr uint64_t kMaxDirectoryBytes = uint64_t{64} << 20;
    // Metadata longer than this is not read.
    static constexpr uint64_t kMaxMetadataBytes = uint64_t{16} << 20;
    // Leaf levels below the root that a lookup follows.
    static constexpr int kMaxLeafLevels = 3;

private:
    using Directory = std::shared_ptr<const vesk::style::DirectoryColumns>;

    PmTilesArchive();

    std::optional<std::vector<uint8_t>> readBytes(uint64_t offset, uint64_t length);
    bool readInto(uint64_t offset, std::size_t length, uint8_t *into) const;
    Directory directoryAt(uint64_t offset, uint64_t length);
    // The entry of the directory at `offset` that holds the tile id, read
    // and cached when not cached yet; nothing when the directory cannot be
    // read or holds no such entry. Takes the cache lock when `cacheLock`
    // does not hold it yet and leaves it held after a cached directory (the
    // caller's next directory is likely cached too); a directory that has to
    // be read is read without it.
    std::optional<vesk::style::DirectoryEntry> findEntry(uint64_t offset, uint64_t length, uint64_t tileId,
                                                         std::unique_lock<std::mutex> &cacheLock);
    std::optional<std::vector<uint8_t>> decompressByCode(std::vector<uint8_t> bytes, uint8_t code) const;
    void readAttribution(uint64_t offset, uint64_t length);
    // The stored bytes of the first tile whose bytes all lie inside the file,
    // reached from `directory` through at most `levels` leaf levels, looking
    // at no more than `entriesLeft` entries (counted down) on the way.
    std::optional<std::vector<uint8_t>> firstWholeTile(const Directory &directory, int levels, std::size_t &entriesLeft);

    std::string shownPath;

    uint64_t rootDirectoryOffset = 0;
    uint64_t rootDirectoryLength = 0;
    uint64_t leafDirectoriesOffset = 0;
    uint64_t tileDataOffset = 0;
    uint64_t sectionsEnd = 0; // where the header's last section ends
    uint8_t internalCompression = 0;
    uint8_t tileCompression = 0;
    uint64_t readableBytes = 0; // the file's length, bounding every read

    // The open file and the directory cache with its lock.
    struct Reader;
    std::unique_ptr<Reader> io;

public:
    ~PmTilesArchive() override;

    // Bytes of decoded entries the cache holds now (never above
    // kMaxCachedDirectoryBytes).
    std::size_t cachedDirectoryBytes() const;
};

} // namespace vesk::map::engine
