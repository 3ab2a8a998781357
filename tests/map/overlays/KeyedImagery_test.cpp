// Bing Maps, Azure Maps and Cesium ion imagery against loopback stand-ins
// of the services: the metadata requests, the tile addresses they lead to,
// and refusals that reach the error callback with the key masked.

#include "map/overlays/OverlayFactories.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/raster/KeyedRasterOverlays.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"
#include "tests/map/tiles/TestTaskProcessor.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using namespace vesk::tiles;
using vesk::map::overlays::makeKeyedOverlay;
using vesk::test::LoopbackHttpServer;

namespace {

// The characters /, + and = must be percent-encoded in a query, so the key looks different raw and
// encoded, and a place that forgets to encode or mask it shows up.
constexpr const char *kKey = "Key/with+odd=chars";

// Drops trailing slashes, so that paths beginning with a slash can be appended without doubling
// it. The check for an empty string comes first because back() on one is undefined.
std::string rootOf(const LoopbackHttpServer &server)
{
    std::string root = server.url("");
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

// Each test fills replies, makes an overlay, and calls create to run its metadata requests against
// the server. The provider or failure that comes back is then compared, along with the requests
// the server saw.
class KeyedImageryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &request) {
            std::lock_guard lock(mutex);
            LoopbackHttpServer::Response response;
            // Replies are looked up by path without the query, so a test sees a wrong query item
            // in the recorded target rather than as a 404.
            const auto found = replies.find(request.path);
            if (found == replies.end()) {
                response.status = 404;
                return response;
            }
            response.status = found->second.first;
            response.body = found->second.second;
            return response;
        });
        root = rootOf(*server);
        // The overlays take their service addresses from these variables, so they must be set
        // before an overlay is made. The final 1 overwrites the value left by an earlier test,
        // whose server had another address.
        for (const char *variable : {"VESK_BING_MAPS_URL", "VESK_AZURE_MAPS_URL", "VESK_ION_API_URL"})
            setenv(variable, root.c_str(), 1);
    }
    // The handler uses mutex and replies, which are declared after server and so destroyed before
    // it. Stopping here ends its work while they still exist.
    void TearDown() override { server->stop(); }

    // Adds a reply or replaces the one at that path, under the lock the handler takes. It has to
    // be called before the request that needs it.
    void reply(const std::string &path, int status, const std::string &body)
    {
        std::lock_guard lock(mutex);
        replies[path] = {status, body};
    }

    // Waits for the metadata exchange to finish, so tests can read the recorded requests right
    // afterwards. The overlay must not be null.
    vesk::map::tiles::CreateTileProviderResult create(const std::shared_ptr<vesk::map::tiles::RasterOverlay> &overlay)
    {
        vesk::map::tiles::CreateRasterOverlayTileProviderParameters parameters{async, accessor, nullptr, nullptr, nullptr};
        return overlay->createTileProvider(parameters).waitInMainThread();
    }
    // Turns a failed creation into a test failure with its message and returns null, as it does
    // for a provider of another type. The pointer belongs to result, so result must be kept for as
    // long as it is used.
    const vesk::map::tiles::KeyedTileProvider *keyed(const vesk::map::tiles::CreateTileProviderResult &result)
    {
        if (!std::holds_alternative<std::shared_ptr<vesk::map::tiles::RasterOverlayTileProvider>>(result)) {
            ADD_FAILURE() << std::get<vesk::map::tiles::RasterOverlayLoadFailureDetails>(result).message;
            return nullptr;
        }
        return dynamic_cast<const vesk::map::tiles::KeyedTileProvider *>(
            std::get<std::shared_ptr<vesk::map::tiles::RasterOverlayTileProvider>>(result).get());
    }
    // The target includes the query, unlike the path used for replies. At least one request must
    // have been made.
    std::string lastTarget() const { return server->requests().back().target; }

    std::shared_ptr<test::TestTaskProcessor> pool = std::make_shared<test::TestTaskProcessor>(2);
    vesk::map::tiles::AsyncSystem async{pool};
    std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor = std::make_shared<vesk::map::tiles::CurlAssetAccessor>();
    std::unique_ptr<LoopbackHttpServer> server;
    std::string root;
    std::mutex mutex;
    std::map<std::string, std::pair<int, std::string>> replies;
};

std::string bingMetadata(const std::string &root)
{
    // The raw string is cut open to insert the server's own root, so the tile address in the reply
    // leads back to the loopback server.
    return R"({"authenticationResultCode":"ValidCredentials","resourceSets":[{"resources":[{"imageUrl":")" + root +
           R"(/tiles/a{quadkey}.jpeg?g=1&mkt={culture}&s={subdomain}","imageUrlSubdomains":["t0","t1","t2"],"imageWidth":256,"imageHeight":256,"zoomMin":1,"zoomMax":19,"imageryProviders":[{"attribution":"© Vexcel Imaging"},{"attribution":"© Microsoft"}]}]}]})";
}

// The metadata reply decides everything the provider does: levels, credit and the tile address. No
// tile is fetched; its address is only worked out.
TEST_F(KeyedImageryTest, BingMetadataLeadsToQuadkeyTiles)
{
    reply("/REST/v1/Imagery/Metadata/RoadOnDemand", 200, bingMetadata(root));
    const auto made = makeKeyedOverlay("Bing Road", "bing:RoadOnDemand", kKey, nullptr);
    const auto overlay = made.valueOrDefault();
    ASSERT_TRUE(overlay) << made.error();
    const auto result = create(overlay);
    const vesk::map::tiles::KeyedTileProvider *provider = keyed(result);
    ASSERT_TRUE(provider);
    EXPECT_EQ(lastTarget(),
              "/REST/v1/Imagery/Metadata/RoadOnDemand?incl=ImageryProviders&key=Key%2Fwith%2Bodd%3Dchars&uriScheme=https");
    EXPECT_EQ(provider->getMinimumLevel(), 1u);
    EXPECT_EQ(provider->getMaximumLevel(), 19u);
    // The names of the two imagery providers are joined with a middle dot, in the order of the
    // reply.
    EXPECT_EQ(provider->source().credit, "© Vexcel Imaging · © Microsoft");
    // Level 3, column 3, row 5 from the north (2 from the south): quadkey 213.
    EXPECT_EQ(provider->source().tileAddress(vesk::map::tiles::QuadtreeTileID(3, 3, 2)), root + "/tiles/a213.jpeg?g=1&mkt=&s=t2");

    // Nothing after "bing:" means the Aerial set. The options can be read without creating a
    // provider, so no request is needed.
    const auto aerial = std::dynamic_pointer_cast<const vesk::map::tiles::BingMapsRasterOverlay>(
        makeKeyedOverlay("B", "bing:", "k", nullptr).valueOrDefault());
    ASSERT_TRUE(aerial);
    EXPECT_EQ(aerial->serviceOptions().imagerySet, "Aerial");
    EXPECT_EQ(aerial->serviceOptions().serviceRoot, root);
}

// The tile address in the reply has no key in it, so the provider must add the key itself,
// encoded, to every address it builds.
TEST_F(KeyedImageryTest, AzureTileJsonGetsTheKeyOnEveryTile)
{
    reply(
        "/map/tileset", 200,
        R"({"tilejson":"2.2.0","tiles":[")" + root +
            R"(/map/tile?api-version=2024-04-01&tilesetId=microsoft.base.road&zoom={z}&x={x}&y={y}"],"minzoom":0,"maxzoom":22,"attribution":"© TomTom"})");
    const auto made = makeKeyedOverlay("Azure Road", "azure:microsoft.base.road", kKey, nullptr);
    const auto overlay = made.valueOrDefault();
    ASSERT_TRUE(overlay) << made.error();
    const auto result = create(overlay);
    const vesk::map::tiles::KeyedTileProvider *provider = keyed(result);
    ASSERT_TRUE(provider);
    EXPECT_EQ(lastTarget(),
              "/map/tileset?api-version=2024-04-01&tilesetId=microsoft.base.road&language=en-US&view=US&subscription-key="
              "Key%2Fwith%2Bodd%3Dchars");
    // Level 2 has 4 rows, so row 0 from the south is y = 3 from the north.
    EXPECT_EQ(
        provider->source().tileAddress(vesk::map::tiles::QuadtreeTileID(2, 1, 0)),
        root +
            "/map/tile?api-version=2024-04-01&tilesetId=microsoft.base.road&zoom=2&x=1&y=3&subscription-key=Key%2Fwith%2Bodd%3Dchars");
    EXPECT_EQ(provider->getMaximumLevel(), 22u);
    // The logo is off, so no request may be made for one.
    for (const auto &request : server->requests())
        EXPECT_EQ(request.target.find("logo"), std::string::npos);

    // An empty tileset name falls back to the satellite imagery set.
    const auto imagery = std::dynamic_pointer_cast<const vesk::map::tiles::AzureMapsRasterOverlay>(
        makeKeyedOverlay("A", "azure:", "k", nullptr).valueOrDefault());
    ASSERT_TRUE(imagery);
    EXPECT_EQ(imagery->serviceOptions().tilesetId, "microsoft.imagery");
    EXPECT_FALSE(imagery->serviceOptions().showLogo);
}

// The endpoint's reply decides which service serves the asset, so the three parts below each lead
// to a different kind of source.
TEST_F(KeyedImageryTest, IonEndpointsOfEveryKind)
{
    // Ion answers with another service's address and key; the overlay must then ask that service
    // in a second step.
    reply("/v1/assets/2/endpoint", 200,
          R"({"type":"IMAGERY","externalType":"BING","options":{"url":")" + root +
              R"(","key":"ionsBingKey","mapStyle":"Aerial"},"attributions":[]})");
    reply("/REST/v1/Imagery/Metadata/Aerial", 200, bingMetadata(root));
    auto result = create(makeKeyedOverlay("Ion Bing", "ion:2", kKey, nullptr).valueOrDefault());
    const vesk::map::tiles::KeyedTileProvider *bing = keyed(result);
    ASSERT_TRUE(bing);
    const auto requests = server->requests();
    // The endpoint request comes second to last, just before the Bing one. It carries the user's
    // token, while the Bing request must carry the key that ion handed out.
    EXPECT_EQ(requests[requests.size() - 2].target, "/v1/assets/2/endpoint?access_token=Key%2Fwith%2Bodd%3Dchars");
    EXPECT_EQ(lastTarget(), "/REST/v1/Imagery/Metadata/Aerial?incl=ImageryProviders&key=ionsBingKey&uriScheme=https");

    // Asset options are handed on; a Google session from ion is used as it is.
    reply("/v1/assets/3830184/endpoint", 200,
          R"({"type":"IMAGERY","externalType":"GOOGLE_2D_MAPS","options":{"url":")" + root +
              R"(","session":"S1","key":"gk","tileWidth":256,"tileHeight":256},"attributions":[{"html":"Google"}]})");
    // Assigning to result releases the previous provider, so bing must not be used from here on.
    result = create(makeKeyedOverlay("Ion Google", R"(ion:3830184?{"mapType":"roadmap"})", "tok", nullptr).valueOrDefault());
    const vesk::map::tiles::KeyedTileProvider *google = keyed(result);
    ASSERT_TRUE(google);
    // This is still the last request, so no session was requested from Google: the one in the
    // endpoint's reply is enough. The JSON after the question mark is passed on encoded as one
    // item.
    EXPECT_EQ(lastTarget(), "/v1/assets/3830184/endpoint?access_token=tok&options=%7B%22mapType%22%3A%22roadmap%22%7D");
    // Level 1 has 2 rows, so row 0 from the south becomes 1 in the address.
    EXPECT_EQ(google->source().tileAddress(vesk::map::tiles::QuadtreeTileID(1, 0, 0)),
              root + "/v1/2dtiles/1/0/1?session=S1&key=gk");

    // Ion's own tile store: a TMS tile map read with ion's token.
    reply("/v1/assets/7/endpoint", 200,
          R"({"type":"IMAGERY","url":")" + root + R"(/store/7/","accessToken":"assetToken","attributions":[]})");
    reply(
        "/store/7/tilemapresource.xml", 200,
        R"(<?xml version="1.0"?><TileMap version="1.0.0"><TileFormat width="256" height="256" mime-type="image/jpeg" extension="jpg"/>)"
        R"(<TileSets profile="geodetic"><TileSet href="0" order="0"/><TileSet href="1" order="1"/><TileSet href="12" order="12"/></TileSets></TileMap>)");
    // The blank after "ion:" is accepted and ignored.
    result = create(makeKeyedOverlay("Ion", "ion: 7", "tok", nullptr).valueOrDefault());
    const vesk::map::tiles::KeyedTileProvider *tms = keyed(result);
    ASSERT_TRUE(tms);
    // The asset's own token goes into a header instead of the query, and it is not the "tok" the
    // overlay was made with.
    EXPECT_EQ(server->requests().back().headers.at("authorization"), "Bearer assetToken");
    EXPECT_TRUE(tms->source().geographic);
    // The tile sets are listed for 0, 1 and 12; the highest order is taken as the maximum level.
    EXPECT_EQ(tms->getMaximumLevel(), 12u);
    // TMS rows count from the south like the quadtree's, so row 6 stays 6. The extension comes
    // from the tile map's TileFormat.
    EXPECT_EQ(tms->source().tileAddress(vesk::map::tiles::QuadtreeTileID(4, 5, 6)), root + "/store/7/4/5/6.jpg");
}

// Each row sets one reply, creates the overlay and hands the failure to its callback, as drawing
// code would. Afterwards the masking and an unreachable server are tried on their own.
TEST_F(KeyedImageryTest, RefusalsAndBadRepliesReachTheCallbackWithTheKeyMasked)
{
    struct Case {
        std::string source;
        std::string path;
        int status;
        std::string body;
        std::string expected;
    };
    // Ten thousand nested arrays are well-formed JSON but no object. The reply must be refused
    // with a message, not exhaust the stack.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    // A service may repeat the key in its error text; the expected message for this reply gives
    // only the HTTP status.
    const std::string echo = std::string("{\"error\":\"bad key ") + kKey + "\"}";
    // The overlay is named "Bing" in every row, so that name also opens the Azure and ion
    // messages. Rows cover wrong types as well as missing values, such as a resource that is a
    // string or a tile entry that is an object, and addresses with an unaccepted scheme. The reply
    // of 2 MiB of blanks is stopped by the 1 MiB limit before it is parsed as JSON.
    const Case cases[] = {
        {"bing:Aerial", "/REST/v1/Imagery/Metadata/Aerial", 401, echo,
         "Bing could not be loaded: Bing Maps imagery metadata: Bing Maps refused the request (HTTP 401)"},
        {"bing:Aerial", "/REST/v1/Imagery/Metadata/Aerial", 200, deep,
         "Bing could not be loaded: Bing Maps imagery metadata: the reply is not a JSON object"},
        {"bing:Aerial", "/REST/v1/Imagery/Metadata/Aerial", 200,
         R"({"resourceSets":[{"resources":[{"imageUrl":"file:///etc/passwd"}]}]})",
         "Bing could not be loaded: Bing Maps imagery metadata: the reply names no tile address"},
        {"bing:Aerial", "/REST/v1/Imagery/Metadata/Aerial", 200, R"({"resourceSets":[]})",
         "Bing could not be loaded: Bing Maps imagery metadata: the reply holds no imagery resource"},
        {"bing:Aerial", "/REST/v1/Imagery/Metadata/Aerial", 200, R"({"resourceSets":[{"resources":["https://t/{quadkey}"]}]})",
         "Bing could not be loaded: Bing Maps imagery metadata: the reply holds no imagery resource"},
        {"bing:Aerial", "/REST/v1/Imagery/Metadata/Aerial", 200,
         R"({"resourceSets":[{"resources":[{"imageUrl":"HTTPS://t/{quadkey}"}]}]})",
         "Bing could not be loaded: Bing Maps imagery metadata: the reply names no tile address"},
        {"azure:x", "/map/tileset", 200, R"({"tiles":[]})",
         "Bing could not be loaded: Azure Maps tileset metadata: the reply names no tile address"},
        {"azure:x", "/map/tileset", 200, R"({"tiles":[{"url":"https://t/{z}/{x}/{y}"}]})",
         "Bing could not be loaded: Azure Maps tileset metadata: the reply names no tile address"},
        {"ion:9", "/v1/assets/9/endpoint", 200, R"({"type":"IMAGERY","externalType":"BING","options":{"url":"ftp://b/"}})",
         "Bing could not be loaded: Cesium ion asset 9: the endpoint names no Bing Maps address"},
        {"ion:9", "/v1/assets/9/endpoint", 200,
         R"({"type":"IMAGERY","externalType":"GOOGLE_2D_MAPS","options":{"url":"https://g//"}})",
         "Bing could not be loaded: Cesium ion asset 9: the endpoint names no Google Map Tiles session"},
        {"azure:x", "/map/tileset", 200, std::string(2 * 1024 * 1024, ' '),
         "Bing could not be loaded: Azure Maps tileset metadata: Azure Maps sent a reply larger than 1 MiB"},
        {"azure:x", "/map/tileset", 200, "<html>portal</html>",
         "Bing could not be loaded: Azure Maps tileset metadata: the reply is not a JSON object"},
        {"ion:9", "/v1/assets/9/endpoint", 200, R"({"type":"3DTILES","url":"x"})",
         "Bing could not be loaded: Cesium ion asset 9: the asset is not imagery (3DTILES)"},
        {"ion:9", "/v1/assets/9/endpoint", 200, R"({"type":"IMAGERY","externalType":"WMTS","options":{}})",
         "Bing could not be loaded: Cesium ion asset 9: imagery from WMTS cannot be drawn here"},
    };
    for (const Case &c : cases) {
        reply(c.path, c.status, c.body);
        std::vector<std::string> messages;
        std::mutex seen;
        // The callback may run on another thread, so messages is written under a lock.
        const auto made = makeKeyedOverlay("Bing", c.source, kKey, [&](const std::string &text) {
            std::lock_guard lock(seen);
            messages.push_back(text);
        });
        const auto overlay = made.valueOrDefault();
        ASSERT_TRUE(overlay) << made.error();
        const auto result = create(overlay);
        ASSERT_TRUE(std::holds_alternative<vesk::map::tiles::RasterOverlayLoadFailureDetails>(result)) << c.source;
        // The collection hands the failure to the overlay's callback.
        overlay->getOptions().loadErrorCallback(std::get<vesk::map::tiles::RasterOverlayLoadFailureDetails>(result));
        // Exactly one message: creating the provider reports nothing by itself, and the callback
        // invoked above adds the one.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.expected) << c.source;
    }

    // Texts that carry the key, raw or encoded, are masked; an empty key masks nothing.
    std::vector<std::string> messages;
    const auto overlay =
        makeKeyedOverlay("B", "bing:", kKey, [&](const std::string &t) { messages.push_back(t); }).valueOrDefault();
    vesk::map::tiles::RasterOverlayLoadFailureDetails details;
    // The key appears raw, encoded with lowercase hex digits and encoded with uppercase ones,
    // since a server or library may write either form.
    details.message = std::string("status 401 for x?key=") + kKey + "&k2=Key%2fwith%2bodd%3dchars&k3=Key%2Fwith%2Bodd%3Dchars";
    overlay->getOptions().loadErrorCallback(details);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "B could not be loaded: status 401 for x?key=<key>&k2=<key>&k3=<key>");

    // Nothing listening: no answer at all.
    const std::string closedRoot = root;
    server->stop();
    // Making the overlay still works with the server gone, because the first request is sent only
    // when a provider is created.
    auto unreachable = makeKeyedOverlay("Bing", "bing:", "k", nullptr).valueOrDefault();
    const auto result = create(unreachable);
    ASSERT_TRUE(std::holds_alternative<vesk::map::tiles::RasterOverlayLoadFailureDetails>(result));
    // The overlay's name is missing from this text because the callback adds it, and here the
    // failure is read straight from the result.
    EXPECT_EQ(std::get<vesk::map::tiles::RasterOverlayLoadFailureDetails>(result).message,
              "Bing Maps imagery metadata: could not reach Bing Maps");
}

} // namespace
