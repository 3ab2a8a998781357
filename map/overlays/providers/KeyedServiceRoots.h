#pragma once

// The roots of the keyed imagery services (scheme, host, optional port, no
// trailing "/"), each overridable by its VESK_ environment variable so tests
// reach 127.0.0.1: VESK_BING_MAPS_URL, VESK_AZURE_MAPS_URL, VESK_ION_API_URL,
// VESK_GOOGLE_TILES_URL. No Qt; any thread.

#include <string>

namespace vesk::map::overlays {

enum class KeyedService { BingMaps, AzureMaps, CesiumIon, GoogleMapTiles };

std::string keyedServiceRoot(KeyedService service);

// Every occurrence of `key` and of its percent-encoded forms (upper- or
// lower-case hexadecimal digits) replaced by "<key>"; nothing when the key
// is empty.
std::string maskKeyText(std::string text, const std::string &key);

} // namespace vesk::map::overlays
