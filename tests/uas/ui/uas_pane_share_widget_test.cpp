/*
 * Drives the UAS pane with a scripted vehicle or hand-built MAVLink frames and checks what it
 * works out and hands on: where the camera looks, the flown track, the events for TAK and the
 * video address. The pane reaches the outside through hooks that end in the fixture's `record`, so
 * a test sets the terrain, the TAK answer or the clock first and then reads the queries, layers
 * and events collected there. Tests that need a sensor point begin with lookStraightDown(), which
 * builds the pane, connects and runs one sensor update. Shared events are read back by a separate
 * CoT parser under node instead of being compared as text.
 */
#include "tests/uas/ui/UasPaneFixture.h"

#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"
#include "tests/geo/MeanSphere.h"
#include "uas/UasShare.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimeZone>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace vesk::uas;
using namespace vesk::geo::test;
using namespace vesk::uas::test;

namespace {

// Marks ground of unknown height in the lists that `record->terrain` returns.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Points = std::vector<std::pair<double, double>>;

// The events as @tak-ps/node-cot reads them: each its parsed "event" tree.
std::optional<std::vector<nlohmann::json>> readWithNodeCot(const std::vector<std::string> &events)
{
    // One run of node takes all the events and is expected to answer with one line of JSON for
    // each, in the same order.
    const auto lines = vesk::geo::test::runWithInput(
        "node " + vesk::test::shellQuote((vesk::test::sourceDir() / "tests/reference/links/read-events.mjs").string()), events);
    // With a different number of lines an answer could be paired with the wrong event, so the
    // whole reading counts as failed.
    if (!lines || lines->size() != events.size())
        return std::nullopt;
    // Kept in the order of the events, so the callers can address aircraft and sensor point by
    // index.
    std::vector<nlohmann::json> out;
    for (const std::string &line : *lines) {
        // Parsed with exceptions off: text that is not JSON gives a discarded value, which is no
        // object and so ends in the refusal below.
        const auto answer = nlohmann::json::parse(line, nullptr, false);
        if (!answer.is_object() || !answer.value("ok", false))
            return std::nullopt;
        out.push_back(answer["raw"]["event"]);
    }
    return out;
}

// The program alone is not enough; the package's own package.json shows that it has been installed
// beside the script.
bool haveNodeCot()
{
    return vesk::test::haveProgram("node") &&
           std::filesystem::exists(vesk::test::sourceDir() / "tests/reference/links/node_modules/@tak-ps/node-cot/package.json");
}

// Gives an attribute as text whatever JSON type it was read as: a string as it stands, a number
// through dump(), so -90 becomes "-90". A missing attribute gives an empty string, which makes the
// comparison in the test fail instead of throwing.
std::string attr(const nlohmann::json &node, const char *name)
{
    const auto a = node.find("_attributes");
    if (a == node.end() || !a->contains(name))
        return {};
    const auto &v = (*a)[name];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// Text that is no ISO time gives an invalid QDateTime. Equality between QDateTimes compares
// instants, so a time read as UTC can be held against wallTime(), which is in local time.
QDateTime cotTime(const std::string &text) { return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs); }

} // namespace

// Adds a clock that the tests move by hand and a camera pose whose result can be worked out on
// paper: the aircraft at 130 m above the sea over ground at 30 m, looking straight down, has 130 -
// 30 = 100 m to the ground.
class UasShareTest : public UasPaneTest {
protected:
    // Connects the aircraft 100 m above flat ground at 30 m, its camera
    // straight down, and works out where it looks.
    bool lookStraightDown(QStringList extra = {})
    {
        makePane(&clock);
        child<QDoubleSpinBox>("tiltField")->setValue(-90);
        // Set before connecting so that a sensor query is answered at once; without a terrain
        // function the heights stay pending. The answer needs one height for each point, since a
        // list of another length is refused.
        record->terrain = [](const Points &p) { return std::vector<double>(p.size(), 30.0); };
        // The two altitudes differ by 30 m, which puts the launch point on the same level as the
        // flat terrain.
        if (!connectVehicle(QStringList{"--alt", "130", "--rel-alt", "100"} + extra))
            return false;
        // Called directly so that the test need not wait for the sensor timer.
        pane->updateSensor();
        return pane->sensorPointHit().has_value();
    }

    // The pane's and its link's clock; its wall time stands still unless moved.
    vesk::base::ManualClock clock{QDateTime(QDate(2026, 12, 16), QTime(14, 32, 5), QTimeZone::utc()).toMSecsSinceEpoch()};
    QDateTime wallTime() const { return QDateTime::fromMSecsSinceEpoch(clock.wallMs()); }
};

// Takes one pane through good terrain, a list that is too short, unknown terrain and an unanswered
// query. The order matters: each step is checked against what the step before left, and the query
// counts add up.
TEST_F(UasShareTest, CameraStraightDownFindsTheGroundUnderTheAircraft)
{
    VESK_REQUIRE_UAS_REFERENCE();
    ASSERT_TRUE(lookStraightDown());
    ASSERT_EQ(record->heightQueries.size(), 1u);
    EXPECT_EQ(record->heightQueries[0].size(), 801u);
    EXPECT_EQ(record->heightResolutions[0], 5.0);
    const GroundHit hit = *pane->sensorPointHit();
    // The ray is vertical, so its length is the height above ground and its horizontal distance is
    // zero. The tolerances allow for rounding on the way.
    EXPECT_NEAR(hit.slantRange, 100, 1e-3);
    EXPECT_NEAR(hit.groundDistance, 0, 1e-3);
    EXPECT_EQ(hit.elevation, 30);
    ASSERT_EQ(pane->footprintCorners().size(), 4u);
    // The corners lie around the aircraft: the top ones ahead (heading 90 = east).
    const VehicleState &v = pane->link()->vehicle();
    // By plain geometry a picture 66 by 41 degrees wide reaches 100·tan 33° = 65 m to the side and
    // 100·tan 20.5° = 37 m ahead, so a corner is about 75 m away, inside the 100 m allowed here.
    for (const auto &[lat, lon] : pane->footprintCorners())
        EXPECT_LT(haversineMetres(*v.latitude, *v.longitude, lat, lon), 100) << lat << "," << lon;
    const QStringList looking = text("lookingAt").split('\n');
    ASSERT_EQ(looking.size(), 4);
    // The bearing to a point straight below hangs on rounding, so the line is compared up to it
    // and no further.
    EXPECT_EQ(looking[2].left(looking[2].indexOf(QStringLiteral(", bearing"))), QStringLiteral("0 m away, 100 m slant"));
    EXPECT_EQ(looking[3], QStringLiteral("ground 30 m MSL"));

    const auto &layer = record->lines[QStringLiteral("UAS Sensor Footprint")];
    ASSERT_EQ(layer.size(), 1u);
    // The first path is the outline: four corners and the first one again to close the ring, hence
    // five points.
    ASSERT_EQ(layer[0].paths.size(), 2u);
    EXPECT_EQ(layer[0].paths[0].size(), 5u);
    EXPECT_EQ(layer[0].paths[0].front(), layer[0].paths[0].back());
    EXPECT_EQ(layer[0].label, QStringLiteral("UAS-1 sensor footprint"));
    const auto &marks = record->points[QStringLiteral("UAS")];
    // The order is part of the check: the aircraft comes first, and the test of the moving
    // aircraft reads its latitude from index 0.
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].symbol, QStringLiteral("uas:#f97316"));
    EXPECT_EQ(marks[1].label, QStringLiteral("Launch"));
    EXPECT_EQ(marks[2].label, QStringLiteral("UAS-1 SPI"));
    EXPECT_TRUE(pane->actions16()[14]->isEnabled()); // Mark Sensor Point

    // The ground measured under the aircraft feeds the read-out.
    pane->refreshReadout();
    EXPECT_TRUE(text("readout.Altitude").split('\n').contains(QStringLiteral("100 m above ground")));

    // A height list one short changes nothing; the next tick asks again.
    record->terrain = [](const Points &p) { return std::vector<double>(p.size() - 1, 500.0); };
    // 800 heights for 801 points are refused as a whole, so the elevation stays 30 and none of the
    // 500 m values gets in.
    pane->updateSensor();
    EXPECT_EQ(pane->sensorPointHit()->elevation, 30);
    // No terrain at all: no sensor point, the corners at the rays' far ends.
    record->terrain = [](const Points &p) { return std::vector<double>(p.size(), kNaN); };
    pane->updateSensor();
    // The first query, the short one and this one make three: a refused list does not block the
    // next query.
    EXPECT_EQ(record->heightQueries.size(), 3u);
    EXPECT_FALSE(pane->sensorPointHit());
    EXPECT_EQ(pane->footprintCorners().size(), 4u);
    EXPECT_EQ(text("lookingAt"), QStringLiteral("Above the horizon, or beyond the terrain that is loaded."));
    // A query still in flight holds the next tick back.
    record->terrain = nullptr;
    // The first call sends the fourth query and leaves it open, the second sends nothing. The
    // manual clock stands still in between, so the open query does not grow old enough to be given
    // up.
    pane->updateSensor();
    pane->updateSensor();
    EXPECT_EQ(record->heightQueries.size(), 4u);
}

// GLOBAL_POSITION_INT at (lat, lon), 130 m above the sea and 100 m above home, heading north.
std::vector<uint8_t> positionAt(double lat, double lon)
{
    // The fields left at zero include the time, the speeds and the heading, and a heading of zero
    // is north.
    std::vector<uint8_t> p(28, 0);
    const auto put = [&p](std::size_t at, int64_t v, int bytes) {
        // MAVLink puts the low byte first. Latitude 47.0 becomes 470000000, or 0x1C03A180, and is
        // stored as 80 A1 03 1C. Going through uint64_t keeps the two's complement bits of a
        // southern or western coordinate.
        for (int i = 0; i < bytes; ++i)
            p[at + std::size_t(i)] = uint8_t(uint64_t(v) >> (8 * i));
    };
    // Offsets 4 and 8 hold latitude and longitude in units of 1e-7 degrees, 12 and 16 the
    // altitudes above the sea and above home in millimetres.
    put(4, std::lround(lat * 1e7), 4);
    put(8, std::lround(lon * 1e7), 4);
    put(12, 130000, 4);
    put(16, 100000, 4);
    return p;
}

TEST_F(UasShareTest, AMovingAircraftsFootprintAndIconFollowItWithoutWaitingForTheSecond)
{
    makePane(&clock);
    child<QDoubleSpinBox>("tiltField")->setValue(-90);
    record->terrain = [](const Points &p) { return std::vector<double>(p.size(), 30.0); };
    // No vehicle sends to this port; the frames below are handed straight to the link. What a
    // position causes at once can therefore be checked on the line after fly().
    ASSERT_TRUE(pane->connectLink(QStringLiteral("udp:%1").arg(freeUdpPort())));
    MavLink *link = pane->link();
    link->handleBytes(vehicleFrame(1, 1, 0, heartbeatPayload(2, 3, 129, 4)));
    ASSERT_EQ(link->state(), MavLink::Connected);
    const auto fly = [&](double lat) { link->handleBytes(vehicleFrame(1, 1, 33, positionAt(lat, 8.0))); };
    // With the camera straight down the first point of a query is at the aircraft, so its latitude
    // tells for which position the query was made.
    const auto lastQueryAt = [&] { return record->heightQueries.back().front().first; };
    const auto shownLatitude = [&] { return record->points[QStringLiteral("UAS")].at(0).lat; };

    // The read-out and the aircraft on the map take a position at once when
    // the last refresh is a quarter of a second old, else a quarter of a
    // second after that refresh.
    waitUntil([] { return false; }, 400); // the refresh the heartbeat asked for
    // Makes the last refresh a quarter of a second old on the pane's clock, so the position that
    // follows is shown at once.
    clock.advanceMs(250);
    fly(47.0);
    EXPECT_NEAR(shownLatitude(), 47.0, 1e-9);
    pane->updateSensor(); // the sensor timer's tick
    ASSERT_EQ(record->heightQueries.size(), 1u);
    clock.advanceMs(100);
    fly(47.0001);
    EXPECT_NEAR(shownLatitude(), 47.0, 1e-9) << "a refresh a tenth of a second after the last waits";
    EXPECT_EQ(record->heightQueries.size(), 1u) << "a moved aircraft waits for the gap between queries";
    // The held-back refresh comes from the event loop in real time, so it arrives although the
    // manual clock stands still.
    ASSERT_TRUE(waitUntil([&] { return std::fabs(shownLatitude() - 47.0001) < 1e-9; }, 2000));

    // The counts run on from the one query above, which was made at 47.0. The first step therefore
    // asks for 47.0001, and the second finds nothing new to ask. Query four is left unanswered: it
    // still blocks after 300 ms, and at 300 + 800 = 1100 ms it is given up and query five goes
    // out.
    const struct {
        const char *what;
        qint64 afterMs;
        double latitude;
        bool answered;
        std::size_t queries;
    } steps[] = {
        {"the same position a gap later", 250, 47.0001, true, 2},
        {"a still aircraft", 250, 47.0001, true, 2},
        {"moved a gap later", 250, 47.0002, true, 3},
        {"moved again, the terrain slow", 250, 47.0003, false, 4},
        {"moved while that query is in flight", 300, 47.0004, false, 4},
        {"moved when the slow query is given up", 800, 47.0005, true, 5},
    };
    for (const auto &step : steps) {
        // The lambda is wrapped in std::function because the two branches of the conditional need
        // a common type, which a bare lambda and nullptr do not have.
        record->terrain =
            step.answered ? std::function([](const Points &p) { return std::vector<double>(p.size(), 30.0); }) : nullptr;
        // The clock moves first, since the position that follows is judged by the time at which it
        // arrives.
        clock.advanceMs(step.afterMs);
        fly(step.latitude);
        EXPECT_EQ(record->heightQueries.size(), step.queries) << step.what;
    }
    // The footprint and the sensor point are the ones of the newest position.
    EXPECT_NEAR(lastQueryAt(), 47.0005, 1e-9);
    ASSERT_TRUE(pane->sensorPointHit());
    // 1e-7 degrees is the step of the position message, about a centimetre on the ground.
    EXPECT_NEAR(pane->sensorPointHit()->latitude, 47.0005, 1e-7);
}

TEST_F(UasShareTest, MarkSensorPointAndTheOverlayOfTheSensorPoint)
{
    VESK_REQUIRE_UAS_REFERENCE();
    ASSERT_TRUE(lookStraightDown());
    // Listens before the refresh, which is expected to emit the overlay. Argument 0 holds the top
    // lines and argument 1 the bottom lines.
    QSignalSpy overlay(pane.get(), &vesk::uas::ui::UasPane::overlayChanged);
    pane->refreshReadout();
    ASSERT_FALSE(overlay.isEmpty());
    const QStringList bottom = overlay.last().at(1).toStringList();
    ASSERT_EQ(bottom.size(), 2);
    EXPECT_TRUE(bottom[0].startsWith(QLatin1String("SPI "))) << bottom[0].toStdString();
    EXPECT_TRUE(bottom[1].startsWith(QLatin1String("SLANT 100 m  BRG "))) << bottom[1].toStdString();
    EXPECT_TRUE(bottom[1].endsWith(QLatin1String("  ELEV 30 m MSL")));
    // The first 16 characters end at the G; what follows it is not checked.
    EXPECT_EQ(overlay.last().at(0).toStringList().value(1).left(16), QStringLiteral("ALT 100 m AGL  G"));

    pane->markSensorPoint();
    ASSERT_EQ(record->pointItems.size(), 1u);
    // The time in the name is UTC from the pane's clock: 14:32:05 gives 1432Z in whatever time
    // zone the test runs.
    EXPECT_EQ(std::get<2>(record->pointItems[0]), QStringLiteral("UAS-1 sighting 1432Z"));
}

TEST_F(UasShareTest, TrackKeepsMovesOfThreeMetresAndIsSavedAsALayer)
{
    VESK_REQUIRE_UAS_REFERENCE();
    // Set in local time, because the name of a saved track carries local time without a Z: 09:05
    // gives 0905.
    const vesk::base::ManualClock local(QDateTime(QDate(2026, 12, 16), QTime(9, 5)).toMSecsSinceEpoch());
    makePane(&local);
    pane->saveTrack();
    EXPECT_EQ(text("trackStatus"), QStringLiteral("Nothing flown yet."));
    ASSERT_TRUE(connectVehicle({"--lat", "47", "--lon", "8"}));
    // Lets several reports of the unchanged position come in; they must not add points to the
    // track.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(pane->trackPoints().size(), 1u); // the same position again and again
    // A single point has no length, so it still counts as nothing flown.
    pane->saveTrack();
    EXPECT_EQ(text("trackStatus"), QStringLiteral("Nothing flown yet."));
    // Ten metres north is well over the three metres that a move needs to be kept.
    const auto moved = destinationPoint(47, 8, 0, 10);
    vehicle.command("move " + vesk::geo::test::exactText(moved.first) + " " + vesk::geo::test::exactText(moved.second));
    ASSERT_TRUE(waitUntil([&] { return pane->trackPoints().size() == 2; }, 5000));
    // Brings the track layer up to date now, without waiting for the next refresh.
    pane->refreshReadout();
    const auto &track = record->lines[QStringLiteral("UAS Track")];
    ASSERT_EQ(track.size(), 1u);
    EXPECT_EQ(track[0].label, QStringLiteral("UAS-1 track"));
    pane->saveTrack();
    ASSERT_EQ(record->paths.size(), 1u);
    EXPECT_EQ(record->paths[0].first, QStringLiteral("UAS-1 flight 2026-12-16 0905"));
    EXPECT_EQ(record->paths[0].second, pane->trackPoints());
    EXPECT_EQ(text("trackStatus"), QStringLiteral("Saved as the layer \u201cUAS-1 flight 2026-12-16 0905\u201d, 10 m long."));
    // Disconnecting keeps the track; clearing empties its layer.
    pane->toggleConnection();
    EXPECT_EQ(pane->trackPoints().size(), 2u);
    EXPECT_EQ(record->lines[QStringLiteral("UAS Track")].size(), 1u);
    pane->clearTrack();
    EXPECT_TRUE(pane->trackPoints().empty());
    EXPECT_TRUE(record->lines[QStringLiteral("UAS Track")].empty());
    EXPECT_EQ(text("trackStatus"), QStringLiteral("Track cleared."));
}

TEST_F(UasShareTest, SharedEventsReadByNodeCot)
{
    VESK_REQUIRE_UAS_REFERENCE();
    VESK_REQUIRE_TOOL(haveNodeCot(), "node with @tak-ps/node-cot (tests/reference/links)");
    ASSERT_TRUE(lookStraightDown());
    // The blanks around the address must be gone in the shared event, where the url is compared
    // exactly.
    pane->findChild<QLineEdit *>(QStringLiteral("videoEdit"))->setText(QStringLiteral(" rtsp://127.0.0.1:8554/live "));
    pane->shareWithTak();
    ASSERT_EQ(record->shared.size(), 2u);
    EXPECT_EQ(text("shareStatus"), QStringLiteral("Shared with TAK as UAS-1."));
    const QString station = QSettings().value(QStringLiteral("uas/uid")).toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(station).hasMatch()) << station.toStdString();

    const auto events = readWithNodeCot(record->shared);
    ASSERT_TRUE(events);
    const nlohmann::json &aircraft = (*events)[0];
    const nlohmann::json &spi = (*events)[1];
    const std::string uid = attr(aircraft, "uid");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^VESK-UAS-[0-9a-f]{8}-1$")).match(QString::fromStdString(uid)).hasMatch())
        << uid;
    // The uid is built on the station id kept in the settings, so it can be predicted from there.
    EXPECT_EQ(uid, "VESK-UAS-" + station.toStdString() + "-1");
    EXPECT_EQ(attr(aircraft, "type"), "a-f-A-M-H-Q");
    const QDateTime time = cotTime(attr(aircraft, "time"));
    EXPECT_EQ(time, wallTime());
    EXPECT_EQ(time.msecsTo(cotTime(attr(aircraft, "stale"))), 10000);
    const nlohmann::json &detail = aircraft["detail"];
    EXPECT_EQ(attr(detail["contact"], "callsign"), "UAS-1");
    // Compared as numbers, since the text of an attribute may write the same value in more than
    // one way.
    EXPECT_EQ(vesk::geo::test::parseDouble(attr(detail["sensor"], "fov")), 66);
    EXPECT_EQ(vesk::geo::test::parseDouble(attr(detail["sensor"], "vfov")), 41);
    EXPECT_EQ(vesk::geo::test::parseDouble(attr(detail["sensor"], "elevation")), -90);
    EXPECT_EQ(vesk::geo::test::parseDouble(attr(detail["sensor"], "range")), 100);
    EXPECT_EQ(attr(detail["sensor"], "model"), "Camera");
    EXPECT_EQ(attr(detail["__video"], "url"), "rtsp://127.0.0.1:8554/live");
    EXPECT_EQ(vesk::geo::test::parseDouble(attr(aircraft["point"], "hae")), 130);
    EXPECT_EQ(detail["remarks"].value("_text", std::string()),
              "ArduPilot Multirotor, Stabilize \u00b7 VESK Dididovevov UAS Tool");

    EXPECT_EQ(attr(spi, "uid"), uid + ".SPI1");
    EXPECT_EQ(attr(spi, "type"), "b-m-p-s-p-i");
    EXPECT_EQ(attr(spi["detail"]["link"], "uid"), uid);
    EXPECT_EQ(attr(spi["detail"]["link"], "type"), "a-f-A-M-H-Q");
    EXPECT_EQ(attr(spi["detail"]["contact"], "callsign"), "UAS-1 SPI");
    EXPECT_EQ(vesk::geo::test::parseDouble(attr(spi["point"], "hae")), 30);
    EXPECT_EQ(cotTime(attr(spi, "time")).msecsTo(cotTime(attr(spi, "stale"))), 10000);

    // While the link is lost the aircraft keeps the time of its last telemetry.
    const QDateTime lastHeard = wallTime();
    vehicle.command("telemetry off");
    // The link's silence is measured on its clock: the steady time moves on,
    // the wall time the events carry stays.
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.advanceMs(50);
            clock.setWallMs(lastHeard.toMSecsSinceEpoch());
            return pane->link()->state() == MavLink::Lost;
        },
        10000));
    // Moves the wall time a minute ahead, so that an event stamped with the present time instead
    // of the last telemetry would show.
    clock.setWallMs(lastHeard.addSecs(60).toMSecsSinceEpoch());
    pane->shareWithTak();
    // A share appends the aircraft and then its sensor point, so the last but one event is the
    // newest aircraft.
    const auto lost = readWithNodeCot({record->shared.end()[-2]});
    ASSERT_TRUE(lost);
    EXPECT_EQ(cotTime(attr((*lost)[0], "time")), lastHeard);
    EXPECT_EQ(cotTime(attr((*lost)[0], "stale")), lastHeard.addSecs(10));

    // Removal names the uid that was shared, even after the station id changed.
    QSettings().setValue(QStringLiteral("uas/uid"), QStringLiteral("changed1"));
    // The two removals are appended after this count and are read from there, aircraft first and
    // sensor point second.
    const size_t before = record->shared.size();
    pane->toggleConnection();
    ASSERT_EQ(record->shared.size(), before + 2);
    const auto deletes = readWithNodeCot({record->shared[before], record->shared[before + 1]});
    ASSERT_TRUE(deletes);
    // A delete event has a type of its own and names the item to remove in its link element, not
    // in its own uid.
    EXPECT_EQ(attr((*deletes)[0], "type"), "t-x-d-d");
    EXPECT_EQ(attr((*deletes)[0]["detail"]["link"], "uid"), uid);
    EXPECT_EQ(attr((*deletes)[1]["detail"]["link"], "uid"), uid + ".SPI1");
    // Nothing shared since: no second removal.
    pane->stopSharing();
    EXPECT_EQ(record->shared.size(), before + 2);
}

TEST_F(UasShareTest, WithoutATakLinkNothingCountsAsShared)
{
    VESK_REQUIRE_UAS_REFERENCE();
    record->takAnswers = false;
    ASSERT_TRUE(lookStraightDown());
    pane->shareWithTak();
    EXPECT_EQ(text("shareStatus"), QStringLiteral("Not shared: no TAK server or nearby TAK is connected."));
    // TAK answers again before the disconnect, so a removal sent for something that was never
    // shared would turn up in the record.
    record->takAnswers = true;
    pane->toggleConnection();
    EXPECT_TRUE(record->shared.empty());
    // In a CoT type "a-f" is a friendly item and the next letter its domain: A air, G ground, S
    // sea surface, U under water. A VTOL is given the type of a fixed wing, an unknown vehicle
    // that of a rotary wing.
    const struct {
        VehicleKind kind;
        const char *type;
    } types[] = {{VehicleKind::Rover, "a-f-G-E-V"}, {VehicleKind::Vtol, "a-f-A-M-F-Q"}, {VehicleKind::Unknown, "a-f-A-M-H-Q"},
                 {VehicleKind::Boat, "a-f-S"},      {VehicleKind::Submarine, "a-f-U"},  {VehicleKind::FixedWing, "a-f-A-M-F-Q"}};
    for (const auto &t : types)
        EXPECT_EQ(vesk::uas::aircraftCotType(t.kind), t.type);
}

TEST_F(UasShareTest, ConnectingStartsTheVideoButALinkFlapDoesNotRestartIt)
{
    VESK_REQUIRE_UAS_REFERENCE();
    // Stored before the pane exists, as if left by an earlier session.
    QSettings().setValue(QStringLiteral("uas/video"), QStringLiteral("udp://127.0.0.1:5600"));
    // Built without the manual clock, so the silence that loses the link passes in real time.
    makePane();
    ASSERT_TRUE(connectVehicle());
    ASSERT_EQ(record->videos.size(), 1u);
    EXPECT_EQ(record->videos[0], QStringLiteral("udp://127.0.0.1:5600"));
    vehicle.command("telemetry off");
    ASSERT_TRUE(waitUntil([&] { return pane->link()->state() == MavLink::Lost; }, 10000));
    vehicle.command("telemetry on");
    ASSERT_TRUE(waitUntil([&] { return pane->link()->state() == MavLink::Connected; }, 10000));
    // Still the one start from the first connection: going from Lost back to Connected does not
    // open the stream again.
    EXPECT_EQ(record->videos.size(), 1u);
    EXPECT_TRUE(pane->actions16()[15]->isEnabled());
}
