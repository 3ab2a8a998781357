// The map image export on a globe drawn by OpenGL: the picture is written
// as PNG or JPEG by the file's name and read back by GDAL; failures say so
// and leave no file behind; the visible ground is what the tools get.
#include "app/globe/EngineView.h"
#include "app/workbench/WorkbenchResults.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSurfaceFormat>
#include <QTest>

#include "WorkbenchFixture.h"
#include "tests/support/GlobeGl.h"

using vesk::test::workbench::WorkbenchTest;
namespace fs = std::filesystem;

namespace {

using vesk::test::globegl::waitFor;

struct MapImage : WorkbenchTest {
    static void SetUpTestSuite() { vesk::test::globegl::useGl41(); }
    // The whole Earth from far away, drawn and settled.
    void showEarth()
    {
        ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(globe, {320, 200}));
        globe.setView(0, 0, 20'000'000, 0, -90);
        ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    }
    std::vector<std::string> folderContent() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(MapImage, WrittenAsPngOrJpegByTheFileName)
{
    showEarth();
    const QSize size = QSize(320, 200) * globe.devicePixelRatio();
    const struct {
        std::string name;
        QByteArray format;
        std::string driver;
    } cases[] = {
        {"map.png", "png", "Driver: PNG/Portable Network Graphics"},
        {"map.jpg", "jpeg", "Driver: JPEG/JPEG JFIF"},
        {"shot.JPG", "jpeg", "Driver: JPEG/JPEG JFIF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        dialogs->answers = {path(c.name)};
        bench->exportMapImage();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, "save");
        EXPECT_EQ(asked[0].title, "Export Map Image");
        EXPECT_EQ(asked[0].start, QDir::home().filePath("map.png"));
        EXPECT_EQ(asked[0].filter, "PNG image (*.png);;JPEG image (*.jpg)");
        EXPECT_EQ(lastStatus(), "Saved the map to " + QDir::toNativeSeparators(path(c.name)));

        QImageReader reader(path(c.name));
        EXPECT_EQ(reader.format(), c.format);
        const QImage image = reader.read();
        ASSERT_EQ(image.size(), size);
        // The ground lit at the centre, as drawn.
        const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
        EXPECT_GT(qRed(centre) + qGreen(centre) + qBlue(centre), 400);

        VESK_REQUIRE_TOOL(vesk::test::haveProgram("gdalinfo"), "gdalinfo");
        std::string out;
        ASSERT_EQ(vesk::test::runCommand("gdalinfo " + vesk::test::shellQuote((folder / c.name).string()), &out), 0);
        EXPECT_NE(out.find(c.driver), std::string::npos) << out;
        EXPECT_NE(out.find("Size is " + std::to_string(size.width()) + ", " + std::to_string(size.height())), std::string::npos)
            << out;
    }
    EXPECT_EQ(folderContent(), (std::vector<std::string>{"map.jpg", "map.png", "shot.JPG"}));
}

TEST_F(MapImage, FailuresSaySoAndLeaveNothingBehind)
{
    showEarth();
    fs::create_directories(folder / "taken.png");
    write("keep.png", "an older file");
    const std::string cases[] = {
        "missing/map.png", // no such folder
        "taken.png",       // a folder of that name
        "map.xyz",         // a format nobody writes
        "map",             // no format at all
    };
    for (const std::string &name : cases) {
        SCOPED_TRACE(name);
        statuses.clear();
        dialogs->answers = {path(name)};
        bench->exportMapImage();
        EXPECT_EQ(statuses, QStringList{"The map image could not be saved."});
    }
    EXPECT_EQ(folderContent(), (std::vector<std::string>{"keep.png", "taken.png"}));
    EXPECT_TRUE(fs::is_empty(folder / "taken.png"));

    // An empty picture is not written over an older file.
    EXPECT_FALSE(vesk::app::workbench::WorkbenchResults::writeImageFile(QImage(), path("keep.png")));
    EXPECT_EQ(vesk::test::readFile(folder / "keep.png"), "an older file");
    // A good one replaces it whole.
    QImage small(4, 3, QImage::Format_RGB32);
    small.fill(QColor("#3B82F6"));
    EXPECT_TRUE(vesk::app::workbench::WorkbenchResults::writeImageFile(small, path("keep.png")));
    EXPECT_EQ(QImage(path("keep.png")).pixelColor(2, 1), QColor("#3B82F6"));
    EXPECT_EQ(folderContent(), (std::vector<std::string>{"keep.png", "taken.png"}));

    // A cancelled dialog does nothing.
    statuses.clear();
    dialogs->answers.clear();
    bench->exportMapImage();
    EXPECT_TRUE(statuses.isEmpty());
}

TEST_F(MapImage, VisibleGroundIsTheToolsExtent)
{
    showEarth();
    globe.setView(46.5, 8.0, 50'000, 0, -90);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    const auto box = globe.groundBox();
    ASSERT_TRUE(box.has_value());
    const auto bounds = bench->parts().results->viewBounds();
    ASSERT_TRUE(bounds.has_value());
    EXPECT_EQ(bounds->minX, box->west);
    EXPECT_EQ(bounds->minY, box->south);
    EXPECT_EQ(bounds->maxX, box->east);
    EXPECT_EQ(bounds->maxY, box->north);
    EXPECT_LT(bounds->minX, 8.0);
    EXPECT_GT(bounds->maxX, 8.0);
    EXPECT_LT(bounds->minY, 46.5);
    EXPECT_GT(bounds->maxY, 46.5);
}
