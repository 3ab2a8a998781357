#pragma once

#include "base/GeoBox.h"
#include "base/Result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::map::engine {

// True for tile types 2 to 5 (PNG, JPEG, WebP, AVIF); every other type,
// unknown ones included, counts as vector tiles.
inline bool isImageTileType(int32_t type) { return type >= 2 && type <= 5; }

// What an archive holds, filled when it opens and fixed afterwards.
struct ArchiveInfo {
    int32_t tileType = 0; // PMTiles numbering: 0 unknown, 1 MVT, 2 PNG, 3 JPEG, 4 WebP, 5 AVIF
    int32_t minZoom = 0;
    int32_t maxZoom = 0;
    base::GeoBox bounds;
    std::string attribution;
    uint64_t fileSize = 0;

    // True when the tiles are images, false for vector tiles.
    bool holdsImages() const { return isImageTileType(tileType); }
};

// What a look over an archive file found: nothing, a sentence on damage
// that leaves it unusable, or one on a part of it that is missing while the
// rest still holds whole tiles.
struct ArchiveCheck {
    std::string damage;
    std::string missingPart;
};

// A local file holding a whole tile pyramid. Any thread may call `getTile`;
// each archive does its own locking. Owned through std::shared_ptr.
class TileArchive {
public:
    virtual ~TileArchive() = default;

    // Looks the file over as a user who opens it to see it needs: reads its
    // first directory and one tile, and compares the sections its header
    // names with the file's length. Kinds that cannot tell find nothing.
    virtual ArchiveCheck lookOver() { return {}; }

    // The tile's bytes (decompressed where the archive kind compresses them),
    // or nothing when the archive has no such tile or it cannot be read. The
    // row `y` counts from the north in every archive kind.
    virtual std::optional<std::vector<uint8_t>> getTile(int32_t z, uint32_t x, uint32_t y) = 0;

    ArchiveInfo info;
};

// The kinds of archive file the engine reads.
enum class ArchiveKind { None, PmTiles, MbTiles };

// The kind a path names by its suffix, ".pmtiles" or ".mbtiles" in any
// letter case; None for every other path.
ArchiveKind archiveKind(std::string_view path);

// The file suffix of a kind (".pmtiles", ".mbtiles"); empty for None.
std::string_view archiveSuffix(ArchiveKind kind);

// True for paths ending in ".pmtiles" or ".mbtiles" in any letter case.
bool isTileArchivePath(const std::string &path);

// Opens the archive at a UTF-8 path: MBTiles for a path of that kind,
// PMTiles otherwise. A failure, with the reason, when it cannot be opened;
// a success always holds an archive.
base::Result<std::shared_ptr<TileArchive>> openTileArchive(const std::string &path);

// Opens the archive as openTileArchive does and looks it over once: a
// failure naming the file when it is damaged (a header that places its
// directory past the end of the file, a directory that cannot be read, tiles
// that do not decode, no tile left whole), a success with a warning when it
// is cut short but still holds whole tiles. For archives the user opens to
// see; layers built over an archive already checked use openTileArchive.
base::Result<std::shared_ptr<TileArchive>> openCheckedTileArchive(const std::string &path);

// The description of the archive at `path` (opened and released again).
base::Result<ArchiveInfo> readArchiveInfo(const std::string &path);

} // namespace vesk::map::engine
