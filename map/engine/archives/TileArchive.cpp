/*
 * Maps a path's suffix to an archive kind, and through that kind picks the reader that opens the
 * file. The checked open and the info read both build on the plain open and pass its failure on,
 * so the choice of reader is made in one place.
 */
#include "map/engine/archives/TileArchive.h"

#include "map/engine/archives/MbTilesArchive.h"
#include "map/engine/archives/PmTilesArchive.h"

#include <string_view>
#include <utility>

namespace vesk::map::engine {

namespace {

// Folds only A to Z of `text`, so `lowerSuffix` must already be lower case: "A.PMTiles" matches
// ".pmtiles", but nothing matches ".PMTiles".
bool endsWithIgnoringCase(std::string_view text, std::string_view lowerSuffix)
{
    // Keeps the subtraction below from wrapping around on a text shorter than the suffix.
    if (text.size() < lowerSuffix.size())
        return false;
    const std::string_view tail = text.substr(text.size() - lowerSuffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerSuffix[i])
            return false;
    }
    return true;
}

} // namespace

ArchiveKind archiveKind(std::string_view path)
{
    // Takes the suffixes from archiveSuffix, so a new kind must be added both there and to this
    // list.
    for (const ArchiveKind kind : {ArchiveKind::PmTiles, ArchiveKind::MbTiles})
        if (endsWithIgnoringCase(path, archiveSuffix(kind)))
            return kind;
    return ArchiveKind::None;
}

std::string_view archiveSuffix(ArchiveKind kind)
{
    switch (kind) {
    case ArchiveKind::PmTiles: return ".pmtiles";
    case ArchiveKind::MbTiles: return ".mbtiles";
    case ArchiveKind::None: break;
    }
    return {};
}

bool isTileArchivePath(const std::string &path) { return archiveKind(path) != ArchiveKind::None; }

base::Result<std::shared_ptr<TileArchive>> openTileArchive(const std::string &path)
{
    if (archiveKind(path) == ArchiveKind::MbTiles)
        return openMbTiles(path);
    auto opened = PmTilesArchive::open(path);
    if (opened.failed())
        return base::Result<std::shared_ptr<TileArchive>>::notesOf(opened);
    return base::Result<std::shared_ptr<TileArchive>>::success(std::move(*opened.takeValue()));
}

base::Result<std::shared_ptr<TileArchive>> openCheckedTileArchive(const std::string &path)
{
    auto opened = openTileArchive(path);
    if (opened.failed())
        return opened;
    const ArchiveCheck check = (*opened.value())->lookOver();
    // Damage is tested first: it turns the open into a failure, and any missing part goes
    // unreported.
    if (!check.damage.empty())
        return base::Result<std::shared_ptr<TileArchive>>::failure(check.damage);
    if (!check.missingPart.empty())
        opened.addWarning(check.missingPart);
    return opened;
}

base::Result<ArchiveInfo> readArchiveInfo(const std::string &path)
{
    // Skips lookOver, so a damaged file that still opens is described like any other.
    const auto opened = openTileArchive(path);
    if (opened.failed())
        return base::Result<ArchiveInfo>::notesOf(opened);
    return base::Result<ArchiveInfo>::success((*opened.value())->info);
}

} // namespace vesk::map::engine
