/*
 * Makes tile providers for imagery services that must first be asked, with a key or token, where
 * their tiles are. An overlay's createTileProvider fetches a metadata document, the reply is read
 * into a KeyedTileSource, and makeProvider wraps that in a KeyedTileProvider, which builds an
 * address for each tile through tileAddress. Cesium ion takes one step more: its endpoint reply
 * decides whether a tile map, Bing Maps or Google source follows. Failed requests and unusable
 * replies travel as sentences and end as RasterOverlayLoadFailureDetails. Providers are built in
 * main-thread continuations.
 */
#include "map/tiles/raster/KeyedRasterOverlays.h"
#include "map/tiles/assets/CurlAssetAccessor.h"

#include "base/BoundedJson.h"
#include "base/UrlText.h"
#include "map/tiles/assets/IAssetResponse.h"
#include "map/tiles/raster/UrlTemplateRasterOverlay.h"

#include <algorithm>
#include <charconv>
#include <functional>

namespace vesk::map::tiles {
namespace {

// The failure sentences in fetchText say "1 MiB" in words, so they must change along with this
// value.
constexpr size_t kMaxMetadataBytes = 1024 * 1024;
// Keeps the shifts in tileAddress within 32 bits: at level 30, 1u << 30 is 1,073,741,824, and even
// the two root tiles of the geographic scheme give 2^31 columns, which still fits.
constexpr uint32_t kDeepestLevel = 30;

// Callers look at `error` first: after a refusal by HTTP status, `body` is filled in as well.
// Status 0 means that no HTTP status is known.
struct Fetched {
    uint16_t status = 0;
    std::string body;
    std::string error; // set when no usable answer came
};

// One metadata request; never rejects.
Future<Fetched> fetchText(const CreateRasterOverlayTileProviderParameters &parameters, const std::string &url,
                          const std::vector<THeader> &headers, const std::string &service)
{
    if (!parameters.pAssetAccessor)
        return parameters.asyncSystem.createResolvedFuture(Fetched{0, {}, "no network access to reach " + service});
    // The caller's headers are copied because the fetch limits are added to this one request only.
    std::vector<THeader> limited = headers;
    for (THeader &limit : fetchLimitHeaders(vesk::base::FetchKind::ProviderCheck))
        limited.push_back(std::move(limit));
    return parameters.pAssetAccessor->get(parameters.asyncSystem, url, limited)
        .thenImmediately([service](std::shared_ptr<IAssetRequest> &&request) {
            Fetched fetched;
            const IAssetResponse *response = request ? request->response() : nullptr;
            if (!response) {
                fetched.error = service + " gave no answer";
                return fetched;
            }
            fetched.status = response->statusCode();
            const auto data = response->data();
            // Measured before the copy, so an oversized reply that did arrive is not duplicated
            // into `body`.
            if (data.size() > kMaxMetadataBytes) {
                fetched.error = service + " sent a reply larger than 1 MiB";
                return fetched;
            }
            fetched.body.assign(reinterpret_cast<const char *>(data.data()), data.size());
            // Status 0 passes as success; any other status outside 200 to 299 is a refusal, so 204
            // is accepted and 304 is not.
            if (fetched.status != 0 && (fetched.status < 200 || fetched.status > 299))
                fetched.error = service + " refused the request (HTTP " + std::to_string(fetched.status) + ")";
            return fetched;
        })
        .catchImmediately([service](std::exception &&e) {
            // The exception's own text is used only to tell an oversized reply from other trouble;
            // the sentence that goes on is written here.
            if (isOverCapFailure(e.what()))
                return Fetched{0, {}, service + " sent a reply larger than 1 MiB"};
            return Fetched{0, {}, "could not reach " + service};
        });
}

CreateTileProviderResult failure(const RasterOverlay *overlay, std::string message)
{
    RasterOverlayLoadFailureDetails details;
    details.overlay = overlay;
    details.type = RasterOverlayLoadType::TileProvider;
    details.message = std::move(message);
    return details;
}

// A missing member, one of another type and a parent that is not an object all give an empty
// string, so callers test for empty and cannot tell these cases apart.
std::string textOf(const nlohmann::json &object, const char *name)
{
    if (!object.is_object())
        return {};
    const auto member = object.find(name);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The first element of the array member `name` of an object when there is
// one and it is of the kind `kind` tests (is_object, is_string, ...); null
// otherwise.
const nlohmann::json *firstElementOf(const nlohmann::json &object, const char *name,
                                     bool (nlohmann::json::*kind)() const noexcept)
{
    if (!object.is_object())
        return nullptr;
    const auto member = object.find(name);
    // The order matters: front() on an empty array is undefined, so empty() is asked first. `kind`
    // is a pointer to a member function, applied to the first element.
    if (member == object.end() || !member->is_array() || member->empty() || !(member->front().*kind)())
        return nullptr;
    return &member->front();
}

// True for an address that begins "https://" or "http://", in lower case.
bool isWebAddress(const std::string &url) { return url.starts_with("https://") || url.starts_with("http://"); }

// An endpoint's "url" option without the slashes it ends in.
std::string endpointRoot(const nlohmann::json &options)
{
    std::string root = textOf(options, "url");
    // The service paths are appended with their own leading slash, so a root ending in "//" must
    // lose both.
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

std::optional<int64_t> integerOf(const nlohmann::json &object, const char *name)
{
    if (!object.is_object())
        return std::nullopt;
    const auto member = object.find(name);
    if (member == object.end() || !member->is_number())
        return std::nullopt;
    // Fractions are accepted and cut toward zero, so 18.7 gives 18.
    const double value = member->get<double>();
    // Written as a negated range so that NaN is refused too; it must precede the cast, which is
    // undefined for a double that int64_t cannot hold.
    if (!(value >= -1e9 && value <= 1e9))
        return std::nullopt;
    return int64_t(value);
}

uint32_t levelOf(std::optional<int64_t> value, uint32_t fallback)
{
    // Out-of-range levels are pulled in instead of refused: 45 becomes 30 and -3 becomes 0. The
    // fallback is used only when there is no value, and is not clamped itself.
    return value ? uint32_t(std::clamp<int64_t>(*value, 0, kDeepestLevel)) : fallback;
}

// A missing size means 256; a stated one is held between 1 and 4096, so 0 becomes 1 and 8192
// becomes 4096.
uint32_t sizeOf(std::optional<int64_t> value) { return value ? uint32_t(std::clamp<int64_t>(*value, 1, 4096)) : 256u; }

void replaceAll(std::string &text, const std::string &placeholder, const std::string &value)
{
    size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        // Continues behind the inserted text, so a value that contains its own placeholder is not
        // expanded again and the loop ends.
        at += value.size();
    }
}

std::string withQuery(std::string url, const std::string &name, const std::string &value)
{
    // The first parameter opens the query with '?', later ones join with '&'. Only the value is
    // encoded; the name goes in as it is.
    url += url.find('?') == std::string::npos ? '?' : '&';
    return url + name + "=" + encodeQueryValue(value);
}

Rectangle mercatorSquare()
{
    return projectRectangleSimple(WebMercatorProjection(), WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE);
}

std::shared_ptr<RasterOverlayTileProvider>
makeProvider(const RasterOverlay &overlay, const CreateRasterOverlayTileProviderParameters &parameters, KeyedTileSource source)
{
    // shared_from_this needs an overlay already held by a shared_ptr; the provider receives that
    // shared ownership.
    auto provider = std::make_shared<KeyedTileProvider>(overlay.shared_from_this(), parameters, std::move(source));
    // The credit is read back through the provider because `source` has been moved from by now.
    if (!provider->source().credit.empty() && parameters.pCreditSystem)
        provider->setCredit(parameters.pCreditSystem->createCredit(provider->source().credit));
    return provider;
}

// A provider made from a metadata document the service answers at `url`:
// `parse` reads it into the tile source; `what` names the document in
// failures ("<service> <what>: <reason>").
Future<CreateTileProviderResult> metadataProvider(const RasterOverlay &overlay,
                                                  const CreateRasterOverlayTileProviderParameters &parameters,
                                                  const std::string &url, const char *service, const char *what,
                                                  std::function<KeyedSourceResult(const std::string &body)> parse)
{
    // The continuation holds this pointer, so the overlay outlives the request even if its other
    // owners let go; `parameters` is copied into it for the same reason.
    auto owner = overlay.shared_from_this();
    const std::string context = std::string(service) + " " + what + ": ";
    return fetchText(parameters, url, {}, service)
        .thenInMainThread([owner, parameters, context, parse = std::move(parse)](Fetched &&fetched) {
            // fetched.error names the service itself, so a full message reads "Bing Maps imagery
            // metadata: Bing Maps gave no answer".
            if (!fetched.error.empty())
                return failure(owner.get(), context + fetched.error);
            KeyedSourceResult result = parse(fetched.body);
            if (!result.source)
                return failure(owner.get(), context + result.error);
            return CreateTileProviderResult(makeProvider(*owner, parameters, std::move(*result.source)));
        });
}

Future<CreateTileProviderResult> bingProvider(const RasterOverlay &overlay,
                                              const CreateRasterOverlayTileProviderParameters &parameters, const std::string &url,
                                              const std::string &culture)
{
    return metadataProvider(overlay, parameters, url, "Bing Maps", "imagery metadata",
                            [culture](const std::string &body) { return parseBingMetadata(body, culture); });
}

Future<CreateTileProviderResult> azureProvider(const RasterOverlay &overlay,
                                               const CreateRasterOverlayTileProviderParameters &parameters,
                                               const std::string &url, const std::string &key)
{
    return metadataProvider(overlay, parameters, url, "Azure Maps", "tileset metadata",
                            [key](const std::string &body) { return parseAzureTileJson(body, key); });
}

std::string azureMetadataUrl(const AzureMapsOverlayOptions &azure)
{
    return azure.serviceRoot + "/map/tileset?api-version=" + encodeQueryValue(azure.apiVersion) +
           "&tilesetId=" + encodeQueryValue(azure.tilesetId) + "&language=" + encodeQueryValue(azure.language) +
           "&view=" + encodeQueryValue(azure.view) + "&subscription-key=" + encodeQueryValue(azure.key);
}

std::string bingMetadataUrl(const std::string &root, const std::string &imagerySet, const std::string &key)
{
    // incl=ImageryProviders asks for the provider list from which parseBingMetadata builds the
    // credit line.
    return root + "/REST/v1/Imagery/Metadata/" + encodeQueryValue(imagerySet) +
           "?incl=ImageryProviders&key=" + encodeQueryValue(key) + "&uriScheme=https";
}

// The value of `name="…"` inside the first element that begins with `tag`.
std::string xmlAttribute(std::string_view xml, std::string_view tag, std::string_view name)
{
    // This is a plain text search, not an XML parser. `tag` matches as a prefix, so "<TileSet"
    // would also find "<TileSets"; a trailing space in the tag prevents that.
    const size_t start = xml.find(tag);
    if (start == std::string_view::npos)
        return {};
    const size_t end = xml.find('>', start);
    // Cutting at '>' keeps the search from picking up the same attribute in a later element.
    // Without a '>' the rest of the text counts as the element.
    const std::string_view element = xml.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The leading space stops a name from matching the tail of a longer one, and only
    // double-quoted values are found: name "width" finds 256 in <TileFormat width="256">.
    const std::string key = " " + std::string(name) + "=\"";
    const size_t at = element.find(key);
    if (at == std::string_view::npos)
        return {};
    const size_t valueStart = at + key.size();
    const size_t valueEnd = element.find('"', valueStart);
    if (valueEnd == std::string_view::npos)
        return {};
    return std::string(element.substr(valueStart, valueEnd - valueStart));
}

// The extension becomes part of each tile address, so only one to eight lower-case letters or
// digits pass: "png" does, "PNG" and "a/b" do not.
bool plainExtension(const std::string &text)
{
    return !text.empty() && text.size() <= 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// An ion-hosted TMS tile set: reads its tilemapresource.xml.
Future<CreateTileProviderResult> ionTmsProvider(const RasterOverlay &overlay,
                                                const CreateRasterOverlayTileProviderParameters &parameters, std::string base,
                                                const std::string &token, std::string credit)
{
    // File names and tile paths are appended directly, so the base must end in a slash.
    if (!base.empty() && base.back() != '/')
        base += '/';
    std::vector<THeader> headers;
    // The same header goes with the description request and, through source.headers, with each
    // tile request.
    if (!token.empty())
        headers.emplace_back("Authorization", "Bearer " + token);
    auto owner = overlay.shared_from_this();
    return fetchText(parameters, base + "tilemapresource.xml", headers, "Cesium ion")
        .thenInMainThread([owner, parameters, base, headers, credit](Fetched &&fetched) {
            if (!fetched.error.empty())
                return failure(owner.get(), "Cesium ion tile map: " + fetched.error);
            const std::string_view xml = fetched.body;
            // A successful status alone does not prove the content; an HTML page, for example, is
            // turned away here.
            if (xml.find("<TileMap") == std::string_view::npos)
                return failure(owner.get(), "Cesium ion tile map: the reply is not a tile map description");
            KeyedTileSource source;
            std::string extension = xmlAttribute(xml, "<TileFormat", "extension");
            if (!plainExtension(extension))
                extension = "png";
            source.urlTemplate = base + "{z}/{x}/{y}." + extension;
            // TMS counts rows from the south, as QuadtreeTileID does here, so tileAddress uses
            // tile.y unchanged.
            source.rowsFromSouth = true;
            // Any other profile, or none, is treated as Web Mercator.
            source.geographic = xmlAttribute(xml, "<TileSets", "profile") == "geodetic";
            source.headers = headers;
            source.credit = credit;
            const auto number = [](const std::string &text) -> std::optional<int64_t> {
                int64_t value = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                // The whole text must be a number: "256px" stops early and gives nothing, as does
                // an empty attribute.
                if (ec != std::errc() || end != text.data() + text.size())
                    return std::nullopt;
                return value;
            };
            source.tileWidth = sizeOf(number(xmlAttribute(xml, "<TileFormat", "width")));
            source.tileHeight = sizeOf(number(xmlAttribute(xml, "<TileFormat", "height")));
            // The deepest level is the last TileSet's order.
            std::optional<int64_t> first;
            std::optional<int64_t> last;
            // The space in "<TileSet " passes over the enclosing "<TileSets" element, and at + 1
            // moves the search past the current match.
            for (size_t at = xml.find("<TileSet "); at != std::string_view::npos; at = xml.find("<TileSet ", at + 1)) {
                // The text is cut at this match because xmlAttribute looks at the first matching
                // element it finds.
                const std::optional<int64_t> order = number(xmlAttribute(xml.substr(at), "<TileSet ", "order"));
                // First and last go by document order, not by size; entries without a readable
                // order are skipped. Orders 0, 1, 2 up to 5 give levels 0 to 5, and no orders at
                // all give 0 to 18.
                if (order && !first)
                    first = order;
                if (order)
                    last = order;
            }
            source.minimumLevel = levelOf(first, 0);
            // Keeps the range from turning round: a first order of 5 and a last of 3 give levels 5
            // to 5.
            source.maximumLevel = std::max(source.minimumLevel, levelOf(last, 18));
            return CreateTileProviderResult(makeProvider(*owner, parameters, std::move(source)));
        });
}

} // namespace

std::string encodeQueryValue(const std::string &text) { return vesk::base::percentEncode(text, "-._~"); }

std::string KeyedTileSource::tileAddress(const QuadtreeTileID &tile) const
{
    // tile.y counts from the south. For services that count from the north it is mirrored: at
    // level 3 there are 8 rows, so y = 1 becomes 8 - 1 - 1 = 6. The shift needs a level below 32,
    // which levelOf ensures for the levels read from replies.
    const uint32_t row = rowsFromSouth ? tile.y : (1u << tile.level) - 1u - tile.y;
    std::string url = urlTemplate;
    if (url.find("{quadkey}") != std::string::npos) {
        std::string quadkey;
        // One digit per level, highest bit first: the x bit adds 1 and the row bit adds 2. At
        // level 3, x = 5 (101) and row = 3 (011) give 1, 2 and 3, so the key is "123". Level 0
        // would give an empty key.
        for (uint32_t level = tile.level; level > 0; --level) {
            const uint32_t mask = 1u << (level - 1);
            quadkey += char('0' + ((tile.x & mask) ? 1 : 0) + ((row & mask) ? 2 : 0));
        }
        replaceAll(url, "{quadkey}", quadkey);
    }
    // The choice depends on the tile alone, so a tile keeps the same address on every request.
    // With four subdomains, level 3, x 5 and row 3 give 11 % 4 = 3, the last one. The empty test
    // also prevents a modulo by zero.
    if (!subdomains.empty())
        replaceAll(url, "{subdomain}", subdomains[(tile.level + tile.x + row) % subdomains.size()]);
    // Replaced even when the culture is empty, so that the placeholder itself never stays in the
    // address.
    replaceAll(url, "{culture}", culture);
    replaceAll(url, "{z}", std::to_string(tile.level));
    replaceAll(url, "{x}", std::to_string(tile.x));
    replaceAll(url, "{y}", std::to_string(row));
    return url;
}

KeyedSourceResult parseBingMetadata(std::string_view body, const std::string &culture)
{
    const std::optional<nlohmann::json> json = base::parseBoundedJson(body);
    if (!json || !json->is_object())
        return {std::nullopt, "the reply is not a JSON object"};
    // Only the first resource of the first set is read; if that element is not an object, the
    // reply is refused even when later ones would do.
    const nlohmann::json *set = firstElementOf(*json, "resourceSets", &nlohmann::json::is_object);
    const nlohmann::json *found = set ? firstElementOf(*set, "resources", &nlohmann::json::is_object) : nullptr;
    if (!found)
        return {std::nullopt, "the reply holds no imagery resource"};
    const nlohmann::json &resource = *found;
    KeyedTileSource source;
    source.urlTemplate = textOf(resource, "imageUrl");
    if (!isWebAddress(source.urlTemplate))
        return {std::nullopt, "the reply names no tile address"};
    if (const auto subdomains = resource.find("imageUrlSubdomains"); subdomains != resource.end() && subdomains->is_array()) {
        // Entries that are not strings are skipped, and no more than 64 are kept.
        for (const nlohmann::json &subdomain : *subdomains)
            if (subdomain.is_string() && source.subdomains.size() < 64)
                source.subdomains.push_back(subdomain.get<std::string>());
    }
    source.culture = culture;
    source.tileWidth = sizeOf(integerOf(resource, "imageWidth"));
    source.tileHeight = sizeOf(integerOf(resource, "imageHeight"));
    // Bing's levels start at 1 (four tiles); a quadkey is never empty.
    source.minimumLevel = std::max(1u, levelOf(integerOf(resource, "zoomMin"), 1));
    // A zoomMax below zoomMin is raised to it, leaving a single level instead of an inverted
    // range.
    source.maximumLevel = std::max(source.minimumLevel, levelOf(integerOf(resource, "zoomMax"), 21));
    std::string credit;
    if (const auto providers = resource.find("imageryProviders"); providers != resource.end() && providers->is_array()) {
        for (const nlohmann::json &provider : *providers) {
            const std::string attribution = textOf(provider, "attribution");
            // Repeats are found by substring, so a name contained in what has already been
            // collected is dropped as well. The length is tested before appending, so the last
            // attribution added may carry the text past 4096 bytes.
            if (!attribution.empty() && credit.find(attribution) == std::string::npos && credit.size() < 4096)
                credit += (credit.empty() ? "" : " · ") + attribution;
        }
    }
    // Used when the reply names no provider, so Bing imagery is not left without a credit.
    source.credit = credit.empty() ? "© Microsoft Corporation · Bing Maps" : credit;
    return {std::move(source), {}};
}

KeyedSourceResult parseAzureTileJson(std::string_view body, const std::string &key)
{
    const std::optional<nlohmann::json> json = base::parseBoundedJson(body);
    if (!json || !json->is_object())
        return {std::nullopt, "the reply is not a JSON object"};
    const nlohmann::json *tile = firstElementOf(*json, "tiles", &nlohmann::json::is_string);
    if (!tile)
        return {std::nullopt, "the reply names no tile address"};
    KeyedTileSource source;
    source.urlTemplate = tile->get<std::string>();
    if (!isWebAddress(source.urlTemplate))
        return {std::nullopt, "the reply names no tile address"};
    // The key is added only when the template does not already carry one; withQuery then chooses
    // '?' or '&' by whether a query exists.
    if (source.urlTemplate.find("subscription-key=") == std::string::npos)
        source.urlTemplate = withQuery(source.urlTemplate, "subscription-key", key);
    source.minimumLevel = levelOf(integerOf(*json, "minzoom"), 0);
    // Without maxzoom the range ends at level 22; a maxzoom below minzoom is raised to it.
    source.maximumLevel = std::max(source.minimumLevel, levelOf(integerOf(*json, "maxzoom"), 22));
    source.credit = textOf(*json, "attribution");
    if (source.credit.size() > 4096)
        source.credit.resize(4096);
    return {std::move(source), {}};
}

// Base classes are initialised before members, so the base arguments can still read `source`
// before it is moved into m_source. The geographic scheme starts with two tiles side by side,
// since the globe is 360 by 180 degrees; Web Mercator starts with one square.
KeyedTileProvider::KeyedTileProvider(std::shared_ptr<const RasterOverlay> owner,
                                     const CreateRasterOverlayTileProviderParameters &parameters, KeyedTileSource source)
    : QuadtreeRasterOverlayTileProvider(
          std::move(owner), parameters,
          source.geographic ? Projection(GeographicProjection()) : Projection(WebMercatorProjection()),
          source.geographic
              ? QuadtreeTilingScheme(
                    projectRectangleSimple(GeographicProjection(), GeographicProjection::MAXIMUM_GLOBE_RECTANGLE), 2, 1)
              : QuadtreeTilingScheme(mercatorSquare(), 1, 1),
          source.geographic ? projectRectangleSimple(GeographicProjection(), GeographicProjection::MAXIMUM_GLOBE_RECTANGLE)
                            : mercatorSquare(),
          source.minimumLevel, source.maximumLevel, source.tileWidth, source.tileHeight),
      m_source(std::move(source))
{}

Future<LoadedRasterOverlayImage> KeyedTileProvider::loadQuadtreeTileImage(const QuadtreeTileID &tile)
{
    std::vector<Credit> credits;
    if (getCredit())
        credits.push_back(*getCredit());
    // The comparison tells the loader whether deeper levels exist below this tile: true above the
    // maximum level, false at it.
    return requestTileImage(getAsyncSystem(), getAssetAccessor(), m_source.tileAddress(tile), m_source.headers,
                            getTilingScheme().tileToRectangle(tile), tile.level < getMaximumLevel(), std::move(credits));
}

BingMapsRasterOverlay::BingMapsRasterOverlay(std::string name, BingMapsOverlayOptions bing, RasterOverlayOptions options)
    : KeyedServiceOverlay(std::move(name), std::move(bing), std::move(options))
{
    // The set name is a path segment of the metadata address, so it cannot stay empty.
    if (m_service.imagerySet.empty())
        m_service.imagerySet = "Aerial";
}

std::string BingMapsRasterOverlay::metadataUrl() const
{
    return bingMetadataUrl(m_service.serviceRoot, m_service.imagerySet, m_service.key);
}

Future<CreateTileProviderResult>
BingMapsRasterOverlay::createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const
{
    return bingProvider(*this, parameters, metadataUrl(), m_service.culture);
}

AzureMapsRasterOverlay::AzureMapsRasterOverlay(std::string name, AzureMapsOverlayOptions azure, RasterOverlayOptions options)
    : KeyedServiceOverlay(std::move(name), std::move(azure), std::move(options))
{
    // Fills in a tileset before metadataUrl puts the id into its query.
    if (m_service.tilesetId.empty())
        m_service.tilesetId = "microsoft.imagery";
}

std::string AzureMapsRasterOverlay::metadataUrl() const { return azureMetadataUrl(m_service); }

Future<CreateTileProviderResult>
AzureMapsRasterOverlay::createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const
{
    // The key serves twice: inside metadataUrl() for this request, and handed to the parser for
    // the tile addresses.
    return azureProvider(*this, parameters, metadataUrl(), m_service.key);
}

IonRasterOverlay::IonRasterOverlay(std::string name, IonImageryOverlayOptions ion, RasterOverlayOptions options)
    : KeyedServiceOverlay(std::move(name), std::move(ion), std::move(options))
{}

std::string IonRasterOverlay::endpointUrl() const
{
    std::string url = m_service.apiRoot + "/v1/assets/" + std::to_string(m_service.assetId) +
                      "/endpoint?access_token=" + encodeQueryValue(m_service.accessToken);
    // The parameter is left out altogether when there are no options, instead of being sent empty.
    if (!m_service.assetOptions.empty())
        url += "&options=" + encodeQueryValue(m_service.assetOptions);
    return url;
}

Future<CreateTileProviderResult>
IonRasterOverlay::createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const
{
    auto owner = shared_from_this();
    const int64_t asset = m_service.assetId;
    // The continuation returns a future because the tile map and Bing branches need a second
    // request; results known at once are wrapped in resolved futures.
    return fetchText(parameters, endpointUrl(), {}, "Cesium ion")
        .thenInMainThread([owner, parameters, asset](Fetched &&fetched) -> Future<CreateTileProviderResult> {
            // Captures by reference, so it may be called only while this continuation runs and
            // must not be handed to a later one.
            const auto fail = [&](const std::string &why) {
                return parameters.asyncSystem.createResolvedFuture(
                    failure(owner.get(), "Cesium ion asset " + std::to_string(asset) + ": " + why));
            };
            if (!fetched.error.empty())
                return fail(fetched.error);
            const std::optional<nlohmann::json> json = base::parseBoundedJson(fetched.body);
            if (!json || !json->is_object())
                return fail("the endpoint reply is not a JSON object");
            const std::string type = textOf(*json, "type");
            // The message names the type found, for example "the asset is not imagery (TERRAIN)",
            // and leaves out the brackets when the reply states none.
            if (type != "IMAGERY")
                return fail("the asset is not imagery" + (type.empty() ? std::string() : " (" + type + ")"));
            std::string credit;
            if (const auto attributions = json->find("attributions"); attributions != json->end() && attributions->is_array()) {
                for (const nlohmann::json &attribution : *attributions) {
                    const std::string html = textOf(attribution, "html");
                    // The limit is tested before adding, so the last attribution may run past 4096
                    // bytes but none follows it.
                    if (!html.empty() && credit.size() < 4096)
                        credit += (credit.empty() ? "" : " ") + html;
                }
            }
            const std::string external = textOf(*json, "externalType");
            // `options` may still be something other than an object here; textOf and integerOf
            // then return nothing, and the checks below refuse the reply.
            const nlohmann::json options = json->contains("options") ? json->at("options") : nlohmann::json::object();
            // Without an externalType ion serves the tiles itself. They are requested with the
            // accessToken from this reply, not with the one used to ask the endpoint.
            if (external.empty()) {
                const std::string url = textOf(*json, "url");
                if (!isWebAddress(url))
                    return fail("the endpoint names no tile address");
                return ionTmsProvider(*owner, parameters, url, textOf(*json, "accessToken"), credit);
            }
            if (external == "BING") {
                const std::string root = endpointRoot(options);
                if (!isWebAddress(root))
                    return fail("the endpoint names no Bing Maps address");
                std::string style = textOf(options, "mapStyle");
                // Continues on the same path as BingMapsRasterOverlay, with address, style, key
                // and culture taken from ion's reply.
                return bingProvider(*owner, parameters,
                                    bingMetadataUrl(root, style.empty() ? "Aerial" : style, textOf(options, "key")),
                                    textOf(options, "culture"));
            }
            if (external == "GOOGLE_2D_MAPS") {
                const std::string root = endpointRoot(options);
                const std::string session = textOf(options, "session");
                // The session is part of each tile address, so without one no tile can be
                // requested.
                if (!isWebAddress(root) || session.empty())
                    return fail("the endpoint names no Google Map Tiles session");
                KeyedTileSource source;
                // The braces stay in the template for tileAddress to fill; session and key are
                // encoded now because nothing encodes them later.
                source.urlTemplate = root + "/v1/2dtiles/{z}/{x}/{y}?session=" + encodeQueryValue(session) +
                                     "&key=" + encodeQueryValue(textOf(options, "key"));
                source.tileWidth = sizeOf(integerOf(options, "tileWidth"));
                source.tileHeight = sizeOf(integerOf(options, "tileHeight"));
                // Fixed here, since this branch reads no level range from the reply.
                source.maximumLevel = 22;
                source.credit = credit;
                // The endpoint reply already holds all that is needed, so no second request is
                // made.
                return parameters.asyncSystem.createResolvedFuture(
                    CreateTileProviderResult(makeProvider(*owner, parameters, std::move(source))));
            }
            return fail("imagery from " + external + " cannot be drawn here");
        });
}

} // namespace vesk::map::tiles
