// The workbench's data exchange checked with GDAL's own utilities: files
// made by ogr2ogr are added, exported layers are read back with ogrinfo,
// and Calculate Field agrees with ogr2ogr's SQLite dialect on the same data.
#include <QSettings>

#include <QString>

#include <cmath>
#include <map>

#include "WorkbenchFixture.h"
#include "tests/gis/GisTestTools.h"
#include "app/workbench/WorkbenchResults.h"
#include "tests/support/DataFileWait.h"

using vesk::gis::GeometryKind;
using vesk::test::workbench::WorkbenchTest;
namespace tg = vesk::test::gis;
namespace fs = std::filesystem;

namespace {

// Ten towns; one has no population, one no area, names with accents and quotes.
std::string townsGeoJson()
{
    // The collection's name member gives the layer the name that the SQL in the calculation test
    // selects from, so changing it here breaks FROM towns.
    std::string text = R"({"type":"FeatureCollection","name":"towns","features":[)";
    const char *const names[] = {"Åre", "O'Brien", "Zürich", "alpha", "Bravo", "charlie", "Ünye", "delta", "Echo", "fox"};
    for (int i = 0; i < 10; ++i) {
        if (i)
            text += ",";
        // Town 3, alpha, has no population. The others rise from 120 to 1281, and Bravo at i = 4
        // gets 120 * 5 + 16 = 616, the number the export test looks for. Towns 4 to 9 exceed 500,
        // which the CASE expressions and the -where filter depend on.
        const std::string pop = i == 3 ? "null" : std::to_string(120 * (i + 1) + i * i);
        // Steps of 1.75 from 2.5 are exact in binary, so printing them loses nothing. Ünye lacks
        // its area but has a population, so pop / area_km2 meets a null on either side of the
        // division.
        const std::string area = i == 6 ? "null" : QString::number(2.5 + i * 1.75).toStdString();
        // The name goes into the JSON unescaped, so the list above must hold no double quotes or
        // backslashes; the apostrophe in O'Brien needs no escape.
        std::string name = names[i];
        text += R"({"type":"Feature","properties":{"name":")" + name + R"(","pop":)" + pop + R"(,"area_km2":)" + area +
                R"(},"geometry":{"type":"Point","coordinates":[)" + QString::number(5 + i * 0.5).toStdString() + "," +
                QString::number(45 + i * 0.25).toStdString() + "]}}";
    }
    return text + "]}";
}

::testing::AssertionResult sameValue(const vesk::gis::Value &ours, const nlohmann::json &theirs)
{
    // Nulls match only nulls, and they are settled before the typed branches.
    if (vesk::gis::isNull(ours))
        return theirs.is_null() ? ::testing::AssertionSuccess()
                                : ::testing::AssertionFailure() << "null against " << theirs.dump();
    // Integers are compared strictly: a 17.0 from ogr2ogr would not match our 17. This shows
    // whether pop / 7 stays an integer division, as 120 / 7 = 17 does for the first town.
    if (const auto *i = std::get_if<std::int64_t>(&ours))
        return theirs.is_number_integer() && theirs.get<std::int64_t>() == *i
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "integer " << *i << " against " << theirs.dump();
    // Either JSON number form is accepted here, since a whole real may be printed without a
    // fraction. The tolerance is relative with a floor: 1e-9 for values up to 1, about 1e-6 for
    // values near 1000.
    if (const auto *d = std::get_if<double>(&ours))
        return theirs.is_number() && std::abs(theirs.get<double>() - *d) <= 1e-9 * std::max(1.0, std::abs(*d))
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "real " << *d << " against " << theirs.dump();
    if (const auto *s = std::get_if<vesk::gis::Text>(&ours))
        return theirs.is_string() && theirs.get<std::string>() == *s
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "text " << *s << " against " << theirs.dump();
    return ::testing::AssertionFailure() << "unexpected value kind";
}

} // namespace

// Each expression is evaluated twice, by the workbench on the loaded layer and by ogr2ogr on the
// source file, and the results are compared row by row in both value and type.
TEST_F(WorkbenchTest, CalculateFieldAgreesWithOgr2ogrSqliteDialect)
{
    VESK_REQUIRE_PROGRAM("ogr2ogr", "gdal-bin");
    tg::useSystemGdalData();
    write("towns.geojson", townsGeoJson());
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, path("towns.geojson"))) << lastStatus().toStdString();
    const uint64_t id = top().id;
    // The rows with nulls matter most here. For alpha, pop > 500 is null, so CASE takes its ELSE
    // branch, while coalesce gives -1 and the arithmetic gives null. With two arguments max is
    // SQLite's per-row function, not the aggregate, so ten rows still come back.
    const char *const expressions[] = {
        "pop * 2",
        "pop / 7",
        "pop / area_km2",
        "round(area_km2 * 1.5, 2)",
        "upper(name)",
        "lower(name) || ' (' || pop || ')'",
        "length(name)",
        "substr(name, 2, 3)",
        "CASE WHEN pop > 500 THEN 'big' ELSE 'small' END",
        "coalesce(pop, -1)",
        "abs(area_km2 - 10)",
        "max(pop, 400)",
        "pop % 7",
        "replace(name, '''', '')",
        "NULL",
        "instr(name, 'r')",
        "CAST(area_km2 AS INTEGER)",
        "CASE WHEN pop > 500 THEN pop ELSE NULL END",
        "CASE WHEN pop > 500 THEN 'big' ELSE 1 END",
    };
    for (const char *expression : expressions) {
        SCOPED_TRACE(expression);
        // Every pass calculates into the same field v, so from the second expression on it also
        // has to replace values of a possibly different type.
        ASSERT_TRUE(bench->parts().results->calculateFieldValues(id, "v", expression)) << lastStatus().toStdString();
        const fs::path out = folder / "sqlite.geojson";
        // The last pass's output must go first, or its answers could be read as this expression's.
        // On the first pass there is no file and remove just returns false.
        std::filesystem::remove(out);
        std::string log;
        // ogr2ogr reads the file on disk, which the calculations on the loaded layer do not feed
        // into. Quoting for the shell matters because expressions such as the replace call contain
        // quotes themselves.
        ASSERT_EQ(tg::runTool("ogr2ogr -f GeoJSON " + tg::shellQuote(out.string()) + " " +
                                  tg::shellQuote((folder / "towns.geojson").string()) + " -dialect SQLite -sql " +
                                  tg::shellQuote(std::string("SELECT ") + expression + " AS v FROM towns"),
                              &log),
                  0)
            << log;
        const nlohmann::json theirs = nlohmann::json::parse(vesk::test::readFile(out));
        const auto &features = theirs.at("features");
        const vesk::gis::FeatureSet &set = top().features;
        ASSERT_EQ(features.size(), set.features.size());
        const int field = set.fieldIndex("v");
        // The lookup has to succeed before the cast to size_t below, where a negative index would
        // become a huge one.
        ASSERT_GE(field, 0);
        // Rows are paired by position, so this relies on both sides keeping the order of the
        // source file.
        for (std::size_t i = 0; i < features.size(); ++i) {
            const auto &properties = features[i].at("properties");
            // A property left out of the output counts as null, because a default-constructed json
            // value is null.
            const nlohmann::json value = properties.contains("v") ? properties.at("v") : nlohmann::json();
            EXPECT_TRUE(sameValue(set.features[i].values[std::size_t(field)], value)) << "feature " << i;
        }
        EXPECT_EQ(lastStatus(), "Calculated v for 10 features");
    }
}

// Files of each format made by ogr2ogr from one GeoJSON file: every feature
// and attribute arrives in the document.
TEST_F(WorkbenchTest, AddsFilesMadeByOgr2ogr)
{
    VESK_REQUIRE_PROGRAM("ogr2ogr", "gdal-bin");
    tg::useSystemGdalData();
    write("towns.geojson", townsGeoJson());
    struct Case {
        std::string file, driver;
    };
    const Case cases[] = {
        {"towns.gpkg", "GPKG"}, {"towns.fgb", "FlatGeobuf"}, {"towns.shp", "ESRI Shapefile"},
        {"towns.kml", "KML"},   {"towns.gml", "GML"},        {"towns_gpx.gpx", "GPX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // GPX takes points only under its own layer names, such as waypoints, and needs extensions
        // to carry fields outside its schema. FlatGeobuf's index would reorder the features, and
        // the checks below pick towns 2 and 9 by position.
        tg::makeWithOgr2ogr(folder / "towns.geojson", folder / c.file, c.driver,
                            c.driver == "GPX"          ? "-nln waypoints -dsco GPX_USE_EXTENSIONS=YES"
                            : c.driver == "FlatGeobuf" ? "-lco SPATIAL_INDEX=NO"
                                                       : "");
        // Emptying the document first makes the layer count and top() refer to this file alone.
        doc().clear();
        ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, path(c.file))) << lastStatus().toStdString();
        ASSERT_EQ(layerCount(), 1u);
        const vesk::gis::FeatureSet &set = top().features;
        EXPECT_EQ(set.kind, GeometryKind::Point);
        ASSERT_EQ(set.features.size(), 10u);
        const int name = set.fieldIndex("name");
        ASSERT_GE(name, 0);
        EXPECT_EQ(std::get<vesk::gis::Text>(set.features[2].values[std::size_t(name)]), "Zürich");
        const auto &p = set.features[9].geometry.parts.at(0).at(0);
        // The last town, i = 9, lies at 5 + 9 * 0.5 = 9.5 and 45 + 9 * 0.25 = 47.25.
        EXPECT_NEAR(p.lon, 9.5, 1e-6);
        EXPECT_NEAR(p.lat, 47.25, 1e-6);
    }
}

TEST_F(WorkbenchTest, AGeoPackageOfThreeLayersFromOgr2ogrIsFramedAndRemembered)
{
    VESK_REQUIRE_PROGRAM("ogr2ogr", "gdal-bin");
    tg::useSystemGdalData();
    write("towns.geojson", townsGeoJson());
    // A subfolder keeps the remembered folder checked at the end distinct from the one holding
    // towns.geojson.
    const fs::path gpkg = folder / "sub" / "three.gpkg";
    std::filesystem::create_directories(gpkg.parent_path());
    // This call creates the file, so it must come before the two -update calls, which add tables
    // to it. The filter keeps six towns, as alpha's null population does not pass it, so the
    // layers differ in feature count.
    tg::makeWithOgr2ogr(folder / "towns.geojson", gpkg, "GPKG", "-nln north -where \"pop > 500\"");
    tg::makeWithOgr2ogr(folder / "towns.geojson", gpkg, "GPKG", "-update -nln middle");
    // With -nlt NONE the table has no geometry, which is why its log line speaks of table
    // features.
    tg::makeWithOgr2ogr(folder / "towns.geojson", gpkg, "GPKG", "-update -nln none -nlt NONE -select name,pop");
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, QString::fromStdString(gpkg.string())));
    ASSERT_EQ(layerCount(), 3u);
    const QStringList added = logs.filter("Added ");
    const auto summary = tg::ogrSummary(gpkg);
    ASSERT_EQ(summary.size(), 3u);
    ASSERT_EQ(added.size(), 3);
    // Layers are matched by position too: the document must hold them in the order in which
    // ogrinfo lists them.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(doc().layers()[i]->name.toStdString(), summary[i].name);
        EXPECT_EQ(qsizetype(doc().layers()[i]->features.features.size()), summary[i].featureCount);
    }
    EXPECT_EQ(added[2], "Added none: 10 table features");
    EXPECT_EQ(QSettings().value("gis/lastDir").toString(), QString::fromStdString(gpkg.parent_path().string()));
}

// Each export format read back by ogrinfo: one layer, every feature, the
// population values where the format keeps types, and no staging files left.
TEST_F(WorkbenchTest, ExportedLayersReadBackWithOgrinfo)
{
    VESK_REQUIRE_PROGRAM("ogrinfo", "gdal-bin");
    tg::useSystemGdalData();
    write("towns.geojson", townsGeoJson());
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, path("towns.geojson")));
    const uint64_t id = top().id;
    struct Case {
        std::string file;
        std::vector<std::string> files; // what the folder holds afterwards
        bool typed;
    };
    const Case cases[] = {
        {"out.geojson", {"out.geojson"}, true},
        {"out.gpkg", {"out.gpkg"}, true},
        {"out.shp", {"out.cpg", "out.dbf", "out.prj", "out.shp", "out.shx"}, true},
        {"out.fgb", {"out.fgb"}, true},
        {"out.kml", {"out.kml"}, false},
        {"out.csv", {"out.csv"}, false},
        {"out.gml", {"out.gml", "out.xsd"}, true},
        {"out.gpx", {"out.gpx"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Each format gets its own folder, for example m_xgeojson for out.geojson, so the exact
        // listing below shows only what this export wrote.
        const fs::path dir = folder / ("m_x" + c.file.substr(4));
        std::filesystem::create_directories(dir);
        dialogs->answers = {QString::fromStdString((dir / c.file).string())};
        bench->exportLayer(id);
        ASSERT_EQ(lastStatus(),
                  QStringLiteral("Exported 10 features to %1").arg(QString::fromStdString((dir / c.file).string())));
        EXPECT_EQ(tg::folderListing(dir), c.files);
        const auto summary = tg::ogrSummary(dir / c.file);
        ASSERT_GE(summary.size(), 1u);
        // Counts are summed over layers because a GPX file is reported with several, of which only
        // the waypoints hold features here.
        long long total = 0;
        for (const auto &layer : summary)
            total += layer.featureCount;
        EXPECT_EQ(total, 10);
        if (c.typed) {
            // FlatGeobuf's spatial index orders features along a curve:
            // find them by name.
            const nlohmann::json back = tg::ogrFeatures(dir / c.file);
            ASSERT_EQ(back.at("features").size(), 10u);
            std::map<std::string, nlohmann::json> byName;
            for (const auto &feature : back["features"])
                byName[feature["properties"]["name"].get<std::string>()] = feature["properties"];
            EXPECT_EQ(byName["Bravo"]["pop"], 616);
            // Shapefile is exempt from the null check, so alpha's population may come back there
            // as something else.
            EXPECT_TRUE(byName["alpha"]["pop"].is_null() || c.file == "out.shp");
            EXPECT_EQ(byName.count("O'Brien"), 1u);
            EXPECT_EQ(byName.count("Zürich"), 1u);
        }
    }
}

TEST_F(WorkbenchTest, ExportOverAnExistingDatasetReplacesItWhole)
{
    VESK_REQUIRE_PROGRAM("ogrinfo", "gdal-bin");
    tg::useSystemGdalData();
    write("towns.geojson", townsGeoJson());
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, path("towns.geojson")));
    const uint64_t id = top().id;
    dialogs->answers = {path("towns.gpkg")};
    bench->exportLayer(id);
    ASSERT_EQ(tg::ogrSummary(folder / "towns.gpkg").at(0).featureCount, 10);
    // With two features selected, the second export writes just those, so its count differs from
    // the first export's ten.
    doc().setSelection(id, {0, 1});
    // The target exists now, so the export needs a yes to go on, and the file answer is supplied
    // again for the second dialog.
    dialogs->yes = true;
    dialogs->answers = {path("towns.gpkg")};
    bench->exportLayer(id);
    EXPECT_EQ(lastStatus(), "Exported 2 features to " + path("towns.gpkg"));
    const auto summary = tg::ogrSummary(folder / "towns.gpkg");
    // One layer with two features shows that the old table was neither kept beside the new one nor
    // appended to, which would give twelve.
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].featureCount, 2);
    EXPECT_EQ(tg::folderListing(folder), (std::vector<std::string>{"towns.geojson", "towns.gpkg"}));
}
