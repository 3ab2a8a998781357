// Import of broken and hostile files: truncated, misnamed, empty or noise
// files, texts that are not UTF-8, and very long texts.
#include "tests/gis/VectorImportFixture.h"
#include "tests/support/HostileTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
using namespace vesk::test::vectorimport;
namespace fs = std::filesystem;

TEST_F(VectorImport, BrokenAndHostileFiles)
{
    const fs::path source = write("source.geojson", kPlaces);
    makeWithOgr2ogr(source, dir / "good.gpkg", "GPKG");
    makeWithOgr2ogr(source, dir / "good.shp", "ESRI Shapefile");
    makeWithOgr2ogr(source, dir / "good.fgb", "FlatGeobuf");
    const std::string gpkg = readFile(dir / "good.gpkg");
    const std::string shp = readFile(dir / "good.shp");
    const std::string fgb = readFile(dir / "good.fgb");

    // Truncated copies.
    write("cut.gpkg", gpkg.substr(0, gpkg.size() / 3));
    write("cut.geojson", std::string(kPlaces).substr(0, 200));
    write("cut.fgb", fgb.substr(0, fgb.size() / 2));
    fs::copy_file(dir / "good.dbf", dir / "cut.dbf");
    fs::copy_file(dir / "good.shx", dir / "cut.shx");
    write("cut.shp", shp.substr(0, 120));
    // Wrong extensions, empty and binary files.
    write("wrong.gpx", kPlaces);
    write("package.geojson", gpkg);
    write("zero.geojson", "");
    write("noise.kml", std::string(4096, '\x7f'));
    write("empty.geojson", R"({"type":"FeatureCollection","features":[]})");
    write("deep.geojson", std::string(100000, '[') + std::string(100000, ']'));

    struct Case {
        const char *file;
        const char *exactError; // null: any non-empty sentence
    };
    const Case cases[] = {
        {"cut.gpkg", nullptr},
        {"cut.geojson", nullptr},
        {"cut.fgb", nullptr},
        {"cut.shp", nullptr},
        {"zero.geojson", nullptr},
        {"noise.kml", nullptr},
        {"empty.geojson", "the file holds no features"},
        {"deep.geojson", nullptr},
        {"missing.geojson", nullptr},
        {"", nullptr}, // an empty folder
    };
    for (const Case &c : cases) {
        const ImportResult result = openDataFile(c.file[0] ? (dir / c.file).string() : makeTempDir("empty").string());
        EXPECT_FALSE(result.error().empty()) << c.file;
        if (c.exactError != nullptr)
            EXPECT_EQ(result.error(), c.exactError) << c.file;
        if (!result.error().empty())
            EXPECT_TRUE(result.valueOrDefault().empty()) << c.file;
    }

    // A shapefile cut inside its second record: the first point arrives, the
    // damaged ones are left out and counted instead of arriving without
    // geometry.
    write("part.shp", shp.substr(0, 100 + 28 + 10));
    fs::copy_file(dir / "good.dbf", dir / "part.dbf");
    fs::copy_file(dir / "good.shx", dir / "part.shx");
    const ImportResult part = openDataFile((dir / "part.shp").string());
    ASSERT_EQ(part.valueOrDefault().size(), 1u) << part.error();
    EXPECT_EQ(part.valueOrDefault()[0].kind, GeometryKind::Point);
    ASSERT_EQ(part.valueOrDefault()[0].features.size(), 1u);
    EXPECT_EQ(textOf(part.valueOrDefault()[0].features[0].values[part.valueOrDefault()[0].fieldIndex("name")]), "Alpha");
    EXPECT_EQ(part.warnings(), (std::vector<std::string>{"2 features of \"part\" could not be read and were left out"}));

    const ImportResult cut = openDataFile((dir / "cut.shp").string());
    EXPECT_EQ(cut.error(), "the file holds no features");
    EXPECT_EQ(cut.warnings(), (std::vector<std::string>{"3 features of \"cut\" could not be read and were left out"}));

    // Files with the wrong extension are recognised by their content.
    expectPlaces(openDataFile((dir / "package.geojson").string()), "package", "GeoPackage named .geojson");
    expectPlaces(openDataFile((dir / "wrong.gpx").string()), "wrong", "GeoJSON named .gpx");
}

TEST_F(VectorImport, UnreadableFileWithoutGdalMessage)
{
    const ImportResult result = openDataFile(write("random.bin", std::string(64, '\x01')).string());
    EXPECT_EQ(result.error(), "not a vector format VESK Dididovevov can read");
    EXPECT_TRUE(result.valueOrDefault().empty());
    EXPECT_TRUE(result.warnings().empty());
}

TEST_F(VectorImport, TextThatIsNotUtf8IsReadAsLatin1)
{
    // A table saved in a legacy code page: "Zürich" and "Malmö" in Latin-1.
    const fs::path csv = write("legacy.csv", "name,lat,lon\nZ\xFCrich,47.37,8.54\nMalm\xF6,55.6,13.0\n");
    const ImportResult result = openDataFile(csv.string());
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << result.error();
    const FeatureSet &set = result.valueOrDefault()[0];
    EXPECT_EQ(textOf(set.features[0].values[set.fieldIndex("name")]), "Z\xC3\xBCrich");
    EXPECT_EQ(textOf(set.features[1].values[set.fieldIndex("name")]), "Malm\xC3\xB6");

    // Valid UTF-8 is kept as it is.
    const fs::path utf8 = write("utf8.csv", "name,lat,lon\nZ\xC3\xBCrich,47.37,8.54\n");
    const ImportResult fine = openDataFile(utf8.string());
    ASSERT_EQ(fine.valueOrDefault().size(), 1u);
    EXPECT_EQ(textOf(fine.valueOrDefault()[0].features[0].values[0]), "Z\xC3\xBCrich");
}

// Attributes a hostile or careless writer leaves: texts of 10 kB and bytes
// that are not UTF-8 (a lone continuation byte, a cut sequence, an overlong
// form, bytes never used in UTF-8). The layer loads; such a text arrives as
// its bytes read as Latin-1, whole, and every text is valid UTF-8.
TEST_F(VectorImport, LongAndInvalidTextsLoadWhole)
{
    const std::string bad[] = {"\x80", "caf\xE9", "\xE2\x82", "\xC0\xAF", "\xFF\xFE", "ok \xF0\x9F\x98"};
    std::string csv = "lon,lat,name,note\n";
    std::vector<std::string> names;
    std::vector<std::string> notes;
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        std::string name = "p" + std::to_string(i) + bad[i % 6];
        std::string note(10000 + i % 13, char('a' + i % 26));
        note[5000] = '\xE9';
        csv += std::to_string(i % 100) + "," + std::to_string(i / 100) + "," + name + "," + note + "\n";
        names.push_back(std::move(name));
        notes.push_back(std::move(note));
    }
    const fs::path table = write("hostile.csv", csv);
    const ImportResult result = openDataFile(table.string());
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result.valueOrDefault().size(), 1u);
    const FeatureSet &set = result.valueOrDefault()[0];
    ASSERT_EQ(set.features.size(), std::size_t(count));
    const int name = set.fieldIndex("name");
    const int note = set.fieldIndex("note");
    ASSERT_GE(name, 0);
    ASSERT_GE(note, 0);
    for (int i = 0; i < count; ++i) {
        const Feature &f = set.features[std::size_t(i)];
        EXPECT_EQ(textOf(f.values[std::size_t(name)]), vesk::test::latin1(names[std::size_t(i)])) << i;
        EXPECT_EQ(textOf(f.values[std::size_t(note)]), vesk::test::latin1(notes[std::size_t(i)])) << i;
        const Coord c = f.geometry.parts.at(0).at(0);
        EXPECT_EQ(c.lon, i % 100);
        EXPECT_EQ(c.lat, i / 100);
    }
}
