// Texts the globe shows about archives and coordinates, and the angle fold the
// touch gestures use.
#include "app/globe/CoordinateTexts.h"
#include "app/globe/EngineView.h"
#include "app/globe/GlobeArchives.h"
#include "app/globe/GlobeView.h"

#include <gtest/gtest.h>

namespace {

using namespace vesk::app::globe;

// Sizes count in steps of 1024: whole bytes below that, one decimal for KB and MB, two for GB. The
// unit is chosen before rounding, so 1048575 bytes, which is 1023.999 KB, reads "1024.0 KB" and
// not "1.0 MB".
TEST(GlobeTexts, ByteSizes)
{
    const struct {
        quint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {5 * 1048576 + 524288, "5.5 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {3ull * 1073741824 + 536870912, "3.50 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(byteSizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

// Types 1 to 5 have names. 0 and numbers on either side of the range, here -1 and 6, give
// "unknown" instead of reading past a table.
TEST(GlobeTexts, TileTypeNames)
{
    const struct {
        int type;
        const char *name;
    } cases[] = {{0, "unknown"}, {1, "mvt"}, {2, "png"}, {3, "jpeg"}, {4, "webp"}, {5, "avif"}, {6, "unknown"}, {-1, "unknown"}};
    for (const auto &c : cases)
        EXPECT_EQ(tileTypeName(c.type), QString::fromUtf8(c.name)) << c.type;
}

TEST(GlobeTexts, ArchiveDescriptions)
{
    vesk::map::engine::ArchiveInfo summary;
    summary.tileType = 2;
    summary.minZoom = 3;
    summary.maxZoom = 12;
    summary.fileSize = 1536;
    // The markup must be gone from the listing: tags dropped, entities turned into their
    // characters and the trailing space trimmed, which leaves "© Survey & Co".
    summary.attribution = "<a href=\"https://example.org\">&copy; Survey &amp; Co</a> ";
    // A title is the file name without .pmtiles or .mbtiles in either case, with each run of _ and
    // - made one space and the ends trimmed. When nothing is left, as for "_-_.mbtiles", the whole
    // file name stands. Another suffix such as .tiles is kept.
    const struct {
        const char *path;
        const char *title;
    } names[] = {
        {"/maps/my_big-area.pmtiles", "my big area"},
        {"/maps/Valley__North--2024.MBTILES", "Valley North 2024"},
        {"/maps/.pmtiles", ".pmtiles"},
        {"/maps/_-_.mbtiles", "_-_.mbtiles"},
        {"relief.tiles", "relief.tiles"},
        {"/maps/-edge_.pmtiles", "edge"},
    };
    for (const auto &n : names) {
        const ArchiveListing info = describeArchive(QString::fromUtf8(n.path), summary);
        EXPECT_EQ(info.title, QString::fromUtf8(n.title)) << n.path;
        EXPECT_EQ(info.path, QString::fromUtf8(n.path));
        // The id is left empty by describeArchive, and vector is false here because the tile type
        // is 2, an image.
        EXPECT_TRUE(info.id.isEmpty());
        EXPECT_FALSE(info.vector);
    }
    const ArchiveListing image = describeArchive("a.pmtiles", summary);
    // The details join the size (1536 bytes is 1.5 KB), the zoom range and the tile type name.
    EXPECT_EQ(image.details, QString::fromUtf8("1.5 KB · z3–12 · png"));
    EXPECT_EQ(image.attribution, QString::fromUtf8("© Survey & Co"));

    // Type 1 adds "vector" to the details. So does type 0 below: an unknown type is listed as
    // vector too.
    summary.tileType = 1;
    summary.fileSize = 2 * 1048576;
    EXPECT_EQ(describeArchive("b.pmtiles", summary).details, QString::fromUtf8("2.0 MB · z3–12 · mvt · vector"));
    summary.tileType = 0;
    EXPECT_EQ(describeArchive("c.pmtiles", summary).details, QString::fromUtf8("2.0 MB · z3–12 · unknown · vector"));
}

// Five decimals are kept, and rounding may reach the edge: 179.999996 becomes 180.00000. A tiny
// negative value keeps its sign as -0.00000. The error text quotes the input with its outer spaces
// removed.
TEST(GlobeTexts, CoordinateTexts)
{
    EXPECT_EQ(latLonText(43.7, -110.8), QString::fromUtf8("43.70000°, -110.80000°"));
    EXPECT_EQ(latLonText(-0.000001, 179.999996), QString::fromUtf8("-0.00000°, 180.00000°"));
    EXPECT_EQ(coordinateErrorText("  nowhere at all "),
              QString::fromUtf8("\"nowhere at all\" is not a coordinate this can read — decimal degrees, DMS, UTM or MGRS."));
}

// Whole turns of 360 are added or taken away: 190 - 360 = -170 and 725 - 720 = 5. Both ends of the
// range stand as given, 180 as well as -180, while -540 lands on -180.
TEST(GlobeTexts, WrapDegrees)
{
    const struct {
        double in, out;
    } cases[] = {{190, -170}, {-540, -180}, {180, 180}, {-180, -180}, {725, 5}, {-190, 170}, {0, 0}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(EngineView::wrapDegrees(c.in), c.out) << c.in;
}

// A placeholder in the host stands for some text, so {s} matches "b" but the bare domain without
// that part does not match. Letter case and a user name are ignored; the port counts, and a parent
// domain is not enough. An empty host or a source that is not a URL matches nothing.
TEST(GlobeTexts, TileHostsOfUrlTemplates)
{
    const struct {
        const char *urlTemplate;
        const char *host;
        bool served;
    } cases[] = {
        {"https://basemap.nationalmap.gov/arcgis/rest/services/USGSTopo/MapServer/tile/{z}/{y}/{x}", "basemap.nationalmap.gov",
         true},
        {"https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png", "b.tile.opentopomap.org", true},
        {"https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png", "tile.opentopomap.org", false},
        {"https://mt{s}.google.com/vt?x={x}", "mt1.google.com", true},
        {"https://Tiles.Example.org/{z}/{x}/{y}.png", "tiles.example.org", true},
        {"http://127.0.0.1:8080/{z}/{x}/{y}.png", "127.0.0.1:8080", true},
        {"http://127.0.0.1:8080/{z}/{x}/{y}.png", "127.0.0.1:8081", false},
        {"https://user@tiles.example.org/{z}/{x}/{y}.png", "tiles.example.org", true},
        {"https://tiles.example.org/{z}/{x}/{y}.png", "example.org", false},
        {"https://tiles.example.org/{z}/{x}/{y}.png", "", false},
        {"bing:Aerial", "dev.virtualearth.net", false},
        {"https://{switch:a,b}.tiles.example.org/{z}/{x}/{y}.png", "a.tiles.example.org", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(templateServedBy(QString::fromUtf8(c.urlTemplate), QString::fromUtf8(c.host)), c.served)
            << c.urlTemplate << " / " << c.host;
}

} // namespace
