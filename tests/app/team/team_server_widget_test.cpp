// The team pane's TAK server section: the signed-in server's entry as the
// session hands it over and takes it back, the link it starts, the tokens
// it presents, the status texts, the contacts a path leaves behind, and a
// custom address normalised and started against a WebSocket peer on
// loopback.
#include "tests/app/team/TeamPaneFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>

#include "links/cot/CotEvent.h"
#include "links/cot/CotTime.h"
#include "links/cot/CotWriter.h"
#include "tests/support/EventLoopWait.h"

using namespace vesk::app::test;

namespace {

class TeamServerTest : public TeamPaneFixture {
protected:
    QComboBox *combo() const { return pane->findChild<QComboBox *>(QStringLiteral("serverCombo")); }
    QLabel *status() const { return pane->findChild<QLabel *>(QStringLiteral("serverStatusLabel")); }
    QPushButton *button() const { return pane->findChild<QPushButton *>(QStringLiteral("serverConnectButton")); }
    QStringList entries() const
    {
        QStringList list;
        for (int i = 0; i < combo()->count(); ++i)
            list << combo()->itemText(i) + " = " + combo()->itemData(i).toString();
        return list;
    }
    void account(const char *url, const char *token, bool connectNow, const char *note = "")
    {
        pane->setAccount(QUrl(QString::fromLatin1(url)), QString::fromLatin1(token), QSslConfiguration::defaultConfiguration(),
                         QStringLiteral("ana on tak.example"), QString::fromLatin1(note), connectNow);
    }
    // A contact report from `uid` over the server (local false) or a local path.
    void hear(const char *uid, bool local)
    {
        vesk::links::cot::SelfReport report;
        report.uid = uid;
        report.lat = 1;
        report.lon = 2;
        pane->handleCot(*vesk::links::cot::parse(vesk::links::cot::writeSelf(report, nowMs), nowMs), local);
    }
};

} // namespace

TEST_F(TeamServerTest, SignedInEntryAppearsConnectsAndKeepsItsLinkOnANewToken)
{
    watchHooks();
    makePane();
    EXPECT_EQ(entries(), (QStringList{"QUORVALE TAK server = vesk", "Custom TAK Server = own"}));

    // Off, not asked to join: the entry comes first and is chosen; nothing starts.
    account("ws://127.0.0.1:1/cot/ws", "tok-1", false);
    EXPECT_EQ(entries(),
              (QStringList{"Signed in: ana on tak.example = account", "QUORVALE TAK server = vesk", "Custom TAK Server = own"}));
    EXPECT_EQ(combo()->currentIndex(), 0);
    EXPECT_TRUE(pane->usesAccountServer());
    EXPECT_EQ(QSettings().value("team/server").toString(), "account");
    EXPECT_TRUE(server->started.isEmpty());
    EXPECT_EQ(pane->signedInServer().token, "tok-1");

    // Connect uses the stored live link and its token.
    button()->click();
    EXPECT_EQ(server->started, QStringList{"ws://127.0.0.1:1/cot/ws"});
    EXPECT_EQ(server->key, "tok-1");
    EXPECT_EQ(status()->text(), "Connecting to the TAK server…");
    server->setTo(vesk::links::TakLink::Connected);
    EXPECT_EQ(status()->text(), "Connected to ana on tak.example — sharing position and chat.");
    EXPECT_TRUE(logLines.contains("TAK: Connected to ana on tak.example"));

    // The same address with a new token (a refreshed sign-in): no reconnect,
    // the link keeps the token for its next reconnect.
    account("ws://127.0.0.1:1/cot/ws", "tok-2", false);
    EXPECT_EQ(server->started.size(), 1);
    EXPECT_EQ(server->tokensHanded, QStringList{"tok-2"});
    EXPECT_EQ(server->current, vesk::links::TakLink::Connected);
    // The same again, as every identity refresh hands it over: still no reconnect.
    account("ws://127.0.0.1:1/cot/ws", "tok-2", false);
    EXPECT_EQ(server->started.size(), 1);

    // The running account link moved to another address: it reconnects there.
    account("ws://127.0.0.1:2/cot/ws", "tok-2", false);
    EXPECT_EQ(server->started, (QStringList{"ws://127.0.0.1:1/cot/ws", "ws://127.0.0.1:2/cot/ws"}));
    EXPECT_EQ(status()->text(), "Connecting to the TAK server…");

    // Joined without the user's sign-in: the note says why.
    account("ws://tak.example:8446/cot/ws", "", true, "This link is not encrypted.");
    server->setTo(vesk::links::TakLink::Connected);
    EXPECT_EQ(status()->text(), "Connected to ana on tak.example without your sign-in. This link is not encrypted. "
                                "— sharing position and chat.");

    // Sign-out while the entry's link is up: the link stops first, then the entry goes.
    hear("ANDROID-1", false);
    pane->clearAccount();
    EXPECT_EQ(server->current, vesk::links::TakLink::Off);
    EXPECT_EQ(status()->text(), "TAK server disconnected.");
    EXPECT_TRUE(pane->contacts().empty());
    EXPECT_EQ(entries(), (QStringList{"QUORVALE TAK server = vesk", "Custom TAK Server = own"}));
    EXPECT_FALSE(pane->usesAccountServer());
    EXPECT_FALSE(pane->signedInServer().url.isValid());
    EXPECT_TRUE(pane->signedInServer().token.isEmpty());
    EXPECT_TRUE(pane->signedInServer().label.isEmpty());

    // Cleared again with no entry: only the stored values, which are empty.
    pane->clearAccount();
    EXPECT_EQ(combo()->count(), 2);
}

TEST_F(TeamServerTest, SignedInEntryLeavesAnotherRunningEntryAloneUnlessAskedToJoin)
{
    qputenv("VESK_TAK_RELAY", "wss://127.0.0.1:9/relay");
    watchHooks();
    makePane();
    button()->click();
    qunsetenv("VESK_TAK_RELAY");
    server->setTo(vesk::links::TakLink::Connected);
    ASSERT_EQ(server->started, QStringList{"wss://127.0.0.1:9/relay"});

    account("ws://127.0.0.1:1/cot/ws", "tok-1", false);
    EXPECT_EQ(combo()->itemText(0), "Signed in: ana on tak.example");
    EXPECT_EQ(combo()->currentData().toString(), "vesk") << "the hosted relay stays chosen";
    EXPECT_EQ(server->current, vesk::links::TakLink::Connected);
    EXPECT_EQ(server->started.size(), 1);
    // Not the entry in use: a sign-out leaves the running link alone.
    pane->clearAccount();
    EXPECT_EQ(server->current, vesk::links::TakLink::Connected);
    EXPECT_EQ(combo()->count(), 2);

    // Asked to join: the entry becomes current and the link moves to it.
    account("ws://127.0.0.1:1/cot/ws", "tok-1", true);
    EXPECT_TRUE(pane->usesAccountServer());
    EXPECT_EQ(server->started, (QStringList{"wss://127.0.0.1:9/relay", "ws://127.0.0.1:1/cot/ws"}));
    EXPECT_EQ(server->key, "tok-1");
    EXPECT_EQ(server->current, vesk::links::TakLink::Connecting);
    EXPECT_EQ(status()->text(), "Connecting to the TAK server…");
    EXPECT_FALSE(pane->anyTeamLinkOn()) << "still connecting";

    // With the entry chosen but no usable live link stored, Connect falls
    // through to the hosted relay.
    button()->click();
    EXPECT_EQ(server->current, vesk::links::TakLink::Off);
    account("", "tok-1", false);
    ASSERT_TRUE(pane->usesAccountServer());
    qputenv("VESK_TAK_RELAY", "wss://127.0.0.1:9/relay");
    button()->click();
    qunsetenv("VESK_TAK_RELAY");
    EXPECT_EQ(server->started.last(), "wss://127.0.0.1:9/relay");
    EXPECT_EQ(server->key, "") << "the hosted relay gets no token";
}

TEST_F(TeamServerTest, ContactsHeardOnlyOverAPathAreForgottenWhenItGoes)
{
    QSettings().setValue("team/localMesh", true);
    watchHooks();
    makePane();
    ASSERT_TRUE(vesk::test::waitUntil([this] { return nearby->isOn(); }, 2000));
    button()->click();
    server->setTo(vesk::links::TakLink::Connected);
    hear("SERVER-ONLY", false);
    hear("LOCAL-ONLY", true);
    hear("BOTH", false);
    hear("BOTH", true);
    ASSERT_EQ(pane->contacts().size(), 3u);

    // The server goes: what only it reported goes with it, markers redrawn.
    const int shows = contactShows;
    button()->click();
    EXPECT_EQ(status()->text(), "TAK server disconnected.");
    ASSERT_EQ(pane->contacts().size(), 2u);
    EXPECT_EQ(pane->contacts().count("SERVER-ONLY"), 0u);
    EXPECT_FALSE(pane->contacts().at("BOTH").heardOverServer);
    EXPECT_TRUE(pane->contacts().at("BOTH").heardLocally);
    EXPECT_GT(contactShows, shows);

    // Nearby TAK goes: the local flags go, and with them the rest.
    pane->findChild<QCheckBox *>(QStringLiteral("joinNearbyBox"))->setChecked(false);
    EXPECT_TRUE(pane->contacts().empty());

    // Directly, as a table: which flags a contact keeps on each call.
    const struct {
        bool server, local, forgetLocal;
        bool stays;
    } cases[] = {{true, false, false, false}, {true, false, true, true}, {false, true, true, false},
                 {false, true, false, true},  {true, true, false, true}, {true, true, true, true}};
    for (const auto &c : cases) {
        if (c.server)
            hear("X", false);
        if (c.local)
            hear("X", true);
        pane->forgetLinkContacts(c.forgetLocal);
        EXPECT_EQ(pane->contacts().count("X"), c.stays ? 1u : 0u) << c.server << c.local << c.forgetLocal;
        if (c.stays) {
            EXPECT_EQ(pane->contacts().at("X").heardOverServer, c.server && c.forgetLocal);
            EXPECT_EQ(pane->contacts().at("X").heardLocally, c.local && !c.forgetLocal);
        }
        pane->forgetLinkContacts(false);
        pane->forgetLinkContacts(true);
        ASSERT_TRUE(pane->contacts().empty());
    }
}

TEST_F(TeamServerTest, BareLoopbackAddressIsNormalisedStoredAndJoined)
{
    // A WebSocket peer where the bare address leads: 127.0.0.1, port 8090.
    QWebSocketServer peer(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return peer.listen(QHostAddress::LocalHost, 8090); }, 5000))
        << "port 8090 on 127.0.0.1 stayed busy: " << peer.errorString().toStdString();
    QList<QWebSocket *> sockets;
    QStringList heard;
    QObject::connect(&peer, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket *s = peer.nextPendingConnection()) {
            sockets << s;
            QObject::connect(s, &QWebSocket::textMessageReceived, [&](const QString &text) { heard << text; });
        }
    });

    QSettings().setValue("team/server", "own");
    QSettings().setValue("team/ownUrl", "  127.0.0.1  ");
    hooks.currentLocation = [] { return std::optional<vesk::app::team::LatLon>(vesk::app::team::LatLon{46.95, 7.45}); };
    watchHooks();
    realServerLink = true;
    makePane();
    auto *address = pane->findChild<QLineEdit *>(QStringLiteral("serverAddressEdit"));
    EXPECT_EQ(address->text(), "  127.0.0.1  ");

    button()->click();
    EXPECT_EQ(address->text(), "ws://127.0.0.1:8090");
    EXPECT_EQ(QSettings().value("team/ownUrl").toString(), "ws://127.0.0.1:8090");
    ASSERT_TRUE(vesk::test::waitUntil([&] { return pane->takServerConnected() && !heard.isEmpty(); }, 10000))
        << status()->text().toStdString();
    EXPECT_EQ(status()->text(), "Connected to your TAK server at ws://127.0.0.1:8090 — sharing position and chat.");
    EXPECT_EQ(sockets.size(), 1);
    EXPECT_TRUE(sockets.value(0)->request().rawHeader("Authorization").isEmpty()) << "no token for a custom server";
    // The own report went at once on opening.
    const auto report = vesk::links::cot::parse(heard.first().toStdString(), nowMs);
    ASSERT_TRUE(report && std::holds_alternative<vesk::links::cot::Detection>(*report));
    EXPECT_EQ(QString::fromStdString(std::get<vesk::links::cot::Detection>(*report).uid), pane->localUid());

    button()->click();
    EXPECT_EQ(status()->text(), "TAK server disconnected.");
    EXPECT_FALSE(pane->takServerConnected());
    qDeleteAll(sockets);
}

TEST_F(TeamServerTest, TheServersEventsAreAppliedInOrderWithEachUidsNewestPosition)
{
    QWebSocketServer peer(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    QList<QWebSocket *> sockets;
    ASSERT_TRUE(listenAsOwnServer(peer, sockets)) << peer.errorString().toStdString();
    watchHooks();
    realServerLink = true;
    makePane();
    QSignalSpy fed(pane.get(), &vesk::app::team::TeamPane::cotReceived);
    button()->click();
    ASSERT_TRUE(vesk::test::waitUntil([&] { return pane->takServerConnected() && !sockets.isEmpty(); }, 10000));

    // The link reads with the system clock.
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    const auto position = [wall](const std::string &uid, double lat) {
        vesk::links::cot::SelfReport r;
        r.uid = uid;
        r.callsign = uid;
        r.lat = lat;
        r.lon = 7;
        return QString::fromStdString(vesk::links::cot::writeSelf(r, wall));
    };
    // A group chat as a TAK client writes it (this program's own would be
    // dropped as an echo).
    const auto chat = [wall](const std::string &id, const std::string &text) {
        const std::string t = vesk::links::cot::formatTime(wall);
        return QString::fromStdString(
            "<event version=\"2.0\" uid=\"GeoChat.ANDROID-7.All Chat Rooms." + id +
            "\" type=\"b-t-f\" how=\"h-g-i-g-o\" time=\"" + t + "\" start=\"" + t + "\" stale=\"" +
            vesk::links::cot::formatTime(wall + 86400000) +
            "\"><point lat=\"46\" lon=\"7\" hae=\"0\" ce=\"9999999\" le=\"9999999\"/><detail><__chat chatroom=\"All Chat "
            "Rooms\" id=\"All Chat Rooms\" senderCallsign=\"Bo\"><chatgrp uid0=\"ANDROID-7\" uid1=\"All Chat Rooms\" "
            "id=\"All Chat Rooms\"/></__chat><remarks>" +
            text + "</remarks></detail></event>");
    };
    QWebSocket *server = sockets.first();
    // 20 uids, each heard 30 times round, their latitude rising; a chat, a
    // drawing, a delete of one uid, a second chat, and that uid again.
    for (int round = 0; round < 30; ++round)
        for (int u = 0; u < 20; ++u)
            server->sendTextMessage(position("P" + std::to_string(u), 10 + round));
    server->sendTextMessage(chat("m1", "one"));
    server->sendTextMessage(QString::fromStdString(routeEvent("ROUTE-1", wall)));
    server->sendTextMessage(QString::fromStdString(vesk::links::cot::writeDelete("P3", wall, "")));
    server->sendTextMessage(chat("m2", "two"));
    server->sendTextMessage(position("P3", 50));
    server->sendTextMessage(chat("m3", "three"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return chats.size() == 3; }, 10000)) << chats.join('\n').toStdString();
    EXPECT_EQ(chats, (QStringList{"Bo: one", "Bo: two", "Bo: three"}));
    ASSERT_EQ(pane->contacts().size(), 20u);
    for (int u = 0; u < 20; ++u) {
        const QString uid = QStringLiteral("P%1").arg(u);
        EXPECT_DOUBLE_EQ(pane->contacts().at(uid).latitude, u == 3 ? 50 : 39) << uid.toStdString();
        EXPECT_TRUE(pane->contacts().at(uid).heardOverServer);
    }
    EXPECT_EQ(pane->session().model().objects().count("ROUTE-1"), 1u);
    EXPECT_EQ(pane->session().serverEventsSettled(), 20u * 30 + 6);
    EXPECT_EQ(fed.count(), 0) << "no plugin link: the bytes are not kept";

    // A plugin listening without a link of its own is handed every
    // message's bytes from then on, and none once it stops.
    pane->setPluginsListen(true);
    server->sendTextMessage(position("P2", 70));
    server->sendTextMessage(chat("m5", "five"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return fed.count() == 2 && chats.size() == 4; }, 10000)) << fed.count();
    EXPECT_TRUE(fed[0][0].toByteArray().contains("lat=\"70"));
    EXPECT_TRUE(fed[1][0].toByteArray().contains("five"));
    pane->setPluginsListen(false);
    server->sendTextMessage(chat("m6", "six"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return chats.size() == 5; }, 10000));
    EXPECT_EQ(fed.count(), 2);
    fed.clear();

    // While a plugin link is registered, every message's bytes reach it in
    // the order read, the folded positions too.
    pane->setPluginLink("p", "Plugin Link", true);
    server->sendTextMessage(position("P1", 60));
    server->sendTextMessage(position("P1", 61));
    server->sendTextMessage(chat("m4", "four"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return fed.count() == 3 && chats.size() == 6; }, 10000)) << fed.count();
    EXPECT_TRUE(fed[0][0].toByteArray().contains("lat=\"60"));
    EXPECT_TRUE(fed[1][0].toByteArray().contains("lat=\"61"));
    EXPECT_EQ(fed[2][1].toString(), "server");
    EXPECT_DOUBLE_EQ(pane->contacts().at("P1").latitude, 61);
    qDeleteAll(sockets);
}
