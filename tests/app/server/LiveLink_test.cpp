#include "app/server/ServerSession.h"
#include "tests/app/server/ServerTestSupport.h"
#include "tests/support/TeamServerStandIn.h"

#include <QSignalSpy>

using namespace vesk::app::server;
using vesk::test::TeamServerStandIn;
using vesk::test::waitUntil;

namespace {

// Compared word for word with the session's note, so the two texts have to change together.
const QString kNote = QStringLiteral("This server's live link is not encrypted, so the Dididovevov joins it without your "
                                     "sign-in. Update the server to VESK TAK 3.0.9 or later to share as yourself.");

TEST(LiveLink, AddressTokenAndNote)
{
    struct Case {
        const char *version;
        const char *websocketUrl;
        bool ready;
        QString url; // "%1" is the stand-in's port
        bool token;
        bool note;
    } cases[] = {
        {"VESK TAK 3.0.8", "", false, QStringLiteral("ws://127.0.0.1:%1/cot/ws"), true, false},
        {"VESK TAK 3.0.8", "ws://tak.example.org:8089/cot/ws", true, QStringLiteral("ws://tak.example.org:8089/cot/ws"), false,
         true},
        // Off this computer an unencrypted link never carries the token, even on a private network.
        {"VESK TAK 3.0.8", "ws://box.local:8089/cot/ws", true, QStringLiteral("ws://box.local:8089/cot/ws"), false, true},
        {"VESK TAK 3.0.8", "ws://192.168.1.4:8089/cot/ws", true, QStringLiteral("ws://192.168.1.4:8089/cot/ws"), false, true},
        {"VESK TAK 3.0.8", "wss://tak.example.org:8089/cot/ws", true, QStringLiteral("wss://tak.example.org:8089/cot/ws"), true,
         false},
        {"VESK TAK 3.0.8", "ws://127.0.0.1:9/cot/ws", true, QStringLiteral("ws://127.0.0.1:9/cot/ws"), true, false},
        {"VESK TAK 3.1.0", "ws://tak.example.org:8089/cot/ws", true, QStringLiteral("ws://127.0.0.1:%1/cot/ws"), true, false},
    };
    for (const Case &c : cases) {
        // The session stores the advertised address in the settings, so a case must not start with
        // what the previous one left.
        vesk::test::clearSettings();
        TeamServerStandIn server;
        ASSERT_TRUE(server.listen());
        server.setVersion(QString::fromLatin1(c.version));
        server.script(QStringLiteral("/api/connect"),
                      {200, QJsonDocument(QJsonObject{{QStringLiteral("websocketUrl"), QString::fromLatin1(c.websocketUrl)}})
                                .toJson(QJsonDocument::Compact)});
        ServerSession session;
        EXPECT_FALSE(session.liveLink().ready);
        // Connected before signing in, so that the first change cannot be missed.
        QSignalSpy changed(&session, &ServerSession::liveLinkChanged);
        session.signIn(server.address(), QStringLiteral("ana"), QStringLiteral("correct horse"));
        waitUntil([&] { return changed.count() >= 1; });
        ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn) << c.websocketUrl;
        const LiveLink link = session.liveLink();
        EXPECT_EQ(link.ready, c.ready) << c.version << " " << c.websocketUrl;
        // Qt's arg() leaves a string without "%1" as it is, apart from a warning, so fixed
        // addresses pass through unchanged.
        EXPECT_EQ(link.url.toString(), c.url.arg(server.port())) << c.websocketUrl;
        EXPECT_EQ(!link.token.isEmpty(), c.token) << c.websocketUrl;
        EXPECT_EQ(link.note, c.note ? kNote : QString()) << c.websocketUrl;
        // The address is stored as advertised, even when the link does not use it.
        EXPECT_EQ(QSettings().value(QStringLiteral("server/websocketUrl")).toString(), QString::fromLatin1(c.websocketUrl));
        session.signOut();
        EXPECT_FALSE(session.liveLink().ready);
        EXPECT_TRUE(session.liveLink().token.isEmpty());
    }
}

} // namespace
