/*
 * Checks the text formatters on their own, then drives a UasPane through the UasPaneTest fixture.
 * Most pane tests connect to a scripted vehicle, call a pane method as a window would, wait for
 * the result, and read it back from child widgets found by object name, from the hook record or
 * from the frames the vehicle received. The flood test instead hands raw frames straight to the
 * link, so it needs no vehicle. Waiting matters because telemetry and acknowledgements arrive
 * through the event loop: a read-out checked before its wait may still show the old text.
 */
#include "tests/uas/ui/UasPaneFixture.h"

#include "tests/geo/ReferenceTools.h"
#include "uas/ui/UasTexts.h"

#include <QAction>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace vesk::uas;
using namespace vesk::uas::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The MGRS reference GeoConvert gives for a point, at 1 m.
QString referenceMgrs(double lat, double lon)
{
    // The point goes in as one line, latitude first, with eight decimals, so the reference is
    // worked out from a finer value than the six decimals the pane shows.
    const auto out = vesk::geo::test::runWithInput(
        "GeoConvert -m -p 0", {vesk::geo::test::fixedText(lat, 8) + " " + vesk::geo::test::fixedText(lon, 8)});
    // No output gives an empty string, which then fails the comparison in the calling test instead
    // of reading a first line that is not there.
    return out && !out->empty() ? QString::fromStdString(out->front()).trimmed() : QString();
}

} // namespace

// Durations are in milliseconds and are cut down, not rounded: 59999 is still 0:59 and 5999 is 5
// s. Flight time keeps counting minutes past the hour, so 3725000 ms is 3725 s, or 62:05. The age
// moves to minutes at exactly 60000 ms; 7260000 ms is 121 minutes and reads 2 h. A negative age,
// as from a clock that stepped back, reads 0 s.
TEST(UasTexts, FormatsFollowTheUnitSystem)
{
    // Values are rounded after conversion: 30 m is 98.4 ft and reads 98 ft, 10 m/s is 22.37 mph
    // and reads 22.4. Rounding must not leave a minus sign on zero, so -0.4 m is "0 m". A heading
    // is rounded and brought into 0 to 359: 359.6 rounds to 360 and so reads 0, and -10 reads 350.
    const struct {
        QString got;
        const char *expected;
    } cases[] = {
        {vesk::uas::ui::uasAltitudeText(30, true), "30 m"},
        {vesk::uas::ui::uasAltitudeText(30, false), "98 ft"},
        {vesk::uas::ui::uasAltitudeText(100, false), "328 ft"},
        {vesk::uas::ui::uasAltitudeText(-0.4, true), "0 m"},
        {vesk::uas::ui::uasSpeedText(10, false), "22.4 mph"},
        {vesk::uas::ui::uasSpeedText(2.26, true), "2.3 m/s"},
        {vesk::uas::ui::uasSpeedText(-1.5, true), "-1.5 m/s"},
        {vesk::uas::ui::uasHeadingText(359.6), "0\u00b0"},
        {vesk::uas::ui::uasHeadingText(-10), "350\u00b0"},
        {vesk::uas::ui::uasHeadingText(90), "90\u00b0"},
        {vesk::uas::ui::uasHeadingText(720.2), "0\u00b0"},
        {vesk::uas::ui::uasDistanceText(1200, true), "1.20 km"},
        {vesk::uas::ui::uasDistanceText(100, false), "328 ft"},
        {vesk::uas::ui::uasFlightTimeText(3725000), "62:05"},
        {vesk::uas::ui::uasFlightTimeText(59999), "0:59"},
        {vesk::uas::ui::uasPositionText(-33.85, 151.1999957), "-33.850000, 151.199996\n56HLH 33471 53018"},
        {vesk::uas::ui::uasLastSeenText(5999), "last seen 5 s ago"},
        {vesk::uas::ui::uasLastSeenText(59999), "last seen 59 s ago"},
        {vesk::uas::ui::uasLastSeenText(60000), "last seen 1 min ago"},
        {vesk::uas::ui::uasLastSeenText(7260000), "last seen 2 h ago"},
        {vesk::uas::ui::uasLastSeenText(-20), "last seen 0 s ago"},
    };
    // The expected texts are narrow literals, some with a degree sign, so they are decoded as
    // UTF-8 before they are compared.
    for (const auto &c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
}

TEST_F(UasPaneTest, EmptySettingsGiveTheDefaultsAndTheSixteenActions)
{
    makePane();
    EXPECT_EQ(child<QComboBox>("linkChoice")->currentText(), QStringLiteral("UDP \u2014 listen"));
    EXPECT_EQ(child<QLineEdit>("hostEdit")->placeholderText(), QStringLiteral("192.168.4.1"));
    EXPECT_EQ(child<QSpinBox>("portSpin")->value(), 14550);
    EXPECT_EQ(child<QComboBox>("baudChoice")->currentText(), QStringLiteral("57600"));
    const struct {
        const char *name;
        double value;
    } fields[] = {{"takeoffAltitudeField", 30},
                  {"goAltitudeField", 50},
                  {"orbitRadiusField", 60},
                  {"speedField", 8},
                  {"routeAltitude", 60},
                  {"routeSpeed", 8},
                  {"hfovField", 66},
                  {"vfovField", 41},
                  {"tiltField", -45}};
    // Exact comparison of doubles holds here because every default in the table is a whole number.
    for (const auto &f : fields)
        EXPECT_EQ(child<QDoubleSpinBox>(f.name)->value(), f.value) << f.name;
    EXPECT_EQ(child<QComboBox>("routeReference")->currentText(), QStringLiteral("Above launch"));
    EXPECT_EQ(child<QComboBox>("routeEnd")->currentText(), QStringLiteral("Return home"));
    EXPECT_EQ(child<QSpinBox>("overlap")->value(), 30);
    // The text is compared rather than the value, since the spin box shows words in place of a
    // number at this setting.
    EXPECT_EQ(child<QSpinBox>("lineAngle")->text(), QStringLiteral("Along the longest side"));
    EXPECT_EQ(child<QLineEdit>("callsignEdit")->placeholderText(), QStringLiteral("UAS-1"));
    EXPECT_EQ(text("linkStatus"), QStringLiteral("Not connected."));
    EXPECT_EQ(text("readout.Mode"), QStringLiteral("\u2014"));
    EXPECT_EQ(text("routeSummary"), QStringLiteral("No route."));
    // The default callsign must also come back from the pane itself, not just stand as a
    // placeholder in the edit.
    EXPECT_EQ(pane->callsign(), QStringLiteral("UAS-1"));

    // The order counts as much as the wording, because tests reach actions by position: index 3 is
    // Hold and index 11 is Start Route. Indices 0, 1, 8 and 9 (the tool, connecting, drawing a
    // route and surveying) are left out of the disabled check below, as they do not need a
    // connected aircraft.
    const QStringList texts = {"&UAS Tool\u2026", "&Connect Aircraft", "&Takeoff",   "&Hold",       "&Go Here",
                               "&Orbit",          "&Return Home",      "&Land",      "Draw &Route", "&Survey Area",
                               "Send Ro&ute",     "S&tart Route",      "&Look Here", "Take &Photo", "&Mark Sensor Point",
                               "Watch &Video"};
    const auto actions = pane->actions16();
    // A fatal check, because the loops below index the actions by the positions in this list.
    ASSERT_EQ(actions.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(actions[i]->text(), texts[i]);
    // Nothing that needs the aircraft can be triggered while it is off.
    for (int i : {2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15})
        EXPECT_FALSE(actions[i]->isEnabled()) << texts[i].toStdString();

    // A stored reference that differs from "ground" in case only is "Above launch";
    // a broken number is clamped into the field's range.
    QSettings().setValue(QStringLiteral("uas/routeRef"), QStringLiteral("Ground"));
    // Qt converts this text to the number 0, which the field raises to its minimum of 2. The
    // default of 30 is for a missing setting, not for an unreadable one.
    QSettings().setValue(QStringLiteral("uas/takeoffAlt"), QStringLiteral("high"));
    // A new pane is built so that the changed settings are read.
    makePane();
    EXPECT_EQ(child<QComboBox>("routeReference")->currentText(), QStringLiteral("Above launch"));
    EXPECT_EQ(child<QDoubleSpinBox>("takeoffAltitudeField")->value(), 2);
}

// Changing the link kind replaces the port only while it still holds the default of the kind being
// left: 14550 becomes 5760 and back again. A port the user typed, 14551 here, survives the change.
TEST_F(UasPaneTest, LinkChoiceSwapsTheDefaultPortAndShowsItsFields)
{
    makePane();
    auto *choice = child<QComboBox>("linkChoice");
    auto *port = child<QSpinBox>("portSpin");
    // Qt reports a child as not visible while its window is hidden, so without this the visibility
    // checks on the fields would fail or prove nothing.
    pane->show();
    choice->setCurrentIndex(choice->findData(QStringLiteral("tcp")));
    EXPECT_EQ(port->value(), 5760);
    EXPECT_TRUE(child<QLineEdit>("hostEdit")->isVisible());
    EXPECT_FALSE(child<QComboBox>("baudChoice")->isVisible());
    choice->setCurrentIndex(choice->findData(QStringLiteral("udp")));
    EXPECT_EQ(port->value(), 14550);
    EXPECT_FALSE(child<QLineEdit>("hostEdit")->isVisible());
    port->setValue(14551);
    choice->setCurrentIndex(choice->findData(QStringLiteral("tcp")));
    EXPECT_EQ(port->value(), 14551);
    // The setting is stored as "TCP" while the item's data is "tcp", so selecting it again in a
    // new pane has to bridge the difference in case.
    EXPECT_EQ(QSettings().value(QStringLiteral("uas/link")).toString(), QStringLiteral("TCP"));
    // An empty address opens nothing.
    child<QPushButton>("connectButton")->click();
    EXPECT_EQ(text("linkStatus"), QStringLiteral("Enter the aircraft's address."));
    EXPECT_EQ(pane->link()->state(), MavLink::Closed);
    // The stored choice is selected again by a new pane.
    makePane();
    EXPECT_EQ(child<QComboBox>("linkChoice")->currentText(), QStringLiteral("TCP"));
}

// The kind is read without regard to case. Plain udp and udpout have a default port of 14550,
// whereas tcp, udpout and serial with no address are refused, as are an unknown kind, an empty
// text and a device that cannot be opened.
TEST_F(UasPaneTest, ConnectLinkReadsTheLinkText)
{
    makePane();
    // A port found free at run time keeps the listening cases from clashing with another program
    // on the machine.
    const quint16 udp = freeUdpPort();
    const struct {
        QString text;
        bool opens;
        QString description;
    } cases[] = {
        {QStringLiteral("udp:%1").arg(udp), true, QStringLiteral("UDP %1").arg(udp)},
        {QStringLiteral("UDP:%1").arg(udp), true, QStringLiteral("UDP %1").arg(udp)},
        {QStringLiteral("tcp"), false, {}},
        {QStringLiteral("udpout"), false, {}},
        {QStringLiteral("serial"), false, {}},
        {QStringLiteral("radio:1"), false, {}},
        {QString(), false, {}},
        {QStringLiteral("serial:/dev/no-such-radio"), false, {}},
        {QStringLiteral("udpout:127.0.0.1"), true, QStringLiteral("127.0.0.1:14550")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pane->connectLink(c.text), c.opens) << c.text.toStdString();
        if (c.opens)
            EXPECT_EQ(pane->link()->description(), c.description) << c.text.toStdString();
        // Closed after each case because the first two listen on the same port, and so that no
        // case starts with the link of the one before.
        pane->link()->close();
    }
    // Bare udp listens on 14550 unless something else holds it.
    if (pane->connectLink(QStringLiteral("udp")))
        EXPECT_EQ(pane->link()->description(), QStringLiteral("UDP 14550"));
    pane->link()->close();
}

TEST_F(UasPaneTest, MultirotorReadOutAndOverlayFromTheScriptedVehicle)
{
    VESK_REQUIRE_UAS_REFERENCE();
    VESK_REQUIRE_PROGRAM("GeoConvert", "geographiclib-tools");
    makePane();
    // Attached before the connection is made, so that the first overlay is recorded too. Argument
    // 0 of the signal holds the top lines and argument 1 a second list, which is expected to be
    // empty here.
    QSignalSpy overlay(pane.get(), &vesk::uas::ui::UasPane::overlayChanged);
    ASSERT_TRUE(connectVehicle(
        {"--custom-mode", "4", "--armed", "--lat", "-33.85", "--lon", "151.1999957", "--rel-alt", "30", "--alt", "130"}));
    // The mode is the sign that telemetry has arrived; the other read-outs are checked only after
    // it.
    ASSERT_TRUE(waitUntil([&] { return text("readout.Mode") == QLatin1String("Guided"); }, 10000));
    EXPECT_EQ(text("readout.Aircraft"), QStringLiteral("ArduPilot Multirotor \u00b7 system 1"));
    EXPECT_TRUE(text("readout.State").startsWith(QLatin1String("Armed"))) << text("readout.State").toStdString();
    EXPECT_TRUE(text("readout.Altitude").split('\n').contains(QStringLiteral("30 m above launch")));
    EXPECT_TRUE(text("readout.Altitude").split('\n').contains(QStringLiteral("130 m MSL")));
    EXPECT_TRUE(text("readout.Speed").split('\n').contains(QStringLiteral("5.0 m/s ground")));
    EXPECT_EQ(text("readout.Heading"), QStringLiteral("90\u00b0"));
    EXPECT_EQ(text("readout.Battery"), QStringLiteral("87% \u00b7 12.6 V \u00b7 15.0 A"));
    // The MGRS square and metres as GeoConvert writes them for that point.
    const QString mgrs = referenceMgrs(-33.85, 151.1999957);
    // The reference is itself held to a fixed text first, so an empty or odd answer from the tool
    // shows up here and not as a fault of the pane.
    EXPECT_EQ(mgrs, QStringLiteral("56HLH3347153018"));
    const QStringList position = text("readout.Position").split(QLatin1Char('\n'));
    ASSERT_EQ(position.size(), 2);
    EXPECT_EQ(position[0], QStringLiteral("-33.850000, 151.199996"));
    // The pane writes the reference in spaced groups and GeoConvert writes it in one piece. The
    // spaces are removed from a copy, because remove() changes the string it is called on and the
    // list is const.
    EXPECT_EQ(QString(position[1]).remove(QLatin1Char(' ')), mgrs);
    // The button names what a click would do, so an armed aircraft shows Disarm.
    EXPECT_EQ(child<QPushButton>("armButton")->text(), QStringLiteral("Disarm"));
    EXPECT_GT(child<QComboBox>("flightModeChoice")->count(), 0);
    EXPECT_EQ(child<QComboBox>("flightModeChoice")->currentText(), QStringLiteral("Guided"));
    EXPECT_TRUE(pane->actions16()[3]->isEnabled()); // Hold

    ASSERT_FALSE(overlay.isEmpty());
    const QStringList top = overlay.last().at(0).toStringList();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0], QStringLiteral("UAS-1  Guided  ARMED"));
    EXPECT_EQ(top[1], QStringLiteral("ALT 30 m REL  GS 5.0 m/s  HDG 90\u00b0  BAT 87%"));
    EXPECT_TRUE(overlay.last().at(1).toStringList().isEmpty());

    // Imperial units show at the next refresh.
    record->metric = false;
    // The unit hook is consulted at each refresh, so no reconnection is needed: 5 m/s is 11.18 mph
    // and shows as 11.2.
    pane->refreshReadout();
    EXPECT_TRUE(text("readout.Altitude").split('\n').contains(QStringLiteral("98 ft above launch")));
    EXPECT_EQ(overlay.last().at(0).toStringList().value(1), QStringLiteral("ALT 98 ft REL  GS 11.2 mph  HDG 90\u00b0  BAT 87%"));

    // The aircraft falls silent: the link is lost, said on the page, in a
    // notification, in the state and on the overlay.
    vehicle.command("telemetry off");
    ASSERT_TRUE(waitUntil([&] { return pane->link()->state() == MavLink::Lost; }, 10000));
    EXPECT_TRUE(text("readout.State").endsWith(QStringLiteral(" \u00b7 LINK LOST"))) << text("readout.State").toStdString();
    EXPECT_TRUE(overlay.last().at(0).toStringList().value(0).endsWith(QLatin1String("  LINK LOST")));
    EXPECT_TRUE(text("linkStatus").startsWith(QLatin1String("No word from the aircraft for 5 s.")));
    ASSERT_FALSE(record->notes.empty());
    EXPECT_EQ(record->notes.back(), std::make_pair(QStringLiteral("UAS-1"), QStringLiteral("Link to the aircraft lost.")));
    EXPECT_FALSE(pane->actions16()[3]->isEnabled());

    // Values go on reading as last reported, saying how old they are, not as
    // if the aircraft had never reported them.
    ASSERT_TRUE(waitUntil([&] { return text("readout.Position").contains(QLatin1String("last seen")); }, 5000))
        << text("readout.Position").toStdString();
    // The age is added as a third line below the coordinates and the MGRS reference. Read-outs of
    // a single line, such as GPS and battery, carry it after a dot instead.
    const QStringList stalePosition = text("readout.Position").split(QLatin1Char('\n'));
    ASSERT_EQ(stalePosition.size(), 3);
    EXPECT_EQ(stalePosition[0], QStringLiteral("-33.850000, 151.199996"));
    EXPECT_TRUE(stalePosition[2].startsWith(QLatin1String("last seen "))) << stalePosition[2].toStdString();
    EXPECT_TRUE(stalePosition[2].endsWith(QLatin1String(" s ago"))) << stalePosition[2].toStdString();
    const QString gps = text("readout.GPS");
    EXPECT_TRUE(gps.startsWith(QStringLiteral("3D fix \u00b7 14 satellites \u00b7 HDOP 0.7 \u00b7 last seen ")))
        << gps.toStdString();
    EXPECT_TRUE(text("readout.Battery").startsWith(QStringLiteral("87% \u00b7 12.6 V \u00b7 15.0 A \u00b7 last seen ")))
        << text("readout.Battery").toStdString();
    const QStringList altitude = text("readout.Altitude").split(QLatin1Char('\n'));
    // Still in feet, since the units were switched to imperial earlier in this test.
    EXPECT_TRUE(altitude.contains(QStringLiteral("98 ft above launch"))) << text("readout.Altitude").toStdString();
    EXPECT_TRUE(altitude.last().startsWith(QLatin1String("last seen "))) << text("readout.Altitude").toStdString();

    // On a lost link the toggle closes the connection rather than opening a new one. Only then do
    // the read-outs return to a dash, the mode list empty and the aircraft's "UAS" item get
    // removed.
    pane->toggleConnection();
    EXPECT_EQ(pane->link()->state(), MavLink::Closed);
    EXPECT_EQ(text("readout.Mode"), QStringLiteral("\u2014"));
    EXPECT_EQ(child<QComboBox>("flightModeChoice")->count(), 0);
    EXPECT_NE(std::find(record->removed.begin(), record->removed.end(), QStringLiteral("UAS")), record->removed.end());
}

TEST_F(UasPaneTest, HoldNeverAnsweredIsSentThreeTimesThenReported)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    ASSERT_TRUE(connectVehicle());
    vehicle.command("ack none");
    // The vehicle must confirm the switch before Hold is sent; otherwise it could still
    // acknowledge the first try and no repeat would follow.
    ASSERT_TRUE(waitUntil([&] { return vehicle.sawLine("did ack none"); }, 5000));
    // Connecting may already have sent command frames, so only those received from this index on
    // are counted.
    const size_t before = vehicle.receivedWithId(76).size();
    pane->hold();
    EXPECT_EQ(text("statusLine"), QStringLiteral("Hold\u2026"));
    ASSERT_TRUE(waitUntil([&] { return text("statusLine") == QLatin1String("Hold: The aircraft did not answer."); }, 10000))
        << text("statusLine").toStdString();
    // The condition is always false, so this simply lets 200 ms of events pass. A fourth try would
    // arrive in that time and spoil the count.
    waitUntil([] { return false; }, 200);
    size_t holds = 0;
    const auto sent = vehicle.receivedWithId(76);
    for (size_t i = before; i < sent.size(); ++i)
        if (sent[i]["fields"]["command"] == 176)
            ++holds;
    EXPECT_EQ(holds, 3u);
    // The status and log hooks get the status line's text with "UAS " in front, so the source is
    // clear outside the pane.
    EXPECT_EQ(record->statuses.back(), QStringLiteral("UAS Hold: The aircraft did not answer."));
    EXPECT_EQ(record->logs.back(), QStringLiteral("UAS Hold: The aircraft did not answer."));
}

TEST_F(UasPaneTest, CommandsAskFirstAndGoOnlyWhenConnected)
{
    makePane();
    // Not connected: refused with the label, nothing queued.
    pane->hold();
    EXPECT_EQ(text("statusLine"), QStringLiteral("Hold: the aircraft is not connected."));
    // With each question declined, the flow stops before anything is sent, and the recorded
    // questions can be checked one after another by index.
    answer = false;
    pane->takeoff();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].first, QStringLiteral("Takeoff"));
    EXPECT_EQ(questions[0].second, QStringLiteral("Arm, take off and climb to 30 m above the launch point?"));
    record->metric = false;
    pane->takeoff();
    EXPECT_EQ(questions[1].second, QStringLiteral("Arm, take off and climb to 98 ft above the launch point?"));
    pane->land();
    EXPECT_EQ(questions[2], std::make_pair(QStringLiteral("Land"), QStringLiteral("Land the aircraft now?")));
    pane->toggleArm();
    EXPECT_EQ(questions[3].first, QStringLiteral("Arm"));
    EXPECT_EQ(pane->link()->state(), MavLink::Closed);
    // Declining leaves the status line as it was, so the refusal from Hold is still showing after
    // four declined questions.
    EXPECT_EQ(text("statusLine"), QStringLiteral("Hold: the aircraft is not connected."));

    // A pick answered after the pane is gone sends nothing and does not crash.
    pane->goHere();
    EXPECT_EQ(record->pickHint, QStringLiteral("Click where the aircraft should go"));
    // The callback is copied out and called once the pane is destroyed, as happens when a window
    // is closed while a pick on the map is pending. It must therefore notice that its pane is gone
    // before using it.
    auto pick = record->pendingPick;
    pane.reset();
    pick(1, 2);
}

TEST_F(UasPaneTest, ArmedAircraftIsAskedAboutDisarmingInTheAir)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    // The height of 40 m above launch is what makes the pane treat the aircraft as flying and ask
    // the sharper question.
    ASSERT_TRUE(connectVehicle({"--armed", "--rel-alt", "40", "--custom-mode", "4"}));
    ASSERT_TRUE(waitUntil([&] { return pane->link()->vehicle().armed; }, 5000));
    answer = true;
    pane->toggleArm();
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back().first, QStringLiteral("Disarm in the air?"));
    ASSERT_TRUE(waitUntil([&] { return text("statusLine") == QLatin1String("Disarm: done."); }, 10000))
        << text("statusLine").toStdString();
    const auto arms = vehicle.receivedWithId(76);
    ASSERT_FALSE(arms.empty());
    // Arming and disarming share command 400; a first parameter of 0 is what makes it a disarm.
    EXPECT_EQ(arms.back()["fields"]["command"], 400);
    EXPECT_EQ(arms.back()["fields"]["_param1"], 0);
}

// In MAVLink a lower severity number is more urgent. Severity 4 reaches the status line and the
// log only, while severity 3 also raises a notification.
TEST_F(UasPaneTest, AircraftMessagesReachTheStatusLineAndOnlySevereOnesNotify)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    ASSERT_TRUE(connectVehicle());
    vehicle.command("status 4 Battery low");
    ASSERT_TRUE(waitUntil([&] { return text("statusLine").contains(QLatin1String("Battery low")); }, 5000));
    // Checked after the text has shown on the status line, so the message has been handled and the
    // absence of a notification means something.
    EXPECT_TRUE(record->notes.empty());
    vehicle.command("status 3 EKF failure");
    ASSERT_TRUE(waitUntil([&] { return !record->notes.empty(); }, 5000));
    EXPECT_TRUE(record->notes.back().second.contains(QLatin1String("EKF failure")));
    EXPECT_TRUE(std::any_of(record->logs.begin(), record->logs.end(),
                            [](const QString &l) { return l.startsWith(QLatin1String("UAS: ")) && l.contains("Battery low"); }));
}

TEST_F(UasPaneTest, HostileTelemetryAndMessageFloodsLeaveThePaneStanding)
{
    makePane();
    const quint16 port = freeUdpPort();
    ASSERT_TRUE(pane->connectLink(QStringLiteral("udp:%1").arg(port)));
    MavLink *link = pane->link();
    // The heartbeat is what takes the link to Connected; the frames that follow are sent as from
    // that same system and component.
    link->handleBytes(vehicleFrame(1, 1, 0, heartbeatPayload(2, 3, 129, 4)));
    ASSERT_EQ(link->state(), MavLink::Connected);
    // VFR_HUD with NaN and infinite speeds and heights.
    std::vector<uint8_t> hud(20, 0);
    // Writes the float's bits lowest byte first, the order MAVLink uses, whatever the byte order
    // of the host. The bits are copied with memcpy, so NaN and infinity arrive exactly as they
    // are.
    const auto putFloat = [&hud](size_t at, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int k = 0; k < 4; ++k)
            hud[at + k] = uint8_t(bits >> (8 * k));
    };
    putFloat(0, std::numeric_limits<float>::quiet_NaN());
    putFloat(4, std::numeric_limits<float>::infinity());
    putFloat(8, std::numeric_limits<float>::quiet_NaN());
    putFloat(12, -std::numeric_limits<float>::infinity());
    link->handleBytes(vehicleFrame(1, 1, 74, hud));
    // GLOBAL_POSITION_INT at the extremes of its integers.
    std::vector<uint8_t> pos(28, 0xff);
    // Bytes 4 to 7 hold the latitude, which becomes 0x7fffffff, the largest signed value. In units
    // of 1e-7 degrees that is about 214.7 degrees, far outside any real latitude. The other signed
    // fields, all 0xff, read -1.
    pos[7] = 0x7f;
    link->handleBytes(vehicleFrame(1, 1, 33, pos));
    // A thousand STATUSTEXTs at once.
    QByteArray flood;
    // Each payload is the severity byte, 2 for urgent, and 50 letters with no terminating zero, so
    // a reader must stop at the field's length. The running number is cut to one byte and starts
    // again from 0 after 255.
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> st(51, 'x');
        st[0] = 2;
        flood += vehicleFrame(1, 1, 253, st, uint8_t(i));
    }
    link->handleBytes(flood);
    // Called directly, so that the refresh, the sensor and the sharing all work on the odd values
    // now, without waiting for a timer.
    pane->refreshReadout();
    pane->updateSensor();
    pane->shareWithTak();
    EXPECT_FALSE(text("readout.Speed").contains(QLatin1String("nan")));
    EXPECT_FALSE(text("readout.Altitude").contains(QLatin1String("inf")));
    // The texts reach the status line at its next refresh, and the thousand
    // urgent ones raise one notification.
    EXPECT_TRUE(waitUntil([&] { return !text("statusLine").isEmpty(); }, 2000));
    EXPECT_EQ(record->notes.size(), 1u);
    // Gives work still queued by the flood a chance to run while the pane exists.
    waitUntil([] { return false; }, 100);
}
