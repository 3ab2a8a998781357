#pragma once

// The engine's view of tile addresses: template expansion and URL parsing
// (base/UrlTemplate.h, base/UrlText.h) and the tile-cache host policy
// (TileHostPolicy.h), under the names the engine's readers use.

#include "base/UrlTemplate.h"
#include "base/UrlText.h"
#include "map/engine/io/TileHostPolicy.h"

namespace vesk::map::engine {

using base::expandTileUrl;
using base::fileUrlFromPath;
using base::formatBbox;
using base::isFileUrl;
using base::isWebUrl;
using base::localPathFromFileUrl;
using base::urlHost;
using base::urlPathLower;

} // namespace vesk::map::engine
