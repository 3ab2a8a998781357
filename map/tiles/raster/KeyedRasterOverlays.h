#pragma once

// Imagery of services that serve tiles only to a user's key: Bing Maps,
// Azure Maps and Cesium ion. Each overlay first asks its service for the
// imagery's metadata (tile address template, zoom range, credit) and then
// makes a provider that fetches one image per Web Mercator quadtree tile.
// Failure texts name the service and the HTTP status but never the request
// address, which carries the key. Metadata replies are read up to 1 MiB as
// JSON nested at most base::kMaxJsonNesting deep.

#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"
#include "map/tiles/raster/RasterOverlay.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::map::tiles {

// Where a keyed service's tiles come from once its metadata is read.
struct KeyedTileSource {
    // "{z}", "{x}", "{y}" (row from the north; from the south when
    // `rowsFromSouth`), "{quadkey}", "{subdomain}", "{culture}".
    std::string urlTemplate;
    std::vector<std::string> subdomains;
    std::string culture;
    std::vector<THeader> headers;
    bool rowsFromSouth = false;
    bool geographic = false; // two root tiles side by side (TMS "geodetic")
    uint32_t minimumLevel = 0;
    uint32_t maximumLevel = 18;
    uint32_t tileWidth = 256;
    uint32_t tileHeight = 256;
    std::string credit;

    // The address of one quadtree tile (rows counted from the south, as the
    // tiling scheme counts them).
    std::string tileAddress(const QuadtreeTileID &tile) const;
};

// What a metadata request gives: a tile source, or why there is none.
struct KeyedSourceResult {
    std::optional<KeyedTileSource> source;
    std::string error;
};

// Bing Maps imagery metadata ("resourceSets"[0]."resources"[0]).
KeyedSourceResult parseBingMetadata(std::string_view body, const std::string &culture);
// An Azure Maps tileset's TileJSON; the key goes into every tile address.
KeyedSourceResult parseAzureTileJson(std::string_view body, const std::string &key);

// The provider the keyed overlays make; exposes its tile addresses.
class KeyedTileProvider final : public QuadtreeRasterOverlayTileProvider {
public:
    KeyedTileProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                      KeyedTileSource source);
    const KeyedTileSource &source() const { return m_source; }

protected:
    Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &tile) override;

private:
    KeyedTileSource m_source;
};

// An overlay of one keyed service: it keeps the service's options, from
// which it asks the service for its tiles.
template <typename ServiceOptions>
class KeyedServiceOverlay : public RasterOverlay {
public:
    KeyedServiceOverlay(std::string name, ServiceOptions service, RasterOverlayOptions options)
        : RasterOverlay(std::move(name), std::move(options)), m_service(std::move(service))
    {}
    const ServiceOptions &serviceOptions() const { return m_service; }

protected:
    ServiceOptions m_service;
};

struct BingMapsOverlayOptions {
    std::string serviceRoot; // "https://dev.virtualearth.net"
    std::string key;
    std::string imagerySet = "Aerial";
    std::string culture;
};

// An empty imagery set is "Aerial".
class BingMapsRasterOverlay final : public KeyedServiceOverlay<BingMapsOverlayOptions> {
public:
    BingMapsRasterOverlay(std::string name, BingMapsOverlayOptions bing, RasterOverlayOptions options = {});
    // The metadata request's address.
    std::string metadataUrl() const;
    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override;
};

struct AzureMapsOverlayOptions {
    std::string serviceRoot; // "https://atlas.microsoft.com"
    std::string key;
    std::string apiVersion = "2024-04-01";
    std::string tilesetId = "microsoft.imagery";
    std::string language = "en-US";
    std::string view = "US";
    bool showLogo = false; // the logo is never requested
};

// An empty tileset id is "microsoft.imagery".
class AzureMapsRasterOverlay final : public KeyedServiceOverlay<AzureMapsOverlayOptions> {
public:
    AzureMapsRasterOverlay(std::string name, AzureMapsOverlayOptions azure, RasterOverlayOptions options = {});
    std::string metadataUrl() const;
    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override;
};

struct IonImageryOverlayOptions {
    std::string apiRoot; // "https://api.cesium.com"
    int64_t assetId = 0;
    std::string accessToken;
    std::string assetOptions; // a JSON object's text, handed on unchanged
};

// A Cesium ion imagery asset: its endpoint tells where the imagery is (ion's
// own tile store, or Bing Maps or Google Map Tiles with ion's session).
class IonRasterOverlay final : public KeyedServiceOverlay<IonImageryOverlayOptions> {
public:
    IonRasterOverlay(std::string name, IonImageryOverlayOptions ion, RasterOverlayOptions options = {});
    std::string endpointUrl() const;
    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override;
};

// Percent-encodes every byte but ASCII letters, digits and "-._~".
std::string encodeQueryValue(const std::string &text);

} // namespace vesk::map::tiles
