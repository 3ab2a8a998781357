// The drone pane's station with no widget built: the link's states and what
// they start and stop, telemetry into the track and the ground queries of
// where the camera looks, sharing with TAK and taking it back, and the pace
// of the aircraft's status texts; an
// aircraft on UDP loopback speaks through the tests' own encoder, on a
// clock the test moves.
#include "uas/UasStation.h"

#include "links/cot/CotWriter.h"
#include "tests/uas/UasTestSupport.h"

#include <QSettings>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace vesk::uas;
using namespace vesk::uas::test;

namespace {

// Writes lowest byte first, as MAVLink lays out its integers: 50,000 is 0x0000C350 and becomes 50
// C3 00 00. The cast to unsigned keeps the shift well defined for negative values such as southern
// latitudes. Nothing checks the size, so `p` must already hold four bytes from `at`.
void put32(std::vector<uint8_t> &p, std::size_t at, int32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[at + k] = static_cast<uint8_t>(uint32_t(v) >> (8 * k));
}

// GLOBAL_POSITION_INT at a place, `altitude` metres above sea level and
// 50 m above launch, with no heading.
std::vector<uint8_t> positionPayload(double lat, double lon, double altitude)
{
    // The zero fill also sets the fields not written below: boot time and the three speeds.
    std::vector<uint8_t> p(28, 0);
    // Degrees travel as whole ten-millionths, so latitude 10 is sent as 100,000,000 and even 180
    // degrees fits 32 bits. Rounding, not truncating, keeps a product that falls just under a
    // whole number from losing a unit.
    put32(p, 4, int32_t(std::lround(lat * 1e7)));
    put32(p, 8, int32_t(std::lround(lon * 1e7)));
    // Altitudes are in millimetres: 100 m is sent as 100,000.
    put32(p, 12, int32_t(std::lround(altitude * 1000)));
    put32(p, 16, 50'000);
    // Both bytes set make 65535, MAVLink's value for an unknown heading; left at zero they would
    // say north.
    p[26] = 0xFF;
    p[27] = 0xFF;
    return p;
}

// A STATUSTEXT of one severity byte, fifty text bytes and three more left at zero, which mark the
// text as whole and not one chunk of a longer one. A shorter text ends at the zeros of the fill;
// one of fifty characters or more is cut to fifty and has no terminator.
std::vector<uint8_t> statusTextPayload(uint8_t severity, const std::string &text)
{
    std::vector<uint8_t> p(54, 0);
    p[0] = severity;
    for (std::size_t i = 0; i < text.size() && i < 50; ++i)
        p[1 + i] = uint8_t(text[i]);
    return p;
}

// Holds one station, a UDP socket that plays the aircraft, and a list or counter for each signal
// the tests look at. Signals arrive while waitUntil runs the event loop, so tests send, wait for a
// list to grow, then read its last entry. The clock and the sharing members stand before the
// station because it is built with a pointer to the one and a callback that uses the others.
class UasStationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A station id left by an earlier test would break the check that the first share makes
        // it.
        QSettings().clear();
        station.link().setTimings(MavLinkTimings{}.scaled(0.1));
        // Port 0 lets the system choose the sender's port; `port` is the station's own, set when a
        // test starts listening.
        peer.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&station, &UasStation::linkStateChanged,
                         [this](int state, int previous) { states.emplace_back(state, previous); });
        // One entry per arrival, so the size counts the telemetry taken and the last value says
        // whether a ground query is due.
        QObject::connect(&station, &UasStation::telemetryArrived, [this](bool due) { sightDue.push_back(due); });
        QObject::connect(&station, &UasStation::statusTexts, [this](const StatusTextFeed::Output &out) { texts.push_back(out); });
        QObject::connect(&station, &UasStation::sensorDue, [this] { ++sensorTicks; });
        QObject::connect(&station, &UasStation::shareDue, [this] { ++shareTicks; });
    }
    void send(uint32_t id, const std::vector<uint8_t> &payload)
    {
        // Goes to `port`, so a test must have chosen one first. The one-byte counter wraps from
        // 255 to 0, as MAVLink's frame sequence does.
        peer.writeDatagram(vehicleFrame(1, 1, id, payload, sequence++), QHostAddress::LocalHost, port);
    }
    // In these tests a heartbeat is what brings the link from Listening or Lost to Connected.
    void heartbeat() { send(0, heartbeatPayload(2, 3, 0x81, 5)); }
    bool listenAndHear()
    {
        // Listening comes before the heartbeat: UDP loses a datagram sent to a port nobody has
        // bound, and no second one is sent here.
        port = freeUdpPort();
        station.link().listenUdp(port);
        heartbeat();
        return waitUntil([&] { return station.link().state() == MavLink::Connected; }, 5000);
    }
    // Sends a position and waits until the station took it.
    bool fly(double lat, double lon, double altitude)
    {
        // Counted before sending, so an arrival handled during the wait is seen as new. Afterwards
        // sightDue.back() is the answer for this position.
        const std::size_t before = sightDue.size();
        send(33, positionPayload(lat, lon, altitude));
        return waitUntil([&] { return sightDue.size() > before; }, 5000);
    }

    // Stands still unless a test advances it, even while waitUntil lets real time pass.
    vesk::base::ManualClock clock;
    // What the TAK links took; they take nothing while `takAnswers` is false.
    std::vector<std::string> shared;
    bool takAnswers = true;
    UasStation station{UasStation::Services{&clock, [this](const std::string &xml) {
                                                // A refused event is not recorded, so the size of
                                                // `shared` counts only accepted ones.
                                                if (!takAnswers)
                                                    return false;
                                                shared.push_back(xml);
                                                return true;
                                            }}};
    QUdpSocket peer;
    quint16 port = 0;
    uint8_t sequence = 0;
    std::vector<std::pair<int, int>> states;
    std::vector<bool> sightDue;
    std::vector<StatusTextFeed::Output> texts;
    int sensorTicks = 0;
    int shareTicks = 0;
};

} // namespace

// The rows run in order on one station, each starting from the state the row before left. Losing
// the aircraft does not stop the queries, closing does. The link count goes up when a link is
// opened, not when a lost aircraft returns: 0, then 1 through loss and return, then 2.
TEST_F(UasStationTest, LinkStatesStartAndStopTheQueriesAndTheShares)
{
    const struct {
        const char *what;
        std::function<void()> act;
        int state;
        int previous;
        bool sensing;
        uint64_t links;
    } cases[] = {
        {"as built", [&] { station.updateLinkState(); }, MavLink::Closed, MavLink::Closed, false, 0},
        {"listening",
         [&] {
             // Kept in the fixture because the heartbeats are sent there and the last row listens
             // on the same port again.
             port = freeUdpPort();
             station.link().listenUdp(port);
         },
         MavLink::Listening, MavLink::Closed, false, 1},
        {"the aircraft heard", [&] { heartbeat(); }, MavLink::Connected, MavLink::Listening, true, 1},
        {"silent past the lost limit", [&] { clock.advanceMs(2000); }, MavLink::Lost, MavLink::Connected, true, 1},
        {"heard again", [&] { heartbeat(); }, MavLink::Connected, MavLink::Lost, true, 1},
        {"closed", [&] { station.link().close(); }, MavLink::Closed, MavLink::Connected, false, 1},
        {"a new link", [&] { station.link().listenUdp(port); }, MavLink::Listening, MavLink::Closed, false, 2},
    };
    for (const auto &c : cases) {
        const std::size_t before = states.size();
        c.act();
        // The count is tested first, which also guards back() on the empty list. The first row
        // needs it too: it expects a signal for Closed to Closed, where the state alone would show
        // nothing new.
        ASSERT_TRUE(waitUntil([&] { return states.size() > before && states.back().first == c.state; }, 5000)) << c.what;
        EXPECT_EQ(states.back(), std::make_pair(c.state, c.previous)) << c.what;
        EXPECT_EQ(station.sensing(), c.sensing) << c.what;
        EXPECT_EQ(station.flight().linkState(), c.state) << c.what;
        EXPECT_EQ(station.flight().linkCount(), c.links) << c.what;
    }
}

TEST_F(UasStationTest, AConnectedAircraftIsAskedAfterOnItsOwnPace)
{
    ASSERT_TRUE(listenAndHear());
    // The clock is not advanced here, yet both ticks are expected, so they follow real time.
    ASSERT_TRUE(waitUntil([&] { return sensorTicks >= 1 && shareTicks >= 1; }, 5000));
    station.link().close();
    const int sensed = sensorTicks;
    const int shared = shareTicks;
    // A condition that never holds keeps the event loop running for the full time. Two share
    // periods and a margin would let a share timer still running fire.
    waitUntil([] { return false; }, 2 * UasStation::shareMs + 200);
    EXPECT_EQ(sensorTicks, sensed) << "no queries once closed";
    EXPECT_EQ(shareTicks, shared) << "no shares once closed";
}

TEST_F(UasStationTest, TelemetryFillsTheTrackAndAsksForTheGroundAsTheAircraftMoves)
{
    // Sixty degrees wide, forty high, tilted thirty down. The upper edge points at -30 + 40 / 2 =
    // -10 degrees, still below the horizon, so from 100 m over flat ground the whole view meets
    // the ground and the footprint gets its four corners.
    station.setCamera({60, 40, -30});
    EXPECT_EQ(station.cameraNow(), std::nullopt) << "no aircraft yet";
    ASSERT_TRUE(listenAndHear());
    ASSERT_TRUE(fly(10, 20, 100));
    EXPECT_FALSE(sightDue.back()) << "no query before the first";
    EXPECT_EQ(station.flight().mission().currentTrack().size(), 1u);
    const auto view = station.cameraNow();
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->latitude, 10);
    EXPECT_DOUBLE_EQ(view->longitude, 20);
    EXPECT_DOUBLE_EQ(view->altitude, 100);
    EXPECT_DOUBLE_EQ(view->tilt, -30) << "no gimbal report: the set tilt";
    EXPECT_DOUBLE_EQ(view->hfov, 60);
    EXPECT_DOUBLE_EQ(view->vfov, 40);

    const auto query = station.beginSight();
    ASSERT_TRUE(query);
    // One single point and five rays of samples; the answer must hold one height for each, in
    // `flat` all at sea level.
    EXPECT_EQ(query->points.size(), 1 + 5 * SightQueries::kSamplesPerRay);
    EXPECT_FALSE(station.beginSight()) << "one query in flight";
    const std::vector<double> flat(query->points.size(), 0.0);
    const auto asked = station.sightArrived(query->id, flat);
    ASSERT_TRUE(asked);
    EXPECT_DOUBLE_EQ(asked->latitude, 10);
    EXPECT_EQ(station.flight().mission().footprint().size(), 4u);
    ASSERT_TRUE(station.flight().mission().sensorPoint());
    const auto next = station.beginSight();
    ASSERT_TRUE(next) << "answered: the next may go";
    // Answers are matched by id. The late one is refused without ending the query in flight, which
    // is why next->id is still accepted below.
    EXPECT_FALSE(station.sightArrived(query->id, flat)) << "an older query's answer";
    ASSERT_TRUE(station.sightArrived(next->id, flat));

    // Whether telemetry asks for the next query: only once the aircraft
    // moved from where the last query saw it and a quarter second passed.
    const struct {
        const char *what;
        int64_t advanceMs;
        double lat;
        bool due;
    } cases[] = {
        {"moved at once", 0, 10.001, false},
        {"moved after the gap", SightQueries::kGapMs, 10.002, true},
        {"still, long after", 2 * SightQueries::kGapMs, 10.002, false},
        {"moved again", SightQueries::kGapMs, 10.003, true},
    };
    for (const auto &c : cases) {
        // Moved before the position is sent, so the arrival is judged at the new time.
        clock.advanceMs(c.advanceMs);
        ASSERT_TRUE(fly(c.lat, 20, 100)) << c.what;
        EXPECT_EQ(sightDue.back(), c.due) << c.what;
        // Asking again moves the place and time the next row is measured from. Without it the
        // still row would compare 10.002 with the first query's 10 and not with 10.002.
        if (c.due) { // as the pane does: asks, and the terrain answers
            const auto asked = station.beginSight();
            ASSERT_TRUE(asked) << c.what;
            ASSERT_TRUE(station.sightArrived(asked->id, flat)) << c.what;
        }
    }
    // Five positions were flown, at latitudes 10, 10.001, 10.002, 10.002 and 10.003; the repeated
    // one adds nothing.
    EXPECT_EQ(station.flight().mission().currentTrack().size(), 4u) << "a still aircraft adds no point";

    station.link().close();
    ASSERT_TRUE(waitUntil([&] { return station.link().state() == MavLink::Closed; }, 5000));
    EXPECT_TRUE(station.flight().mission().footprint().empty()) << "closing forgets where the camera looked";
    EXPECT_FALSE(station.flight().mission().sensorPoint());
}

TEST_F(UasStationTest, StatusTextsAreHandedOnAtTheFeedsPace)
{
    ASSERT_TRUE(listenAndHear());
    // A burst is handed on once, with its latest text and the log's bound.
    for (int i = 0; i < StatusTextFeed::maxLinesPerSecond + 5; ++i)
        send(253, statusTextPayload(6, "text " + std::to_string(i)));
    ASSERT_TRUE(waitUntil([&] { return !texts.empty(); }, 5000));
    // Waits a further period to show that no second hand-over follows the burst.
    waitUntil([] { return false; }, UasStation::statusTextMs + 100);
    ASSERT_EQ(texts.size(), 1u);
    // The texts count from 0, so the last of limit + 5 is "text 14" only while the limit is 10.
    // Changing maxLinesPerSecond means changing this text as well.
    EXPECT_EQ(texts[0].statusLine, "text 14");
    EXPECT_EQ(texts[0].logLines.size(), std::size_t(StatusTextFeed::maxLinesPerSecond) + 1);
    EXPECT_FALSE(texts[0].notification);

    // Urgent texts: the first is raised; one within the notification gap
    // is held, and raised when the gap has passed.
    send(253, statusTextPayload(2, "Battery low"));
    ASSERT_TRUE(waitUntil([&] { return texts.size() >= 2; }, 5000));
    EXPECT_EQ(texts[1].notification, "Battery low");
    send(253, statusTextPayload(1, "Battery critical"));
    ASSERT_TRUE(waitUntil([&] { return texts.size() >= 3; }, 5000));
    // The clock has not moved since the first notification, so this text is handed on without one.
    EXPECT_EQ(texts[2].notification, std::nullopt);
    clock.advanceMs(StatusTextFeed::notifyGapMs);
    // No text is sent between the advance and this hand-over: the held notification comes out by
    // itself, hence the empty status line below.
    ASSERT_TRUE(waitUntil([&] { return texts.size() >= 4; }, 5000)) << "held back, then raised";
    EXPECT_EQ(texts[3].notification, "Battery critical");
    EXPECT_EQ(texts[3].statusLine, std::nullopt) << "nothing new to show";
}

TEST_F(UasStationTest, SharingWithTakAndTakingItBack)
{
    // The result has three values: none when there is nothing to share, false when no TAK link
    // took it, true when one did.
    EXPECT_EQ(station.share("Hawk", ""), std::nullopt) << "no aircraft, nothing to share";
    EXPECT_FALSE(QSettings().contains(QStringLiteral("uas/uid"))) << "the station id is made on the first share";
    ASSERT_TRUE(listenAndHear());
    ASSERT_TRUE(fly(10, 20, 100));
    // Noted before the clock moves, for the last row to compare with.
    const int64_t lastTelemetry = clock.wallMs();
    // Begun here but answered only in the second row, so the first row shares an aircraft without
    // a sensor point.
    const auto query = station.beginSight();
    ASSERT_TRUE(query);
    const std::vector<double> flat(query->points.size(), 0.0);
    const struct {
        const char *what;
        std::function<void()> before;
        bool answers;
        std::optional<bool> result;
        std::size_t events;
        bool lastTelemetryTime;
    } cases[] = {
        {"the aircraft alone", [] {}, true, true, 1, false},
        {"and its sensor point", [&] { ASSERT_TRUE(station.sightArrived(query->id, flat)); }, true, true, 2, false},
        {"no TAK link takes it", [] {}, false, false, 0, false},
        {"the link lost: the last telemetry's time",
         [&] {
             clock.advanceMs(2000);
             ASSERT_TRUE(waitUntil([&] { return station.link().state() == MavLink::Lost; }, 5000));
         },
         true, true, 2, true},
    };
    for (const auto &c : cases) {
        c.before();
        takAnswers = c.answers;
        shared.clear();
        EXPECT_EQ(station.share("Hawk", "rtsp://10.0.0.2/live"), c.result) << c.what;
        ASSERT_EQ(shared.size(), c.events) << c.what;
        for (const std::string &xml : shared) {
            // While connected, the events carry the present time. In the first rows both times are
            // equal; only the last row, 2000 ms on, tells them apart.
            const int64_t time = c.lastTelemetryTime ? lastTelemetry : clock.wallMs();
            EXPECT_NE(xml.find(vesk::links::cot::staleTimeText(time, 10)), std::string::npos) << c.what;
        }
        if (c.events > 0) {
            EXPECT_NE(shared[0].find(station.aircraftUid()), std::string::npos) << c.what;
            EXPECT_NE(shared[0].find("Hawk"), std::string::npos) << c.what;
        }
    }
    const QString stationId = QSettings().value(QStringLiteral("uas/uid")).toString();
    EXPECT_EQ(stationId.size(), 8);
    // A stored id of abcd1234 would give VESK-UAS-abcd1234-1.
    EXPECT_EQ(station.aircraftUid(), "VESK-UAS-" + stationId.toStdString() + "-1");

    shared.clear();
    // Relies on `takAnswers` being true, as the last row left it. The aircraft is taken back
    // first, then its sensor point.
    station.stopSharing();
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_NE(shared[0].find(station.aircraftUid() + ".delete"), std::string::npos);
    EXPECT_NE(shared[1].find(station.aircraftUid() + ".SPI1.delete"), std::string::npos);
    EXPECT_FALSE(station.flight().isShared());
    station.stopSharing();
    EXPECT_EQ(shared.size(), 2u) << "taken back once";
}
