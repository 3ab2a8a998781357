/*
 * Turns a tile's zoom, column and row into the request address for a tile template, a WMS server
 * or an ArcGIS MapServer, and holds the table of key providers. The WMS and ArcGIS builders both
 * take their box from tileBoxText(), so a change there reaches both. Argument order differs: the
 * template and box functions take z, x, y, the two service builders x, y, z.
 */
#include "map/overlays/catalogue/MapServiceUrls.h"

#include "base/TableLookup.h"
#include "base/UrlTemplate.h"
#include "base/UrlText.h"

#include <cmath>

namespace vesk::map::overlays {
namespace {

std::vector<ProviderKeyHelp> buildKeyHelp()
{
    // Filled by position. The first text is the id that findProviderKeyHelp() compares, so its
    // spelling must match what callers pass.
    return {
        {"google", "Google Maps", "API key", "https://console.cloud.google.com/google/maps-apis/credentials",
         "Enable the Map Tiles API in the key's Google Cloud project. Google needs a billing account on that project and bills only past "
         "its free monthly allowance. Google's demo keys do not include the Map Tiles API, so they cannot load map tiles."},
        {"bing", "Bing Maps", "key", "https://www.bingmapsportal.com/",
         "Microsoft stopped issuing new Bing Maps keys to most accounts; existing Enterprise keys keep working. Bing imagery also comes "
         "through Cesium ion with a free account."},
        {"azure", "Azure Maps", "subscription key", "https://portal.azure.com/#create/Microsoft.Maps",
         "Create an Azure Maps account, then copy its primary key from Authentication."},
        {"ion", "Cesium ion", "access token", "https://ion.cesium.com/tokens",
         "A free Cesium ion account's default token opens Bing Maps imagery and Google Maps 2D."},
        {"mapbox", "Mapbox", "access token", "https://account.mapbox.com/access-tokens/",
         "Your default public token works. Free up to Mapbox's monthly allowance."},
        {"maptiler", "MapTiler", "API key", "https://cloud.maptiler.com/account/keys/",
         "The free plan covers non-commercial use."},
        {"here", "HERE", "API key", "https://platform.here.com/admin/apps",
         "Create an app, then an API key under its credentials."},
        {"tomtom", "TomTom", "API key", "https://developer.tomtom.com/user/me/apps",
         "Create an app; its key includes the Map Display API."},
        {"stadia", "Stadia Maps", "API key", "https://client.stadiamaps.com/dashboard/",
         "Create a property and copy its API key. Free for non-commercial use."},
        {"thunderforest", "Thunderforest", "API key", "https://manage.thunderforest.com/dashboard",
         "The free Hobby Project plan includes a key."},
        {"os", "Ordnance Survey", "API key", "https://osdatahub.os.uk/",
         "Add the OS Maps API to a project. Great Britain only; the free plan covers zooms up to 16."},
    };
}

// Layer names of a GetMap request: letters, digits, ",", "-", ".", "_" as
// they are, every other byte percent-encoded.
std::string encodeWmsLayers(const std::string &layers) { return vesk::base::percentEncode(layers, ",-._"); }

} // namespace

const std::vector<ProviderKeyHelp> &providerKeyHelp()
{
    static const std::vector<ProviderKeyHelp> table = buildKeyHelp();
    return table;
}

const ProviderKeyHelp *findProviderKeyHelp(const std::string &provider)
{
    return base::findRow(providerKeyHelp(), &ProviderKeyHelp::provider, provider);
}

std::string replaceAll(std::string text, const std::string &search, const std::string &replacement)
{
    // An empty search text would match at every position, and the loop below would never end.
    if (search.empty() || search.size() > text.size())
        return text;
    size_t at = 0;
    while ((at = text.find(search, at)) != std::string::npos) {
        text.replace(at, search.size(), replacement);
        // Steps over the inserted text, so a replacement that contains the search text is not
        // replaced again: "a" to "aa" in "aba" gives "aabaa" and stops.
        at += replacement.size();
    }
    return text;
}

std::string insertProviderKey(const std::string &urlTemplate, const std::string &key)
{
    return replaceAll(urlTemplate, "{key}", key);
}

std::string catalogueTileUrl(const std::string &urlTemplate, int32_t z, int32_t x, int32_t y)
{
    return base::expandTileUrl(urlTemplate, z, x, y);
}

std::string tileBoxText(int32_t z, int32_t x, int32_t y)
{
    // The world is a square about 40075016.69 m wide, and each zoom step halves the tile. Example
    // for z 2, x 1, y 1: size 10018754.17, west −10018754.17, north 10018754.17, which puts the
    // east and south edges at 0.
    const double size = 40075016.68557849 / std::pow(2.0, double(z));
    const double west = double(x) * size - 20037508.342789244;
    const double north = 20037508.342789244 - double(y) * size;
    return base::formatBbox(west, north - size, west + size, north);
}

std::string wmsGetMapUrl(const std::string &baseUrl, const std::string &layers, int32_t x, int32_t y, int32_t z)
{
    std::string url = baseUrl;
    // A base address that already holds a query is continued with '&', as a second '?' would not
    // start a new one.
    url += baseUrl.find('?') == std::string::npos ? '?' : '&';
    // Version 1.1.1 calls the projection srs, while 1.3.0 calls it crs, so the version cannot be
    // raised on its own. The empty styles asks for default styles.
    url += "service=WMS&version=1.1.1&request=GetMap&srs=EPSG%3A3857&width=256&height=256";
    url += "&format=image%2Fpng&transparent=true&styles=&layers=";
    url += encodeWmsLayers(layers);
    // The order changes here from x, y, z to z, x, y; all three are int32_t, so a mix-up still
    // compiles.
    url += "&bbox=" + tileBoxText(z, x, y);
    return url;
}

std::string arcgisExportUrl(const std::string &baseUrl, int32_t x, int32_t y, int32_t z, const std::optional<std::string> &layers,
                            const std::optional<std::string> &dynamicLayers)
{
    std::vector<std::pair<std::string, std::string>> params = {
        {"bbox", tileBoxText(z, x, y)},
        {"bboxSR", "3857"},
        {"imageSR", "3857"},
        {"size", "256,256"},
        {"dpi", "96"},
        {"format", "png32"},
        {"transparent", "true"},
        {"f", "image"},
    };
    // A present but empty text still sends its parameter, so a caller who wants it left out passes
    // no value instead of "".
    if (dynamicLayers)
        params.emplace_back("dynamicLayers", *dynamicLayers);
    else if (layers)
        params.emplace_back("layers", *layers);
    std::string url = baseUrl;
    // One trailing slash is dropped, so a base ending in "/MapServer/" or "/MapServer" gives
    // "/MapServer/export?" either way. The empty test comes first because back() on an empty
    // string is undefined.
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    url += "/export?";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0)
            url += '&';
        // Values are encoded here, so callers pass layers and dynamicLayers as plain text.
        url += base::formUrlEncode(params[i].first) + "=" + base::formUrlEncode(params[i].second);
    }
    return url;
}

} // namespace vesk::map::overlays
