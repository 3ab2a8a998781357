// The model of the team pane's links, without a pane: the server's status
// lines by entry and sign-in, nearby TAK's state, quiet time and lines, the
// radio's lines and its report rate limit, the bounded marks of the path a
// uid was heard on, the plugin links and the tray's team status.
#include "app/team/TeamLinks.h"

#include <gtest/gtest.h>

#include "links/MeshRadio.h"
#include "links/TakMesh.h"

using vesk::app::team::TakContact;
using vesk::app::team::TeamLinks;
using Entry = TeamLinks::ServerEntry;

// Calls TeamLinks directly and passes every clock value and coordinate in as an argument, so
// limits are checked to the millisecond without waiting. The object remembers what earlier calls
// told it, such as the account, the last server line, what was heard nearby, the marks by uid and
// the plugin links. The steps within a test therefore build on one another and can't be reordered
// freely. Each test starts with a fresh object, while entryOf and radioLine are called on the
// class and need none.
TEST(TeamLinks, TheServerLineNamesTheEntryInUse)
{
    TeamLinks links;
    // The fields go by position: the relay address, the token, one left empty, the label that the
    // connected line names, and the sentence added when the connection is made without the token.
    links.setAccount({QUrl(QStringLiteral("wss://team.example.org/live")),
                      QStringLiteral("tok"),
                      {},
                      QStringLiteral("Ridge County SAR"),
                      QStringLiteral("Sign in again to share as yourself.")});
    EXPECT_EQ(TeamLinks::entryOf(QStringLiteral("vesk")), Entry::Hosted);
    EXPECT_EQ(TeamLinks::entryOf(QStringLiteral("own")), Entry::Own);
    EXPECT_EQ(TeamLinks::entryOf(QStringLiteral("account")), Entry::Account);
    // An unknown key falls back to the hosted entry, so a stored setting with an unexpected value
    // still selects something.
    EXPECT_EQ(TeamLinks::entryOf(QStringLiteral("anything")), Entry::Hosted);

    const struct {
        Entry entry;
        bool withToken;
        const char *text;
    } cases[] = {
        {Entry::Own, true, "Connected to your TAK server at ws://127.0.0.1:8087"},
        {Entry::Hosted, true, "Connected to the QUORVALE TAK server"},
        {Entry::Account, true, "Connected to Ridge County SAR"},
        {Entry::Account, false, "Connected to Ridge County SAR without your sign-in. Sign in again to share as yourself."},
    };
    for (const auto &c : cases) {
        // The address is passed for each entry but shows only in the text for the user's own
        // server. In the same way, the label and the sign-in sentence appear only for the account
        // entry.
        const QString text = links.serverConnected(c.entry, c.withToken, QStringLiteral("ws://127.0.0.1:8087"));
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // One call gives two texts: the returned one is bare, and the line kept for the pane has
        // the sharing notice added to it.
        EXPECT_EQ(links.serverLine(), text + QString::fromUtf8(" — sharing position and chat."));
    }

    links.serverConnecting();
    EXPECT_EQ(links.serverLine(), QString::fromUtf8("Connecting to the TAK server…"));
    links.serverReconnecting();
    EXPECT_EQ(links.serverLine(), QString::fromUtf8("Connection lost — reconnecting…"));
    links.serverNeedsAddress();
    EXPECT_EQ(links.serverLine(), QStringLiteral("Enter your TAK server's relay address."));
    EXPECT_EQ(links.serverFailed(QStringLiteral("The server refused the connection.")),
              QStringLiteral("TAK server connect failed: The server refused the connection."));
    links.serverStopped();
    EXPECT_EQ(links.serverLine(), QStringLiteral("TAK server disconnected."));
    // After this both the label and the address are empty, so no part of the old account can turn
    // up in a later line.
    links.clearAccount();
    EXPECT_TRUE(links.account().label.isEmpty());
    EXPECT_FALSE(links.account().url.isValid());
}

TEST(TeamLinks, NearbyTakSaysWhenNothingWasHeardForTwoMinutes)
{
    using Mesh = vesk::links::TakMesh;
    TeamLinks links;
    const qint64 t0 = 1'700'000'000'000;
    EXPECT_EQ(links.nearbyLine(false, QString(), 0, t0), QStringLiteral("Off."));
    // nearbyState returns whether the state changed. A new object already stands at Off, so
    // reporting Off again returns false.
    EXPECT_FALSE(links.nearbyState(Mesh::Off, t0)) << "no change";
    // Wanted on while the link's state is still Off reads as starting, which is how the line tells
    // a pending join from a box that is not ticked.
    EXPECT_EQ(links.nearbyLine(true, QString(), 0, t0), QString::fromUtf8("Starting…"));
    const struct {
        int state;
        const char *line;
    } lines[] = {
        {Mesh::WaitingForNetwork, "On — waiting for a network."},
        {Mesh::SendingOnly, "On — sending only while another TAK app on this computer is listening."},
        {Mesh::MakingRoom, "Making room for WinTAK on this computer…"},
    };
    // Each row differs from the state before it, so each call reports a change. The address and
    // port are given too, to show that these states leave them out of the line.
    for (const auto &c : lines) {
        EXPECT_TRUE(links.nearbyState(c.state, t0));
        EXPECT_EQ(links.nearbyLine(true, QStringLiteral("192.168.1.20"), 4242, t0), QString::fromUtf8(c.line));
    }

    // Entering Joined at t0 starts the quiet time, and the checks below count from this moment.
    EXPECT_TRUE(links.nearbyState(Mesh::Joined, t0));
    EXPECT_EQ(links.nearbyLine(true, QStringLiteral("192.168.1.20"), 4242, t0),
              QString::fromUtf8("On — joined at 192.168.1.20. Direct messages on TCP 4242."));
    // Port 0 means there is no listener to name, so the sentence about direct messages is dropped.
    EXPECT_EQ(links.nearbyLine(true, QStringLiteral("192.168.1.20"), 0, t0), QString::fromUtf8("On — joined at 192.168.1.20."));
    // The limit itself is not yet quiet: 120,000 ms after joining gives false and 120,001 ms gives
    // true.
    EXPECT_FALSE(links.nearbyQuiet(Mesh::Joined, t0 + TeamLinks::kNearbyQuietMs));
    EXPECT_TRUE(links.nearbyQuiet(Mesh::Joined, t0 + TeamLinks::kNearbyQuietMs + 1));
    // At the very same moment a link that only sends is not called quiet, since silence says
    // nothing when it isn't listening.
    EXPECT_FALSE(links.nearbyQuiet(Mesh::SendingOnly, t0 + TeamLinks::kNearbyQuietMs + 1));
    const QString quiet = links.nearbyLine(true, QStringLiteral("192.168.1.20"), 0, t0 + TeamLinks::kNearbyQuietMs + 1);
    EXPECT_TRUE(quiet.endsWith(QStringLiteral("a firewall on this computer may be blocking UDP 6969."))) << quiet.toStdString();
    EXPECT_TRUE(links.nearbyQuietShown());
    // The return value tells the caller to draw the line again, because the hint on show has just
    // become untrue.
    EXPECT_TRUE(links.nearbyHeard(t0 + 200000)) << "the quiet line must be shown again";
    // By now 300,000 ms have passed since joining, well over the limit, but the event heard at
    // 200,000 ms keeps the link from counting as quiet.
    EXPECT_FALSE(links.nearbyQuiet(Mesh::Joined, t0 + 300000));
    // The text is not needed. The line is built once more without the hint, so the next event
    // heard has nothing to take away and nearbyHeard returns false.
    links.nearbyLine(true, QStringLiteral("192.168.1.20"), 0, t0 + 300000);
    EXPECT_FALSE(links.nearbyHeard(t0 + 300001));
}

TEST(TeamLinks, TheRadioLineFollowsItsState)
{
    using Radio = vesk::links::MeshRadio;
    const struct {
        int state;
        const char *error;
        const char *button;
        const char *status;
    } cases[] = {
        {Radio::Closed, "", "Connect", "Not connected."},
        {Radio::Closed, "The radio went away.", "Connect", "The radio went away."},
        {Radio::Opening, "", "Cancel", "Opening /dev/ttyUSB0…"},
        {Radio::Configuring, "", "Cancel", "Talking to the radio on /dev/ttyUSB0…"},
        {Radio::Ready, "", "Disconnect", "Connected to Base (/dev/ttyUSB0) · 4 other nodes known"},
    };
    for (const auto &c : cases) {
        // The last argument counts the user's own radio as well, so 5 known nodes read as 4
        // others. An error text replaces the plain closed line.
        const auto line =
            TeamLinks::radioLine(c.state, QString::fromUtf8(c.error), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("Base"), 5);
        EXPECT_EQ(line.button, QString::fromUtf8(c.button)) << c.status;
        EXPECT_EQ(line.status, QString::fromUtf8(c.status));
    }
    // With no node known yet the count stays at 0 and does not become -1.
    EXPECT_EQ(TeamLinks::radioLine(Radio::Ready, {}, QStringLiteral("r"), QStringLiteral("Base"), 0).status,
              QString::fromUtf8("Connected to Base (r) · 0 other nodes known"));
}

TEST(TeamLinks, RadioReportsAreRateLimitedByTimeAndMovement)
{
    TeamLinks links;
    const qint64 t0 = 1'700'000'000'000;
    const double lat = 46.0, lon = 8.0;
    // One degree of latitude is about 111,195 m. Only the latitude is moved, because the length of
    // a degree of longitude changes with latitude.
    const double metre = 1.0 / 111195.0; // a metre of latitude
    EXPECT_TRUE(links.radioReportDue(t0, lat, lon)) << "the first";
    // Asking whether a report is due is separate from recording one. The checks up to the reset
    // all measure from this single record at t0.
    links.radioReported(t0, lat, lon);
    // Distance can't shorten the gap: 100 m of movement after 14,999 ms is still too early.
    EXPECT_FALSE(links.radioReportDue(t0 + TeamLinks::kRadioReportGapMs - 1, lat + 100 * metre, lon)) << "within 15 s";
    // Once the gap is over, movement decides. The threshold lies between the 20 m refused here and
    // the 30 m accepted next.
    EXPECT_FALSE(links.radioReportDue(t0 + TeamLinks::kRadioReportGapMs, lat + 20 * metre, lon)) << "moved too little";
    EXPECT_TRUE(links.radioReportDue(t0 + TeamLinks::kRadioReportGapMs, lat + 30 * metre, lon)) << "moved 30 m";
    // At the refresh time a report is due even for someone who has not moved.
    EXPECT_TRUE(links.radioReportDue(t0 + TeamLinks::kRadioReportRefreshMs, lat, lon)) << "two minutes on";
    // Forgetting the last report makes the next one due at once, here only 1 s after t0 and at the
    // same place.
    links.resetRadioReports();
    EXPECT_TRUE(links.radioReportDue(t0 + 1000, lat, lon)) << "a network joined anew";
}

TEST(TeamLinks, ThePathAUidWasHeardOnIsBoundedAndNamed)
{
    TeamLinks links;
    TakContact contact;
    contact.uid = QStringLiteral("ANDROID-1");
    contact.label = QStringLiteral("Team member");
    contact.platform = QStringLiteral("ATAK-CIV");
    EXPECT_EQ(links.transport(contact), QString::fromUtf8("TAK server · ATAK-CIV"));
    // Each mark added from here on outranks the one before: server, then nearby, then radio, then
    // a plugin's label.
    contact.heardLocally = true;
    EXPECT_EQ(links.transport(contact), QString::fromUtf8("Nearby TAK · ATAK-CIV"));
    EXPECT_EQ(links.whatText(contact), QStringLiteral("Team member"));
    links.markHeardOnRadio(contact.uid);
    EXPECT_EQ(links.transport(contact), QString::fromUtf8("LoRa radio · ATAK-CIV"));
    EXPECT_EQ(links.whatText(contact), QString::fromUtf8("Team member · LoRa"));
    links.setVia(contact.uid, QStringLiteral("Ham bridge"));
    EXPECT_EQ(links.transport(contact), QString::fromUtf8("Ham bridge · ATAK-CIV")) << "a plugin's label comes first";
    EXPECT_EQ(links.whatText(contact), QString::fromUtf8("Team member · Ham bridge"));

    // The contact's uid already holds one place, so the loop adds one uid fewer than the limit and
    // ends when the table is full.
    for (std::size_t i = 0; links.radioUids().size() < TeamLinks::kMaxHeardUids; ++i)
        links.markHeardOnRadio(QStringLiteral("MESHTASTIC-%1").arg(i));
    // The contact's plugin label also takes a place, so of these new uids the last one is refused
    // and counted.
    for (std::size_t i = 0; i < TeamLinks::kMaxHeardUids; ++i)
        links.setVia(QStringLiteral("P-%1").arg(i), QStringLiteral("p"));
    EXPECT_EQ(links.takeUnmarkedUids(), 1u) << "the last plugin uid found the table full";
    // Two of these four calls bring new uids and are refused. The other two name a uid already in
    // the table, which a full table still accepts, so the count below is 2.
    links.markHeardOnRadio(QStringLiteral("MESHTASTIC-new"));
    links.markHeardOnRadio(contact.uid);
    links.setVia(QStringLiteral("P-new"), QStringLiteral("p"));
    links.setVia(contact.uid, QStringLiteral("Other bridge"));
    EXPECT_EQ(links.radioUids().size(), TeamLinks::kMaxHeardUids);
    EXPECT_FALSE(links.heardOnRadio(QStringLiteral("MESHTASTIC-new")));
    EXPECT_EQ(*links.via(contact.uid), QStringLiteral("Other bridge")) << "a known uid is renamed";
    EXPECT_EQ(links.via(QStringLiteral("P-new")), nullptr);
    // Taking the count also resets it, otherwise the refusal read earlier would make this 3.
    EXPECT_EQ(links.takeUnmarkedUids(), 2u);
}

TEST(TeamLinks, TheTrayNamesEveryLinkAndTheContacts)
{
    TeamLinks links;
    EXPECT_EQ(links.trayText(false, false, false, 0), QString());
    // setPluginLink returns whether the answer to "is any plugin link on" changed, not whether
    // this one link did.
    EXPECT_TRUE(links.setPluginLink(QStringLiteral("a"), QStringLiteral("Ham bridge"), true));
    EXPECT_FALSE(links.setPluginLink(QStringLiteral("b"), QStringLiteral("Ham bridge"), true)) << "still some on";
    EXPECT_TRUE(links.anyPluginLink());
    // Two plugins with the same label give one entry in the text, and a single contact takes the
    // singular.
    EXPECT_EQ(links.trayText(true, true, true, 1),
              QString::fromUtf8("Nearby TAK on · TAK server · Meshtastic radio · Ham bridge · 1 TAK contact"));
    EXPECT_EQ(links.trayText(false, true, false, 12), QString::fromUtf8("TAK server · Ham bridge · 12 TAK contacts"));
    // Switching off needs only the key. The link under "b" is still on, so nothing changes overall
    // until that one goes too.
    EXPECT_FALSE(links.setPluginLink(QStringLiteral("a"), QString(), false));
    EXPECT_TRUE(links.setPluginLink(QStringLiteral("b"), QString(), false));
    EXPECT_FALSE(links.anyPluginLink());
    EXPECT_EQ(links.trayText(true, false, false, 0), QStringLiteral("Nearby TAK on"));
}
