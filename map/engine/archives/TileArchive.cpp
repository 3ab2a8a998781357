#include "map/engine/archives/TileArchive.h"

#include "map/engine/archives/MbTilesArchive.h"
#include "map/engine/archives/PmTilesArchive.h"

#include <string_view>

namespace vesk::map::engine {

namespace {

bool endsWithIgnoringCase(std::string_view text, std::string_view lowerSuffix)
{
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

std::shared_ptr<TileArchive> openTileArchive(const std::string &path, std::string &error)
{
    if (archiveKind(path) == ArchiveKind::MbTiles)
        return openMbTiles(path, error);
    return PmTilesArchive::open(path, error);
}

std::optional<ArchiveInfo> readArchiveInfo(const std::string &path, std::string &error)
{
    const auto archive = openTileArchive(path, error);
    if (!archive)
        return std::nullopt;
    return archive->info;
}

} // namespace vesk::map::engine
