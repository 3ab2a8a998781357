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

bool isTileArchivePath(const std::string &path)
{
    return endsWithIgnoringCase(path, ".pmtiles") || endsWithIgnoringCase(path, ".mbtiles");
}

std::shared_ptr<TileArchive> openTileArchive(const std::string &path, std::string &error)
{
    if (endsWithIgnoringCase(path, ".mbtiles"))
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
