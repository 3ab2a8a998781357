// What the pane says of the mission aboard, against the scripted vehicle
// storing its items as an ArduPilot does (a return and a speed change read
// back in frame 0, unused parameters 0, heights in centimetres), over UDP
// and TCP loopback: every kind of route the pane draws reads back as the
// drawn one; a change made aboard by another station or tool is noticed
// within two seconds and Start Route is withheld.
#include "tests/uas/ui/UasPaneFixture.h"

#include "tests/geo/MeanSphere.h"

#include <QAction>
#include <QElapsedTimer>

using namespace vesk::uas;
using namespace vesk::geo::test;
using namespace vesk::uas::test;

namespace {

enum class Transport { Udp, Tcp };

std::string transportName(const ::testing::TestParamInfo<Transport> &info)
{
    return info.param == Transport::Udp ? "Udp" : "Tcp";
}

constexpr const char *kHeld = "The aircraft has the route. Start Route flies it.";
constexpr const char *kOther = "The aircraft holds another route, not the one drawn here. Send Route replaces it.";
constexpr const char *kChanged = "The route aboard changed.";

// A second window's pane on the same aircraft, with hooks of its own.
struct Station {
    std::shared_ptr<HookRecord> record = std::make_shared<HookRecord>();
    std::unique_ptr<vesk::uas::ui::UasPane> pane;

    Station()
    {
        pane = std::make_unique<vesk::uas::ui::UasPane>(recordingHooks(record));
        pane->link()->setTimings(MavLinkTimings{}.scaled(0.1));
        pane->setQuestion([](QWidget *, const QString &, const QString &) { return true; });
    }
    QString status() const { return pane->findChild<QLabel *>(QStringLiteral("routeStatus"))->text(); }
    bool startOffered() const { return pane->actions16()[11]->isEnabled(); }
};

class UasPaneMissionAboard : public UasPaneTest, public ::testing::WithParamInterface<Transport> {
protected:
    // The vehicle as a router would present it, to every station at once:
    // UDP on its listening port, TCP to every client.
    quint16 startRouterVehicle(QStringList arguments = {})
    {
        if (!haveReferencePackages())
            return 0;
        const QString kind = GetParam() == Transport::Udp ? QStringLiteral("--udp-listen") : QStringLiteral("--tcp-listen");
        return vehicle.start(QStringList{kind, QStringLiteral("0"), QStringLiteral("--router"), QStringLiteral("--interval"),
                                         QStringLiteral("100")} +
                             arguments);
    }
    // Connects a pane to the vehicle's port and waits for its read-out and
    // the read-back every connection starts.
    bool connectTo(vesk::uas::ui::UasPane &station, quint16 port)
    {
        const QString text = GetParam() == Transport::Udp ? QStringLiteral("udpout:127.0.0.1:%1").arg(port)
                                                          : QStringLiteral("tcp:127.0.0.1:%1").arg(port);
        if (!station.connectLink(text))
            return false;
        auto *position = station.findChild<QLabel *>(QStringLiteral("readout.Position"));
        return waitUntil([&] { return station.link()->state() == MavLink::Connected; }, 10000) &&
               waitUntil([&] { return position->text().contains(QLatin1Char('\n')); }, 10000) &&
               waitUntil([&] { return !station.link()->isReadingRoute(); }, 10000);
    }
    bool connectPane(QStringList arguments = {})
    {
        makePane();
        m_port = startRouterVehicle(std::move(arguments));
        return m_port != 0 && connectTo(*pane, m_port);
    }
    // The pane's route aboard, then `change` made aboard with no upload from
    // here: noticed within two seconds, read back as another route, Start
    // Route withheld, and no reading after that while nothing moves.
    void changeAboardIsNoticed(QStringList arguments, const std::string &change)
    {
        ASSERT_TRUE(connectPane(std::move(arguments)));
        drawAndSend(*pane, *record, 47.3977, 8.5456);
        ASSERT_TRUE(statusSays(kHeld)) << text("routeStatus").toStdString();
        vehicle.command(change);
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(statusSays(kOther, 2000)) << text("routeStatus").toStdString();
        EXPECT_LT(since.elapsed(), 2000);
        EXPECT_TRUE(text("routeStatus").startsWith(QString::fromUtf8(kChanged))) << text("routeStatus").toStdString();
        EXPECT_FALSE(startRouteOffered());
        const size_t lists = vehicle.receivedWithId(43).size();
        waitUntil([] { return false; }, 600);
        EXPECT_EQ(vehicle.receivedWithId(43).size(), lists) << "read again with nothing changed";
        pane->startRoute();
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(missionStarts(), 0u);
    }
    // A three-point line northward from (lat, lon), drawn and sent.
    static void drawAndSend(vesk::uas::ui::UasPane &station, HookRecord &record, double lat, double lon)
    {
        station.drawRoute();
        ASSERT_TRUE(record.pendingDraw);
        record.pendingDraw({{lat, lon}, destinationPoint(lat, lon, 0, 150), destinationPoint(lat, lon, 20, 300)});
        station.sendRoute();
    }
    bool statusSays(const char *what, int timeoutMs = 10000)
    {
        return waitUntil([&] { return text("routeStatus").contains(QString::fromUtf8(what)); }, timeoutMs);
    }
    bool startRouteOffered() const { return pane->actions16()[11]->isEnabled(); }
    size_t missionStarts()
    {
        size_t n = 0;
        for (const auto &c : vehicle.receivedWithId(76))
            n += c["fields"]["command"] == 300;
        return n;
    }

    quint16 m_port = 0;
};

} // namespace

TEST_P(UasPaneMissionAboard, EveryKindOfRouteReadsBackAsTheDrawnOne)
{
    VESK_REQUIRE_UAS_REFERENCE();
    ASSERT_TRUE(connectPane());
    const double lat = 47.3977, lon = 8.5456;
    // The ends the route offers (a return, a landing, a hold), a survey, and
    // heights that are no whole centimetre; the speed change is in every one.
    const struct {
        const char *what;
        int end;
        bool survey;
        double altitude;
        int endCommand;
    } cases[] = {
        {"return home", 0, false, 60, 20},
        {"land at the last point", 1, false, 60, 21},
        {"hold at the last point", 2, false, 45.678, 17},
        {"survey", 0, true, 72.345, 20},
    };
    for (const auto &c : cases) {
        child<QComboBox>("routeEnd")->setCurrentIndex(c.end);
        child<QDoubleSpinBox>("routeAltitude")->setValue(c.altitude);
        if (c.survey) {
            pane->surveyArea();
            ASSERT_TRUE(record->pendingDraw);
            record->pendingDraw({{lat, lon},
                                 destinationPoint(lat, lon, 0, 200),
                                 destinationPoint(lat, lon, 45, 280),
                                 destinationPoint(lat, lon, 90, 200)});
            ASSERT_GE(pane->routePoints().size(), 4u) << c.what;
            pane->sendRoute();
        } else {
            drawAndSend(*pane, *record, lat, lon);
        }
        ASSERT_TRUE(statusSays(kHeld)) << c.what << ": " << text("routeStatus").toStdString();
        EXPECT_TRUE(startRouteOffered()) << c.what;
        // The vehicle answered the read-back with the speed change and the end
        // as an ArduPilot holds them.
        EXPECT_TRUE(vehicle.sawLine("held 2 178 0")) << c.what;
        const size_t last = 2 + pane->routePoints().size() + 1;
        EXPECT_TRUE(vehicle.sawLine("held " + std::to_string(last) + " " + std::to_string(c.endCommand) + " " +
                                    (c.endCommand == 20 ? "0" : "3")))
            << c.what;
    }

    // An autopilot that asks for every item twice and late still gets the
    // route, which reads back as the drawn one.
    vehicle.command("requests twice");
    vehicle.command("request-delay 40");
    drawAndSend(*pane, *record, lat, lon);
    ASSERT_TRUE(statusSays(kHeld, 20000)) << text("routeStatus").toStdString();
    EXPECT_TRUE(startRouteOffered());
    answer = true;
    pane->startRoute();
    ASSERT_TRUE(waitUntil([&] { return missionStarts() > 0; }, 10000)) << "Start Route flies it";
}

TEST_P(UasPaneMissionAboard, AnotherStationsUploadIsNoticedWithinTwoSeconds)
{
    VESK_REQUIRE_UAS_REFERENCE();
    ASSERT_TRUE(connectPane());
    drawAndSend(*pane, *record, 47.3977, 8.5456);
    ASSERT_TRUE(statusSays(kHeld)) << text("routeStatus").toStdString();
    ASSERT_TRUE(startRouteOffered());

    // A second window on the same aircraft, the same ids, sends its own route.
    Station second;
    ASSERT_TRUE(connectTo(*second.pane, m_port));
    const size_t listsBefore = vehicle.receivedWithId(43).size();
    drawAndSend(*second.pane, *second.record, 47.40, 8.55);
    ASSERT_TRUE(waitUntil(
        [&] {
            return second.status().contains(QLatin1String("The aircraft took the route")) ||
                   second.status().contains(QString::fromUtf8(kHeld));
        },
        10000))
        << second.status().toStdString();
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(statusSays(kChanged, 2000)) << text("routeStatus").toStdString();
    ASSERT_TRUE(statusSays(kOther, 2000)) << text("routeStatus").toStdString();
    EXPECT_LT(since.elapsed(), 2000);
    EXPECT_FALSE(startRouteOffered());
    EXPECT_GT(vehicle.receivedWithId(43).size(), listsBefore + 1) << "both stations read the route back";
    ASSERT_TRUE(waitUntil([&] { return second.status().contains(QString::fromUtf8(kHeld)); }, 10000))
        << second.status().toStdString();
    EXPECT_TRUE(second.startOffered());

    // The first window's Start Route flies nothing; its own route sent again
    // is the one aboard once more, and the second window is told.
    pane->startRoute();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(missionStarts(), 0u);
    pane->sendRoute();
    ASSERT_TRUE(statusSays(kHeld)) << text("routeStatus").toStdString();
    ASSERT_TRUE(waitUntil([&] { return second.status().contains(QString::fromUtf8(kOther)); }, 2000))
        << second.status().toStdString();
    EXPECT_FALSE(second.startOffered());
}

// An autopilot that streams mission ids: one waypoint moved by another tool.
TEST_P(UasPaneMissionAboard, AWaypointMovedAboardIsNoticedByItsNewMissionId)
{
    VESK_REQUIRE_UAS_REFERENCE();
    changeAboardIsNoticed({}, "edit 4");
}

// One without ids: another station's route of another length, none of whose
// answers reach this link; the total it streams moves.
TEST_P(UasPaneMissionAboard, AnotherCountAboardIsNoticedWithoutMissionIds)
{
    VESK_REQUIRE_UAS_REFERENCE();
    changeAboardIsNoticed({QStringLiteral("--no-mission-id")}, "replace 9");
}

INSTANTIATE_TEST_SUITE_P(Transports, UasPaneMissionAboard, ::testing::Values(Transport::Udp, Transport::Tcp), transportName);
