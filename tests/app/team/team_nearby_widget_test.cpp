// Nearby TAK in the team pane, on the fake link: the status line for every
// state of the link, what is logged, the quiet hint and its 120,000 ms
// timeline, leaving and joining again, and the path of nearby bytes (own
// echoes, Team Sync members, direct chats that make chat partners).
#include "tests/app/team/TeamPaneFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>

#include "links/cot/CotEvent.h"
#include "links/cot/CotWriter.h"

using namespace vesk::app::test;

namespace {

const char *kQuiet = "No nearby TAK devices heard yet. ATAK, WinTAK and iTAK join by themselves; if some are running "
                     "on this network, a firewall on this computer may be blocking UDP 6969.";

QByteArray selfReport(const std::string &uid, qint64 now)
{
    vesk::links::cot::SelfReport r;
    r.uid = uid;
    r.callsign = "Other";
    r.lat = 46.5;
    r.lon = 7.5;
    return QByteArray::fromStdString(vesk::links::cot::writeSelf(r, now));
}

QByteArray chat(const std::string &sender, const std::string &callsign, const std::string &to, qint64 now, const std::string &id)
{
    vesk::links::cot::OutgoingChat c;
    c.senderUid = sender;
    c.senderCallsign = callsign;
    c.text = "hi";
    c.recipientUid = to;
    c.recipientCallsign = to.empty() ? std::string() : "Me";
    return QByteArray::fromStdString(vesk::links::cot::writeChat(c, now, id));
}

class TeamNearbyTest : public TeamPaneFixture {
protected:
    void SetUp() override
    {
        TeamPaneFixture::SetUp();
        QSettings().setValue("team/localMesh", true);
        watchHooks();
        makePane();
        QCoreApplication::processEvents(); // the queued join
        ASSERT_TRUE(nearby->isOn());
    }
    QString line() const { return pane->findChild<QLabel *>(QStringLiteral("nearbyStatusLabel"))->text(); }
    QCheckBox *box() const { return pane->findChild<QCheckBox *>(QStringLiteral("joinNearbyBox")); }
    void moveTo(vesk::links::TakMesh::State state, quint16 port = 4242)
    {
        nearby->current = state;
        nearby->port = port;
        emit nearby->stateChanged();
    }
    int nearbyLogLines() const
    {
        int n = 0;
        for (const QString &l : logLines)
            n += l.startsWith(QStringLiteral("TAK nearby: "));
        return n;
    }
};

} // namespace

TEST_F(TeamNearbyTest, StatusLineFollowsTheLinkAndEachChangeIsLoggedOnce)
{
    const struct {
        vesk::links::TakMesh::State state;
        quint16 port;
        const char *text;
    } cases[] = {
        {vesk::links::TakMesh::WaitingForNetwork, 4242, "On — waiting for a network."},
        {vesk::links::TakMesh::Joined, 4242, "On — joined at 10.0.0.5. Direct messages on TCP 4242."},
        {vesk::links::TakMesh::SendingOnly, 0, "On — sending only while another TAK app on this computer is listening."},
        {vesk::links::TakMesh::MakingRoom, 0, "Making room for WinTAK on this computer…"},
        {vesk::links::TakMesh::Joined, 0, "On — joined at 10.0.0.5."},
        {vesk::links::TakMesh::Off, 0, "Starting…"},
    };
    for (const auto &c : cases) {
        const int logged = nearbyLogLines();
        moveTo(c.state, c.port);
        EXPECT_EQ(line().toStdString(), c.text);
        EXPECT_EQ(nearbyLogLines(), logged + 1) << c.text;
        EXPECT_EQ(logLines.last(), QStringLiteral("TAK nearby: ") + c.text);
    }

    // 2 to 2 (interfaces read again, the port moved): the line changes, no log, same joined-at time.
    moveTo(vesk::links::TakMesh::Joined, 4242);
    const qint64 joinedAt = nowMs;
    const int logged = nearbyLogLines();
    nowMs += 60000;
    moveTo(vesk::links::TakMesh::Joined, 4243);
    EXPECT_EQ(line(), "On — joined at 10.0.0.5. Direct messages on TCP 4243.");
    EXPECT_EQ(nearbyLogLines(), logged);
    nowMs = joinedAt + 120001;
    pane->sweepContacts();
    EXPECT_TRUE(line().endsWith(kQuiet)) << "joined-at kept from the first 2: " << line().toStdString();

    box()->setChecked(false);
    EXPECT_EQ(line(), "Off.");
    EXPECT_EQ(logLines.last(), "TAK nearby: Off.");
}

TEST_F(TeamNearbyTest, QuietHintAfter120000MsUntilSomethingIsHeard)
{
    const qint64 joined = nowMs;
    // The pane's own report coming back counts as nothing heard.
    QSignalSpy received(pane.get(), &vesk::app::team::TeamPane::cotReceived);
    pane->handleNearbyBytes(selfReport(pane->localUid().toStdString(), nowMs));
    EXPECT_EQ(received.count(), 0);

    nowMs = joined + 120000;
    pane->sweepContacts();
    EXPECT_EQ(line(), "On — joined at 10.0.0.5. Direct messages on TCP 4242.");
    nowMs = joined + 120001;
    pane->sweepContacts();
    EXPECT_EQ(line(), QStringLiteral("On — joined at 10.0.0.5. Direct messages on TCP 4242. ") + kQuiet);

    // One event from another device takes it away at once.
    pane->handleNearbyBytes(selfReport("ANDROID-1", nowMs));
    EXPECT_EQ(line(), "On — joined at 10.0.0.5. Direct messages on TCP 4242.");
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received[0][1].toString(), "nearby");
    ASSERT_EQ(pane->contacts().count("ANDROID-1"), 1u);
    EXPECT_TRUE(pane->contacts().at("ANDROID-1").heardLocally);
    EXPECT_FALSE(pane->contacts().at("ANDROID-1").heardOverServer);

    // Once something was heard, the hint never comes back, not even after leaving and joining again.
    box()->setChecked(false);
    EXPECT_TRUE(pane->contacts().empty()) << "heard only nearby";
    box()->setChecked(true);
    EXPECT_EQ(nearby->starts, 2);
    nowMs += 500000;
    pane->sweepContacts();
    EXPECT_EQ(line(), "On — joined at 10.0.0.5. Direct messages on TCP 4242.");
}

TEST_F(TeamNearbyTest, DirectChatsMakeChatPartnersAndOwnOrTeamSyncTrafficIsDropped)
{
    const std::string own = pane->localUid().toStdString();
    peers = {QStringLiteral("d00c0ffee")};
    QSignalSpy received(pane.get(), &vesk::app::team::TeamPane::cotReceived);

    // Addressed to the user: the sender becomes a partner, and the chat is shown.
    pane->handleNearbyBytes(chat("ANDROID-3", "Charlie", own, nowMs, "m1"));
    ASSERT_EQ(pane->chatPartners().size(), 1u);
    EXPECT_EQ(pane->chatPartners().at("ANDROID-3").callsign, "Charlie");
    EXPECT_EQ(pane->chatPartners().at("ANDROID-3").heardMs, nowMs);
    EXPECT_EQ(chats, QStringList{"Charlie: hi"});
    nowMs += 5000;
    pane->handleNearbyBytes(chat("ANDROID-3", "Charlie", own, nowMs, "m2"));
    EXPECT_EQ(pane->chatPartners().at("ANDROID-3").heardMs, nowMs) << "heard again";

    const struct {
        const char *what;
        QByteArray bytes;
        bool shown;
    } cases[] = {
        {"a group chat: shown, no partner", chat("ANDROID-4", "Delta", "", nowMs, "m3"), true},
        {"the user's own chat echoed", chat(own, "Me", "", nowMs, "m4"), false},
        {"a direct copy of the user's own", chat(own, "Me", "ANDROID-3", nowMs, "m5"), false},
        {"a Team Sync member's chat", chat("VESK.d00c0ffee", "Sync", own, nowMs, "m6"), false},
    };
    for (const auto &c : cases) {
        const qsizetype before = chats.size();
        pane->handleNearbyBytes(c.bytes);
        EXPECT_EQ(chats.size() > before, c.shown) << c.what;
    }
    EXPECT_EQ(pane->chatPartners().size(), 1u) << "only direct chats from others";

    // A direct chat without a sender uid leaves the partners alone.
    QByteArray anonymous = chat("ANDROID-5", "Echo", own, nowMs, "m8");
    anonymous.replace("uid0=\"ANDROID-5\"", "uid0=\"\"").replace("<link uid=\"ANDROID-5\"", "<link uid=\"\"");
    ASSERT_TRUE(vesk::links::cot::parse(anonymous.toStdString(), nowMs));
    ASSERT_TRUE(std::get<vesk::links::cot::Chat>(*vesk::links::cot::parse(anonymous.toStdString(), nowMs)).senderUid.empty());
    pane->handleNearbyBytes(anonymous);
    EXPECT_EQ(pane->chatPartners().count("ANDROID-5"), 0u);

    // Team Sync members' reports are dropped: they show through Team Sync.
    pane->handleNearbyBytes(selfReport("VESK.d00c0ffee", nowMs));
    EXPECT_EQ(pane->contacts().count("VESK.d00c0ffee"), 0u);

    // Leaving forgets the partners.
    box()->setChecked(false);
    EXPECT_TRUE(pane->chatPartners().empty());
    EXPECT_GE(received.count(), 1);
}
