// The team pane in the main window: its side page, the "&Team…" action and
// `--panel team`, and the hooks the window fills for it (peer id, map pick,
// notifications with a place, tray text, map items into the document, the
// document's items shared with a TAK server on 127.0.0.1).
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/globe/GlobeView.h"
#include "app/globe/MapInteraction.h"
#include "app/kit/NotificationCenter.h"
#include "app/kit/SidePanel.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/panes/ItemPane.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemsLayer.h"
#include "links/MeshRadio.h"
#include "links/TakMesh.h"
#include "links/cot/CotWriter.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDateTime>
#include <QSettings>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>

#include "tests/app/team/QuietTeamSettings.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

using vesk::app::team::TeamPane;

using namespace vesk::app::mainwindow;

namespace {

class WindowTeamTest : public vesk::app::test::QuietTeamSettings {};

bool isHex(const QString &text)
{
    for (const QChar c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

TEST_F(WindowTeamTest, TheTeamPaneHasItsPageActionAndPanelName)
{
    // Under the tests' VESK_NO_LOCAL_MESH an absent setting reads as off.
    ASSERT_TRUE(qEnvironmentVariableIsSet("VESK_NO_LOCAL_MESH"));
    QSettings().remove(QStringLiteral("team/localMesh"));
    MainWindow window{vesk::test::engineServices()};
    TeamPane *pane = window.teamPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(window.shell().sidePanel->currentIndex() == window.teamPage() && !window.shell().sidePanel->isHidden(), false);
    EXPECT_TRUE(window.showPane(QStringLiteral("team")));
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.teamPage());
    EXPECT_FALSE(window.statusBarOwner()->statusText().contains(QStringLiteral("not part of this build")));
    window.showPane(QStringLiteral("none"));
    window.action(QString::fromUtf8("&Team…"))->trigger();
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.teamPage());
    EXPECT_EQ(window.action(QString::fromUtf8("&Team…"))->iconText(), QStringLiteral("TAK Server"));

    // The preset keeps the pane off the machine's network once the loop runs.
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane->nearby()->isOn());
    EXPECT_FALSE(pane->findChild<QCheckBox *>(QStringLiteral("joinNearbyBox"))->isChecked());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("team/localMesh"))) << "nothing written for the default";
}

TEST_F(WindowTeamTest, HooksReachTheWindowsNeighbours)
{
    MainWindow window{vesk::test::engineServices()};
    TeamPane *pane = window.teamPane();
    ASSERT_NE(pane, nullptr);

    // The own uid is the Team Sync peer id, made and stored once.
    const QString uid = pane->localUid();
    const QString peer = QSettings().value(QStringLiteral("sync/peerId")).toString();
    ASSERT_EQ(peer.size(), 9);
    EXPECT_TRUE(peer.startsWith(QLatin1Char('d')));
    EXPECT_TRUE(isHex(peer.mid(1))) << peer.toStdString();
    EXPECT_EQ(uid, QStringLiteral("VESK.") + peer);
    EXPECT_EQ(pane->localUid(), uid);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("team/localId")));

    // "Set on Map" asks the globe for one click, with the pane's hint.
    for (QPushButton *button : pane->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Set on Map"))
            button->click();
    ASSERT_NE(window.globe()->interaction(), nullptr);
    EXPECT_EQ(window.globe()->interaction()->hint(), QStringLiteral("Click where you are"));

    // A shape from a nearby device: a notification that flies to it.
    vesk::links::cot::Drawing drawing;
    drawing.id = "ANDROID-5.shape";
    drawing.kind = vesk::links::cot::DrawingKind::Line;
    drawing.name = "Road block";
    drawing.points = {{46.5, 7.5}, {46.6, 7.6}};
    const std::size_t before = window.notifications()->notifications().size();
    ASSERT_TRUE(pane->injectCot(vesk::links::cot::writeMapItem(drawing, "ANDROID-5", "Five", 1700000000000), "Test", false));
    ASSERT_EQ(window.notifications()->notifications().size(), before + 1);
    EXPECT_EQ(window.notifications()->notifications().front().title, QStringLiteral("New shape on the map"));

    // A team contact heard from a plugin: the tray text and the log.
    vesk::links::cot::SelfReport report;
    report.uid = "ANDROID-6";
    report.callsign = "Six";
    report.lat = 47;
    report.lon = 8;
    ASSERT_TRUE(pane->injectCot(vesk::links::cot::writeSelf(report, QDateTime::currentMSecsSinceEpoch()), "Test", false));
    EXPECT_TRUE(
        window.statusBarOwner()->logLines().join('\n').contains(QStringLiteral("TAK: Six (Team member) at 47.00000, 8.00000")));
    // The contacts and the shapes they share reach the map as live layers.
    const auto liveLayer = [&window](const QString &name) -> const vesk::gis::document::GisLayer * {
        for (const vesk::gis::document::GisLayer *layer : window.workbench()->document()->layers())
            if (layer->live && layer->name == name)
                return layer;
        return nullptr;
    };
    // They follow at the team pane's next refresh.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return liveLayer(QStringLiteral("TAK Contacts")) != nullptr; }, 5000));
    const vesk::gis::document::GisLayer *contacts = liveLayer(QStringLiteral("TAK Contacts"));
    ASSERT_NE(contacts, nullptr);
    bool six = false;
    for (const auto &feature : contacts->features.features)
        six = six || (feature.geometry.parts.size() == 1 && feature.geometry.parts[0].size() == 1 &&
                      feature.geometry.parts[0][0].lat == 47 && feature.geometry.parts[0][0].lon == 8);
    EXPECT_TRUE(six) << "Six is on the map";
    const vesk::gis::document::GisLayer *lines = liveLayer(QStringLiteral("TAK Objects Lines"));
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->features.features.size(), 1u) << "the road block";

    // The item pane asks the team pane for the user's identity.
    pane->findChild<QLineEdit *>(QStringLiteral("callsignEdit"))->setText(QStringLiteral("Alpha"));
    const vesk::gis::document::assignment::Me me = window.workbench()->panes().itemPane->identitySource();
    EXPECT_EQ(me.callsign, QStringLiteral("Alpha"));
    EXPECT_EQ(me.team, QStringLiteral("Cyan"));
}

TEST_F(WindowTeamTest, TakRelayFromTheCommandLineConnectsTheTeamPane)
{
    MainWindow window{vesk::test::engineServices()};
    TeamPane *pane = window.teamPane();
    ASSERT_NE(pane, nullptr);
    auto *status = pane->findChild<QLabel *>(QStringLiteral("serverStatusLabel"));
    const struct {
        const char *given;
        const char *address;
    } cases[] = {
        {"127.0.0.1", "ws://127.0.0.1:8090"},
        {" 127.0.0.1/relay/ ", "ws://127.0.0.1:8090/relay"},
        {"wss://127.0.0.1:9/relay", "wss://127.0.0.1:9/relay"},
        {"", "ws://127.0.0.1:1/hosted"}, // "--tak vesk": the hosted relay, its address from the environment
    };
    qputenv("VESK_TAK_RELAY", "ws://127.0.0.1:1/hosted");
    for (const auto &c : cases) {
        window.showPane(QStringLiteral("none"));
        window.commands().connectTak(QString::fromLatin1(c.given));
        EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.teamPage()) << c.given;
        EXPECT_FALSE(window.shell().sidePanel->isHidden()) << c.given;
        EXPECT_NE(pane->takLink()->status(), vesk::links::TakLink::Off) << c.given;
        EXPECT_EQ(pane->takLink()->url().toString(), QString::fromLatin1(c.address)) << c.given;
        EXPECT_TRUE(pane->takLink()->token().isEmpty()) << c.given;
        EXPECT_TRUE(window.statusBarOwner()->logLines().join('\n').contains(QStringLiteral("TAK: connecting to ") + c.address))
            << c.given;
        EXPECT_EQ(status->text(), QStringLiteral("Connecting to the TAK server…"));
        pane->disconnectTakServer();
    }
    qunsetenv("VESK_TAK_RELAY");
    EXPECT_FALSE(window.statusBarOwner()->statusText().contains(QStringLiteral("not part of this build")));
}

TEST_F(WindowTeamTest, TheDocumentsMapItemsGoToTheTakServer)
{
    // A WebSocket peer on 127.0.0.1 stands in for the TAK server relay.
    QWebSocketServer peer(QStringLiteral("relay"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    QStringList heard;
    QObject::connect(&peer, &QWebSocketServer::newConnection, &peer, [&] {
        QWebSocket *socket = peer.nextPendingConnection();
        QObject::connect(socket, &QWebSocket::textMessageReceived, &peer, [&](const QString &text) { heard << text; });
    });
    MainWindow window{vesk::test::engineServices()};
    TeamPane *pane = window.teamPane();
    ASSERT_NE(pane, nullptr);
    pane->connectTakServer(QStringLiteral("ws://127.0.0.1:%1").arg(peer.serverPort()), QString(),
                           QSslConfiguration::defaultConfiguration());
    ASSERT_TRUE(vesk::test::waitUntil([&] { return pane->takServerConnected(); }, 20000));

    // A stored item added to the document is shared as its TAK drawing
    // with the item record, under the own uid.
    vesk::gis::document::GisDocument &document = *window.workbench()->document();
    const nlohmann::json item = {{"id", "wq-rally"},
                                 {"type", "marker"},
                                 {"name", "Rally point"},
                                 {"latlng", {{"lat", 46.5}, {"lng", 7.5}}},
                                 {"updatedAt", QDateTime::currentMSecsSinceEpoch()}};
    ASSERT_TRUE(vesk::gis::document::applyMapItem(document, item));
    const QString uid = pane->localUid() + QStringLiteral(".obj.wq-rally");
    const auto sharing = [&](const QString &part) {
        for (const QString &text : heard)
            if (text.contains(uid) && text.contains(part))
                return true;
        return false;
    };
    ASSERT_TRUE(vesk::test::waitUntil([&] { return sharing(QStringLiteral("Rally point")); }, 20000));
    EXPECT_TRUE(sharing(QStringLiteral("<__vesk v=\"1\" id=\"wq-rally\"")));

    // Deleted from the document: a delete for its uid.
    ASSERT_TRUE(vesk::gis::document::deleteMapItem(document, "wq-rally", 0));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return sharing(QStringLiteral("t-x-d-d")); }, 20000));
    pane->disconnectTakServer();
}

TEST_F(WindowTeamTest, ARefusedServerAndTheRadiosOwnLinesReadAsSentencesInTheWindow)
{
    // A web server that is no TAK relay answers the handshake with 404.
    vesk::test::LoopbackHttpServer server([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response r;
        r.status = 404;
        r.reason = "Not Found";
        r.body = "no live link here";
        return r;
    });
    MainWindow window{vesk::test::engineServices()};
    TeamPane *pane = window.teamPane();
    ASSERT_NE(pane, nullptr);
    auto *status = pane->findChild<QLabel *>(QStringLiteral("serverStatusLabel"));
    ASSERT_NE(status, nullptr);
    window.commands().connectTak(QStringLiteral("ws://127.0.0.1:%1/live").arg(server.port()));
    ASSERT_TRUE(
        vesk::test::waitUntil([&] { return status->text().startsWith(QStringLiteral("TAK server connect failed")); }, 10000))
        << status->text().toStdString();
    EXPECT_EQ(status->text(),
              QStringLiteral("TAK server connect failed: the server answered HTTP 404 (not found) and opened no live "
                             "connection"));
    // The window's status line carries it too; a later line (the offline
    // basemap's notice on a machine without network) may have replaced it
    // there, so the log, which keeps every line, is what is checked.
    EXPECT_TRUE(window.statusBarOwner()->logLines().join('\n').contains(status->text()))
        << window.statusBarOwner()->logLines().join('\n').toStdString();

    // What the radio says about itself is a line of the window's log.
    ASSERT_TRUE(pane->radio()->onLog);
    pane->radio()->onLog(QStringLiteral("The radio's node table is full at 4096 nodes: 3 new nodes not kept"));
    EXPECT_TRUE(window.statusBarOwner()->logLines().join('\n').contains(
        QStringLiteral("The radio's node table is full at 4096 nodes: 3 new nodes not kept")));
}
