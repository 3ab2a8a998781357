#pragma once

// The built-in basemaps a user can choose: one tile source each, by web
// URL template or by keyed-source text. Built once on first use and
// read-only afterwards, so any thread may read it. Every comparison is
// exact and byte-wise.

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::map::overlays {

struct BasemapSpec {
    std::string id;
    std::string title;
    int32_t category = 0; // 0 Topographic, 1 Imagery, 2 Aeronautical, 3 Water & bathymetric, 4 Street
    // A web template ("{z}", "{x}", "{y}" from the north, "{bbox-epsg-3857}",
    // "{key}"), "vesk-google://<map type>/{z}/{x}/{y}", "bing:<imagery set>",
    // "azure:<tileset id>" or "ion:<asset>[?<options JSON>]".
    std::string url;
    int32_t minZoom = 0;
    int32_t maxZoom = 0;
    std::string attribution;
    bool offlineAllowed = false;
    std::string provider; // key provider id; empty when no key is needed

    bool needsKey() const { return !provider.empty(); }
    // The url begins with "https://" or "http://" (exactly, lower case).
    bool isWeb() const;
    // The map type of a "vesk-google://" source, else empty.
    std::string googleMapType() const;
    bool isGoogle() const { return !googleMapType().empty(); }
    // The entry's URL for one tile (rows from the north): the tile's box,
    // zoom, column and row filled in; "{key}" stays for insertProviderKey.
    std::string tileUrl(int32_t z, int32_t x, int32_t y) const;
};

// The 73 entries in catalogue order.
const std::vector<BasemapSpec> &basemapCatalog();
// The first entry with this id, or null.
const BasemapSpec *findBasemap(const std::string &id);
// Every entry whose key provider equals `provider`, in catalogue order.
std::vector<const BasemapSpec *> basemapsForProvider(const std::string &provider);
// "Topographic", "Imagery", "Aeronautical", "Water & bathymetric", "Street";
// "Other" for any other number.
const char *basemapCategoryName(int32_t category);
// The basemap shown when none is chosen.
std::string defaultBasemapId();

// The JSON body of a Google Map Tiles createSession request. Language and
// region are inserted as given: callers pass fixed locale codes.
std::string googleSessionBody(const std::string &mapType, const std::string &language, const std::string &region);
// The tile URL template of a Google Map Tiles session.
std::string googleTileUrl(const std::string &session, const std::string &key);

} // namespace vesk::map::overlays
