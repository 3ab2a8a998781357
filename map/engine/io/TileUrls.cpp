/*
 * Fills in tile URL templates, converts between file paths and "file:" URLs, and takes URLs apart
 * for the engine's tests. A file URL passes through fileUrlPath, which cuts it while it is still
 * encoded, and then through percentDecode. A web URL is reduced to its lower-case host by urlHost,
 * which isPublicTileHost compares with the host lists. Functions that find no usable part return
 * an empty value instead of throwing.
 */
#include "map/engine/io/TileUrls.h"
#include "geo/AsciiText.h"

#include "map/engine/io/BboxText.h"

#include <array>
#include <cmath>

namespace vesk::map::engine {
namespace {

using vesk::geo::hexValue;

// Unlike std::tolower this does not depend on the C locale, and it leaves bytes outside A to Z as
// they are, so UTF-8 text survives.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The count may exceed the text, since substr clips it; npos lowers the whole text.
std::string lowerPrefix(std::string_view text, size_t count)
{
    std::string out(text.substr(0, count));
    for (char &c : out)
        c = lowerAscii(c);
    return out;
}

// Replaces every occurrence, continuing after the inserted text.
void replaceAll(std::string &text, std::string_view placeholder, std::string_view value)
{
    size_t pos = 0;
    while ((pos = text.find(placeholder, pos)) != std::string::npos) {
        text.replace(pos, placeholder.size(), value);
        // Skipping the inserted value keeps a value that contains the placeholder from being
        // replaced again without end.
        pos += value.size();
    }
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the percent sign: "%41" becomes 4 * 16 + 1 = 65,
        // the letter A, while "%zz" or a cut-off "%4" at the end is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The path of a "file:" URL: after "file:", an optional "//authority",
// up to the query or fragment. Empty when the text is not a file URL.
std::optional<std::string> fileUrlPath(std::string_view url)
{
    if (url.size() < 5 || lowerPrefix(url, 5) != "file:")
        return std::nullopt;
    std::string_view rest = url.substr(5);
    // The cut is made before decoding, so a "%3F" or "%23" inside a file name is not mistaken for
    // the start of a query or fragment.
    const size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos)
        rest = rest.substr(0, end);
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        const size_t slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        // Only the local host may be named.
        if (!authority.empty() && lowerPrefix(authority, authority.size()) != "localhost")
            return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    std::string path(rest);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Hosts of the system's own services, forecasts, elevation queries, search,
// routing, radar, avalanche and feature services: never cached.
constexpr std::array<std::string_view, 11> kLiveDataHosts = {
    "api.quorvale.com",          "api.met.no",           "api.open-meteo.com",       "marine-api.open-meteo.com",
    "api.opentopodata.org",      "nominatim.openstreetmap.org", "router.project-osrm.org", "tilecache.rainviewer.com",
    "api.avalanche.org",         "api.weather.gov",      "services.arcgis.com",
};

// Imagery providers that need a key, token or session: never cached.
constexpr std::array<std::string_view, 12> kKeyedHosts = {
    "virtualearth.net", "atlas.microsoft.com", "api.mapbox.com",       "api.maptiler.com",
    "tile.thunderforest.com", "api.cesium.com", "assets.ion.cesium.com", "tiles.stadiamaps.com",
    "maps.googleapis.com", "tile.googleapis.com", "api.tomtom.com",     "tiles.arcgis.com",
};

// Public tile services: cached.
constexpr std::array<std::string_view, 31> kPublicTileHosts = {
    "openstreetmap.org",          "tile.openstreetmap.de",     "tile.openstreetmap.fr",
    "tile-cyclosm.openstreetmap.fr", "tile.opentopomap.org",   "tiles.wmflabs.org",
    "tile.memomaps.de",           "maps.wikimedia.org",        "basemap.nationalmap.gov",
    "elevation.nationalmap.gov",  "mrdata.usgs.gov",           "server.arcgisonline.com",
    "services.arcgisonline.com",  "tiles.emodnet-bathymetry.eu", "tiles.openseamap.org",
    "t1.openseamap.org",          "gis.charttools.noaa.gov",   "tileservice.charts.noaa.gov",
    "tiles.maps.eox.at",          "data.geopf.fr",             "geoservices.ign.fr",
    "cache.kartverket.no",        "wmts.geo.admin.ch",         "tiles.waymarkedtrails.org",
    "tiles.openrailwaymap.org",   "tiles.opensnowmap.org",     "tiles.openinframap.org",
    "elevation-tiles-prod.s3.amazonaws.com", "tiles.openfreemap.org", "tiles.versatiles.org",
    "demotiles.maplibre.org",
};

constexpr bool noEmptyEntry(const auto &list)
{
    for (std::string_view entry : list)
        if (entry.empty())
            return false;
    return true;
}
// Checked at build time because an empty entry would make hostMatches accept every host with a
// trailing dot.
static_assert(noEmptyEntry(kLiveDataHosts) && noEmptyEntry(kKeyedHosts) && noEmptyEntry(kPublicTileHosts));

bool onList(std::string_view host, const auto &list)
{
    for (std::string_view entry : list)
        if (hostMatches(host, entry))
            return true;
    return false;
}

} // namespace

std::string expandTileUrl(std::string urlTemplate, int32_t z, int64_t x, int64_t y)
{
    static constexpr std::string_view kBbox = "{bbox-epsg-3857}";
    if (urlTemplate.size() >= kBbox.size() && urlTemplate.find(kBbox) != std::string::npos) {
        // The Web Mercator square is about 40,075,017 metres wide and is split into 2^z tiles a
        // side, with x counted from the west edge and y from the north edge. For z 1, x 1, y 0 the
        // size is 20037508.34, so west and south are 0 and east and north are 20037508.34.
        const double size = 40075016.68557849 / std::pow(2.0, double(z));
        const double west = double(x) * size - 20037508.342789244;
        const double north = 20037508.342789244 - double(y) * size;
        const double south = north - size;
        const double east = west + size;
        replaceAll(urlTemplate, kBbox, formatBbox(west, south, east, north));
    }
    replaceAll(urlTemplate, "{z}", std::to_string(z));
    replaceAll(urlTemplate, "{x}", std::to_string(x));
    replaceAll(urlTemplate, "{y}", std::to_string(y));
    return urlTemplate;
}

std::string fileUrlFromPath(std::string_view path)
{
    const std::string head = lowerPrefix(path, 8);
    // Text that is already a URL is returned as it is, so its percent signs are not escaped a
    // second time.
    if (head.starts_with("http://") || head.starts_with("https://") || head.starts_with("file:"))
        return std::string(path);
    std::string slashed(path);
    for (char &c : slashed)
        if (c == '\\')
            c = '/';
    std::string url = "file://";
    if (slashed.empty() || slashed[0] != '/')
        url += '/';
    for (char c : slashed) {
        switch (c) {
        case ' ': url += "%20"; break;
        // Without this a file name holding "%41" would come back from localPathFromFileUrl with an
        // A in its place.
        case '%': url += "%25"; break;
        case '#': url += "%23"; break;
        case '?': url += "%3F"; break;
        default: url += c; break;
        }
    }
    return url;
}

std::filesystem::path localPathFromFileUrl(std::string_view url)
{
    const std::optional<std::string> rawPath = fileUrlPath(url);
    if (!rawPath)
        return {};
    std::string path = percentDecode(*rawPath);
    // A drive path carries an extra slash in a URL: "/C:/maps" becomes "C:/maps". Decoding has
    // already happened, so a colon written as "%3A" is recognised too.
    if (path.size() >= 3 && path[0] == '/' && isAsciiLetter(path[1]) && path[2] == ':')
        path.erase(0, 1);
    if (path.size() >= 3 && (path[0] == '/' || path[0] == '\\') && path[2] == ':')
        path.erase(0, 1);
    return std::filesystem::path(path);
}

std::string urlPathLower(std::string_view url)
{
    const size_t end = url.find_first_of("?#");
    return lowerPrefix(url.substr(0, end), std::string_view::npos);
}

bool isWebUrl(std::string_view url)
{
    const std::string head = lowerPrefix(url, 8);
    return head.starts_with("http://") || head.starts_with("https://");
}

// Text shorter than five characters gives a shorter prefix, which simply compares unequal.
bool isFileUrl(std::string_view url) { return lowerPrefix(url, 5) == "file:"; }

std::optional<std::string> urlHost(std::string_view url)
{
    if (url.size() < 3)
        return std::nullopt;
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority = authority.substr(at + 1);
    authority = authority.substr(0, authority.find(':'));
    if (authority.empty())
        return std::nullopt;
    return lowerPrefix(authority, std::string_view::npos);
}

bool hostMatches(std::string_view host, std::string_view entry)
{
    if (host == entry)
        return true;
    // Requiring a dot before the suffix limits the match to true subdomains; a longer name that
    // merely ends in the same letters is refused.
    return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

bool isPublicTileHost(std::string_view url, const TileHostLists &lists)
{
    const std::optional<std::string> host = urlHost(url);
    if (!host)
        return false;
    // Both refusing lists come before the public one, because a broad public entry also covers
    // subdomains that may be listed here.
    if (onList(*host, lists.liveData))
        return false;
    if (onList(*host, lists.keyed))
        return false;
    return onList(*host, lists.publicTiles);
}

const TileHostLists &tileHostLists()
{
    static const TileHostLists lists{kLiveDataHosts, kKeyedHosts, kPublicTileHosts};
    return lists;
}

bool isPublicTileHost(std::string_view url) { return isPublicTileHost(url, tileHostLists()); }

} // namespace vesk::map::engine
