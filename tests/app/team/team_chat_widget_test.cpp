// Team chat in the team pane, on fake links: the four paths a message takes
// (TAK server, nearby TAK with direct answers, radio, plugins), the hour
// within which a nearby partner is answered directly, the group copy rule,
// the radio's cut, the pane's own send step and log line, the relay of
// heard group chat to the radio, the general senders, and every event the
// pane writes as @tak-ps/node-cot reads it.
#include "tests/app/team/TeamPaneFixture.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include <filesystem>

#include "links/cot/CotEvent.h"
#include "links/cot/CotWriter.h"
#include "links/meshtastic/TakOverMesh.h"
#include "links/meshtastic/ToRadio.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::app::test;

namespace {

// Drives the team pane's chat over fake server, nearby and radio links and checks what each link
// was handed. Messages leave through sendChat, submitChat or the chat field; recorded TAK events
// are parsed back with chatOf and radio packets with radioText. The fixture builds the pane first
// and then reads its uid, which the helpers need to address the user. For a direct answer a
// partner is first listed with device and then writes through wroteToMe. The fakes keep adding to
// their recordings, so tests clear them wherever a count should cover one step alone.
vesk::links::cot::Chat chatOf(const QByteArray &bytes)
{
    const auto event = vesk::links::cot::parse(bytes.toStdString(), 0);
    EXPECT_TRUE(event && std::holds_alternative<vesk::links::cot::Chat>(*event)) << bytes.toStdString();
    return event && std::holds_alternative<vesk::links::cot::Chat>(*event) ? std::get<vesk::links::cot::Chat>(*event)
                                                                           : vesk::links::cot::Chat{};
}

// A payload that does not decode fails the expectation and gives an empty string, so the test runs
// on. An empty string passes any "starts with" check, so it is the expectation here that reports
// the fault.
std::string radioText(const std::vector<uint8_t> &payload)
{
    const auto packet = vesk::links::meshtastic::decodeTakPacket(payload);
    EXPECT_TRUE(packet && packet->chat);
    return packet && packet->chat ? packet->chat->message : std::string();
}

class TeamChatTest : public TeamPaneFixture {
protected:
    void SetUp() override
    {
        TeamPaneFixture::SetUp();
        watchHooks();
        // Cleared after watchHooks, so nothing set there remains, and before makePane. The tests
        // below read arriving chat from chatLog().
        hooks.chatArrived = {}; // the pane's own log
        makePane();
        QCoreApplication::processEvents();
        own = pane->localUid().toStdString();
    }
    // A nearby device's report, with its endpoint and platform when given.
    void device(const std::string &uid, const std::string &callsign, const std::string &endpoint, const std::string &platform)
    {
        vesk::links::cot::SelfReport r;
        r.uid = uid;
        r.callsign = callsign;
        r.lat = 46;
        r.lon = 7;
        // 86400 s is 24 hours; the furthest the clock is moved here is one hour and a millisecond.
        r.staleSeconds = 86400; // stays listed however far the test moves the clock
        r.endpoint = endpoint;
        if (!platform.empty())
            r.takv = vesk::links::cot::Takv{"Phone", platform, "Android", "5"};
        pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeSelf(r, nowMs)));
    }
    // A chat from `uid` addressed to the user, heard nearby now.
    void wroteToMe(const std::string &uid, const std::string &callsign)
    {
        // Naming the user as recipient makes this a direct chat. The nowMs at which it is heard
        // starts the hour within which its sender is answered directly.
        vesk::links::cot::OutgoingChat c;
        c.senderUid = uid;
        c.senderCallsign = callsign;
        c.text = "to you";
        c.recipientUid = own;
        pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeChat(c, nowMs, vesk::links::cot::randomHex())));
    }
    template <typename T>
    T *child(const char *name) const
    {
        // findChild needs both the widget type and the object name to match and gives null
        // otherwise, so renaming a widget in the pane shows up here by name.
        T *found = pane->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    std::string own;
};

} // namespace

TEST_F(TeamChatTest, NothingGoesWithoutTextOrAPath)
{
    QSignalSpy traffic(pane.get(), &vesk::app::team::TeamPane::ownTraffic);
    server->setTo(vesk::links::TakLink::Connected);
    nearby->start();
    // Whatever the links recorded while joining is thrown away, so anything found below came from
    // sendChat.
    server->sent.clear();
    nearby->sa.clear();
    // The text is trimmed before it is judged: spaces and a tab leave nothing, and two open paths
    // do not help.
    EXPECT_FALSE(pane->sendChat("   \t "));
    EXPECT_TRUE(server->sent.isEmpty());
    EXPECT_TRUE(nearby->chat.empty());

    server->setTo(vesk::links::TakLink::Off);
    nearby->stop();
    EXPECT_FALSE(pane->sendChat("hello"));
    EXPECT_TRUE(server->sent.isEmpty() && nearby->chat.empty() && nearby->direct.empty());
    EXPECT_EQ(traffic.count(), 0);

    // Connected but the send refused, nothing else joined: false.
    server->setTo(vesk::links::TakLink::Connected);
    // The result follows whether a link took the message, not whether it is connected.
    server->refuse = true;
    EXPECT_FALSE(pane->sendChat("hello"));
    // A connecting link is not a path.
    server->refuse = false;
    // The refusal was lifted first, so the false below can only come from the Connecting state.
    server->setTo(vesk::links::TakLink::Off);
    server->setTo(vesk::links::TakLink::Connecting);
    EXPECT_FALSE(pane->sendChat("hello"));
}

TEST_F(TeamChatTest, PluginsOnlyGetTheChatAsOwnTraffic)
{
    QSignalSpy traffic(pane.get(), &vesk::app::team::TeamPane::ownTraffic);
    pane->setPluginLink("p", "Plugin Link", true);
    // Drops anything announced when the plugin link was set, so the single signal expected below
    // is the chat.
    traffic.clear();
    EXPECT_TRUE(pane->sendChat("  rally at the bridge  "));
    ASSERT_EQ(traffic.count(), 1);
    const QJsonObject chat = traffic[0][0].toJsonObject();
    EXPECT_EQ(chat.value("kind").toString(), "chat");
    EXPECT_EQ(chat.value("text").toString(), "rally at the bridge");
    EXPECT_EQ(chat.value("room").toString(), "All Chat Rooms");
    EXPECT_EQ(chat.value("messageId").toString().size(), 16);
    EXPECT_EQ(chat.value("uid").toString(), pane->localUid());
    EXPECT_TRUE(server->sent.isEmpty());
}

TEST_F(TeamChatTest, ServerAndRadioCarryTheGroupMessage)
{
    child<QLineEdit>("callsignEdit")->setText("Alpha");
    radio->current = vesk::links::MeshRadio::Ready;
    // 200 bytes is past the radio's 180, so the radio's copy must be cut while the server's stays
    // whole.
    const std::string text(200, 'a');
    EXPECT_TRUE(pane->sendChat(QString::fromStdString(text))) << "the radio alone";
    ASSERT_EQ(radio->packets.size(), 1u);
    EXPECT_EQ(radio->packets[0].first, 72u);
    const std::string onRadio = radioText(radio->packets[0].second);
    EXPECT_LE(onRadio.size(), 180u);
    // rfind from position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same idiom is used in the tests below.
    EXPECT_EQ(text.rfind(onRadio, 0), 0u) << "the start of the text";

    server->setTo(vesk::links::TakLink::Connected);
    server->sent.clear();
    EXPECT_TRUE(pane->sendChat(QString::fromStdString(text)));
    ASSERT_EQ(server->sent.size(), 1);
    const vesk::links::cot::Chat sent = chatOf(server->sent[0].toUtf8());
    EXPECT_EQ(sent.text, text) << "the TAK paths carry all of it";
    EXPECT_EQ(sent.senderCallsign, "Alpha");
    EXPECT_EQ(sent.chatRoom, "All Chat Rooms");
    EXPECT_EQ(sent.senderUid, own);
    const std::string prefix = "GeoChat." + own + ".All Chat Rooms.";
    ASSERT_EQ(sent.uid.rfind(prefix, 0), 0u) << sent.uid;
    // What follows the prefix is the message id, 16 characters long.
    EXPECT_EQ(sent.uid.size(), prefix.size() + 16);
    // The packets were not cleared in between: one from each of the two sends.
    EXPECT_EQ(radio->packets.size(), 2u);

    // The server repeating the user's own message back shows nothing.
    pane->handleCot(*vesk::links::cot::parse(server->sent[0].toStdString(), nowMs), false);
    // sendChat has written nothing here either; the user's own line comes from submitChat. A
    // repeat from the server, if shown, would make that line appear twice.
    EXPECT_TRUE(pane->chatLog()->toPlainText().isEmpty());
    EXPECT_TRUE(notices.isEmpty());

    // A radio that refuses and a server that refuses: false.
    server->refuse = true;
    radio->current = vesk::links::MeshRadio::Configuring;
    EXPECT_FALSE(pane->sendChat("x"));
}

TEST_F(TeamChatTest, RadioChatIsCutBetweenCharactersSoThePacketFits)
{
    radio->current = vesk::links::MeshRadio::Ready;
    // Two limits apply, 180 bytes of text and 220 for the packet, and a long callsign uses up the
    // second. In the last row 'a' and 59 three-byte characters make 178 bytes and a 60th would
    // make 181, so the text can never fill 180 exactly.
    const struct {
        const char *what;
        QString callsign;
        QString text;
    } cases[] = {
        {"short text, sent whole", "A", "hello"},
        {"200 ASCII bytes: 180 do not fit beside uid and id", "Alpha", QString(200, QChar(u'a'))},
        {"long callsign, two-byte characters", QString(20, QChar(u'\u03a9')), QString(150, QChar(u'\u00e9'))},
        {"three-byte characters", "A", QString(120, QChar(u'\u20ac'))},
        {"a cut that would fall inside a character", "A", "a" + QString(120, QChar(u'\u20ac'))},
    };
    for (const auto &c : cases) {
        child<QLineEdit>("callsignEdit")->setText(c.callsign);
        radio->packets.clear();
        EXPECT_TRUE(pane->sendChat(c.text)) << c.what;
        ASSERT_EQ(radio->packets.size(), 1u) << c.what;
        EXPECT_LE(radio->packets[0].second.size(), 220u) << c.what;
        const std::string full = c.text.toStdString();
        const std::string sent = radioText(radio->packets[0].second);
        EXPECT_LE(sent.size(), 180u) << c.what;
        EXPECT_EQ(full.rfind(sent, 0), 0u) << c.what;
        // A character cut in half would decode to a replacement character and come back as
        // different bytes, so an unchanged round trip proves the cut fell between characters.
        EXPECT_EQ(QString::fromUtf8(sent.data(), qsizetype(sent.size())).toStdString(), sent)
            << c.what << ": whole characters only";
        if (sent.size() == full.size())
            continue;
        // One character more would not have fitted (or passed 180 bytes).
        std::size_t next = sent.size() + 1;
        // UTF-8 continuation bytes have the form 10xxxxxx, which the mask turns into 0x80. After a
        // cut at 178 before a three-byte character, `next` starts at 179 and stops at 181, the end
        // of that character.
        while (next < full.size() && (static_cast<unsigned char>(full[next]) & 0xC0) == 0x80)
            ++next;
        vesk::links::meshtastic::OutgoingTakChat longer;
        longer.callsign = c.callsign.toStdString();
        longer.uid = own;
        // The id's value does not matter, but its length must equal that of a real one or the
        // encoded sizes could not be compared.
        longer.messageId = std::string(16, '0');
        longer.message = full.substr(0, next);
        // Being short enough is not sufficient: this fails if the pane cuts away more than the two
        // limits require.
        EXPECT_TRUE(next > 180 || vesk::links::meshtastic::encodeTakChat(longer).size() > 220) << c.what;
    }
}

TEST_F(TeamChatTest, NearbyPartnersWithinAnHourAreAnsweredDirectly)
{
    nearby->start();
    device("ANDROID-1", "One", "10.0.0.21:4242:tcp", "ATAK-CIV");
    wroteToMe("ANDROID-1", "One");
    const qint64 heard = nowMs;

    struct Case {
        qint64 age;
        std::size_t direct, group;
    };
    // Exactly 3600000 ms still counts as within the hour; one millisecond more and the message
    // goes to the group instead.
    for (const Case &c : {Case{3600000, 1, 0}, Case{3600001, 0, 1}}) {
        nearby->direct.clear();
        nearby->chat.clear();
        // Set from `heard` rather than added to the clock, so the second round does not build on
        // the first.
        nowMs = heard + c.age;
        EXPECT_TRUE(pane->sendChat("on my way")) << c.age;
        EXPECT_EQ(nearby->direct.size(), c.direct) << c.age;
        EXPECT_EQ(nearby->chat.size(), c.group) << c.age;
        if (!nearby->direct.empty()) {
            EXPECT_EQ(nearby->direct[0].first, "10.0.0.21:4242:tcp");
            const vesk::links::cot::Chat direct = chatOf(nearby->direct[0].second);
            // A direct chat carries the partner's uid as its chat id, and its event uid has that
            // uid where a group message has the room name.
            EXPECT_EQ(direct.chatId, "ANDROID-1");
            EXPECT_EQ(direct.chatRoom, "One") << "the contact's name";
            EXPECT_EQ(direct.text, "on my way");
            EXPECT_EQ(direct.uid.rfind("GeoChat." + own + ".ANDROID-1.", 0), 0u);
        }
        if (!nearby->chat.empty())
            EXPECT_EQ(chatOf(nearby->chat[0]).chatRoom, "All Chat Rooms");
    }
}

TEST_F(TeamChatTest, GroupCopyUnlessEveryLocalDeviceWasAnswered)
{
    server->setTo(vesk::links::TakLink::Connected);
    nearby->start();
    device("ANDROID-1", "One", "10.0.0.21:4242:tcp", "ATAK-CIV");
    // No platform is given, yet this device can still be answered directly, because its endpoint
    // is known and it wrote to the user.
    device("ANDROID-2", "Two", "10.0.0.22:4242:tcp", "");
    wroteToMe("ANDROID-1", "One");
    wroteToMe("ANDROID-2", "Two");
    server->sent.clear();

    EXPECT_TRUE(pane->sendChat("both answered"));
    ASSERT_EQ(nearby->direct.size(), 2u);
    EXPECT_EQ(nearby->direct[0].first, "10.0.0.21:4242:tcp") << "partners in uid order";
    EXPECT_EQ(nearby->direct[1].first, "10.0.0.22:4242:tcp");
    EXPECT_NE(chatOf(nearby->direct[0].second).uid, chatOf(nearby->direct[1].second).uid) << "own ids";
    EXPECT_TRUE(nearby->chat.empty()) << "every local device got a direct copy";
    ASSERT_EQ(server->sent.size(), 1) << "the server still gets the group event";
    EXPECT_EQ(chatOf(server->sent[0].toUtf8()).chatRoom, "All Chat Rooms");

    // One more device with a platform but no endpoint: the group copy goes too.
    device("ANDROID-3", "Three", "", "WinTAK-CIV");
    nearby->direct.clear();
    EXPECT_TRUE(pane->sendChat("and three"));
    // ANDROID-3 never wrote and has no endpoint, so there are still two direct copies. One local
    // device left unanswered is enough to bring the group copy back.
    EXPECT_EQ(nearby->direct.size(), 2u);
    EXPECT_EQ(nearby->chat.size(), 1u);

    // A partner that is no longer listed is not answered; the group copy reaches it.
    pane->forgetLinkContacts(true);
    nearby->direct.clear();
    nearby->chat.clear();
    // The clock has not moved since both partners wrote, so the hour is not what stops the direct
    // copies: the contact must also still be listed.
    EXPECT_TRUE(pane->sendChat("anyone"));
    EXPECT_TRUE(nearby->direct.empty());
    EXPECT_EQ(nearby->chat.size(), 1u);
}

TEST_F(TeamChatTest, OwnSendStepWritesTheLogLine)
{
    auto *log = pane->chatLog();
    // With no path the message is not sent, and the log must not show a line that nobody received.
    EXPECT_FALSE(pane->submitChat("nobody hears"));
    EXPECT_TRUE(log->toPlainText().isEmpty());
    nearby->start();
    const QString time = QDateTime::fromMSecsSinceEpoch(nowMs).toString("HH:mm");
    EXPECT_TRUE(pane->submitChat("  first  "));
    EXPECT_EQ(log->toPlainText(), time + "  You (you): first");
    // Percent signs in the callsign and the text would be taken for placeholders if the line were
    // filled in by chained QString::arg calls, and "<b>" would vanish if the log read it as HTML.
    // All must appear as typed.
    child<QLineEdit>("callsignEdit")->setText("50%1");
    EXPECT_TRUE(pane->submitChat("%2 done <b>"));
    EXPECT_EQ(log->toPlainText().split('\n').last(), time + "  50%1 (you): %2 done <b>");

    // Without the window's send hook the pane's chat field sends by itself.
    auto *input = child<QLineEdit>("chatInput");
    input->setText("from the field");
    // The signal is emitted directly, so no focus or key event is needed.
    emit input->returnPressed();
    EXPECT_EQ(input->text(), "");
    EXPECT_TRUE(log->toPlainText().endsWith("50%1 (you): from the field"));
    nearby->stop();
    input->setText("kept");
    emit input->returnPressed();
    // The field is emptied after a successful send only, so text that could not go out stays there
    // for another try.
    EXPECT_EQ(input->text(), "kept");
}

TEST_F(TeamChatTest, HeardGroupChatGoesOnToAReadyRadio)
{
    radio->current = vesk::links::MeshRadio::Ready;
    // Writes a chat from another device; an empty recipient makes it group chat. Each call below
    // passes its own message id, so the three count as separate messages.
    const auto heard = [&](const std::string &sender, const std::string &recipient, const std::string &id) {
        vesk::links::cot::OutgoingChat c;
        c.senderUid = sender;
        c.senderCallsign = "Bravo";
        c.text = "over the server";
        c.recipientUid = recipient;
        return vesk::links::cot::writeChat(c, nowMs, id);
    };
    pane->handleCot(*vesk::links::cot::parse(heard("ANDROID-7", "", "x1"), nowMs), false);
    ASSERT_EQ(radio->packets.size(), 1u);
    EXPECT_EQ(radioText(radio->packets[0].second), "over the server");
    // A direct chat to someone is not put on the radio; nor is what a plugin injected.
    pane->handleCot(*vesk::links::cot::parse(heard("ANDROID-7", own, "x2"), nowMs), false);
    EXPECT_TRUE(pane->injectCot(heard("ANDROID-8", "", "x3"), "Plugin", false));
    // Still the one packet from the first message: neither the direct chat nor the injected one
    // added any.
    EXPECT_EQ(radio->packets.size(), 1u);
    // Shown once each, in the pane's own log.
    EXPECT_EQ(pane->chatLog()->toPlainText().count("Bravo: over the server"), 3);
}

TEST_F(TeamChatTest, ShareCotNeedsNearbyOrTheServer)
{
    const std::string xml = vesk::links::cot::writeDelete("ANDROID-1.obj.a", nowMs, "a");
    EXPECT_FALSE(pane->shareCot(xml));
    nearby->start();
    nearby->sa.clear();
    // An empty event is refused even with nearby on, and nothing is recorded for it, as the count
    // of 1 below shows.
    EXPECT_FALSE(pane->shareCot(""));
    EXPECT_TRUE(pane->shareCot(xml));
    ASSERT_EQ(nearby->sa.size(), 1u);
    EXPECT_EQ(nearby->sa[0].toStdString(), xml);
    EXPECT_TRUE(server->sent.isEmpty());
    server->setTo(vesk::links::TakLink::Connected);
    server->sent.clear();
    server->refuse = true;
    // Nearby takes the event, so the server's refusal does not change the result. This differs
    // from the sendChat case above, where the refusing server was the sole path.
    EXPECT_TRUE(pane->shareCot(xml)) << "true once handed on";
    EXPECT_EQ(nearby->sa.size(), 2u);
}

TEST_F(TeamChatTest, EventsThePaneWritesReadAsTheOutsideLibraryReadsThem)
{
    server->setTo(vesk::links::TakLink::Connected);
    nearby->start();
    // These characters have a meaning in XML. The name must come back unchanged from the outside
    // reader, which it would not if the pane wrote them unescaped.
    child<QLineEdit>("callsignEdit")->setText("Al <&> \"pha\"");
    device("ANDROID-1", "One", "10.0.0.21:4242:tcp", "ATAK-CIV");
    wroteToMe("ANDROID-1", "One");
    server->sent.clear();
    ASSERT_TRUE(pane->sendChat("meet at 'the' <ridge> & wait"));
    // The server's group event goes first and the direct one second; `recipients` below relies on
    // this order. A missing event becomes an empty string, so nothing is read from an empty list.
    std::vector<std::string> written{server->sent.value(0).toStdString(),
                                     nearby->direct.empty() ? std::string() : nearby->direct[0].second.toStdString()};
    VESK_REQUIRE_TOOL(
        vesk::test::haveProgram("node") &&
            std::filesystem::exists(vesk::test::sourceDir() / "tests/reference/links/node_modules/@tak-ps/node-cot/package.json"),
        "node with @tak-ps/node-cot (tests/reference/links)");
    // The script must give one answer for each event, in the same order, since answers and written
    // events are matched by index.
    const auto answers = vesk::geo::test::runWithInput(
        "node " + vesk::test::shellQuote((vesk::test::sourceDir() / "tests/reference/links/read-events.mjs").string()), written);
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 2u);
    const char *recipients[] = {"All Chat Rooms", "ANDROID-1"};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto answer = nlohmann::json::parse((*answers)[i]);
        ASSERT_TRUE(answer.value("ok", false)) << (*answers)[i];
        const auto &event = answer["raw"]["event"];
        EXPECT_EQ(event["_attributes"]["type"], "b-t-f");
        // The uid as the outside library reads it is compared with the uid from this project's own
        // parser, so the two readers must agree on the same bytes.
        EXPECT_EQ(event["_attributes"]["uid"], chatOf(QByteArray::fromStdString(written[i])).uid);
        EXPECT_EQ(event["detail"]["remarks"]["_text"], "meet at 'the' <ridge> & wait");
        EXPECT_EQ(event["detail"]["__chat"]["_attributes"]["senderCallsign"], "Al <&> \"pha\"");
        // The chat id names the recipient: the room for the group event, the partner's uid for the
        // direct one.
        EXPECT_EQ(event["detail"]["__chat"]["_attributes"]["id"], recipients[i]);
    }
}
