// The team pane as an object: settings restored and stored, the own uid,
// the position line, own reports over each path and the timers that drive
// them, the join of nearby TAK after the constructor, ages and tray text.
#include "tests/app/team/TeamPaneFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "links/cot/CotEvent.h"
#include "links/cot/CotTime.h"
#include "links/cot/CotWriter.h"
#include "tests/support/EventLoopWait.h"

using vesk::app::team::ageText;
using vesk::app::team::lastSeenText;

using namespace vesk::app::team;
using namespace vesk::app::test;

namespace {

// Runs a TeamPane on fake server and nearby links, with a clock the test sets through nowMs, and
// checks what the pane shows, stores, sends and logs. Settings and hooks are prepared first and
// makePane then builds the pane from them, so a test that changes them later resets the pane and
// makes it again. Controls are looked up by object name, and reports caught by the fakes are read
// back through parsed. Queued work, such as the first nearby join, needs the event loop to run.
template <typename T>
T *child(QWidget *pane, const char *name)
{
    T *found = pane->findChild<T *>(QLatin1String(name));
    // Prints the object name, so a control that was renamed in the pane can be told from the
    // failure.
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Only lower-case letters count. An empty text passes as well, so the caller checks the length
// first.
bool isBase36(const QString &text)
{
    for (const QChar c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

// Reads a sent report back into its fields. An event of another kind comes back as an empty
// Detection, whose fields then fail the caller's comparisons.
vesk::links::cot::Detection parsed(const QByteArray &bytes)
{
    const auto event = vesk::links::cot::parse(bytes.toStdString(), 0);
    EXPECT_TRUE(event);
    if (!event || !std::holds_alternative<vesk::links::cot::Detection>(*event))
        return {};
    return std::get<vesk::links::cot::Detection>(*event);
}

} // namespace

// Adds nothing to the fixture and only gives these tests a suite name of their own.
class TeamPaneTest : public TeamPaneFixture {};

TEST_F(TeamPaneTest, SettingsPresetTheControlsAndEditsAreStored)
{
    {
        // Stored before makePane, because the controls take their first values while the pane is
        // built.
        QSettings s;
        s.setValue("team/server", "own");
        s.setValue("team/ownUrl", "ws://10.1.2.3:8090");
        s.setValue("team/callsign", "Alpha");
        s.setValue("team/team", "Red");
        s.setValue("team/role", "Medic");
    }
    watchHooks();
    makePane();
    auto *box = child<QCheckBox>(pane.get(), "joinNearbyBox");
    auto *server = child<QComboBox>(pane.get(), "serverCombo");
    auto *address = child<QLineEdit>(pane.get(), "serverAddressEdit");
    auto *callsign = child<QLineEdit>(pane.get(), "callsignEdit");
    auto *team = child<QComboBox>(pane.get(), "teamCombo");
    auto *role = child<QComboBox>(pane.get(), "roleCombo");
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(child<QLabel>(pane.get(), "nearbyStatusLabel")->text(), "Off.");
    EXPECT_EQ(server->currentText(), "Custom TAK Server");
    // The address field is shown only for the user's own server; choosing the hosted entry below
    // hides it.
    EXPECT_FALSE(address->isHidden());
    EXPECT_EQ(address->text(), "ws://10.1.2.3:8090");
    EXPECT_EQ(callsign->text(), "Alpha");
    EXPECT_EQ(callsign->placeholderText(), "VESK");
    EXPECT_EQ(team->currentText(), "Red");
    // The counts are exact, so a team or role added to the pane must be added here too.
    EXPECT_EQ(team->count(), 14);
    EXPECT_EQ(role->currentText(), "Medic");
    EXPECT_EQ(role->count(), 6);
    EXPECT_EQ(pane->callsignAndTeam(), std::make_pair(QString("Alpha"), QString("Red")));

    // Changing the entry stores its key at once, with index 0 as "vesk" and index 1 as "own".
    server->setCurrentIndex(0);
    EXPECT_TRUE(address->isHidden());
    EXPECT_EQ(QSettings().value("team/server").toString(), "vesk");
    server->setCurrentIndex(1);
    EXPECT_EQ(QSettings().value("team/server").toString(), "own");
    callsign->setText("  Bravo 2  ");
    // setText does not emit editingFinished, so the test emits it to have the edit stored. The
    // blanks around the name are cut for the setting and for callsign(), but not in the field.
    emit callsign->editingFinished();
    EXPECT_EQ(QSettings().value("team/callsign").toString(), "Bravo 2");
    EXPECT_EQ(callsign->text(), "  Bravo 2  ") << "the field keeps what was typed";
    EXPECT_EQ(pane->callsign(), "Bravo 2");
    team->setCurrentText("Dark Blue");
    role->setCurrentText("K9");
    EXPECT_EQ(QSettings().value("team/team").toString(), "Dark Blue");
    EXPECT_EQ(QSettings().value("team/role").toString(), "K9");

    // Unknown stored values and the "account" entry fall back to the first entries.
    pane.reset();
    QSettings().setValue("team/team", "Pink");
    QSettings().setValue("team/role", "Pilot");
    // No account is set in this test, so the list has no such entry to select and the hosted one
    // is taken.
    QSettings().setValue("team/server", "account");
    makePane();
    EXPECT_EQ(child<QComboBox>(pane.get(), "teamCombo")->currentText(), "Cyan");
    EXPECT_EQ(child<QComboBox>(pane.get(), "roleCombo")->currentText(), "Team Member");
    EXPECT_EQ(child<QComboBox>(pane.get(), "serverCombo")->currentText(), "QUORVALE TAK server");
}

TEST_F(TeamPaneTest, NearbyJoinsAfterTheConstructorAndFollowsTheBox)
{
    QSettings().setValue("team/localMesh", true); // fake links: nothing real is joined
    // A position must be known for the report that is expected straight after the join.
    hooks.currentLocation = [] { return std::optional<vesk::app::team::LatLon>(vesk::app::team::LatLon{47.5, 8.25}); };
    watchHooks();
    makePane();
    EXPECT_FALSE(nearby->isOn()) << "not inside the constructor";
    EXPECT_EQ(child<QLabel>(pane.get(), "nearbyStatusLabel")->text(), "Starting…");
    // The join is queued by the constructor and happens once the event loop runs, which this wait
    // does.
    ASSERT_TRUE(vesk::test::waitUntil([this] { return nearby->isOn(); }, 2000));
    EXPECT_EQ(nearby->sa.size(), 1u) << "a position report at once";
    EXPECT_EQ(child<QLabel>(pane.get(), "nearbyStatusLabel")->text(), "On — joined at 10.0.0.5. Direct messages on TCP 4242.");
    EXPECT_TRUE(logLines.contains("TAK nearby: On — joined at 10.0.0.5. Direct messages on TCP 4242."));
    EXPECT_EQ(tray, "Nearby TAK on");
    EXPECT_TRUE(pane->selfTimerActive());

    // Clearing the box does several things in one go: it stops the link, stores the choice, resets
    // the line and lets both timers stop, as there is no other link and no contact left.
    child<QCheckBox>(pane.get(), "joinNearbyBox")->setChecked(false);
    EXPECT_FALSE(nearby->isOn());
    EXPECT_FALSE(QSettings().value("team/localMesh").toBool());
    EXPECT_EQ(child<QLabel>(pane.get(), "nearbyStatusLabel")->text(), "Off.");
    EXPECT_FALSE(pane->selfTimerActive());
    EXPECT_FALSE(pane->rosterTimerActive());
    // This time the join happens inside the call, so no wait is needed. Only the join at
    // construction is put off.
    child<QCheckBox>(pane.get(), "joinNearbyBox")->setChecked(true);
    EXPECT_EQ(nearby->starts, 2);
    EXPECT_EQ(nearby->sa.size(), 2u) << "joining again reports again at once";
}

TEST_F(TeamPaneTest, LocalUidIsMadeOnceOrTakenFromTeamSync)
{
    makePane();
    const QString uid = pane->localUid();
    // The 14 characters are "VESK." with 5, the letter "p", and 8 in base 36.
    ASSERT_EQ(uid.size(), 14);
    EXPECT_TRUE(uid.startsWith("VESK.p"));
    EXPECT_TRUE(isBase36(uid.mid(6))) << uid.toStdString();
    // The stored part starts at position 5, so it keeps the "p" but not the "VESK." prefix.
    EXPECT_EQ(QSettings().value("team/localId").toString(), uid.mid(5));
    EXPECT_EQ(pane->localUid(), uid);
    pane.reset();
    makePane();
    EXPECT_EQ(pane->localUid(), uid) << "kept across panes";

    pane.reset();
    // The stored id is removed first, so that the check below can show that an id from Team Sync
    // is used without being stored.
    QSettings().remove("team/localId");
    hooks.syncPeerId = [] { return QStringLiteral("d1234abcd"); };
    makePane();
    EXPECT_EQ(pane->localUid(), "VESK.d1234abcd");
    EXPECT_FALSE(QSettings().contains("team/localId"));

    peers = {QStringLiteral("d0000beef")};
    hooks.syncPeerNames = [this] { return peers; };
    pane.reset();
    makePane();
    EXPECT_TRUE(pane->isTeamSyncPeer("VESK.d0000beef"));
    // A chat event's uid carries its sender between "GeoChat." and the room name, and that part is
    // compared with the member's uid.
    EXPECT_TRUE(pane->isTeamSyncPeer("GeoChat.VESK.d0000beef.All Chat Rooms.x1"));
    // One character short of the member's id is no match, so ids are compared whole and not by
    // their beginning.
    EXPECT_FALSE(pane->isTeamSyncPeer("GeoChat.VESK.d0000bee.All Chat Rooms.x1"));
    // A member's uid with something added after it names another thing and does not count as the
    // member.
    EXPECT_FALSE(pane->isTeamSyncPeer("VESK.d0000beef.obj.a"));
}

TEST_F(TeamPaneTest, PositionLineNamesItsSource)
{
    std::optional<vesk::app::team::LatLon> fix, current, manual;
    // The hooks read these variables by reference, so the loop below changes the pane's input
    // without building it again.
    hooks.receiverFix = [&] { return fix; };
    hooks.currentLocation = [&] { return current; };
    hooks.manualLocation = [&] { return manual; };
    makePane();
    auto *label = child<QLabel>(pane.get(), "positionLabel");
    struct Case {
        const char *what;
        std::optional<vesk::app::team::LatLon> fix, current, manual;
        const char *line;
    };
    // A receiver's fix wins over the rest. The current location is called "set on the map" only if
    // it equals the manual one exactly: 47.123456789 and 47.123456788 both print as 47.12346, yet
    // they count as different, so the computer's location is named.
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}, "None — connect a receiver, use My Location, or set it on the map"},
        {"receiver wins", vesk::app::team::LatLon{1.5, 2.25}, vesk::app::team::LatLon{3, 4}, vesk::app::team::LatLon{3, 4},
         "1.50000, 2.25000 · receiver"},
        {"the map's location",
         {},
         vesk::app::team::LatLon{-33.8651234, 151.2099},
         vesk::app::team::LatLon{-33.8651234, 151.2099},
         "-33.86512, 151.20990 · set on the map"},
        {"ninth decimal differs",
         {},
         vesk::app::team::LatLon{47.123456789, 8},
         vesk::app::team::LatLon{47.123456788, 8},
         "47.12346, 8.00000 · this computer's location"},
    };
    for (const Case &c : cases) {
        fix = c.fix;
        current = c.current;
        manual = c.manual;
        pane->refreshPositionLine();
        EXPECT_EQ(label->text().toStdString(), c.line) << c.what;
    }
    // Without a setManualLocation hook the pane keeps the position itself.
    fix.reset();
    // The last case left a current location behind. It is cleared so that the position kept by the
    // pane is the only source.
    current.reset();
    pane->setManualPosition(vesk::app::team::LatLon{10, 20});
    EXPECT_EQ(label->text(), "10.00000, 20.00000 · set on the map");
    EXPECT_EQ(pane->ownPosition(), (std::optional<vesk::app::team::LatLon>(vesk::app::team::LatLon{10, 20})));
    pane->setManualPosition(std::nullopt);
    // The manualLocation hook still returns the last case's value, yet there is no position. The
    // hook helps to name the source and does not supply a position itself.
    EXPECT_FALSE(pane->ownPosition());

    // With the hook, the workbench keeps it.
    std::vector<std::optional<vesk::app::team::LatLon>> handed;
    hooks.setManualLocation = [&](std::optional<vesk::app::team::LatLon> p) { handed.push_back(p); };
    // The pane is made again so that it works with the hook just added.
    pane.reset();
    makePane();
    pane->setManualPosition(vesk::app::team::LatLon{5, 6});
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], (std::optional<vesk::app::team::LatLon>(vesk::app::team::LatLon{5, 6})));
    // The position went to the hook alone. As currentLocation still returns nothing, the pane has
    // no position until the hook's owner hands one back.
    EXPECT_FALSE(pane->ownPosition());
}

TEST_F(TeamPaneTest, OwnReportsGoOverEveryJoinedPath)
{
    std::optional<vesk::app::team::LatLon> current;
    hooks.currentLocation = [&] { return current; };
    // Set before makePane, so that the pane's report timer gets the short period.
    reportIntervalMs = 40; // the 4 s period, scaled
    watchHooks();
    makePane();
    QCoreApplication::processEvents(); // the queued nearby setting (off) runs first
    QSignalSpy traffic(pane.get(), &vesk::app::team::TeamPane::ownTraffic);

    // With no link joined and no position, a report goes nowhere and is not kept for later.
    pane->sendSelf();
    EXPECT_TRUE(server->sent.isEmpty());
    EXPECT_TRUE(nearby->sa.empty());

    server->setTo(vesk::links::TakLink::Connected);
    nearby->start();
    EXPECT_TRUE(server->sent.isEmpty()) << "no position, nothing sent";
    current = vesk::app::team::LatLon{47.5, 8.25};
    // A running pane does not read the setting again. The report takes the name from the field,
    // even before the edit is finished, which is why "Alpha" is expected.
    QSettings().setValue("team/callsign", "ignored until edited");
    child<QLineEdit>(pane.get(), "callsignEdit")->setText("Alpha");
    pane->sendSelf();
    ASSERT_EQ(server->sent.size(), 1);
    ASSERT_EQ(nearby->sa.size(), 1u);
    const vesk::links::cot::Detection viaServer = parsed(server->sent[0].toUtf8());
    const vesk::links::cot::Detection viaNearby = parsed(nearby->sa[0]);
    EXPECT_EQ(QString::fromStdString(viaServer.uid), pane->localUid());
    EXPECT_EQ(viaServer.callsign, "Alpha");
    EXPECT_EQ(viaServer.type, "a-f-G-U-C-I");
    EXPECT_DOUBLE_EQ(viaServer.lat, 47.5);
    // The two copies differ in lifetime: 60 s over the server and 120 s nearby, both counted from
    // the same time.
    EXPECT_EQ(*vesk::links::cot::parseTime(viaServer.staleText) - *vesk::links::cot::parseTime(viaServer.timeText), 60000);
    EXPECT_EQ(*vesk::links::cot::parseTime(viaNearby.staleText) - *vesk::links::cot::parseTime(viaNearby.timeText), 120000);
    EXPECT_EQ(viaServer.timeText, viaNearby.timeText) << "one time for both copies";
    EXPECT_EQ(viaServer.timeText, vesk::links::cot::formatTime(nowMs));
    // The endpoint tells devices on the local network where to send direct messages, so only the
    // nearby copy carries it. The platform is likewise left out of the server copy.
    EXPECT_EQ(viaServer.endpoint, "");
    EXPECT_EQ(viaServer.platform, "");
    EXPECT_EQ(viaNearby.endpoint, "10.0.0.5:4242:tcp");
    EXPECT_EQ(viaNearby.platform, "VESKGIS");
    EXPECT_EQ(traffic.count(), 0) << "no plugin link";

    // The 4 s timer (scaled) keeps reporting while a link is joined.
    EXPECT_TRUE(pane->selfTimerActive());
    // nowMs stands still, but the report timer runs in real time, so the wait is for two more
    // reports after the first.
    const std::size_t before = nearby->sa.size();
    EXPECT_TRUE(vesk::test::waitUntil([&] { return nearby->sa.size() >= before + 2; }, 3000));
    // One report sent by hand plus at least two from the timer.
    EXPECT_GE(server->sent.size(), 3);

    // A plugin link alone: the report goes only as own traffic.
    server->setTo(vesk::links::TakLink::Off);
    nearby->stop();
    // Works out the timers again after both links were stopped, before the check that the report
    // timer is off.
    pane->updateLinkTimers();
    EXPECT_FALSE(pane->selfTimerActive());
    server->sent.clear();
    nearby->sa.clear();
    pane->setPluginLink("p1", "Plugin Link", true);
    // Switching the first plugin link on reports at once, without waiting for the timer. The
    // ASSERT guards the access to the first signal below.
    ASSERT_EQ(traffic.count(), 1);
    const QJsonObject own = traffic[0][0].toJsonObject();
    EXPECT_EQ(own.value("kind").toString(), "pli");
    EXPECT_EQ(own.value("uid").toString(), pane->localUid());
    // No team was stored in this test, so the report carries the default.
    EXPECT_EQ(own.value("team").toString(), "Cyan");
    EXPECT_DOUBLE_EQ(own.value("lat").toDouble(), 47.5);
    EXPECT_TRUE(server->sent.isEmpty());
    EXPECT_TRUE(nearby->sa.empty());
    EXPECT_TRUE(pane->selfTimerActive());
    EXPECT_EQ(tray, "Plugin Link");
    pane->setPluginLink("p2", "Plugin Link", true);
    EXPECT_EQ(tray, "Plugin Link") << "one label once";
}

TEST_F(TeamPaneTest, TimersFollowLinksAndContacts)
{
    makePane();
    EXPECT_FALSE(pane->selfTimerActive());
    EXPECT_FALSE(pane->rosterTimerActive());
    server->setTo(vesk::links::TakLink::Connecting);
    // Timers start with the attempt to connect, while anyTeamLinkOn waits until a link is really
    // joined.
    EXPECT_TRUE(pane->selfTimerActive()) << "a connecting link counts as active";
    EXPECT_FALSE(pane->anyTeamLinkOn()) << "but not as joined";
    EXPECT_TRUE(pane->rosterTimerActive());
    server->setTo(vesk::links::TakLink::Off);
    EXPECT_FALSE(pane->selfTimerActive());
    EXPECT_FALSE(pane->rosterTimerActive());

    // With contacts but no link, only the roster timer runs.
    vesk::links::cot::SelfReport report;
    report.uid = "ANDROID-1";
    report.lat = 1;
    report.lon = 1;
    // The false marks the event as not heard nearby, so the contact counts as heard over the
    // server.
    pane->handleCot(*vesk::links::cot::parse(vesk::links::cot::writeSelf(report, nowMs), nowMs), false);
    // The roster timer has contacts to age even with all links off, so it has to run apart from
    // the report timer.
    pane->updateLinkTimers();
    EXPECT_FALSE(pane->selfTimerActive());
    EXPECT_TRUE(pane->rosterTimerActive());
}

TEST_F(TeamPaneTest, ReturnInTheChatFieldKeepsTextTheWindowRefused)
{
    QStringList offered;
    bool accept = false;
    // The hook's return value says whether the text was taken, and the field is cleared only on
    // true. As accept is read by reference, the second Return gets a different answer from the
    // same hook.
    hooks.sendChat = [&](const QString &text) {
        offered << text;
        return accept;
    };
    makePane();
    auto *input = child<QLineEdit>(pane.get(), "chatInput");
    input->setText("hello");
    emit input->returnPressed();
    EXPECT_EQ(offered, QStringList{"hello"});
    EXPECT_EQ(input->text(), "hello");
    accept = true;
    emit input->returnPressed();
    EXPECT_EQ(input->text(), "");
}

TEST_F(TeamPaneTest, AgeAndLastSeenTexts)
{
    const struct {
        qint64 ms;
        const char *text;
    } ages[] = {{59999, "59 s"}, {60000, "1 min"}, {3599999, "59 min"}, {3600000, "1 h"},
                {0, "0 s"},      {-5000, "0 s"},   {999, "0 s"},        {7200000 + 59000, "2 h"}};
    // Ages are cut down, not rounded: 59,999 ms is 59 s, and 7,259,000 ms is 2 h with the 59 s
    // dropped. An age below zero, from a time ahead of the clock, reads as 0 s.
    for (const auto &c : ages)
        EXPECT_EQ(ageText(c.ms), c.text) << c.ms;

    // The dates are built in local time, as the text shows it, so the result is the same in any
    // time zone.
    const QDateTime now(QDate(2026, 3, 14), QTime(18, 30));
    const QDateTime today(QDate(2026, 3, 14), QTime(9, 5));
    const QDateTime yesterday(QDate(2026, 3, 13), QTime(14, 3));
    EXPECT_EQ(lastSeenText(today.toMSecsSinceEpoch(), now.toMSecsSinceEpoch()), "last seen 09:05");
    // The month's name depends on the language, so the expected text is made with QLocale too.
    // Only a time from another day gets the date.
    EXPECT_EQ(lastSeenText(yesterday.toMSecsSinceEpoch(), now.toMSecsSinceEpoch()),
              QStringLiteral("last seen %1 14:03").arg(QLocale().toString(QDate(2026, 3, 13), "MMM d")));
}

TEST_F(TeamPaneTest, TakServerConnectsDisconnectsAndSaysWhy)
{
    QSettings().setValue("team/server", "own");
    // Stored without scheme and port on purpose, to see both filled in on connecting.
    QSettings().setValue("team/ownUrl", "10.1.2.3");
    watchHooks();
    makePane();
    auto *button = child<QPushButton>(pane.get(), "serverConnectButton");
    auto *status = child<QLabel>(pane.get(), "serverStatusLabel");
    auto *address = child<QLineEdit>(pane.get(), "serverAddressEdit");
    EXPECT_EQ(button->text(), "Connect");
    EXPECT_EQ(button->property("role").toString(), "primary");
    EXPECT_EQ(status->text(), "Not connected. Connecting shares your position with everyone on the server.");

    button->click();
    // The completed address is what the link is started with, and it also goes back into the field
    // and the settings, so all three agree.
    EXPECT_EQ(server->started, QStringList{"ws://10.1.2.3:8090"});
    EXPECT_EQ(address->text(), "ws://10.1.2.3:8090");
    EXPECT_EQ(QSettings().value("team/ownUrl").toString(), "ws://10.1.2.3:8090");
    EXPECT_EQ(status->text(), "Connecting to the TAK server…");
    EXPECT_TRUE(logLines.contains("TAK: connecting to ws://10.1.2.3:8090"));
    EXPECT_EQ(button->text(), "Disconnect");
    // The button stands out only while it offers to connect; the role is emptied once it would
    // disconnect.
    EXPECT_EQ(button->property("role").toString(), "");
    // The address can't be edited while the link is in use, so the field keeps showing the address
    // in use.
    EXPECT_FALSE(address->isEnabled());

    server->setTo(vesk::links::TakLink::Connected);
    EXPECT_EQ(status->text(), "Connected to your TAK server at ws://10.1.2.3:8090 — sharing position and chat.");
    EXPECT_EQ(tray, "TAK server");
    // A contact heard only over the server goes with the disconnection.
    vesk::links::cot::SelfReport report;
    report.uid = "ANDROID-1";
    report.lat = 1;
    report.lon = 1;
    pane->handleCot(*vesk::links::cot::parse(vesk::links::cot::writeSelf(report, nowMs), nowMs), false);
    server->setTo(vesk::links::TakLink::Reconnecting);
    EXPECT_EQ(status->text(), "Connection lost — reconnecting…");
    // The button ends the link while it is still reconnecting as well, so the user need not wait
    // for an attempt to succeed or fail.
    button->click();
    EXPECT_EQ(server->current, vesk::links::TakLink::Off);
    EXPECT_EQ(status->text(), "TAK server disconnected.");
    // The contact had no path but the server, so it goes when the user disconnects. The
    // reconnecting state alone is not what this checks.
    EXPECT_TRUE(pane->contacts().empty());
    EXPECT_TRUE(address->isEnabled());

    // Blanks only: nothing starts.
    address->setText("   ");
    button->click();
    EXPECT_EQ(status->text(), "Enter your TAK server's relay address.");
    // The count is still 1 from the first connection, so blanks never reached the link.
    EXPECT_EQ(server->started.size(), 1);

    // The hosted relay, its address taken from the environment.
    qputenv("VESK_TAK_RELAY", "wss://127.0.0.1:9/relay");
    // The pane was built long before the variable was set, so the relay address must be read when
    // connecting. The variable is removed right after the click to keep it from other tests.
    child<QComboBox>(pane.get(), "serverCombo")->setCurrentIndex(0);
    button->click();
    qunsetenv("VESK_TAK_RELAY");
    // value(1) gives an empty string if there was no second start, so a failure shows as a
    // mismatch and not as a crash.
    EXPECT_EQ(server->started.value(1), "wss://127.0.0.1:9/relay");
    server->setTo(vesk::links::TakLink::Connected);
    EXPECT_EQ(status->text(), "Connected to the QUORVALE TAK server — sharing position and chat.");

    // A first attempt that fails says why, also on the status line.
    server->setTo(vesk::links::TakLink::Off);
    // The fake link emits the signal itself, with its state already at Off, as there is no real
    // attempt to fail.
    emit server->firstAttemptFailed("the server did not answer");
    EXPECT_EQ(status->text(), "TAK server connect failed: the server did not answer");
    // This is the first entry of the list, so nothing earlier in the test, neither connecting nor
    // disconnecting, put a message on the window's status line.
    EXPECT_EQ(statusLines.value(0), "TAK server connect failed: the server did not answer");
}
