#pragma once

// The addresses with which the program asks outside map services for
// tiles, and the help shown for each key provider. Columns count from the
// west and rows from the north (XYZ); a caller whose rows count from the
// south passes 2^zoom − 1 − its row. Pure functions: no state, no failure,
// no input checked (zoom, column and row are used as given, texts are
// copied or encoded byte by byte).

#include <optional>
#include <string>
#include <vector>

namespace vesk::map::overlays {

struct ProviderKeyHelp {
    std::string provider;
    std::string name;
    std::string keyName;
    std::string signupUrl;
    std::string instructions;
};

// The 11 providers in the order the key dialogs list them.
const std::vector<ProviderKeyHelp> &providerKeyHelp();
// The row of this provider id (case-sensitive), or null.
const ProviderKeyHelp *findProviderKeyHelp(const std::string &provider);

// Every occurrence of `search` (not empty) replaced, the search going on
// after each inserted replacement. An empty search text leaves the text as
// it is.
std::string replaceAll(std::string text, const std::string &search, const std::string &replacement);
// Every "{key}" replaced by the key as it is (no encoding).
std::string insertProviderKey(const std::string &urlTemplate, const std::string &key);
// A catalogue source filled for one tile: "{bbox-epsg-3857}" with the
// tile's Web Mercator box, then "{z}", "{x}" and "{y}"; "{key}" stays.
std::string catalogueTileUrl(const std::string &urlTemplate, int32_t z, int32_t x, int32_t y);
// The tile's Web Mercator box as "west,south,east,north" in metres.
std::string tileBoxText(int32_t z, int32_t x, int32_t y);
// WMS 1.1.1 GetMap of one 256 × 256 PNG tile in EPSG:3857.
std::string wmsGetMapUrl(const std::string &baseUrl, const std::string &layers, int32_t x, int32_t y, int32_t z);
// ArcGIS REST MapServer export of one 256 × 256 tile; "dynamicLayers" is
// sent instead of "layers" when both are given (an empty text counts).
std::string arcgisExportUrl(const std::string &baseUrl, int32_t x, int32_t y, int32_t z,
                            const std::optional<std::string> &layers = std::nullopt,
                            const std::optional<std::string> &dynamicLayers = std::nullopt);

} // namespace vesk::map::overlays
