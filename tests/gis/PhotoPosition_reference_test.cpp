// GPS positions of geotagged photos written by gdal_translate.
#include "gis/PhotoPosition.h"

#include <gtest/gtest.h>

#include "tests/gis/GisTestTools.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
namespace fs = std::filesystem;

namespace {

// Fixture whose photos are made on the spot by GDAL's own programs, so the tags that
// readPhotoPosition parses were encoded by a separate writer. Each test starts from its own
// directory with a blank 8 by 8 base image.
class PhotoPositionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VESK_REQUIRE_PROGRAM("gdal_translate", "gdal-bin");
        VESK_REQUIRE_PROGRAM("gdal_create", "gdal-bin");
        useSystemGdalData();
        dir = makeTempDir("photo");
        std::string out;
        // A fatal failure in SetUp keeps the test body from running, so photo() can count on
        // base.tif being there.
        ASSERT_EQ(
            runTool("gdal_create -of GTiff -outsize 8 8 -bands 3 -ot Byte " + shellQuote((dir / "base.tif").string()), &out), 0)
            << out;
    }

    // A JPEG whose EXIF block carries the given tags.
    fs::path photo(const std::string &name, const std::vector<std::string> &tags)
    {
        std::string command = "gdal_translate -of JPEG -co WRITE_EXIF_METADATA=YES";
        // Quoting each tag matters: values such as (33) (51) (21.9) hold spaces and parentheses
        // that the shell would otherwise interpret.
        for (const std::string &tag : tags)
            command += " -mo " + shellQuote(tag);
        const fs::path path = dir / name;
        std::string out;
        // EXPECT, because ASSERT needs a function returning void. The path is returned even when
        // the tool failed, and the test then goes on with it.
        EXPECT_EQ(runTool(command + " " + shellQuote((dir / "base.tif").string()) + " " + shellQuote(path.string()), &out), 0)
            << out;
        return path;
    }

    fs::path dir;
};

} // namespace

TEST_F(PhotoPositionTest, ReadsDegreesMinutesSecondsWithReferences)
{
    const fs::path path =
        photo("south.jpg",
              {"EXIF_GPSLatitude=(33) (51) (21.9)", "EXIF_GPSLatitudeRef=S", "EXIF_GPSLongitude=(151) (12) (30)",
               "EXIF_GPSLongitudeRef=E", "EXIF_GPSAltitude=(12.5)", "EXIF_GPSAltitudeRef=0x01", "EXIF_GPSImgDirection=(270.25)",
               "EXIF_DateTimeOriginal=2024:05:01 10:20:30", "EXIF_DateTime=2024:06:01 00:00:00"});
    const vesk::base::Result<PhotoPosition> read = readPhotoPosition(path.string());
    const std::optional<PhotoPosition> &position = read.value();
    ASSERT_TRUE(position.has_value()) << read.error();
    // 33 + 0.85 + 0.006083333 gives 33.856083333, negated by the reference S. The literal below is
    // rounded to nine decimals, hence its wider tolerance.
    EXPECT_NEAR(position->lat, -(33 + 51 / 60.0 + 21.9 / 3600.0), 1e-12);
    EXPECT_NEAR(position->lat, -33.856083333, 1e-9);
    EXPECT_NEAR(position->lon, 151 + 12 / 60.0 + 30 / 3600.0, 1e-12);
    ASSERT_TRUE(position->alt.has_value());
    // Reference 0x01 means below sea level, so 12.5 comes back negative.
    EXPECT_DOUBLE_EQ(*position->alt, -12.5);
    ASSERT_TRUE(position->direction.has_value());
    EXPECT_DOUBLE_EQ(*position->direction, 270.25);
    // Both dates are present and the original one wins over EXIF_DateTime.
    EXPECT_EQ(position->time, "2024:05:01 10:20:30");
}

TEST_F(PhotoPositionTest, WestAboveSeaLevelWithoutDirection)
{
    const fs::path path = photo("west.jpg", {"EXIF_GPSLatitude=(45) (30) (15.5)", "EXIF_GPSLatitudeRef=N",
                                             "EXIF_GPSLongitude=(123.4)", "EXIF_GPSLongitudeRef=W", "EXIF_GPSAltitude=(1500)",
                                             "EXIF_GPSAltitudeRef=0x00", "EXIF_DateTime=2020:01:02 03:04:05"});
    const vesk::base::Result<PhotoPosition> read = readPhotoPosition(path.string());
    const std::optional<PhotoPosition> &position = read.value();
    ASSERT_TRUE(position.has_value()) << read.error();
    EXPECT_NEAR(position->lat, 45.504305555, 1e-9);
    // A single component is taken as decimal degrees, with no minutes or seconds to add; W makes
    // it negative.
    EXPECT_DOUBLE_EQ(position->lon, -123.4);
    EXPECT_DOUBLE_EQ(*position->alt, 1500);
    EXPECT_FALSE(position->direction.has_value());
    EXPECT_EQ(position->time, "2020:01:02 03:04:05"); // the original time is missing
}

TEST_F(PhotoPositionTest, Failures)
{
    const auto plain = readPhotoPosition(photo("plain.jpg", {"EXIF_DateTime=2020:01:02 03:04:05"}).string());
    EXPECT_FALSE(plain.value());
    EXPECT_EQ(plain.error(), "the photo carries no GPS position");

    // A latitude without a longitude counts as no position at all.
    const auto half = readPhotoPosition(photo("half.jpg", {"EXIF_GPSLatitude=(10) (0) (0)"}).string());
    EXPECT_FALSE(half.value());
    EXPECT_EQ(half.error(), "the photo carries no GPS position");

    // The file exists and starts like a JPEG, but has no image behind it. It gets the same message
    // as the missing file below, not the one for absent GPS tags.
    writeFile(dir / "broken.jpg", "\xFF\xD8\xFF\xE0 not really a photo");
    const auto broken = readPhotoPosition((dir / "broken.jpg").string());
    EXPECT_FALSE(broken.value());
    EXPECT_EQ(broken.error(), "the photo could not be read");

    const auto missing = readPhotoPosition((dir / "missing.jpg").string());
    EXPECT_FALSE(missing.value());
    EXPECT_EQ(missing.error(), "the photo could not be read");
}
