#pragma once

// Which tile requests may use the shared tile cache, decided by host.

#include <span>
#include <string_view>

namespace vesk::map::engine {

// True when the host equals the entry or is a subdomain of it.
bool hostMatches(std::string_view host, std::string_view entry);

// The host lists of the cache test; entries are lower-case host names that
// also cover their subdomains.
struct TileHostLists {
    std::span<const std::string_view> liveData;    // the system's own API, forecasts, search...: never cached
    std::span<const std::string_view> keyed;       // providers needing a key or token: never cached
    std::span<const std::string_view> publicTiles; // public tile services: cached
};
const TileHostLists &tileHostLists();

// True when requests for this URL may use the tile cache: its host is on
// the public tile list and on neither the live-data nor the keyed list
// (tested in that order).
bool isPublicTileHost(std::string_view url);
bool isPublicTileHost(std::string_view url, const TileHostLists &lists);

} // namespace vesk::map::engine
