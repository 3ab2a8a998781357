// Picture mode on an administrator's Settings page: the whole program
// signed in to the stand-in on loopback TLS with "--panel server:settings".
// The page loads the stand-in's settings with the device token and shows
// its tree: the General section open with its editors, the sections of
// the document's objects under it, and the accent-coloured "Save changes".
#include "tests/e2e/RunningProgram.h"
#include "tests/e2e/ServerShot.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TlsFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace fs = std::filesystem;

namespace {

constexpr int kShotDelayMs = 25000;

const char *const kSettings = R"({
  "serverName": "Stand-in", "allowRegistration": false, "retentionDays": 30, "motd": null,
  "network": {"tlsPort": 8089, "ports": [8080, 8443], "bind": "0.0.0.0",
              "listeners": [{"port": 8087, "proto": "tcp"}, {"port": 8088, "proto": "udp"}]},
  "logging": {"level": "info", "debug": false},
  "updates": {"auto": true, "channel": "stable"},
  "federation": {"enabled": false}
})";

using Shot = vesk::test::ServerShot;

Shot shoot(const fs::path &own, const std::string &address, const std::string &fingerprint)
{
    return vesk::test::shootServerPanel(own, "server:settings", address, fingerprint, "correct horse", kShotDelayMs);
}

// Pixels of the accent colour (the primary button) in the right half.
int accentPixels(const QImage &image)
{
    int hits = 0;
    for (int y = 120; y < image.height() - 40; ++y)
        for (int x = image.width() / 2; x < image.width(); ++x)
            hits += (image.pixel(x, y) & 0xffffff) == 0xd97824;
    return hits;
}

TEST(ServerSettingsPictureE2E, AdministratorSeesTheSettingsTree)
{
    int argc = 1;
    char name[] = "server_settings_picture_e2e_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto &tls = vesk::test::TlsFixtures::get();
    ASSERT_TRUE(tls.ok) << tls.error;
    vesk::test::TeamServerStandIn server(vesk::test::TlsFixtures::serverConfig(tls.leaf, {tls.ca}));
    ASSERT_TRUE(server.listen());
    server.setAdmin(true);
    server.script(QStringLiteral("GET /api/settings"), {200, QByteArray(kSettings)});
    const std::string address = "https://127.0.0.1:" + std::to_string(server.port());
    const std::string fingerprint = tls.ca.digest(QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();

    const fs::path home = vesk::test::makeTempDir("serversettings");
    auto run = std::async(std::launch::async, shoot, home / "run", address, fingerprint);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const Shot shot = run.get();
    ASSERT_EQ(shot.exitCode, 0) << shot.output;
    ASSERT_EQ(shot.picture.size(), QSize(1280, 800));
    if (const char *keep = std::getenv("VESK_KEEP_PICTURES"))
        shot.picture.save(QString::fromLocal8Bit(keep) + "/server-settings.png");

    // The page asked for the settings with the device token, and changed nothing.
    std::string log;
    bool loaded = false;
    for (const auto &r : server.requests()) {
        log += r.method.toStdString() + " " + r.rawPath.toStdString() + "\n";
        loaded = loaded || (r.method == "GET" && r.rawPath == "/api/settings" &&
                            r.headers.value("authorization").startsWith("Bearer tok-"));
    }
    EXPECT_TRUE(loaded) << log << shot.output;
    EXPECT_TRUE(server.requests("PUT", "/api/settings").isEmpty()) << log;
    // The primary "Save changes" button is in the picture.
    EXPECT_GT(accentPixels(shot.picture), 300) << log;
}

} // namespace
