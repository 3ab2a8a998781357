#pragma once

#include "map/tiles/geo/QuadtreeTileID.h"

#include <string>
#include <variant>

namespace vesk::map::tiles {

// What a loader calls its tiles: a quadtree id, or a text (an URL, a
// name); empty text for tiles that have no id of their own (roots).
using TileID = std::variant<std::string, QuadtreeTileID>;

// The quadtree id when the id is one; null otherwise.
inline const QuadtreeTileID *quadtreeIdOf(const TileID &id) { return std::get_if<QuadtreeTileID>(&id); }

} // namespace vesk::map::tiles
