// Track recording from injected system fixes and from a replayed receiver,
// and photo waypoints from JPEG fixtures tagged with exiftool, their
// positions checked against gdalinfo's EXIF items.
#include <QAction>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QImage>
#include <QLocale>
#include <QSettings>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "WorkbenchFixture.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/TracksAndPhotos.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/Value.h"
#include "gnss/GnssLink.h"
#include "gnss/SystemLocation.h"
#include "tests/gnss/NmeaSentences.h"
#include "tests/gnss/ScriptedPositionSource.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;
using vesk::gnss::test::ScriptedPositionSource;
using vesk::gnss::test::sentenceLine;
using vesk::test::workbench::WorkbenchTest;

namespace {

// Records tracks on a workbench whose clock stands still and whose positions come from a scripted
// source or a replayed log, so times and points can be compared exactly.
struct TracksTest : WorkbenchTest {
    vesk::gnss::GnssLink link;
    ScriptedPositionSource *source = nullptr;
    QAction *record = nullptr;
    // The workbench's clock, which names and times the tracks.
    vesk::base::ManualClock trackClock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC).toMSecsSinceEpoch()};

    // The clock is handed over in the constructor, which runs before SetUp, so it is in place when
    // the workbench is set up.
    TracksTest() { benchClock = &trackClock; }

    void SetUp() override
    {
        WorkbenchTest::SetUp();
        // Settings outlive a test, for example the photo folder stored below. They are cleared
        // before the actions are built and again at the end, so no test sees another's values.
        QSettings().clear();
        bench->buildActions();
        record = bench->parts().fieldTools->recordTrackAction();
    }
    void TearDown() override { QSettings().clear(); }
    // With `service` false the system location gets no source at all, which stands for a computer
    // without a location service. Otherwise `source` stays at hand, to send fixes and to count
    // starts and stops.
    void connect(bool service)
    {
        source = service ? new ScriptedPositionSource : nullptr;
        bench->connectReceiver(&link, new vesk::gnss::SystemLocation(source, nullptr));
    }
};

} // namespace

TEST_F(TracksTest, WithoutAnySourceTheActionIsUncheckedAgain)
{
    connect(false);
    // Checking the action starts the recording. With neither a receiver nor a location service the
    // start fails, and the action has to take back its own check mark.
    record->setChecked(true);
    EXPECT_FALSE(record->isChecked());
    EXPECT_EQ(lastStatus(),
              "Record Track: this computer has no location service. Connect a receiver (Map ▸ Receiver ▸ Connect).");
    EXPECT_TRUE(doc().layers().empty());
}

TEST_F(TracksTest, SystemFixesMakeATrackAndCloseItenWhenRecordingStops)
{
    connect(true);
    record->setChecked(true);
    EXPECT_EQ(lastStatus(), "Recording a track from this computer's location.");
    EXPECT_EQ(source->starts, 1);
    const GisLayer *tracks = named("Tracks");
    ASSERT_NE(tracks, nullptr);
    EXPECT_TRUE(tracks->features.features.empty()) << "armed: no position yet";
    // A recording that never got a position ends without a message.
    statuses.clear();
    // Stopping before the first fix leaves the empty layer in place but adds no track to it.
    record->setChecked(false);
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(named("Tracks")->features.features.empty());
    record->setChecked(true);
    tracks = named("Tracks");

    // Five positions; the third is 1.5 m from the second and is dropped.
    const double lat = 46.5, lon = 7.5;
    // 1.5 m as degrees of latitude, at about 111,195 m to a degree: roughly 0.0000135. That is
    // under the 2 m a new point must be away from the last one.
    const double dLat = 1.5 / 111195.0;
    source->send(lat, lon);
    ASSERT_EQ(tracks->features.features.size(), 1u);
    // The track is named in local time while its "started" field is in UTC. The expected name is
    // converted the same way, so the test holds in any time zone.
    EXPECT_EQ(value(*tracks, 0, "name"),
              "Track " +
                  QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC).toLocalTime().toString("dd MMM HH:mm").toStdString());
    EXPECT_EQ(value(*tracks, 0, "started"), "2026-03-04T05:06:07Z");
    EXPECT_EQ(value(*tracks, 0, "created"), "2026-03-04T05:06:07Z");
    EXPECT_EQ(value(*tracks, 0, "colour"), "#EF4444");
    EXPECT_EQ(value(*tracks, 0, "points"), "<null>") << "empty while the track holds its first point";
    // 0.001 degrees of latitude is about 111 m, far enough to be kept.
    source->send(lat + 0.001, lon);
    EXPECT_EQ(value(*tracks, 0, "points"), "2");
    source->send(lat + 0.001 + dLat, lon);
    EXPECT_EQ(value(*tracks, 0, "points"), "2") << "closer than 2 m: dropped";
    source->send(lat + 0.002, lon);
    source->send(lat + 0.002, lon + 0.001);
    EXPECT_EQ(value(*tracks, 0, "points"), "4");

    record->setChecked(false);
    // The length is measured again from the stored points, so the description and the status line
    // are checked against the track itself and not only against each other.
    const double length = vesk::gis::measures::lineLength(tracks->features.features[0].geometry);
    const std::string distance = vesk::geo::formatDistance(length, true);
    // The clock never moves in this test, so the end equals the start.
    EXPECT_EQ(value(*tracks, 0, "ended"), "2026-03-04T05:06:07Z");
    EXPECT_EQ(value(*tracks, 0, "description"), distance);
    EXPECT_EQ(lastStatus().toStdString(), "Track saved: " + distance);
    // Both recordings so far, the empty one and this one, stopped the source when they ended.
    EXPECT_EQ(source->stops, 2) << "follow-my-location is off";
    // Tracks are stored without a height, marked by NaN. NaN equals nothing, not even itself, so
    // it needs isnan.
    EXPECT_TRUE(std::isnan(tracks->features.features[0].geometry.parts[0][0].alt));

    // The next recording makes a second track in the same layer, at once
    // from the last fix (younger than two minutes).
    record->setChecked(true);
    EXPECT_EQ(named("Tracks")->features.features.size(), 2u);
    EXPECT_EQ(doc().layers().size(), 1u);
}

TEST_F(TracksTest, AReplayedReceiverIsTheSourceAndKeepsTheSystemQuiet)
{
    connect(true);
    // Writes a log with one position, given by two sentences with the same time and place, and
    // plays it through the receiver link. The stream is a temporary that closes at the end of its
    // statement, so the file is complete before it is read. The time in the file name keeps the
    // logs apart.
    const auto replay = [&](const std::string &lat, const std::string &time) {
        const std::string file = (folder / ("t" + time + ".nmea")).string();
        std::ofstream(file, std::ios::binary)
            << sentenceLine("GPGGA," + time + "," + lat + ",N,00730.000,E,1,08,0.9,545.4,M,46.9,M,,")
            << sentenceLine("GPRMC," + time + ",A," + lat + ",N,00730.000,E,,,230394,,,A");
        const vesk::base::Status replayed = link.replayLog(QString::fromStdString(file));
        ASSERT_TRUE(replayed.ok()) << replayed.error();
    };
    // NMEA writes degrees and minutes together: 4630.000 is 46 degrees 30 minutes, or 46.5, and
    // 00730.000 is 7.5. The receiver has its position before recording starts, so the system's
    // source is never started.
    replay("4630.000", "120000");
    record->setChecked(true);
    EXPECT_EQ(lastStatus(), "Recording a track from the receiver.");
    EXPECT_EQ(source->starts, 0);
    const GisLayer *tracks = named("Tracks");
    ASSERT_NE(tracks, nullptr);
    ASSERT_EQ(tracks->features.features.size(), 1u) << "the first step runs at once";
    // A tenth of a minute of latitude is about 185 m, so each replayed position counts as a new
    // point.
    replay("4630.100", "120001");
    replay("4630.200", "120002");
    EXPECT_EQ(value(*tracks, 0, "points"), "3");
    // System fixes do not count while the receiver has one.
    source->send(10, 10);
    EXPECT_EQ(value(*tracks, 0, "points"), "3");

    // Removing the layer unchecks the action at the next position.
    doc().removeLayer(tracks->id);
    replay("4630.300", "120003");
    EXPECT_FALSE(record->isChecked());
    record->setChecked(true);
    EXPECT_NE(named("Tracks"), nullptr) << "a fresh layer";
}

TEST_F(TracksTest, PhotoWaypointsPlaceTaggedPhotosAndCountTheOthers)
{
    VESK_REQUIRE_PROGRAM("exiftool", "libimage-exiftool-perl");
    VESK_REQUIRE_PROGRAM("gdalinfo", "gdal-bin");
    // Photos carry their own positions, so this test runs without a location service.
    connect(false);
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    struct Photo {
        const char *name;
        const char *tags; // exiftool arguments; empty: no GPS
    };
    // The first photo has every tag. The second lies south and west, so both signs must turn, and
    // has only a ModifyDate to take the time from. The third is a sound JPEG without tags. The
    // null tags of the last one mark a file written by hand and not by Qt.
    const Photo photos[] = {
        {"summit.jpg", "-GPSLatitude=46.5377 -GPSLatitudeRef=N -GPSLongitude=7.9619 -GPSLongitudeRef=E "
                       "-GPSImgDirection=271.5 -GPSAltitude=3970 -DateTimeOriginal='2026:07:01 10:11:12'"},
        {"hut.jpeg", "-GPSLatitude=33.8 -GPSLatitudeRef=S -GPSLongitude=70.25 -GPSLongitudeRef=W "
                     "-ModifyDate='2026:07:02 08:00:00'"},
        {"plain.jpg", ""},
        {"broken.jpg", nullptr},
    };
    QStringList files;
    for (const Photo &p : photos) {
        const QString file = path(p.name);
        files << file;
        if (!p.tags) {
            // The text is split in two because a hex escape takes every hex digit that follows:
            // joined, the E of "Exif" would become part of \x10.
            write(p.name, "\xff\xd8\xff\xe1\x00\x10"
                          "Exif\0\0garbage and no end");
            continue;
        }
        ASSERT_TRUE(image.save(file, "JPEG"));
        // A photo with empty tags stays as Qt saved it. exiftool is told to overwrite, as it would
        // otherwise leave a backup copy beside each photo.
        if (*p.tags)
            ASSERT_EQ(vesk::test::runCommand("exiftool -q -overwrite_original " + std::string(p.tags) + " " +
                                             vesk::test::shellQuote(file.toStdString())),
                      0);
    }
    dialogs->files = files;
    bench->parts().fieldTools->photoWaypointsAction()->trigger();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().title, "Photo Waypoints");
    EXPECT_EQ(asked.back().filter, "Photos (*.jpg *.jpeg *.tif *.tiff);;All files (*)");
    // The damaged file is counted with the photos that have no position and does not stop the
    // import; the log then names both.
    EXPECT_EQ(lastStatus(), "2 photo waypoints added; 2 had no GPS position");
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_EQ(logs.back(), "No GPS position in: plain.jpg, broken.jpg");
    EXPECT_EQ(QSettings().value("gis/photoDir").toString().toStdString(), folder.string());

    const GisLayer *photosLayer = named("Photos");
    ASSERT_NE(photosLayer, nullptr);
    ASSERT_EQ(photosLayer->features.features.size(), 2u);
    EXPECT_EQ(value(*photosLayer, 0, "name"), "summit");
    EXPECT_EQ(value(*photosLayer, 1, "name"), "hut");
    // The time is kept as the text in the photo, colons in the date included, and is not
    // converted.
    EXPECT_EQ(value(*photosLayer, 0, "taken"), "2026:07:01 10:11:12");
    EXPECT_EQ(value(*photosLayer, 1, "taken"), "2026:07:02 08:00:00");
    EXPECT_EQ(value(*photosLayer, 0, "direction"), "271.5");
    EXPECT_EQ(value(*photosLayer, 1, "direction"), "<null>");
    EXPECT_EQ(value(*photosLayer, 0, "photo"), files[0].toStdString());
    EXPECT_EQ(value(*photosLayer, 0, "colour"), "#38BDF8");

    // The positions equal what gdalinfo reads from the same files.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::string out;
        // LC_ALL=C keeps the command's output the same whatever language the computer is set to.
        ASSERT_EQ(vesk::test::runCommand("LC_ALL=C gdalinfo -json " + vesk::test::shellQuote(files[i].toStdString()), &out), 0);
        const auto json = nlohmann::json::parse(out);
        const auto &exif = json.at("metadata").at("");
        const auto dms = [&](const char *key) {
            // "(46) (32) (15.72)": degrees, minutes, seconds.
            const std::string text = exif.at(key).get<std::string>();
            QString parts = QString::fromStdString(text);
            parts.remove('(').remove(')');
            const QStringList dms = parts.split(' ', Qt::SkipEmptyParts);
            EXPECT_EQ(dms.size(), 3);
            // Each part is divided by 1, then 60, then 3600. For the summit, 46 + 32/60 +
            // 15.72/3600 gives 46.5377.
            double sum = 0, scale = 1;
            for (const QString &part : dms) {
                sum += QLocale::c().toDouble(part) / scale;
                scale *= 60;
            }
            return sum;
        };
        double lat = dms("EXIF_GPSLatitude");
        double lon = dms("EXIF_GPSLongitude");
        // The photo stores its angles without a sign and the hemisphere in a separate item, so
        // 33.8 S has to become -33.8 and 70.25 W has to become -70.25.
        if (exif.at("EXIF_GPSLatitudeRef").get<std::string>() == "S")
            lat = -lat;
        if (exif.at("EXIF_GPSLongitudeRef").get<std::string>() == "W")
            lon = -lon;
        const auto &point = photosLayer->features.features[std::size_t(i)].geometry.parts.at(0).at(0);
        // Both sides read the same stored fractions, so they can agree to a billionth of a degree.
        // The decimals typed above are not compared, as storing them may have rounded them.
        EXPECT_NEAR(point.lat, lat, 1e-9);
        EXPECT_NEAR(point.lon, lon, 1e-9);
        EXPECT_TRUE(std::isnan(point.alt)) << "no altitude even when the photo has one";
    }

    // Only photos without GPS: none added, the view stays.
    globe.setView(10.0, 20.0, 50000.0, 0.0, -90.0);
    // The third file is plain.jpg, the sound photo without a position.
    dialogs->files = {files[2]};
    bench->addPhotoWaypoints();
    EXPECT_EQ(lastStatus(), "0 photo waypoints added; 1 had no GPS position");
    EXPECT_NEAR(globe.latitude(), 10.0, 1e-9);
    // Cancelled: nothing at all.
    dialogs->files = {};
    statuses.clear();
    bench->addPhotoWaypoints();
    EXPECT_TRUE(statuses.isEmpty());
}
