// The system location service through an injected Qt position source: an
// NMEA log played by Qt's own NMEA source, and a scripted source for the
// calls made and the errors reported.
#include "gnss/SystemLocation.h"
#include "tests/gnss/NmeaSentences.h"
#include "tests/gnss/PseudoTerminals.h"
#include "tests/gnss/ScriptedPositionSource.h"
#include "tests/support/TestEnvironment.h"

#include <QBuffer>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using vesk::gnss::SystemLocation;
using vesk::gnss::test::waitUntil;

using vesk::gnss::test::ScriptedPositionSource;
using vesk::gnss::test::sentenceLine;
namespace {

// The accuracy attribute is set only when a value is given, so a test can tell a position without
// accuracy from one reporting 0.0. The timestamp is the real current time, whatever clock the
// location service was given.
QGeoPositionInfo positionAt(double lat, double lon, std::optional<double> accuracy = std::nullopt)
{
    QGeoPositionInfo info(QGeoCoordinate(lat, lon), QDateTime::currentDateTimeUtc());
    if (accuracy)
        info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, *accuracy);
    return info;
}

} // namespace

TEST(SystemLocation, NoSourceMeansNoService)
{
    // With a null source each request reports its own failure at once, without an event loop,
    // while following stays silent.
    SystemLocation location(nullptr, nullptr);
    EXPECT_FALSE(location.isAvailable());
    QSignalSpy failures(&location, &SystemLocation::failed);
    // Two requests must give two failures: the message is repeated for each request, not reported
    // once.
    location.requestOnce();
    location.requestOnce();
    ASSERT_EQ(failures.count(), 2);
    EXPECT_EQ(failures[0][0].toString(), "This computer has no location service Qt can use.");
    // Starting without a source neither sets the following state nor adds a failure, so the count
    // below stays at 2.
    location.startFollowing();
    location.stopFollowing();
    EXPECT_FALSE(location.isFollowing());
    EXPECT_EQ(failures.count(), 2);
    EXPECT_FALSE(location.recentFix(1800000));
}

TEST(SystemLocation, OneShotAndFollowingFromAnNmeaLog)
{
    // Six seconds of log, 12:35:10 to 12:35:15, with an RMC and a GGA sentence sharing each time.
    // Simulation mode plays them at the pace of these times, so following has several updates to
    // receive.
    std::string log;
    for (int s = 0; s < 6; ++s) {
        char t[16];
        std::snprintf(t, sizeof t, "1235%02d", 10 + s);
        log += sentenceLine(std::string("GPRMC,") + t + ",A,4807.038,N,01131.000,E,0.0,0.0,010324,,");
        log += sentenceLine(std::string("GPGGA,") + t + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    }
    // The data is set before the buffer is opened, because QBuffer refuses setData() while open.
    // Parenting the buffer to the source later keeps it alive as long as the source reads from it.
    auto *buffer = new QBuffer;
    buffer->setData(QByteArray::fromStdString(log));
    buffer->open(QIODevice::ReadOnly);
    auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
    source->setDevice(buffer);
    buffer->setParent(source);
    SystemLocation location(source, nullptr);
    ASSERT_TRUE(location.isAvailable());
    QSignalSpy positions(&location, &SystemLocation::positionChanged);

    location.requestOnce();
    // The source delivers from the event loop, so the test has to wait here instead of checking
    // straight after the request.
    ASSERT_TRUE(waitUntil([&] { return positions.count() >= 1; }, 10000));
    auto fix = location.recentFix(30000);
    ASSERT_TRUE(fix);
    // NMEA packs degrees and minutes together: 4807.038 is 48 + 7.038 / 60 = 48.1173, and
    // 01131.000 is 11 + 31 / 60.
    EXPECT_NEAR(fix->latitude, 48.1173, 1e-6);
    EXPECT_NEAR(fix->longitude, 11.0 + 31.0 / 60, 1e-6);
    // The fix is dated by its arrival, not by the log, whose sentences say 1 March 2024.
    EXPECT_LE(std::llabs(fix->time - QDateTime::currentMSecsSinceEpoch()), 10000);

    const int afterOne = positions.count();
    location.startFollowing();
    EXPECT_TRUE(location.isFollowing());
    // Two further positions show that following goes on after its first update.
    ASSERT_TRUE(waitUntil([&] { return positions.count() >= afterOne + 2; }, 15000));
    location.stopFollowing();
    EXPECT_FALSE(location.isFollowing());
}

TEST(SystemLocation, CallsAndErrorsThroughTheSource)
{
    auto *source = new ScriptedPositionSource;
    // A clock moved by hand makes the age of a fix exact to the millisecond.
    vesk::base::ManualClock clock(5000000);
    SystemLocation location(source, nullptr, clock);
    QSignalSpy positions(&location, &SystemLocation::positionChanged);
    QSignalSpy failures(&location, &SystemLocation::failed);

    location.requestOnce();
    // The one-shot request passes a timeout of 20000 ms to the source.
    EXPECT_EQ(source->requests, QList<int>{20000});
    location.stopFollowing(); // never started: nothing
    EXPECT_EQ(source->stops, 0);
    location.startFollowing();
    // The second start must not reach the source, so it still counts one start.
    location.startFollowing();
    EXPECT_EQ(source->starts, 1);
    EXPECT_EQ(source->interval, 2000);
    EXPECT_EQ(source->requests.size(), 1);
    location.stopFollowing();
    location.startFollowing();
    EXPECT_EQ(source->stops, 1);
    EXPECT_EQ(source->starts, 2);

    // Invalid coordinates change nothing.
    source->sendPosition(QGeoPositionInfo());
    // Latitude 100 lies outside -90 to 90, so the coordinate is invalid although the position has
    // a timestamp.
    source->sendPosition(positionAt(100, 0));
    EXPECT_EQ(positions.count(), 0);
    EXPECT_FALSE(location.recentFix(1800000));

    source->sendPosition(positionAt(47.5, 8.25));
    ASSERT_EQ(positions.count(), 1);
    // A maximum age of 0 still finds the fix, since the manual clock has not moved since it
    // arrived.
    EXPECT_FALSE(location.recentFix(0)->accuracy);
    // The same place again is still signalled, and an accuracy of 0.0 is kept as a value, not
    // taken as missing.
    source->sendPosition(positionAt(47.5, 8.25, 0.0));
    EXPECT_EQ(positions.count(), 2);
    EXPECT_EQ(location.recentFix(0)->accuracy, 0.0);
    source->sendPosition(positionAt(-33.9, 151.2, 12.5));
    EXPECT_EQ(location.recentFix(0)->accuracy, 12.5);
    // The time is the manual clock's, not the timestamp positionAt() put in.
    EXPECT_EQ(location.recentFix(0)->time, 5000000);

    // The age limit is inclusive: at 120000 ms the fix still counts, at 120001 ms it is too old
    // for this limit but not for the half-hour one.
    clock.advanceMs(120000);
    EXPECT_TRUE(location.recentFix(120000));
    clock.advanceMs(1);
    EXPECT_FALSE(location.recentFix(120000));
    EXPECT_TRUE(location.recentFix(1800000));

    struct Case {
        QGeoPositionInfoSource::Error error;
        const char *sentence;
    } cases[] = {
        {QGeoPositionInfoSource::AccessError,
         "Location is off for desktop apps. Turn it on in Settings \u25b8 Privacy & security \u25b8 Location."},
        {QGeoPositionInfoSource::ClosedError, "The location service closed. Try again."},
        {QGeoPositionInfoSource::UpdateTimeoutError,
         "The computer could not work out where it is. Try again, or connect a receiver."},
        {QGeoPositionInfoSource::UnknownSourceError, "The computer's location service is not available."},
        {static_cast<QGeoPositionInfoSource::Error>(42), "The computer's location service is not available."},
    };
    // fail() emits directly, so the failure is there when it returns. Clearing first makes entry 0
    // belong to this case; the value 42 matches no enumerator and must get the general sentence.
    for (const auto &c : cases) {
        failures.clear();
        source->fail(c.error);
        ASSERT_EQ(failures.count(), 1);
        EXPECT_EQ(failures[0][0].toString(), QString::fromUtf8(c.sentence));
    }
    failures.clear();
    // NoError is not a failure and must not be reported as one.
    source->fail(QGeoPositionInfoSource::NoError);
    EXPECT_EQ(failures.count(), 0);
    // A failure keeps the fix.
    EXPECT_TRUE(location.recentFix(1800000));
}
