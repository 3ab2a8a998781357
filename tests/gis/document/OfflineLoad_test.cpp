// While a project loads, a layer whose source is a local .vrt pointing at
// any of GDAL's network routes makes no connection and is refused by name.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <string>
#include <thread>
#include <vector>

#include "gis/VectorImport.h"
#include "gis/document/GisDocument.h"
#include "gis/document/OfflineGdalScope.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;

namespace {

// Counts every TCP connection made to it, whatever is said on it; each is
// closed at once.
class ConnectionCounter {
public:
    ConnectionCounter()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(m_fd, 16);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 20) > 0) {
                    const int client = accept(m_fd, nullptr, nullptr);
                    if (client >= 0) {
                        ++m_count;
                        close(client);
                    }
                }
            }
        });
    }
    ~ConnectionCounter()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    int port() const { return m_port; }
    int count() const { return m_count; }
    std::string origin() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

struct Route {
    const char *name;
    std::string source; // what the .vrt names
};

std::vector<Route> networkRoutes(const ConnectionCounter &server)
{
    const std::string http = "http://" + server.origin();
    return {
        {"vsicurl", "/vsicurl/" + http + "/a.geojson"},
        {"vsicurl_streaming", "/vsicurl_streaming/" + http + "/a.geojson"},
        {"vsis3", "/vsis3/bucket/a.geojson"},
        {"vsiaz", "/vsiaz/container/a.geojson"},
        {"vsigs", "/vsigs/bucket/a.geojson"},
        {"vsiwebhdfs", "/vsiwebhdfs/" + http + "/webhdfs/v1/a.geojson"},
        {"http", http + "/a.geojson"},
    };
}

// The cloud stores pointed at the listener, so a request that slipped
// through would be counted there rather than leave the machine.
void pointCloudStoresAt(const ConnectionCounter &server)
{
    const std::string origin = server.origin();
    CPLSetConfigOption("AWS_S3_ENDPOINT", origin.c_str());
    CPLSetConfigOption("AWS_HTTPS", "NO");
    CPLSetConfigOption("AWS_VIRTUAL_HOSTING", "FALSE");
    CPLSetConfigOption("AWS_NO_SIGN_REQUEST", "YES");
    CPLSetConfigOption("CPL_GS_ENDPOINT", ("http://" + origin + "/").c_str());
    CPLSetConfigOption("GS_NO_SIGN_REQUEST", "YES");
    CPLSetConfigOption(
        "AZURE_STORAGE_CONNECTION_STRING",
        ("DefaultEndpointsProtocol=http;AccountName=test;AccountKey=dGVzdA==;BlobEndpoint=http://" + origin + "/test;").c_str());
    CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", "0");
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "2");
}

std::string vrtFor(const std::string &source)
{
    return "<OGRVRTDataSource><OGRVRTLayer name=\"remote\"><SrcDataSource>" + source +
           "</SrcDataSource></OGRVRTLayer></OGRVRTDataSource>";
}

} // namespace

TEST(OfflineLoad, LocalVrtPointingAtANetworkRouteMakesNoConnectionAndIsRefused)
{
    ConnectionCounter server;
    pointCloudStoresAt(server);
    const auto folder = vesk::test::makeTempDir("offline");

    // Without the scope each route does reach the listener, so the check
    // below can see one that gets through.
    for (const Route &route : networkRoutes(server)) {
        const std::string file = (folder / (std::string("control_") + route.name + ".vrt")).string();
        vesk::test::writeFile(file, vrtFor(route.source));
        const int before = server.count();
        vesk::gis::openDataFile(file);
        EXPECT_GT(server.count(), before) << route.name << " never reached the listener";
    }

    QJsonArray layers;
    for (const Route &route : networkRoutes(server)) {
        vesk::test::writeFile(folder / (std::string(route.name) + ".vrt"), vrtFor(route.source));
        layers.append(QJsonObject{
            {"name", QString::fromLatin1(route.name)}, {"source", QString::fromLatin1(route.name) + ".vrt"}, {"geomType", 1}});
    }
    const int before = server.count();
    GisDocument doc;
    const QStringList refused = doc.fromJson(QJsonObject{{"layers", layers}}, QString::fromStdString(folder.string()));
    EXPECT_EQ(server.count(), before) << "a network request left while the project loaded";

    QStringList expected;
    for (const Route &route : networkRoutes(server))
        expected << QStringLiteral("The layer \"%1\" was not loaded: its source %1.vrt is not a file on this computer.")
                        .arg(QString::fromLatin1(route.name));
    EXPECT_EQ(refused, expected);
    EXPECT_TRUE(doc.layers().empty());

    // After the load the network file systems work again.
    const int afterLoad = server.count();
    // (A new address: GDAL keeps what it learnt of the earlier ones.)
    const std::string again = (folder / "again.vrt").string();
    vesk::test::writeFile(again, vrtFor("/vsicurl_streaming/http://" + server.origin() + "/again.geojson"));
    vesk::gis::openDataFile(again);
    EXPECT_GT(server.count(), afterLoad);
}

TEST(OfflineLoad, ScopesNestAndCountOnlyTheirOwnThread)
{
    ConnectionCounter server;
    const std::string url = "/vsicurl_streaming/http://" + server.origin() + "/x.geojson";
    {
        OfflineGdalScope outer;
        {
            OfflineGdalScope inner;
            vesk::gis::openDataFile(url);
            EXPECT_GT(inner.refusedRequests(), 0);
        }
        const int outerBefore = outer.refusedRequests();
        EXPECT_GT(outerBefore, 0) << "the inner scope's refusals happened inside the outer one too";
        // Another thread is refused as well, but counted on its own.
        std::thread([&] { vesk::gis::openDataFile(url); }).join();
        EXPECT_EQ(outer.refusedRequests(), outerBefore);
        EXPECT_EQ(server.count(), 0);
    }
    vesk::gis::openDataFile(url);
    EXPECT_GT(server.count(), 0) << "the network is back once every scope has ended";
}

// A scope that reaches its own thread only (a file read on a worker): that
// thread, and a helper thread that took over its GDAL configuration, make
// no connection; any other thread reaches the network meanwhile.
TEST(OfflineLoad, AScopeOfOneThreadGatesItAndItsHelpersOnly)
{
    ConnectionCounter server;
    const std::string base = "/vsicurl_streaming/http://" + server.origin();
    OfflineGdalScope scope(OfflineGdalScope::Reach::ThisThread);
    vesk::gis::openDataFile(base + "/own.geojson");
    EXPECT_GT(scope.refusedRequests(), 0);

    char **config = CPLGetThreadLocalConfigOptions();
    std::thread([&] {
        CPLSetThreadLocalConfigOptions(config);
        vesk::gis::openDataFile(base + "/helper.geojson");
        CPLSetThreadLocalConfigOptions(nullptr);
    }).join();
    CSLDestroy(config);
    EXPECT_EQ(server.count(), 0) << "the scope's thread or its helper reached the network";

    std::thread([&] { vesk::gis::openDataFile(base + "/other.geojson"); }).join();
    EXPECT_GT(server.count(), 0) << "another thread was gated by a scope of one thread";
}
