#pragma once

#include "map/tiles/assets/HttpHeaders.h"
#include "map/tiles/geo/Projections.h"
#include "map/tiles/geo/QuadtreeTilingScheme.h"
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk::map::tiles {

struct UrlTemplateRasterOverlayOptions {
    std::optional<std::string> credit;
    std::optional<Projection> projection;             // Web Mercator when absent
    std::optional<QuadtreeTilingScheme> tilingScheme; // one root tile over the projection's square when absent
    uint32_t minimumLevel = 0;
    uint32_t maximumLevel = 25;
    uint32_t tileWidth = 256;
    uint32_t tileHeight = 256;
    std::optional<Rectangle> coverageRectangle; // the tiling's rectangle when absent
};

// Tiles fetched from a URL template. Placeholders: "{z}", "{x}", "{y}"
// (row counted from the south), "{reverseX}", "{reverseY}" (row counted
// from the north), "{minimumX}", "{minimumY}", "{maximumX}", "{maximumY}"
// (the tile's projected rectangle), "{width}" and "{height}". A reply is
// taken when its status is 0 or 200..299 and its body decodes to an image;
// any other tile has no image.
class UrlTemplateRasterOverlay final : public RasterOverlay {
public:
    UrlTemplateRasterOverlay(std::string name, std::string url, std::vector<THeader> headers = {},
                             UrlTemplateRasterOverlayOptions urlOptions = {}, RasterOverlayOptions overlayOptions = {});

    const std::string &getUrl() const { return m_url; }
    const UrlTemplateRasterOverlayOptions &getUrlOptions() const { return m_urlOptions; }

    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override;

    // The URL of one tile (rows counted from the south).
    static std::string expandUrl(const std::string &url, const QuadtreeTileID &tile, const QuadtreeTilingScheme &scheme,
                                 uint32_t width, uint32_t height);

private:
    std::string m_url;
    std::vector<THeader> m_headers;
    UrlTemplateRasterOverlayOptions m_urlOptions;
};

struct WebMapServiceRasterOverlayOptions {
    std::string version = "1.3.0";
    std::string layers;
    std::string format = "image/png";
    std::optional<std::string> credit;
    uint32_t minimumLevel = 0;
    uint32_t maximumLevel = 14;
    uint32_t tileWidth = 256;
    uint32_t tileHeight = 256;
};

// Tiles requested from an OGC WMS by GetMap in geographic coordinates
// (EPSG:4326; two root tiles side by side).
class WebMapServiceRasterOverlay final : public RasterOverlay {
public:
    WebMapServiceRasterOverlay(std::string name, std::string baseUrl, std::vector<THeader> headers = {},
                               WebMapServiceRasterOverlayOptions wmsOptions = {}, RasterOverlayOptions overlayOptions = {});

    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override;

    // The GetMap URL of one tile (rows counted from the south).
    std::string getMapUrl(const QuadtreeTileID &tile) const;

private:
    std::string m_baseUrl;
    std::vector<THeader> m_headers;
    WebMapServiceRasterOverlayOptions m_wmsOptions;
};

// Fetches `url` and decodes it as the image of a tile with `rectangle`;
// shared by the providers that request one image per tile.
Future<LoadedRasterOverlayImage> requestTileImage(const AsyncSystem &asyncSystem, const std::shared_ptr<IAssetAccessor> &accessor,
                                                  const std::string &url, const std::vector<THeader> &headers,
                                                  const Rectangle &rectangle, bool moreDetailAvailable,
                                                  std::vector<Credit> credits);

} // namespace vesk::map::tiles
