/*
 * Decides from the host name alone whether requests for a URL may use the tile cache.
 * base::urlHost extracts the host, and onList compares it with three fixed lists through
 * hostMatches, which also accepts subdomains. The two lists that forbid caching are tested before
 * the public one, and a host on none of them is not cached.
 */
#include "map/engine/io/TileHostPolicy.h"

#include "base/UrlText.h"

#include <array>

namespace vesk::map::engine {
namespace {

// Hosts of the system's own services, forecasts, elevation queries, search,
// routing, radar, avalanche and feature services: never cached.
constexpr std::array<std::string_view, 11> kLiveDataHosts = {
    "api.quorvale.com",        "api.met.no",
    "api.open-meteo.com",      "marine-api.open-meteo.com",
    "api.opentopodata.org",    "nominatim.openstreetmap.org",
    "router.project-osrm.org", "tilecache.rainviewer.com",
    "api.avalanche.org",       "api.weather.gov",
    "services.arcgis.com",
};

// Imagery providers that need a key, token or session: never cached.
constexpr std::array<std::string_view, 12> kKeyedHosts = {
    "virtualearth.net",       "atlas.microsoft.com", "api.mapbox.com",        "api.maptiler.com",
    "tile.thunderforest.com", "api.cesium.com",      "assets.ion.cesium.com", "tiles.stadiamaps.com",
    "maps.googleapis.com",    "tile.googleapis.com", "api.tomtom.com",        "tiles.arcgis.com",
};

// Public tile services: cached.
constexpr std::array<std::string_view, 31> kPublicTileHosts = {
    "openstreetmap.org",         "tile.openstreetmap.de",       "tile.openstreetmap.fr",  "tile-cyclosm.openstreetmap.fr",
    "tile.opentopomap.org",      "tiles.wmflabs.org",           "tile.memomaps.de",       "maps.wikimedia.org",
    "basemap.nationalmap.gov",   "elevation.nationalmap.gov",   "mrdata.usgs.gov",        "server.arcgisonline.com",
    "services.arcgisonline.com", "tiles.emodnet-bathymetry.eu", "tiles.openseamap.org",   "t1.openseamap.org",
    "gis.charttools.noaa.gov",   "tileservice.charts.noaa.gov", "tiles.maps.eox.at",      "data.geopf.fr",
    "geoservices.ign.fr",        "cache.kartverket.no",         "wmts.geo.admin.ch",      "tiles.waymarkedtrails.org",
    "tiles.openrailwaymap.org",  "tiles.opensnowmap.org",       "tiles.openinframap.org", "elevation-tiles-prod.s3.amazonaws.com",
    "tiles.openfreemap.org",     "tiles.versatiles.org",        "demotiles.maplibre.org",
};

constexpr bool noEmptyEntry(const auto &list)
{
    for (std::string_view entry : list)
        if (entry.empty())
            return false;
    return true;
}
// An empty entry would match any host that ends in a dot, because every string ends with the empty
// text and hostMatches would then test only the last character. The build stops instead.
static_assert(noEmptyEntry(kLiveDataHosts) && noEmptyEntry(kKeyedHosts) && noEmptyEntry(kPublicTileHosts));

bool onList(std::string_view host, const auto &list)
{
    for (std::string_view entry : list)
        if (hostMatches(host, entry))
            return true;
    return false;
}

} // namespace

bool hostMatches(std::string_view host, std::string_view entry)
{
    if (host == entry)
        return true;
    // The character before the suffix must be a dot: "a.tile.openstreetmap.de" matches
    // "tile.openstreetmap.de", but "mytile.openstreetmap.de" does not. The size test comes first
    // so that the index cannot wrap below zero.
    return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

bool isPublicTileHost(std::string_view url, const TileHostLists &lists)
{
    const std::optional<std::string> host = base::urlHost(url);
    if (!host)
        return false;
    // The order matters: "nominatim.openstreetmap.org" is also a subdomain of the public entry
    // "openstreetmap.org" and would be cached if the public list were asked first.
    if (onList(*host, lists.liveData))
        return false;
    if (onList(*host, lists.keyed))
        return false;
    return onList(*host, lists.publicTiles);
}

const TileHostLists &tileHostLists()
{
    // The spans view arrays with static storage, so the returned reference stays valid until the
    // program ends.
    static const TileHostLists lists{kLiveDataHosts, kKeyedHosts, kPublicTileHosts};
    return lists;
}

bool isPublicTileHost(std::string_view url) { return isPublicTileHost(url, tileHostLists()); }

} // namespace vesk::map::engine
