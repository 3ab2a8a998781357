/*
 * Supplies the base address of each keyed service and removes keys from texts meant for people.
 * The two functions share no state: one reads the environment on each call, the other works on its
 * arguments alone.
 */
#include "map/overlays/providers/KeyedServiceRoots.h"

#include "map/overlays/catalogue/MapServiceUrls.h"
#include "map/tiles/raster/KeyedRasterOverlays.h"

#include <cstdlib>

namespace vesk::map::overlays {

std::string keyedServiceRoot(KeyedService service)
{
    // The starting values are those of Bing Maps, which is why its case only breaks.
    const char *variable = "VESK_BING_MAPS_URL";
    const char *fallback = "https://dev.virtualearth.net";
    switch (service) {
    case KeyedService::BingMaps: break;
    case KeyedService::AzureMaps:
        variable = "VESK_AZURE_MAPS_URL";
        fallback = "https://atlas.microsoft.com";
        break;
    case KeyedService::CesiumIon:
        variable = "VESK_ION_API_URL";
        fallback = "https://api.cesium.com";
        break;
    case KeyedService::GoogleMapTiles:
        variable = "VESK_GOOGLE_TILES_URL";
        fallback = "https://tile.googleapis.com";
        break;
    }
    const char *set = std::getenv(variable);
    // A variable that is set but empty counts as unset.
    std::string root = set && *set ? set : fallback;
    // Slashes and blanks go in any mix, so "host/ /" becomes "host".
    while (!root.empty() && (root.back() == '/' || root.back() == ' '))
        root.pop_back();
    return root;
}

std::string maskKeyText(std::string text, const std::string &key)
{
    if (key.empty())
        return text;
    text = replaceAll(std::move(text), key, "<key>");
    const std::string encoded = vesk::map::tiles::encodeQueryValue(key);
    if (encoded != key) {
        text = replaceAll(std::move(text), encoded, "<key>");
        // Only the two digits after each '%' are lowered, since the key's own letters must keep
        // their case to match: "A%2FB" becomes "A%2fB".
        std::string lower = encoded;
        for (size_t i = 0; i + 2 < lower.size(); ++i) {
            if (lower[i] == '%') {
                for (size_t j = i + 1; j <= i + 2; ++j)
                    if (lower[j] >= 'A' && lower[j] <= 'F')
                        lower[j] = char(lower[j] - 'A' + 'a');
            }
        }
        text = replaceAll(std::move(text), lower, "<key>");
    }
    return text;
}

} // namespace vesk::map::overlays
