/*
 * Opens a tileset held by Cesium ion in two steps: the endpoint request yields the tileset's
 * address and an access token, and a small made-up document then points at that address. Because
 * the made-up document takes the place of the endpoint's answer, the rest of the loader handles
 * the asset like a tileset that refers to an external one. The token and host used for later
 * requests are switched before that document is marked ready. The factory wires callbacks and the
 * endpoint into the loader before handing it to the tileset.
 */
#include "map/tiles/tiles3d/Tiles3dLoader.h"

#include "map/tiles/tiles3d/Tiles3dDocument.h"

#include "base/BoundedJson.h"
#include "base/UrlText.h"
#include "map/tiles/assets/IAssetRequest.h"
#include "map/tiles/assets/IAssetResponse.h"
#include "map/tiles/geo/BoundingRegion.h"
#include "map/tiles/image/ImageDecoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

// Tilesets behind an asset server: the endpoint asked for first, then the tileset it names.
namespace vesk::map::tiles {

using namespace tiles3d;
using nlohmann::json;

// fetchDocument has already stored `document` and raised the pending count, so each outcome must
// go through `finish` to settle both.
void Tiles3dLoader::fetchIonEndpoint(const std::string &url, std::shared_ptr<Document> document)
{
    auto finish = documentEnd(document);
    const size_t limit = m_limits.maximumDocumentBytes;
    m_accessor->get(m_asyncSystem, url, headersFor(url))
        .thenInWorkerThread([url, limit](std::shared_ptr<IAssetRequest> &&request) {
            const IAssetResponse *response = request ? request->response() : nullptr;
            const uint16_t status = response ? response->statusCode() : 0;
            // Unlike the other fetches, status 0 is refused here: the endpoint has to answer with
            // a real HTTP success.
            if (!response || status < 200 || status > 299)
                throw std::runtime_error("The Cesium ion asset could not be opened" +
                                         (response ? " (status " + std::to_string(status) + ")." : "."));
            const auto bytes = response->data();
            // An oversized answer is not parsed and shares the error of an unreadable one.
            auto parsed =
                bytes.size() > limit
                    ? std::nullopt
                    : vesk::base::parseBoundedJson(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
            if (!parsed || !parsed->is_object() || !parsed->contains("url") || !(*parsed)["url"].is_string())
                throw std::runtime_error("The Cesium ion service gave no tileset address for the asset.");
            // A missing type is let through; only a type that names something else is refused.
            if (const auto type = parsed->find("type"); type != parsed->end() && type->is_string() && *type != "3DTILES")
                throw std::runtime_error("The Cesium ion asset is not a 3D Tiles tileset.");
            std::string token;
            if (const auto t = parsed->find("accessToken"); t != parsed->end() && t->is_string())
                token = t->get<std::string>();
            return std::make_pair((*parsed)["url"].get<std::string>(), token);
        })
        .thenImmediately([life = m_life, url, finish](std::pair<std::string, std::string> &&endpoint) {
            const std::string &tilesetUrl = endpoint.first;
            // The throw lands in catchImmediately below, which marks the document failed.
            if (!vesk::base::isWebUrl(tilesetUrl))
                throw std::runtime_error("The Cesium ion service named an address that is not on the web.");
            // Held so that the loader cannot be destroyed while its fields are being changed.
            std::lock_guard alive(life->mutex);
            Tiles3dLoader *self = life->loader;
            if (!self)
                return;
            {
                // From now on the asset's own token goes only to the asset's host.
                std::lock_guard lock(self->m_mutex);
                // The fields change under one lock because headersFor reads them together; a mix
                // of old host and new token would send a token to the wrong host.
                self->m_rootHost = vesk::base::urlHost(tilesetUrl);
                self->m_rootIsWeb = true;
                // Without a token in the answer the first one is dropped as well, and later
                // requests carry no authorization.
                self->m_token = endpoint.second.empty() ? std::nullopt : std::optional<std::string>(endpoint.second);
                // The chain starts with the endpoint, so the asset's tileset already counts as one
                // step of external nesting.
                self->m_origins[tilesetUrl] = Origin{{url, tilesetUrl}};
            }
            // A document of one tile whose content is the asset's tileset.
            json doc = {{"asset", {{"version", "1.0"}}},
                        {"root",
                         {{"boundingVolume", {{"sphere", {0.0, 0.0, 0.0, 1.0e8}}}},
                          {"geometricError", 1.0e9},
                          {"content", {{"uri", tilesetUrl}}}}}};
            finish(std::make_shared<const json>(std::move(doc)), {});
        })
        .catchImmediately([finish](std::exception &&e) { finish(nullptr, e.what()); });
}

std::unique_ptr<Tileset> makeIonTileset(const TilesetExternals &externals, TilesetOptions options, int64_t assetId,
                                        const std::string &token, const std::string &apiAddress)
{
    std::string api = apiAddress;
    // Trailing slashes would double up with the path below; asset 42 gives
    // "/v1/assets/42/endpoint" after the address.
    while (!api.empty() && api.back() == '/')
        api.pop_back();
    const std::string endpoint = api + "/v1/assets/" + std::to_string(assetId) + "/endpoint";
    // Copied now because `options` is moved into the tileset at the end.
    auto callback = options.loadErrorCallback;
    auto loader = std::make_unique<Tiles3dLoader>(endpoint, token, externals.pAssetAccessor, externals.asyncSystem,
                                                  [callback](const std::string &sentence) {
                                                      if (!callback)
                                                          return;
                                                      TilesetLoadFailureDetails details;
                                                      details.message = sentence;
                                                      callback(details);
                                                  });
    // fetchDocument compares addresses with this one to choose the endpoint route; unset, the
    // endpoint's answer would be read as a tileset.
    loader->setIonEndpoint(endpoint);
    loader->sendNoticesTo(callback);
    // Made before the loader is moved. The tile keeps a pointer to the loader object, which stays
    // in place when its unique_ptr moves.
    auto root = loader->makeRoot();
    return std::make_unique<Tileset>(externals, std::move(loader), std::move(root), std::move(options));
}

std::string ionApiAddress()
{
    const char *value = std::getenv("VESK_ION_API");
    // An empty variable counts as unset.
    if (value && *value)
        return value;
    return "https://api.cesium.com";
}

} // namespace vesk::map::tiles
