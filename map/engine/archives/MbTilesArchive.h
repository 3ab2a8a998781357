#pragma once

#include "map/engine/archives/TileArchive.h"

#include <memory>
#include <string>

namespace vesk::map::engine {

// Opens an MBTiles file (a SQLite database of tiles, rows counted from the
// south) read-only as a tile archive. A failure, with the reason, when the
// file cannot be opened as a database or has no tiles table. Tiles are
// returned exactly as stored (gzip vector tiles stay compressed).
base::Result<std::shared_ptr<TileArchive>> openMbTiles(const std::string &path);

} // namespace vesk::map::engine
