// The Add 3D Tiles dialog on a shown window with a tileset served from this
// computer: a b3dm tile of one red square made here. The server is asked
// for the tileset and its tile, every request carries the access token, the
// square is drawn, and a new window brings the tileset back with its token,
// which no settings file holds in the clear. In picture mode the dialog's
// tileset is drawn and nothing is remembered.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/globe/GlobeView.h"
#include "app/kit/LayersPanel.h"
#include "app/mainwindow/TilesetSources.h"
#include "base/secrets/SecretStore.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/GlbFixtures.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TilesetFixtures.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <string>
#include <vector>

using namespace vesk::app::mainwindow;
using vesk::test::LoopbackHttpServer;

namespace {

constexpr double kLat = 10.0;
constexpr double kLon = 20.0;

// A server of one tileset at /city/: its tileset.json and one b3dm tile
// holding a red square 30 km from its middle to each side.
class SquareTilesetServer {
public:
    SquareTilesetServer()
        : m_tile(vesk::test::b3dmOf(vesk::test::glbOf(redSquare(30000.0f)))),
          m_json(vesk::test::oneTileTilesetJson(kLat, kLon, 30000.0, "square.b3dm")),
          m_server([this](const LoopbackHttpServer::Request &request) {
              LoopbackHttpServer::Response reply;
              if (request.path == "/city/tileset.json") {
                  reply.headers = {{"Content-Type", "application/json"}};
                  reply.body = m_json;
              } else if (request.path == "/city/square.b3dm") {
                  reply.headers = {{"Content-Type", "application/octet-stream"}};
                  reply.body = m_tile;
              } else {
                  reply.status = 404;
              }
              return reply;
          })
    {}
    QString source() const { return QString::fromStdString(m_server.url("/city/tileset.json")); }
    // The requests so far for a path.
    std::vector<LoopbackHttpServer::Request> asked(const std::string &path) const
    {
        std::vector<LoopbackHttpServer::Request> found;
        for (const LoopbackHttpServer::Request &request : m_server.requests())
            if (request.path == path)
                found.push_back(request);
        return found;
    }
    std::vector<LoopbackHttpServer::Request> all() const { return m_server.requests(); }

private:
    static vesk::test::GlbMesh redSquare(float half)
    {
        vesk::test::GlbMesh mesh;
        mesh.positions = {-half, 0, -half, half, 0, -half, half, 0, half, -half, 0, half};
        mesh.indices = {0, 2, 1, 0, 3, 2};
        mesh.shortIndices = true;
        mesh.colour = std::array<double, 4>{0.9, 0.1, 0.1, 1.0};
        return mesh;
    }
    std::string m_tile;
    std::string m_json;
    LoopbackHttpServer m_server;
};

class TilesetDialogGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's own names, so settings and sealed secrets land in a
        // settings file that can be read back.
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        // Every tile comes from the server, never from a cache of an
        // earlier window.
        qputenv("VESK_ENGINE_CACHE", "off");
        qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
        qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
        QSettings().clear();
    }
    void TearDown() override { QSettings().clear(); }
};

// Answers the Add 3D Tiles dialog with a source and a token.
std::function<int(QDialog *)> answer(const QString &source, const QString &token)
{
    return [source, token](QDialog *dialog) {
        auto *sourceEdit = dialog->findChild<QLineEdit *>(QStringLiteral("TilesetSource"));
        auto *tokenEdit = dialog->findChild<QLineEdit *>(QStringLiteral("TilesetToken"));
        EXPECT_TRUE(sourceEdit && tokenEdit);
        if (!sourceEdit || !tokenEdit)
            return int(QDialog::Rejected);
        sourceEdit->setText(source);
        tokenEdit->setText(token);
        return int(QDialog::Accepted);
    };
}

void showOverTheSquare(MainWindow &window)
{
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.showPane(QStringLiteral("none"));
    window.globe()->setView(kLat, kLon, 150000, 0, -90);
}

// Red pixels at the middle of the map and a little off it, of three.
int redAtTheMiddle(MainWindow &window, std::string &seen)
{
    const QImage picture = window.grabWindow().toImage();
    const QPoint middle = window.globe()->mapTo(&window, window.globe()->rect().center());
    int red = 0;
    for (const QPoint offset : {QPoint(0, 0), QPoint(-40, -30), QPoint(40, 30)}) {
        const QRgb c = picture.pixel(middle + offset);
        seen += std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c)) + " ";
        red += qRed(c) > 2 * qGreen(c) + 20 && qRed(c) > 2 * qBlue(c) + 20;
    }
    return red;
}

bool waitForTheTile(MainWindow &window, const SquareTilesetServer &server, size_t tileRequests)
{
    return vesk::test::waitUntil(
        [&] {
            return window.globe()->glReady() && window.isMapSettled() && server.asked("/city/square.b3dm").size() >= tileRequests;
        },
        90000);
}

// Every settings file's bytes under the configuration folder.
QByteArray allSettingsBytes()
{
    QSettings().sync();
    QByteArray bytes;
    QDirIterator files(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return bytes;
}

} // namespace

TEST_F(TilesetDialogGl, ServedTilesetIsFetchedWithItsTokenDrawnAndBroughtBack)
{
    SquareTilesetServer server;
    const QString source = server.source();
    const QString token = QStringLiteral("sekrit-Token-4711");
    const std::string bearer = "Bearer " + token.toStdString();
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        showOverTheSquare(window);
        window.dialogs.runDialog = answer(source, token);
        window.onAddTileset();
        ASSERT_TRUE(waitForTheTile(window, server, 1)) << "the tile was never asked for";
        ASSERT_FALSE(server.asked("/city/tileset.json").empty());
        for (const LoopbackHttpServer::Request &request : server.all()) {
            SCOPED_TRACE(request.target);
            EXPECT_EQ(request.method, "GET");
            ASSERT_TRUE(request.headers.count("authorization"));
            EXPECT_EQ(request.headers.at("authorization"), bearer);
        }
        std::string seen;
        EXPECT_EQ(redAtTheMiddle(window, seen), 3) << "the square is not drawn: " << seen;
        EXPECT_EQ(QSettings().value("archives/tilesets").toStringList(), QStringList{source});
        for (const QString &line : window.statusBarOwner()->logLines())
            EXPECT_FALSE(line.contains(token)) << line.toStdString();
    }
    // The token is sealed: in no settings file in the clear, and read back.
    EXPECT_FALSE(allSettingsBytes().contains(token.toUtf8()));
    EXPECT_EQ(vesk::base::secrets::loadSecret(TilesetSources::secretName(source)), std::optional<QByteArray>(token.toUtf8()));

    // A new window (a restart) brings the tileset back and asks for it with
    // the same token.
    const size_t before = server.all().size();
    MainWindow again{vesk::test::engineServicesWithOverlays()};
    EXPECT_TRUE(again.shell().layersPanel->findChild<QWidget *>(QStringLiteral("ArchiveRow")));
    showOverTheSquare(again);
    ASSERT_TRUE(waitForTheTile(again, server, 2)) << "the restored tileset's tile was never asked for";
    const std::vector<LoopbackHttpServer::Request> requests = server.all();
    ASSERT_GT(requests.size(), before);
    for (size_t i = before; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].target);
        ASSERT_TRUE(requests[i].headers.count("authorization"));
        EXPECT_EQ(requests[i].headers.at("authorization"), bearer);
    }
    std::string seen;
    EXPECT_EQ(redAtTheMiddle(again, seen), 3) << "the restored square is not drawn: " << seen;
}

TEST_F(TilesetDialogGl, InPictureModeTheDialogsTilesetIsDrawnAndNothingIsKept)
{
    SquareTilesetServer server;
    const QString source = server.source();
    const QString token = QStringLiteral("picture-token");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.setKeepSettings(false);
    window.setShotMode(true);
    showOverTheSquare(window);
    window.dialogs.runDialog = answer(source, token);
    window.onAddTileset();
    ASSERT_TRUE(waitForTheTile(window, server, 1)) << "the tile was never asked for";
    for (const LoopbackHttpServer::Request &request : server.all()) {
        ASSERT_TRUE(request.headers.count("authorization")) << request.target;
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + token.toStdString());
    }
    std::string seen;
    EXPECT_EQ(redAtTheMiddle(window, seen), 3) << "the square is not drawn: " << seen;
    EXPECT_FALSE(QSettings().contains(QStringLiteral("archives/tilesets")));
    EXPECT_FALSE(vesk::base::secrets::loadSecret(TilesetSources::secretName(source)));
    EXPECT_FALSE(allSettingsBytes().contains(token.toUtf8()));
}
