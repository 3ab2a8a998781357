/*
 * Turns quadtree tiles into web addresses and the replies into overlay images, for URL templates
 * and for WMS servers. Each overlay's createTileProvider builds an AddressProvider with a tiling
 * scheme and a function that writes the address of one tile. For each tile asked of it, that
 * provider calls the function and passes the address to requestTileImage, which fetches on the
 * accessor and decodes on a worker. The address and the tile's rectangle are worked out
 * separately, so both must describe the same area.
 */
#include "map/tiles/raster/UrlTemplateRasterOverlay.h"

#include "map/tiles/assets/CurlAssetAccessor.h"

#include "map/tiles/assets/IAssetResponse.h"
#include "map/tiles/image/ImageDecoder.h"

#include "base/JsNumber.h"
#include "base/UrlText.h"

#include <cmath>

namespace vesk::map::tiles {
namespace {

// Shortest round-trip text, as JavaScript writes numbers.
std::string number(double value) { return base::jsNumberToString(value); }

// The placeholder must not be empty, because an empty one matches at every position and the loop
// would not end.
void replaceAll(std::string &text, const std::string &placeholder, const std::string &value)
{
    size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        // Steps over the inserted text, so a value that contains the placeholder is not expanded
        // again.
        at += value.size();
    }
}

// Gives the area of the default tiling in projected units. Web Mercator needs its own limits
// because its y grows without bound towards the poles.
Rectangle squareOf(const Projection &projection)
{
    if (std::holds_alternative<WebMercatorProjection>(projection))
        return projectRectangleSimple(projection, WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE);
    return projectRectangleSimple(projection, GeographicProjection::MAXIMUM_GLOBE_RECTANGLE);
}

// Query values keep letters, digits and "-._~,:"; every other byte is
// percent-encoded so that a layer name cannot add parameters.
std::string queryValue(const std::string &text) { return vesk::base::percentEncode(text, "-._~,:"); }

// Changes only a to z and leaves other bytes alone, so the result does not depend on the locale.
std::string upperAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// One image per quadtree tile from an address made per tile.
class AddressProvider final : public QuadtreeRasterOverlayTileProvider {
public:
    using Address = std::function<std::string(const QuadtreeTileID &)>;

    AddressProvider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters,
                    const Projection &projection, const QuadtreeTilingScheme &scheme, const Rectangle &coverage,
                    uint32_t minimumLevel, uint32_t maximumLevel, uint32_t width, uint32_t height, Address address,
                    std::vector<THeader> headers)
        : QuadtreeRasterOverlayTileProvider(std::move(owner), parameters, projection, scheme, coverage, minimumLevel,
                                            maximumLevel, width, height),
          m_address(std::move(address)), m_headers(std::move(headers))
    {}

protected:
    // The provider's credit is copied into each tile's result. More detail is reported for levels
    // below the maximum: with a maximum of 14, a level 13 tile reports it and a level 14 tile does
    // not.
    Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &tile) override
    {
        std::vector<Credit> credits;
        if (getCredit())
            credits.push_back(*getCredit());
        return requestTileImage(getAsyncSystem(), getAssetAccessor(), m_address(tile), m_headers,
                                getTilingScheme().tileToRectangle(tile), tile.level < getMaximumLevel(), std::move(credits));
    }

private:
    // Must own or share whatever it needs, since it is called long after createTileProvider has
    // returned.
    Address m_address;
    std::vector<THeader> m_headers;
};

// Gives no credit when the text is absent or empty, or when there is no credit system to register
// it with.
std::optional<Credit> makeCredit(const CreateRasterOverlayTileProviderParameters &parameters,
                                 const std::optional<std::string> &text)
{
    if (!text || text->empty() || !parameters.pCreditSystem)
        return std::nullopt;
    return parameters.pCreditSystem->createCredit(*text);
}

} // namespace

// A missing accessor, a missing response, a refused status and an undecodable body all resolve to
// a result with an error and no image, rather than a rejected future. A rejection from the
// accessor itself is not handled here and passes on to the caller.
Future<LoadedRasterOverlayImage> requestTileImage(const AsyncSystem &asyncSystem, const std::shared_ptr<IAssetAccessor> &accessor,
                                                  const std::string &url, const std::vector<THeader> &headers,
                                                  const Rectangle &rectangle, bool moreDetailAvailable,
                                                  std::vector<Credit> credits)
{
    if (!accessor) {
        LoadedRasterOverlayImage failed;
        failed.rectangle = rectangle;
        failed.errors.push_back("no asset accessor to request " + url);
        return asyncSystem.createResolvedFuture(std::move(failed));
    }
    // Works on a copy, so the caller's headers stay as they are and the imagery limits are added
    // after them for this request only.
    std::vector<THeader> limited = headers;
    for (THeader &limit : fetchLimitHeaders(vesk::base::FetchKind::Imagery))
        limited.push_back(std::move(limit));
    // Everything is captured by value, because the worker may run after this call has returned and
    // its reference parameters are gone.
    return accessor->get(asyncSystem, url, limited)
        .thenInWorkerThread([rectangle, moreDetailAvailable, credits, url](std::shared_ptr<IAssetRequest> &&request) {
            LoadedRasterOverlayImage loaded;
            loaded.rectangle = rectangle;
            loaded.credits = credits;
            const IAssetResponse *response = request ? request->response() : nullptr;
            if (!response) {
                loaded.errors.push_back("no response for " + url);
                return loaded;
            }
            const uint16_t status = response->statusCode();
            // Status 0 is let through along with 200 to 299; a 404 stops here, so an error page is
            // never handed to the decoder.
            if (status != 0 && (status < 200 || status > 299)) {
                loaded.errors.push_back("status " + std::to_string(status) + " for " + url);
                return loaded;
            }
            ImageReaderResult decoded = readImage(response->data(), overlaySourceTileLimits());
            if (!decoded.image) {
                loaded.errors.push_back(url + " is not an image" + (decoded.errors.empty() ? "" : ": " + decoded.errors.front()));
                return loaded;
            }
            loaded.image = std::move(decoded.image);
            // Set only on success; the failed results above keep the default of false.
            loaded.moreDetailAvailable = moreDetailAvailable;
            return loaded;
        });
}

UrlTemplateRasterOverlay::UrlTemplateRasterOverlay(std::string name, std::string url, std::vector<THeader> headers,
                                                   UrlTemplateRasterOverlayOptions urlOptions,
                                                   RasterOverlayOptions overlayOptions)
    : RasterOverlay(std::move(name), std::move(overlayOptions)), m_url(std::move(url)), m_headers(std::move(headers)),
      m_urlOptions(std::move(urlOptions))
{}

// Replaces each known placeholder wherever it occurs and leaves unknown ones in the text. The
// inserted values are plain numbers without braces, so the order of the replacements does not
// matter.
std::string UrlTemplateRasterOverlay::expandUrl(const std::string &url, const QuadtreeTileID &tile,
                                                const QuadtreeTilingScheme &scheme, uint32_t width, uint32_t height)
{
    const Rectangle r = scheme.tileToRectangle(tile);
    const uint32_t columns = scheme.getNumberOfXTilesAtLevel(tile.level);
    const uint32_t rows = scheme.getNumberOfYTilesAtLevel(tile.level);
    std::string out = url;
    replaceAll(out, "{z}", std::to_string(tile.level));
    replaceAll(out, "{x}", std::to_string(tile.x));
    replaceAll(out, "{y}", std::to_string(tile.y));
    // The tile must lie inside its level, since these unsigned subtractions would wrap otherwise.
    // With 4 columns and 4 rows, x 1 and y 0 give a reverseX of 2 and a reverseY of 3.
    replaceAll(out, "{reverseX}", std::to_string(columns - 1 - tile.x));
    replaceAll(out, "{reverseY}", std::to_string(rows - 1 - tile.y));
    replaceAll(out, "{minimumX}", number(r.minimumX));
    replaceAll(out, "{minimumY}", number(r.minimumY));
    replaceAll(out, "{maximumX}", number(r.maximumX));
    replaceAll(out, "{maximumY}", number(r.maximumY));
    replaceAll(out, "{width}", std::to_string(width));
    replaceAll(out, "{height}", std::to_string(height));
    return out;
}

Future<CreateTileProviderResult>
UrlTemplateRasterOverlay::createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const
{
    // The defaults build on each other: the projection decides the default tiling, and the tiling
    // decides the default coverage. A custom tiling scheme must therefore be given in the units of
    // the chosen projection.
    const Projection projection = m_urlOptions.projection.value_or(Projection(WebMercatorProjection(getOptions().ellipsoid)));
    const QuadtreeTilingScheme scheme = m_urlOptions.tilingScheme.value_or(QuadtreeTilingScheme(squareOf(projection), 1, 1));
    const Rectangle coverage = m_urlOptions.coverageRectangle.value_or(scheme.getRectangle());
    // Copied for the address function, which then needs nothing from the overlay object.
    const std::string url = m_url;
    const uint32_t width = m_urlOptions.tileWidth, height = m_urlOptions.tileHeight;
    auto provider = std::make_shared<AddressProvider>(
        shared_from_this(), parameters, projection, scheme, coverage, m_urlOptions.minimumLevel, m_urlOptions.maximumLevel, width,
        height, [url, scheme, width, height](const QuadtreeTileID &tile) { return expandUrl(url, tile, scheme, width, height); },
        m_headers);
    // Set before the provider is handed out, because tiles read the credit when they load and an
    // earlier one would go without it.
    provider->setCredit(makeCredit(parameters, m_urlOptions.credit));
    return parameters.asyncSystem.createResolvedFuture(
        CreateTileProviderResult(std::shared_ptr<RasterOverlayTileProvider>(provider)));
}

WebMapServiceRasterOverlay::WebMapServiceRasterOverlay(std::string name, std::string baseUrl, std::vector<THeader> headers,
                                                       WebMapServiceRasterOverlayOptions wmsOptions,
                                                       RasterOverlayOptions overlayOptions)
    : RasterOverlay(std::move(name), std::move(overlayOptions)), m_baseUrl(std::move(baseUrl)), m_headers(std::move(headers)),
      m_wmsOptions(std::move(wmsOptions))
{}

// Writes the tile's bounds straight from its level, x and y, without the tiling scheme. At level 1
// the size is 90, so x 3 and y 0 span 90 to 180 in longitude and -90 to 0 in latitude.
std::string WebMapServiceRasterOverlay::getMapUrl(const QuadtreeTileID &tile) const
{
    // Two root tiles of 180° by 180°, in degrees.
    const double size = 180.0 / std::ldexp(1.0, int(tile.level));
    const double west = -180.0 + tile.x * size, south = -90.0 + tile.y * size;
    const double east = west + size, north = south + size;
    // Version 1.3.0 takes EPSG:4326 with latitude first and names the parameter crs. The level 1
    // tile above gives "-90,90,0,180" there, and "90,-90,180,0" for any other version string.
    const bool axisLatitudeFirst = m_wmsOptions.version == "1.3.0";
    std::string url = m_baseUrl;
    // A base address that already has a query is extended, so its own parameters are kept.
    url += m_baseUrl.find('?') == std::string::npos ? '?' : '&';
    url += "request=GetMap&service=WMS&version=" + queryValue(m_wmsOptions.version) + "&styles=";
    // The comma survives the encoding, so several layers can be named in one list.
    url += "&layers=" + queryValue(m_wmsOptions.layers);
    url += std::string(axisLatitudeFirst ? "&crs=" : "&srs=") + "EPSG:4326";
    url += "&bbox=" + (axisLatitudeFirst ? number(south) + "," + number(west) + "," + number(north) + "," + number(east)
                                         : number(west) + "," + number(south) + "," + number(east) + "," + number(north));
    url += "&width=" + std::to_string(m_wmsOptions.tileWidth) + "&height=" + std::to_string(m_wmsOptions.tileHeight);
    // JPEG has no alpha channel, so transparency is requested only for other formats; the
    // comparison ignores case.
    url += "&format=" + queryValue(m_wmsOptions.format) +
           "&transparent=" + (upperAscii(m_wmsOptions.format) == "IMAGE/JPEG" ? "false" : "true");
    return url;
}

Future<CreateTileProviderResult>
WebMapServiceRasterOverlay::createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const
{
    const GeographicProjection geographic(getOptions().ellipsoid);
    const Projection projection(geographic);
    // Two root tiles side by side over the whole globe, matching the 180° roots in getMapUrl. If
    // one changes without the other, images land on the wrong rectangles.
    const QuadtreeTilingScheme scheme(geographic.project(GeographicProjection::MAXIMUM_GLOBE_RECTANGLE), 2, 1);
    // The address function holds this shared pointer, so the overlay whose options getMapUrl reads
    // outlives it.
    auto self = std::static_pointer_cast<const WebMapServiceRasterOverlay>(shared_from_this());
    auto provider = std::make_shared<AddressProvider>(
        self, parameters, projection, scheme, scheme.getRectangle(), m_wmsOptions.minimumLevel, m_wmsOptions.maximumLevel,
        m_wmsOptions.tileWidth, m_wmsOptions.tileHeight, [self](const QuadtreeTileID &tile) { return self->getMapUrl(tile); },
        m_headers);
    provider->setCredit(makeCredit(parameters, m_wmsOptions.credit));
    // Already resolved, as no request is made to the server here; a wrong address shows only when
    // tiles load.
    return parameters.asyncSystem.createResolvedFuture(
        CreateTileProviderResult(std::shared_ptr<RasterOverlayTileProvider>(provider)));
}

} // namespace vesk::map::tiles
