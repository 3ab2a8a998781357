// The user's own location: which source wins, the location set by hand and
// its settings, the GPS actions menu, My Location, the marker at the GPS
// position, follow-my-location and the heading line. Receiver fixes come
// from replayed NMEA logs, system fixes from a scripted position source.
#include <QAction>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>

#include <cmath>
#include <fstream>

#include "WorkbenchFixture.h"
#include "app/globe/OnMapControls.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/OwnLocation.h"
#include "geo/MagneticModel.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/Value.h"
#include "gnss/GnssLink.h"
#include "gnss/SystemLocation.h"
#include "tests/gnss/NmeaSentences.h"
#include "tests/gnss/ScriptedPositionSource.h"

using namespace vesk::app::workbench;
using vesk::gnss::test::ScriptedPositionSource;
using vesk::gnss::test::sentenceLine;
using vesk::test::workbench::WorkbenchTest;

namespace {

// "ddmm.mmmm" and the hemisphere of a coordinate (written without the C
// library, whose decimal point follows the test's locale).
std::string nmeaAngle(double degrees, bool latitude)
{
    // The sign is dropped here because the hemisphere letter carries it, and a non-negative value
    // lets int() cut down to the whole degrees.
    const double a = std::fabs(degrees);
    const int whole = int(a);
    // Minutes are padded to seven characters, so 0.1° gives "06.0000" and not "6.0000". Four
    // decimals of a minute are steps of about 1.7e-6°, so rounding shifts a coordinate by less
    // than the 1e-6 that the tests allow.
    const QString minutes = QString::number((a - whole) * 60.0, 'f', 4).rightJustified(7, '0');
    // Latitude has two digits of degrees and longitude three: 46.5 becomes "4630.0000,N" and
    // -122.5 becomes "12230.0000,W".
    const QString text = QString::number(whole).rightJustified(latitude ? 2 : 3, '0') + minutes + ',' +
                         (latitude ? (degrees < 0 ? 'S' : 'N') : (degrees < 0 ? 'W' : 'E'));
    return text.toStdString();
}

// Fixture with a workbench whose two location sources are driven by hand: receiverAt() replays a
// log into the link, and source->send() or source->fail() plays the computer's location service. A
// test calls connect(), or connectReceiver() with its own objects, before it uses the own
// location.
struct OwnLocationTest : WorkbenchTest {
    // The receiver link's clock and the system location's.
    vesk::base::ManualClock clock{1'700'000'000'000};
    // Starts at the same time as the link's clock. A test that ages a fix advances both by the
    // same amount, so the two never disagree about how old it is.
    vesk::base::ManualClock systemClock{1'700'000'000'000};
    // Built from clock, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    vesk::gnss::GnssLink link{clock};
    // Null until connect() creates a source. Each call of connect() points this and system at new
    // objects.
    ScriptedPositionSource *source = nullptr;
    vesk::gnss::SystemLocation *system = nullptr;
    // The workbench's clock, which names the markers.
    vesk::base::ManualClock markerClock;

    // The clock is handed over in the constructor because GoogleTest runs that before SetUp(), so
    // it is already set when the base class prepares the workbench.
    OwnLocationTest() { benchClock = &markerClock; }

    void SetUp() override
    {
        WorkbenchTest::SetUp();
        // Tests check which gps/ keys exist, so each starts from empty settings; TearDown()
        // empties them again for whatever runs next.
        QSettings().clear();
        bench->buildActions();
    }
    void TearDown() override { QSettings().clear(); }
    // A new workbench over the same settings, as after a restart.
    void restart()
    {
        // The old workbench goes before the new one is made. The base class's SetUp() is called
        // directly because this fixture's own SetUp() would clear the settings that a restart has
        // to keep.
        bench.reset();
        WorkbenchTest::SetUp();
        bench->buildActions();
    }

    // Connects the receiver link and a system location with a scripted
    // source (none: no location service).
    void connect(bool withService = true)
    {
        if (withService)
            source = new ScriptedPositionSource;
        system = new vesk::gnss::SystemLocation(source, nullptr, systemClock);
        bench->connectReceiver(&link, system);
    }
    // The receiver replays one epoch at (lat, lon) with this HDOP and, when
    // given, a course over ground at 5 knots.
    void receiverAt(double lat, double lon, double hdop = 1.0, std::optional<double> course = std::nullopt)
    {
        // The same position text goes into both sentences, so they cannot contradict each other:
        // GGA adds the HDOP, RMC the speed and course.
        const std::string position = nmeaAngle(lat, true) + "," + nmeaAngle(lon, false);
        std::string log = sentenceLine("GPGGA,123519.00," + position + ",1,08," + QString::number(hdop, 'f', 1).toStdString() +
                                       ",100.0,M,46.9,M,,");
        // Without a course both the speed and the course field stay empty. That keeps "no course"
        // apart from a course of 0, which would be written "0.0".
        const std::string courseText = course ? QString::number(*course, 'f', 1).toStdString() : std::string();
        log += sentenceLine("GPRMC,123519.00,A," + position + "," + (course ? "5.0" : "") + "," + courseText + ",230394,,,A");
        const std::string file = (folder / "fix.nmea").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before replayLog() opens it. Binary mode keeps the line ends exactly as they
        // were built.
        std::ofstream(file, std::ios::binary) << log;
        const vesk::base::Status replayed = link.replayLog(QString::fromStdString(file));
        // A failed ASSERT in a helper leaves just the helper; the calling test carries on, so the
        // log and the feed's state are printed here where they are known.
        ASSERT_TRUE(replayed.ok()) << replayed.error();
        ASSERT_TRUE(link.fix().has_value()) << log << " state " << link.feed().state();
    }
};

} // namespace

TEST_F(OwnLocationTest, CurrentLocationTakesTheReceiverThenTheManualLocationThenAYoungSystemFix)
{
    // One row: which sources are present, how old the system fix is when asked for, the age limit
    // given to currentLocation(), and the winner, if there is one.
    struct Case {
        const char *name;
        bool receiver, manual, systemFix;
        qint64 systemAgeMs, maxAgeMs;
        std::optional<LatLon> expected;
        bool usesManual;
    };
    const LatLon receiver{46.5, 7.25}, manual{47.1, -122.5}, computer{10.0, 20.0};
    // The rows add one rule at a time. A fix of 180000 ms is refused under a limit of 120000 but
    // accepted under 1800000, and the row with 120000 on both sides makes the limit inclusive.
    const Case cases[] = {
        {"all three: the receiver", true, true, true, 0, 120000, receiver, false},
        {"manual and system: manual", false, true, true, 0, 120000, manual, true},
        {"system within the age", false, false, true, 60000, 120000, computer, false},
        {"system three minutes old, short age", false, false, true, 180000, 120000, std::nullopt, false},
        {"system three minutes old, long age", false, false, true, 180000, 1800000, computer, false},
        {"system exactly at the age", false, false, true, 120000, 120000, computer, false},
        {"nothing at all", false, false, false, 0, 1800000, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh start within one test. The link belongs to the fixture and
        // outlives the workbench, so it is disconnected by hand; otherwise the first row's
        // receiver fix would still be there in the second.
        TearDown();
        bench.reset();
        link.disconnect();
        SetUp();
        connect();
        // The system fix is sent first and the clocks move afterwards, so it alone ages; a
        // receiver fix replayed further down is new. The clocks are not set back between rows,
        // which is harmless as just the difference counts.
        if (c.systemFix) {
            source->send(computer.first, computer.second);
            clock.advanceMs(c.systemAgeMs);
            systemClock.advanceMs(c.systemAgeMs);
        }
        if (c.manual)
            bench->setManualLocation(manual);
        if (c.receiver)
            receiverAt(receiver.first, receiver.second);
        const auto got = bench->currentLocation(c.maxAgeMs);
        // Comparing presence first, with ASSERT, makes it sound to dereference c.expected below
        // whenever got holds a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_NEAR(got->first, c.expected->first, 1e-6);
            EXPECT_NEAR(got->second, c.expected->second, 1e-6);
        }
        // This tells whether the manual location is the one in use, not whether one is set: the
        // first row sets one and still expects false.
        EXPECT_EQ(bench->usesManualLocation(), c.usesManual);
        EXPECT_EQ(bench->receiverHasFix(), c.receiver);
    }
}

TEST_F(OwnLocationTest, TheManualLocationIsReportedStoredRestoredAndCleared)
{
    connect();
    // The spy is attached after connect(), so the count of 1 below belongs to setManualLocation()
    // alone.
    QSignalSpy changes(bench.get(), &GisWorkbench::locationChanged);
    bench->setManualLocation(LatLon{47.123456789, -122.5});
    EXPECT_EQ(lastStatus(), "Your location is set to 47.12346, -122.50000 and stays there until you clear it. A "
                            "connected GPS receiver's fix is used while it has one.");
    EXPECT_EQ(changes.count(), 1);
    EXPECT_NEAR(globe.latitude(), 47.123456789, 1e-6) << "the map goes there";
    // The status text rounds to five decimals, 47.12346, while the setting must keep the full
    // 47.123456789, or each restart would shift the location.
    EXPECT_DOUBLE_EQ(QSettings().value("gps/manualLat").toDouble(), 47.123456789);
    EXPECT_DOUBLE_EQ(QSettings().value("gps/manualLon").toDouble(), -122.5);

    // A restart reads it back.
    restart();
    // restart() leaves the new workbench unconnected, so a link and a system location without a
    // source are attached before ownLocation is read.
    vesk::gnss::GnssLink second;
    bench->connectReceiver(&second, new vesk::gnss::SystemLocation(nullptr, nullptr));
    ASSERT_TRUE(bench->parts().ownLocation->manualLocation().has_value());
    EXPECT_DOUBLE_EQ(bench->parts().ownLocation->manualLocation()->first, 47.123456789);

    bench->setManualLocation(std::nullopt);
    EXPECT_EQ(lastStatus(), "The location you set is cleared.");
    // Both keys have to be gone, not merely empty, so that the next restart finds nothing to
    // restore.
    EXPECT_FALSE(QSettings().contains("gps/manualLat"));
    EXPECT_FALSE(QSettings().contains("gps/manualLon"));
    restart();
    vesk::gnss::GnssLink third;
    bench->connectReceiver(&third, new vesk::gnss::SystemLocation(nullptr, nullptr));
    EXPECT_FALSE(bench->parts().ownLocation->manualLocation().has_value());

    // One of the two settings alone, or a text that is no number, restores nothing.
    for (const auto &[lat, lon] : {std::pair<QVariant, QVariant>{45.0, QVariant()}, {"north", 7.0}}) {
        QSettings().clear();
        QSettings().setValue("gps/manualLat", lat);
        // An invalid QVariant stands for a missing key, so it is not written at all. The first
        // pair thus leaves a latitude alone, the second a longitude beside the text "north".
        if (lon.isValid())
            QSettings().setValue("gps/manualLon", lon);
        restart();
        vesk::gnss::GnssLink another;
        bench->connectReceiver(&another, new vesk::gnss::SystemLocation(nullptr, nullptr));
        EXPECT_FALSE(bench->parts().ownLocation->manualLocation().has_value());
    }
}

TEST_F(OwnLocationTest, AManualLocationSetUnderAReceiverFixIsKeptButTheMapStays)
{
    connect();
    // The receiver's fix has to be there before the location is set, since it is what keeps the
    // map from moving.
    receiverAt(46.5, 7.25);
    bench->setManualLocation(LatLon{10.0, 10.0});
    EXPECT_TRUE(bench->parts().ownLocation->manualLocation().has_value());
    EXPECT_FALSE(bench->usesManualLocation());
    // The check is just that the map is more than a degree away from latitude 10; it does not fix
    // where the map is.
    EXPECT_GT(std::fabs(globe.latitude() - 10.0), 1.0) << "the receiver's fix wins: the map does not move";
}

TEST_F(OwnLocationTest, TypedCoordinatesGoThroughTheCoordinateReader)
{
    connect();
    struct Case {
        const char *typed;
        std::optional<LatLon> set;
        const char *status;
    };
    // In a row without a location, a null status means that no message is expected: blank input is
    // passed over silently, while unreadable or out-of-range text is quoted back. The grid row
    // lies 25933 m east of the zone's central meridian at -123°, about 0.33° at this latitude,
    // hence -122.67.
    const Case cases[] = {
        {"45.5, -122.6", LatLon{45.5, -122.6}, nullptr},
        {"  45.5, -122.6  ", LatLon{45.5, -122.6}, nullptr},
        {"10T 0525933 5038623", LatLon{45.5, -122.67}, nullptr},
        {"somewhere nice", std::nullopt, "Set My Location: \"somewhere nice\" is not a coordinate."},
        {"91, 200", std::nullopt, "Set My Location: \"91, 200\" is not a coordinate."},
        {"   ", std::nullopt, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // Each row starts from a known location. It supplies the dialog's starting text, with six
        // decimals, and makes "nothing changes" visible as 1.0.
        bench->setManualLocation(LatLon{1.0, 2.0});
        // Setting the location reports a status of its own, so the list is emptied before the
        // dialog runs.
        statuses.clear();
        asked.clear();
        dialogs->answers = {QString::fromUtf8(c.typed)};
        bench->enterManualLocation();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, "Set My Location");
        EXPECT_EQ(asked[0].label, "Coordinates: lat, lon, MGRS, UTM or DMS");
        EXPECT_EQ(asked[0].start, "1.000000, 2.000000");
        if (c.set) {
            // The tolerance of 0.01° leaves room for the grid row, whose expected longitude is
            // rounded to two decimals.
            EXPECT_NEAR(bench->parts().ownLocation->manualLocation()->first, c.set->first, 0.01);
            EXPECT_NEAR(bench->parts().ownLocation->manualLocation()->second, c.set->second, 0.01);
        } else {
            EXPECT_DOUBLE_EQ(bench->parts().ownLocation->manualLocation()->first, 1.0) << "nothing changes";
            EXPECT_EQ(statuses, c.status ? QStringList{c.status} : QStringList{});
        }
    }
    // Cancelled: nothing happens; without a location the start is empty.
    bench->setManualLocation(std::nullopt);
    asked.clear();
    statuses.clear();
    // With no scripted answer left the dialog counts as cancelled, which has to be as silent as
    // blank input.
    dialogs->answers.clear();
    bench->enterManualLocation();
    EXPECT_EQ(asked.at(0).start, "");
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_FALSE(bench->parts().ownLocation->manualLocation());
}

TEST_F(OwnLocationTest, TheGpsMenuOffersClearOnlyWithAManualLocation)
{
    connect();
    const QStringList without{"Set &My Location", "Enter My Location…", "---", "Record &Track", "Marker at GPS"};
    QStringList with = without;
    // Index 2 puts the entry directly after "Enter My Location…"; the order of the others must not
    // change.
    with.insert(2, "Clear My Location");
    bench->showGpsActionsMenu(QPoint(500, 400));
    EXPECT_EQ(asked.back().items, without);
    bench->setManualLocation(LatLon{45, 7});
    bench->showGpsActionsMenu(QPoint(500, 400));
    EXPECT_EQ(asked.back().items, with);

    // Choosing Clear clears it; the menu opens from the globe's GPS button too.
    dialogs->onMenu = [](QMenu *menu, const QPoint &) {
        for (QAction *action : menu->actions())
            if (action->text() == "Clear My Location")
                return action;
        // The cast gives both return statements the type QAction *. A bare nullptr would make the
        // lambda's return type ambiguous and the code would not compile.
        return static_cast<QAction *>(nullptr);
    };
    emit globe.gpsControls()->actionsRequested(QPoint(500, 400));
    EXPECT_FALSE(bench->parts().ownLocation->manualLocation().has_value());
    EXPECT_EQ(lastStatus(), "The location you set is cleared.");
    // The menu was filled before the choice cleared the location, so its recorded entries still
    // include Clear.
    EXPECT_EQ(asked.back().items, with);
}

TEST_F(OwnLocationTest, SetMyLocationPicksAPointOnTheMap)
{
    connect();
    // Triggering the action just starts the picking, which the prompt shows; no point is clicked
    // here.
    bench->parts().fieldTools->myLocationAction()->trigger();
    EXPECT_EQ(lastStatus(), "Click where you are");
}

TEST_F(OwnLocationTest, MyLocationCentresOnTheBestSourceAndAsksTheSystemOnlyWhenItIsTheSource)
{
    connect();
    // Only a manual location: centred, the system is not asked.
    bench->setManualLocation(LatLon{45.25, 7.5});
    // Setting a manual location moves the map as well, so the map is sent away first. Otherwise
    // the next check would pass without showMyLocation() doing anything.
    globe.goTo(0, 0);
    bench->showMyLocation();
    EXPECT_NEAR(globe.latitude(), 45.25, 1e-9);
    EXPECT_EQ(source->requests.size(), 0);
    EXPECT_FALSE(bench->parts().ownLocation->awaitingCentre());

    // A system fix younger than 120 s: centred at once and asked again.
    bench->setManualLocation(std::nullopt);
    source->send(12.5, 30.0);
    // 100000 ms is inside the limit of 120 s, so the fix is still good enough to centre on while a
    // newer one is requested.
    clock.advanceMs(100000);
    systemClock.advanceMs(100000);
    globe.goTo(0, 0);
    statuses.clear();
    bench->showMyLocation();
    EXPECT_NEAR(globe.latitude(), 12.5, 1e-9);
    EXPECT_EQ(source->requests.size(), 1);
    EXPECT_EQ(statuses, QStringList{"Finding your location…"});
    // The wait goes on although the map is already centred, because the requested fix is to centre
    // it once more.
    EXPECT_TRUE(bench->parts().ownLocation->awaitingCentre());
    // The fresh fix centres the map.
    source->send(13.5, 30.0);
    EXPECT_NEAR(globe.latitude(), 13.5, 1e-9);
    EXPECT_FALSE(bench->parts().ownLocation->awaitingCentre());

    // No service at all.
    bench.reset();
    // Called by hand to get a new workbench with empty settings in the middle of the test; it is
    // then connected to a link without a fix and a system location without a source.
    SetUp();
    vesk::gnss::GnssLink idle;
    bench->connectReceiver(&idle, new vesk::gnss::SystemLocation(nullptr, nullptr));
    bench->showMyLocation();
    EXPECT_EQ(lastStatus(), "My Location: this computer has no location service. Connect a receiver (Map ▸ Receiver ▸ Connect).");
}

TEST_F(OwnLocationTest, MarkerAtGpsIsNamedByTheLocalTimeOrWaitsForTheSystem)
{
    connect();
    // The time is built as local time and then converted to milliseconds since the epoch, so the
    // name "GPS 14:05" comes out in whatever time zone the test runs. The 30 seconds are cut off,
    // not rounded up.
    markerClock.setWallMs(QDateTime(QDate(2026, 5, 4), QTime(14, 5, 30), Qt::LocalTime).toMSecsSinceEpoch());
    bench->dropGpsMarker();
    EXPECT_EQ(lastStatus(), "Finding your location…");
    EXPECT_TRUE(bench->parts().ownLocation->awaitingMarker());
    // The layer does not exist while the marker waits; the first marker creates it.
    EXPECT_EQ(named("Map Items · Points"), nullptr);
    source->send(46.0, 8.0);
    const vesk::gis::document::GisLayer *points = named("Map Items · Points");
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->features.features.size(), 1u);
    EXPECT_EQ(text(*points, 0, "name"), "GPS 14:05");
    EXPECT_DOUBLE_EQ(points->features.features[0].geometry.parts[0][0].lat, 46.0);
    EXPECT_FALSE(bench->parts().ownLocation->awaitingMarker());

    // A failure while waiting is shown and ends the wait; one while nothing
    // waits is silent.
    source->send(46.0, 8.0);
    // Ageing the fix by 200 s makes it too old to use, so dropGpsMarker() waits again and the
    // failure has a wait to end.
    clock.advanceMs(200000);
    systemClock.advanceMs(200000);
    bench->dropGpsMarker();
    source->fail(QGeoPositionInfoSource::AccessError);
    EXPECT_EQ(lastStatus(), vesk::gnss::SystemLocation::errorSentence(QGeoPositionInfoSource::AccessError));
    EXPECT_FALSE(bench->parts().ownLocation->awaitingMarker());
    statuses.clear();
    // The same error again, now with nothing waiting: the cleared status list has to stay empty.
    source->fail(QGeoPositionInfoSource::AccessError);
    EXPECT_TRUE(statuses.isEmpty());

    bench.reset();
    SetUp();
    vesk::gnss::GnssLink idle;
    bench->connectReceiver(&idle, new vesk::gnss::SystemLocation(nullptr, nullptr));
    bench->dropGpsMarker();
    EXPECT_EQ(lastStatus(),
              "Marker at GPS: this computer has no location service. Connect a receiver (Map ▸ Receiver ▸ Connect).");
}

TEST_F(OwnLocationTest, FollowWithoutAnySourceSwitchesTheButtonBackOffAndSaysSoOnce)
{
    vesk::gnss::GnssLink idle;
    bench->connectReceiver(&idle, new vesk::gnss::SystemLocation(nullptr, nullptr));
    vesk::app::globe::GpsControls *controls = globe.gpsControls();
    ASSERT_NE(controls, nullptr);
    // The button is checked as a user would do it. The refusal arrives within this call, so its
    // results can be read on the next lines.
    controls->locateButton()->setChecked(true); // emits locateToggled(true)
    EXPECT_FALSE(controls->locateButton()->isChecked());
    EXPECT_FALSE(bench->parts().ownLocation->followLocation());
    // The whole list is compared, so a second message, for instance from the button being switched
    // back off, would fail the test.
    EXPECT_EQ(statuses, QStringList{"My Location: this computer has no location service. Connect a receiver (Map ▸ "
                                    "Receiver ▸ Connect)."});
}

TEST_F(OwnLocationTest, FollowStartsAndStopsTheSystemUpdatesButARecordingKeepsThem)
{
    connect();
    bench->parts().ownLocation->onLocateToggled(true);
    EXPECT_TRUE(bench->parts().ownLocation->followLocation());
    // The slot was called directly, so this shows that the button is brought into line with the
    // state. The single start below shows that doing so does not start the updates twice.
    EXPECT_TRUE(globe.gpsControls()->locateButton()->isChecked());
    EXPECT_EQ(source->starts, 1);
    bench->parts().ownLocation->onLocateToggled(false);
    EXPECT_EQ(source->stops, 1);

    // While Record Track is checked, switching follow off keeps the updates.
    bench->parts().ownLocation->onLocateToggled(true);
    bench->parts().fieldTools->recordTrackAction()->setChecked(true);
    // The count is remembered because the earlier switch-off has already added to it; the checks
    // below look at the change.
    const int stops = source->stops;
    bench->parts().ownLocation->onLocateToggled(false);
    EXPECT_EQ(source->stops, stops);
    bench->parts().fieldTools->recordTrackAction()->setChecked(false);
    EXPECT_EQ(source->stops, stops + 1) << "the recording's end stops them, follow being off";

    // Switched off by a failure when no fix of the last two minutes is left.
    bench->parts().ownLocation->onLocateToggled(true);
    // No fix was sent in this test, so after the failure there is nothing left to follow.
    source->fail(QGeoPositionInfoSource::UpdateTimeoutError);
    EXPECT_FALSE(bench->parts().ownLocation->followLocation());
    EXPECT_FALSE(globe.gpsControls()->locateButton()->isChecked());
}

TEST_F(OwnLocationTest, TheHeadingLineFollowsTheReceiversCourse)
{
    connect();
    bench->headingLine();
    EXPECT_EQ(lastStatus(), "Heading Line: connect a receiver and wait for a fix.");
    // A fix without a course is replayed, which leads past the first refusal to the second, and
    // neither opens the length dialog.
    receiverAt(46.5, 7.25);
    bench->headingLine();
    EXPECT_EQ(lastStatus(), "Heading Line: the receiver reports no course yet — it needs to be moving.");
    EXPECT_TRUE(asked.empty());

    struct Case {
        double course;
        bool metric;
        const char *typed;
        const char *label, *start;
        double metres;
        const char *name;
    };
    // 359.7° rounds to 360 and is named 0°, although the line itself keeps the exact course. Typed
    // lengths follow the unit setting: 2 km is 2000 m, and 0.5 miles is 0.5 × 1609.344 = 804.672
    // m.
    const Case cases[] = {
        {359.7, true, "2", "Length in kilometers", "1 0.01..1000 2 1", 2000.0, "Heading line 0°"},
        {45.0, false, "0.5", "Length in miles", "0.5 0.01..1000 2 1", 804.672, "Heading line 45°"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        globe.setMetric(c.metric);
        receiverAt(46.5, 7.25, 1.0, c.course);
        asked.clear();
        dialogs->answers = {c.typed};
        bench->headingLine();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, "Heading Line");
        EXPECT_EQ(asked[0].label, c.label);
        EXPECT_EQ(asked[0].start, c.start);
        const vesk::gis::document::GisLayer *lines = named("Map Items · Lines");
        ASSERT_NE(lines, nullptr);
        // Both rows add to the same layer, so the newest line is the last feature.
        const std::size_t last = lines->features.features.size() - 1;
        EXPECT_EQ(text(*lines, last, "name"), c.name);
        EXPECT_EQ(text(*lines, last, "colour"), "#FACC15");
        const auto fix = *link.fix();
        const double declination = vesk::geo::magneticDeclination(fix.latitude, fix.longitude);
        // Magnetic course is true course minus declination. Adding 360 before fmod keeps the
        // result from going negative: course 1° with a declination of 3° gives -2 + 360 = 358°.
        const QString description =
            QStringLiteral("From the receiver's course. True %1°, magnetic about %2°, %3")
                .arg(QString::number(c.course, 'f', 1), QString::number(std::fmod(c.course - declination + 360, 360), 'f', 1),
                     QString::fromStdString(vesk::geo::formatDistance(c.metres, c.metric)));
        EXPECT_EQ(text(*lines, last, "description"), description.toStdString());
        const auto &part = lines->features.features[last].geometry.parts.at(0);
        ASSERT_EQ(part.size(), 2u);
        EXPECT_TRUE(std::isnan(part[0].alt));
        // The expected end is worked out from the link's own fix, not from 46.5 and 7.25, so that
        // both sides start from identical doubles. This function takes longitude first, whereas
        // magneticDeclination() above takes latitude first.
        const vesk::gis::Coord end = vesk::gis::measures::destinationPoint(fix.longitude, fix.latitude, c.course, c.metres);
        EXPECT_DOUBLE_EQ(part[1].lon, end.lon);
        EXPECT_DOUBLE_EQ(part[1].lat, end.lat);
    }
    // Cancelled: nothing.
    const std::size_t before = named("Map Items · Lines")->features.features.size();
    dialogs->answers.clear();
    bench->headingLine();
    EXPECT_EQ(named("Map Items · Lines")->features.features.size(), before);
}
