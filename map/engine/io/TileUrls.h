#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::map::engine {

// Fills "{bbox-epsg-3857}" (west,south,east,north in Web Mercator metres),
// "{z}", "{x}" and "{y}" (row counted from the north) wherever they occur.
// Any other text, other brace expressions included, is left as it is.
std::string expandTileUrl(std::string urlTemplate, int32_t z, int64_t x, int64_t y);

// A local path as a "file://" URL; http, https and file URLs pass unchanged.
std::string fileUrlFromPath(std::string_view path);

// The local path a "file:" URL names (percent-decoded); empty when the URL
// cannot be parsed.
std::filesystem::path localPathFromFileUrl(std::string_view url);

// The URL before its first "?" or "#", ASCII letters in lower case.
std::string urlPathLower(std::string_view url);

// True for "http://" and "https://" URLs in any letter case.
bool isWebUrl(std::string_view url);

// True for URLs whose scheme is "file:" in any letter case.
bool isFileUrl(std::string_view url);

// The host of a URL in lower case, without user information or port; empty
// when there is no "://" or the host is empty.
std::optional<std::string> urlHost(std::string_view url);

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
