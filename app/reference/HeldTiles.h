#pragma once

// Bounding the tiles an overlay keeps between refreshes.

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

namespace vesk::app::reference {

// Drops held tiles the view no longer wants, in key order, until at most
// `limit` are left or only wanted ones remain; a wanted tile is never dropped.
template <typename Key, typename Tile>
void dropUnwantedTiles(std::map<Key, Tile> &held, const std::vector<Key> &wanted, std::size_t limit)
{
    for (auto it = held.begin(); held.size() > limit && it != held.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end())
            it = held.erase(it);
        else
            ++it;
    }
}

} // namespace vesk::app::reference
