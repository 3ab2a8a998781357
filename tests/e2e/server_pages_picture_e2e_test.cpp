// Picture mode with a server page open: the whole program signs in to the
// stand-in on loopback TLS and opens the overview page, the map page or the
// files page through "--panel server:ID". Each run has a stand-in of its
// own, so the requests show which page was built and refreshed; the
// pictures are read for the page under the page list: text on the pane's
// background, and a different page in each.
#include "tests/e2e/RunningProgram.h"
#include "tests/e2e/ServerShot.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TlsFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The capture waits this long, so the sign-in and the page's replies are in the picture.
constexpr int kShotDelayMs = 30000;

using Shot = vesk::test::ServerShot;

Shot shoot(const fs::path &home, const std::string &page, const std::string &address, const std::string &fingerprint)
{
    return vesk::test::shootServerPanel(home / page, "server:" + page, address, fingerprint, "correct horse", kShotDelayMs);
}

// Where the open page sits at 1280x800: the side column under the server
// pane's page list, above the Contents pane.
const QRect kPageArea(775, 240, 470, 265);
// The side pane's background.
constexpr QRgb kPaneBackground = 0x20252a;

// Pixels of the page area that are not the pane's background: text, tables, buttons.
int inkPixels(const QImage &image)
{
    int ink = 0;
    for (int y = kPageArea.top(); y <= kPageArea.bottom(); ++y)
        for (int x = kPageArea.left(); x <= kPageArea.right(); ++x)
            ink += (image.pixel(x, y) & 0xffffff) != kPaneBackground;
    return ink;
}

int differingPixels(const QImage &a, const QImage &b)
{
    int n = 0;
    for (int y = kPageArea.top(); y <= kPageArea.bottom(); ++y)
        for (int x = kPageArea.left(); x <= kPageArea.right(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Requests of `path` (query left out) that carried a device token.
int withToken(const vesk::test::TeamServerStandIn &server, const QByteArray &method, const QByteArray &path)
{
    int n = 0;
    for (const auto &r : server.requests(method, path))
        n += r.headers.value("authorization").startsWith("Bearer tok-");
    return n;
}

std::unique_ptr<vesk::test::TeamServerStandIn> standIn(const vesk::test::TlsFixtures &tls)
{
    auto server = std::make_unique<vesk::test::TeamServerStandIn>(vesk::test::TlsFixtures::serverConfig(tls.leaf, {tls.ca}));
    using Answer = vesk::test::TeamServerStandIn::Answer;
    server->script(QStringLiteral("/api/status"), Answer{200, R"({"name": "TAK East", "version": "3.1.0",
        "hostname": "srv1", "os": "linux", "arch": "amd64", "uptimeSeconds": 5400, "clients": 5,
        "clientsByKind": {"ATAK": 3, "iTAK": 2}, "files": 2, "filesBytes": 1536, "ports": {"tlsPort": 8089,
        "httpPort": 0, "webPort": 8443}, "caSubject": "CN=Team CA", "allowAnonymous": false})"});
    server->script(QStringLiteral("/api/emergencies"),
                   Answer{200, R"([{"uid": "e1", "callsign": "Medic 2", "type": "b-a-o-tbl", "lat": 48.1, "lon": 11.5}])"});
    server->script(QStringLiteral("/api/cot/latest"), Answer{200, R"([
        {"uid": "ANDROID-1", "callsign": "Alpha", "type": "a-f-G-U-C", "team": "Cyan", "lat": 48.1, "lon": 11.5},
        {"uid": "ANDROID-2", "callsign": "Bravo", "type": "a-f-G-U-C", "team": "Red", "lat": 48.2, "lon": 11.6}])"});
    server->script(QStringLiteral("/Marti/api/maplayers/all"),
                   Answer{200, R"({"data": [{"name": "Topo", "type": "XYZ", "url": "https://t.example/{z}/{x}/{y}.png"}]})"});
    server->script(QStringLiteral("/api/files"), Answer{200, R"([
        {"uid": "f1", "name": "sector plan.kmz", "size": 1536, "submitter": "ana", "groups": ["ops"]},
        {"uid": "f2", "name": "notes.txt", "size": 12, "submitter": "bob", "groups": ["ops", "sar"]}])"});
    return server;
}

TEST(ServerPagesPictureE2E, OverviewMapAndFilesPagesOpenFromTheCommandLine)
{
    int argc = 1;
    char name[] = "server_pages_picture_e2e_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto &tls = vesk::test::TlsFixtures::get();
    ASSERT_TRUE(tls.ok) << tls.error;
    auto overviewServer = standIn(tls);
    auto mapServer = standIn(tls);
    ASSERT_TRUE(overviewServer->listen());
    ASSERT_TRUE(mapServer->listen());
    auto filesServer = standIn(tls);
    ASSERT_TRUE(filesServer->listen());
    const std::string fingerprint = tls.ca.digest(QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();
    const auto addressOf = [](const vesk::test::TeamServerStandIn &s) { return "https://127.0.0.1:" + std::to_string(s.port()); };

    const fs::path home = vesk::test::makeTempDir("serverpages");
    auto overview = std::async(std::launch::async, shoot, home, "overview", addressOf(*overviewServer), fingerprint);
    auto map = std::async(std::launch::async, shoot, home, "map", addressOf(*mapServer), fingerprint);
    auto files = std::async(std::launch::async, shoot, home, "files", addressOf(*filesServer), fingerprint);
    // The stand-ins answer from this thread's event loop while the runs go on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while ((overview.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready ||
            map.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready ||
            files.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(overview.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(map.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(files.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const Shot overviewShot = overview.get();
    const Shot mapShot = map.get();
    const Shot filesShot = files.get();
    ASSERT_EQ(overviewShot.exitCode, 0) << overviewShot.output;
    ASSERT_EQ(mapShot.exitCode, 0) << mapShot.output;
    ASSERT_EQ(overviewShot.picture.size(), QSize(1280, 800));
    ASSERT_EQ(mapShot.picture.size(), QSize(1280, 800));
    ASSERT_EQ(filesShot.exitCode, 0) << filesShot.output;
    ASSERT_EQ(filesShot.picture.size(), QSize(1280, 800));

    std::string log;
    for (const auto &r : overviewServer->requests())
        log += "overview: " + r.method.toStdString() + " " + r.rawPath.toStdString() + "\n";
    for (const auto &r : mapServer->requests())
        log += "map: " + r.method.toStdString() + " " + r.rawPath.toStdString() + "\n";
    for (const auto &r : filesServer->requests())
        log += "files: " + r.method.toStdString() + " " + r.rawPath.toStdString() + "\n";
    // Each run built and refreshed its own page, with the device token, and not the other one.
    EXPECT_GE(withToken(*overviewServer, "GET", "/api/status"), 1) << log;
    EXPECT_GE(withToken(*overviewServer, "GET", "/api/emergencies"), 1) << log;
    EXPECT_EQ(overviewServer->requests("GET", "/api/cot/latest").size(), 0) << log;
    EXPECT_GE(withToken(*mapServer, "GET", "/api/cot/latest"), 1) << log;
    EXPECT_GE(withToken(*mapServer, "GET", "/Marti/api/maplayers/all"), 1) << log;
    EXPECT_EQ(mapServer->requests("GET", "/api/status").size(), 0) << log;
    EXPECT_GE(withToken(*filesServer, "GET", "/api/files"), 1) << log;
    EXPECT_EQ(filesServer->requests("GET", "/api/status").size(), 0) << log;
    EXPECT_EQ(overviewServer->requests("GET", "/api/files").size(), 0) << log;
    // Nothing beyond reading: the pages change nothing on the server.
    for (const auto *server : {overviewServer.get(), mapServer.get(), filesServer.get()})
        for (const auto &r : server->requests())
            if (r.method != "GET")
                EXPECT_TRUE(r.rawPath == "/api/login" || r.rawPath == "/api/tokens" || r.rawPath == "/api/logout")
                    << r.method.toStdString() << " " << r.rawPath.toStdString();

    // Each picture shows a filled page under the page list (the status tree,
    // the map page's buttons and table), and the two pages differ.
    const int overviewInk = inkPixels(overviewShot.picture);
    const int mapInk = inkPixels(mapShot.picture);
    EXPECT_GT(overviewInk, 8000) << overviewInk;
    EXPECT_GT(mapInk, 8000) << mapInk;
    const int differing = differingPixels(overviewShot.picture, mapShot.picture);
    EXPECT_GT(differing, 8000) << differing;
    const int filesInk = inkPixels(filesShot.picture);
    EXPECT_GT(filesInk, 8000) << filesInk;
    EXPECT_GT(differingPixels(filesShot.picture, mapShot.picture), 8000);
    // The pictures stay for a look when VESK_KEEP_PICTURES names a folder.
    if (const char *keep = std::getenv("VESK_KEEP_PICTURES")) {
        overviewShot.picture.save(QString::fromLocal8Bit(keep) + "/server-overview.png");
        mapShot.picture.save(QString::fromLocal8Bit(keep) + "/server-map.png");
        filesShot.picture.save(QString::fromLocal8Bit(keep) + "/server-files.png");
    }
}

} // namespace
