// Sources given by address (a data service on the network), served here by
// a loopback HTTP server.
#include "gis/VectorImport.h"

#include <gtest/gtest.h>

#include "tests/gis/GisTestTools.h"
#include "tests/support/LoopbackHttpServer.h"

using namespace vesk::gis;
using namespace vesk::test;

namespace {

// Two features of different geometry kinds share one collection, so an import has to split them
// into a points layer and a lines layer. The ids 7 and 8 show which feature ended up in which
// layer.
const char *kCollection = R"({"type":"FeatureCollection","features":[
{"type":"Feature","id":7,"properties":{"name":"Hut"},"geometry":{"type":"Point","coordinates":[9.75,46.5]}},
{"type":"Feature","id":8,"properties":{"name":"Trail"},"geometry":{"type":"LineString","coordinates":[[9.7,46.4],[9.8,46.6]]}}]})";

LoopbackHttpServer::Response reply(int status, const std::string &type, const std::string &body)
{
    LoopbackHttpServer::Response response;
    response.status = status;
    response.headers = {{"Content-Type", type}};
    response.body = body;
    return response;
}

class VectorSource : public ::testing::Test {
protected:
    void SetUp() override { vesk::test::gis::useSystemGdalData(); }

    // The reply is chosen by exact path, and any path not listed gets a 404. The broken and HTML
    // replies carry status 200 on purpose, so they can only be turned down for their content, not
    // for their status.
    LoopbackHttpServer server{[](const LoopbackHttpServer::Request &request) {
        if (request.path == "/huts.geojson")
            return reply(200, "application/geo+json", kCollection);
        if (request.path == "/broken.geojson")
            return reply(200, "application/geo+json", R"({"type":"FeatureCollection","features":[{"type":)");
        if (request.path == "/page.html")
            return reply(200, "text/html", "<html><body>not data</body></html>");
        return reply(404, "text/plain", "not found");
    }};
};

} // namespace

TEST_F(VectorSource, ImportsALayerFromAnAddress)
{
    const auto listed = listSourceLayers(server.url("/huts.geojson"));
    const std::vector<std::string> layers = listed.valueOrDefault();
    ASSERT_EQ(layers.size(), 1u) << listed.error();

    const ImportResult all = importSource(server.url("/huts.geojson"), "");
    // The error is checked before the count, so a failed import reports its own text instead of a
    // bare size mismatch, and the indexing below never runs on an empty result.
    ASSERT_TRUE(all.error().empty()) << all.error();
    ASSERT_EQ(all.valueOrDefault().size(), 2u);
    EXPECT_EQ(all.valueOrDefault()[0].name, " (points)");
    EXPECT_EQ(all.valueOrDefault()[0].features[0].id, 7);
    EXPECT_EQ(all.valueOrDefault()[1].features[0].id, 8);

    // The name returned by the listing must be accepted as it stands. Both resulting layers carry
    // it, told apart by a suffix for their geometry kind.
    const ImportResult named = importSource(server.url("/huts.geojson"), layers[0]);
    ASSERT_EQ(named.valueOrDefault().size(), 2u) << named.error();
    EXPECT_EQ(named.valueOrDefault()[0].name, layers[0] + " (points)");
    EXPECT_EQ(named.valueOrDefault()[1].name, layers[0] + " (lines)");

    // The address and its data are good here, so an unknown layer name alone must give an empty
    // result together with an error text.
    const ImportResult other = importSource(server.url("/huts.geojson"), "no such layer");
    EXPECT_TRUE(other.valueOrDefault().empty());
    EXPECT_EQ(other.error(), "the file holds no features");
}

TEST_F(VectorSource, AddressesThatAreNoVectorSource)
{
    // The three paths fail in different ways: a 404 status, JSON cut off inside its first feature,
    // and a well-formed page of the wrong type. Listing and importing must each return nothing and
    // say why.
    for (const char *path : {"/missing.geojson", "/broken.geojson", "/page.html"}) {
        const auto listed = listSourceLayers(server.url(path));
        EXPECT_TRUE(listed.valueOrDefault().empty()) << path;
        EXPECT_FALSE(listed.error().empty()) << path;
        const ImportResult result = importSource(server.url(path), "");
        EXPECT_TRUE(result.valueOrDefault().empty()) << path;
        EXPECT_FALSE(result.error().empty()) << path;
    }
    const auto blank = listSourceLayers("");
    EXPECT_TRUE(blank.valueOrDefault().empty());
    EXPECT_EQ(blank.error(), "the service did not answer as a vector source");
}
