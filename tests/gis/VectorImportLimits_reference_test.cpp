// What one import may hold: files of every format made with ogr2ogr whose
// attribute text crosses a small limit mid-file (refused whole, with the
// sentence) or stays at it (loaded exactly); texts that are no UTF-8 or hold
// a NUL, set byte for byte in a GeoPackage; and a GeoPackage whose rows would
// make 2 GB of text, refused with the real limit in a child whose memory is
// measured.
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "tests/gis/GisTestTools.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileTexts.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
namespace fs = std::filesystem;

namespace {

class VectorImportLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        VESK_REQUIRE_PROGRAM("ogr2ogr", "gdal-bin");
        useSystemGdalData();
        dir = makeTempDir("import_limits");
    }

    fs::path dir;
};

// Runs SQL on a SQLite file; the failure message when it fails.
std::string runSql(const fs::path &file, const std::string &sql)
{
    sqlite3 *db = nullptr;
    std::string error;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        error = "cannot open " + file.string();
    } else {
        char *message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            error = message ? message : "failed";
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return error;
}

// Sets the "note" of the features with fid 1, 2, … of `layer` to exactly
// these bytes, stored as TEXT.
void setNotes(const fs::path &gpkg, const std::string &layer, const std::vector<std::string> &notes)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(gpkg.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *update = nullptr;
    const std::string sql = "UPDATE \"" + layer + "\" SET note = CAST(?1 AS TEXT) WHERE fid = ?2";
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &update, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        sqlite3_bind_blob(update, 1, notes[i].data(), int(notes[i].size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 2, sqlite3_int64(i + 1));
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
}

// GeoJSON of `count` points with a short name and a note of `noteBytes`
// letters.
std::string pointsGeoJson(int count, std::size_t noteBytes)
{
    std::string json = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            json += ",";
        json += R"({"type":"Feature","properties":{"name":"p)" + std::to_string(i) + R"(","note":")" +
                std::string(noteBytes, char('a' + i % 26)) + R"("},"geometry":{"type":"Point","coordinates":[)" +
                std::to_string(i % 10) + "," + std::to_string(i / 10) + "]}}";
    }
    return json + "]}";
}

// What the texts of an imported result hold against the text limit, as the
// import's contract counts them: the bytes and a block of 16 for each text
// too long to be held in place.
std::size_t textBytesHeld(const ImportResult &result)
{
    std::size_t held = 0;
    for (const FeatureSet &set : result.valueOrDefault())
        for (const Feature &feature : set.features)
            for (const Value &value : feature.values)
                if (const Text *text = std::get_if<Text>(&value); text && text->size() > Text::kInPlace)
                    held += text->size() + 16;
    return held;
}

bool sameSets(const std::vector<FeatureSet> &a, const std::vector<FeatureSet> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t s = 0; s < a.size(); ++s) {
        if (a[s].name != b[s].name || a[s].kind != b[s].kind || a[s].features.size() != b[s].features.size())
            return false;
        for (std::size_t f = 0; f < a[s].features.size(); ++f) {
            const Feature &x = a[s].features[f];
            const Feature &y = b[s].features[f];
            if (x.id != y.id || x.values != y.values || x.geometry.vertexCount() != y.geometry.vertexCount())
                return false;
        }
    }
    return true;
}

std::string textRefusal(const std::string &limit)
{
    return "the file holds more attribute text than the " + limit + " VESK Dididovevov reads from one file; it was not opened";
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80                   ? 1
                        : (c >= 0xC2 && c <= 0xDF) ? 2
                        : (c >= 0xE0 && c <= 0xEF) ? 3
                        : (c >= 0xF0 && c <= 0xF4) ? 4
                                                   : 0;
        if (n == 0 || i + n > s.size())
            return false;
        unsigned cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

} // namespace

// Every reader path that brings files into the document, over the same 40
// points with a 200-byte note each: with the text limit at exactly what the
// layer holds it loads as without a limit; one byte less, or half, and the
// import is refused with the sentence and no layer, however far it had read.
TEST_F(VectorImportLimits, EveryFormatIsRefusedPastTheLimitAndLoadsExactlyAtIt)
{
    const std::string json = pointsGeoJson(40, 200);
    const fs::path source = dir / "notes.geojson";
    writeFile(source, json);
    makeWithOgr2ogr(source, dir / "notes.gpkg", "GPKG");
    makeWithOgr2ogr(source, dir / "notes.shp", "ESRI Shapefile");
    makeWithOgr2ogr(source, dir / "notes.fgb", "FlatGeobuf");
    makeWithOgr2ogr(source, dir / "notes.kml", "KML");
    makeWithOgr2ogr(source, dir / "notes.csv", "CSV", "-lco GEOMETRY=AS_XY");
    makeWithOgr2ogr(source, dir / "linked.kmz", "LIBKML");
    std::string out;
    ASSERT_EQ(runCommand("cd " + shellQuote(dir.string()) + " && zip -q notes.kmz notes.kml 2>&1", &out), 0) << out;

    struct Case {
        const char *what;
        std::function<ImportResult(const ImportLimits &)> import;
    };
    const std::vector<Case> cases = {
        {"GeoJSON file", [&](const ImportLimits &l) { return openDataFile((dir / "notes.geojson").string(), l); }},
        {"GeoJSON text", [&](const ImportLimits &l) { return importText(json, "notes.geojson", false, l); }},
        {"GeoJSON text, dates as text", [&](const ImportLimits &l) { return importText(json, "notes.geojson", true, l); }},
        {"GeoPackage", [&](const ImportLimits &l) { return openDataFile((dir / "notes.gpkg").string(), l); }},
        {"GeoPackage layer", [&](const ImportLimits &l) { return importSource((dir / "notes.gpkg").string(), "notes", l); }},
        {"shapefile", [&](const ImportLimits &l) { return openDataFile((dir / "notes.shp").string(), l); }},
        {"FlatGeobuf", [&](const ImportLimits &l) { return openDataFile((dir / "notes.fgb").string(), l); }},
        {"KML", [&](const ImportLimits &l) { return openDataFile((dir / "notes.kml").string(), l); }},
        {"KMZ", [&](const ImportLimits &l) { return openDataFile((dir / "notes.kmz").string(), l); }},
        {"KMZ of linked documents", [&](const ImportLimits &l) { return openDataFile((dir / "linked.kmz").string(), l); }},
        {"CSV", [&](const ImportLimits &l) { return openDataFile((dir / "notes.csv").string(), l); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ImportResult whole = c.import(ImportLimits{});
        ASSERT_TRUE(whole.ok()) << whole.error();
        ASSERT_EQ(whole.valueOrDefault().size(), 1u);
        ASSERT_EQ(whole.valueOrDefault()[0].features.size(), 40u);
        const std::size_t held = textBytesHeld(whole);
        ASSERT_GE(held, 40u * (200 + 16));

        const ImportResult atLimit = c.import(ImportLimits{held, kMaxImportBytes});
        ASSERT_TRUE(atLimit.ok()) << atLimit.error();
        EXPECT_TRUE(sameSets(*atLimit.value(), *whole.value()));

        for (const std::size_t limit : {held - 1, held / 2}) {
            const ImportResult refused = c.import(ImportLimits{limit, kMaxImportBytes});
            EXPECT_EQ(refused.errors(), std::vector<std::string>{textRefusal(std::to_string(limit) + " bytes")});
            EXPECT_FALSE(refused.hasValue());
            EXPECT_TRUE(refused.warnings().empty());
            EXPECT_TRUE(refusedForSize(refused));
        }
    }
    // A failure of another kind is not taken for a refusal.
    EXPECT_FALSE(refusedForSize(openDataFile((dir / "missing.gpkg").string())));
}

// The limit holds for a whole source: a GeoPackage whose first layer fits
// and whose second takes the text past the limit gives neither.
TEST_F(VectorImportLimits, ASourceOfSeveralLayersIsRefusedWhole)
{
    const fs::path first = dir / "first.geojson";
    const fs::path second = dir / "second.geojson";
    writeFile(first, pointsGeoJson(10, 1000));
    writeFile(second, pointsGeoJson(10, 1000));
    const fs::path gpkg = dir / "two.gpkg";
    makeWithOgr2ogr(first, gpkg, "GPKG", "-nln first");
    ASSERT_EQ(runTool("ogr2ogr -update -f GPKG -nln second " + shellQuote(gpkg.string()) + " " + shellQuote(second.string())), 0);
    const std::size_t oneLayer = 10 * (1000 + 16);

    const ImportResult both = openDataFile(gpkg.string(), ImportLimits{2 * oneLayer, kMaxImportBytes});
    ASSERT_TRUE(both.ok()) << both.error();
    ASSERT_EQ(both.valueOrDefault().size(), 2u);

    const ImportResult refused = openDataFile(gpkg.string(), ImportLimits{oneLayer + 500, kMaxImportBytes});
    EXPECT_EQ(refused.errors(), std::vector<std::string>{textRefusal(std::to_string(oneLayer + 500) + " bytes")});
    EXPECT_FALSE(refused.hasValue());
}

// What a feature takes besides its texts counts too: a record and a value
// per field, and the coordinates of a line; a text copied to each kind of a
// mixed collection counts each time. Each case loads at the bytes it takes
// and is refused one byte below.
TEST_F(VectorImportLimits, FieldsCoordinatesAndCopiesCountAgainstTheLimits)
{
    std::string manyFields = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 30; ++i) {
        manyFields += i > 0 ? "," : "";
        manyFields += R"({"type":"Feature","properties":{)";
        for (int f = 0; f < 50; ++f)
            manyFields += (f > 0 ? "," : "") + std::string("\"f") + std::to_string(f) + "\":" + std::to_string(i * f);
        manyFields += R"(},"geometry":{"type":"Point","coordinates":[1,2]}})";
    }
    manyFields += "]}";
    const std::size_t fieldBytes = 30 * (sizeof(Feature) + 50 * sizeof(Value));

    std::string line = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},)"
                       R"("geometry":{"type":"LineString","coordinates":[)";
    for (int v = 0; v < 1000; ++v)
        line += (v > 0 ? "," : "") + std::string("[") + std::to_string(v % 180) + ",1]";
    line += "]}}]}";
    const std::size_t lineBytes = sizeof(Feature) + sizeof(Value) + 1000 * sizeof(Coord);

    const std::string note(3000, 'n');
    const std::string mixed =
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"note":")" + note +
        R"("},"geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]},)" +
        R"({"type":"LineString","coordinates":[[1,2],[3,4]]}]}}]})";
    const std::size_t mixedText = 2 * (note.size() + 16);

    struct Case {
        const char *what;
        const std::string *json;
        bool text; // the text limit is tested, else the limit of everything
        std::size_t bytes;
        std::size_t sets;
    };
    const Case cases[] = {
        {"fifty fields", &manyFields, false, fieldBytes, 1},
        {"a line of 1000 coordinates", &line, false, lineBytes, 1},
        {"a text in a point and a line", &mixed, true, mixedText, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto limits = [&](std::size_t bytes) {
            return c.text ? ImportLimits{bytes, kMaxImportBytes} : ImportLimits{kMaxImportTextBytes, bytes};
        };
        const ImportResult fits = importText(*c.json, "case.geojson", false, limits(c.bytes));
        ASSERT_TRUE(fits.ok()) << fits.error();
        EXPECT_EQ(fits.valueOrDefault().size(), c.sets);
        const ImportResult refused = importText(*c.json, "case.geojson", false, limits(c.bytes - 1));
        const std::string what = c.text ? "attribute text" : "features and values";
        EXPECT_EQ(refused.error(), "the file holds more " + what + " than the " + std::to_string(c.bytes - 1) +
                                       " bytes VESK Dididovevov reads from one file; it was not opened");
        EXPECT_FALSE(refused.hasValue());
    }
}

// Texts set byte for byte in a GeoPackage: each arrives as the model
// defines it (UTF-8 as it is; any other text read as Latin-1, so every byte
// is still there; up to the first NUL, as GDAL hands fields over), every
// text is valid UTF-8, and GeoJSON and GeoPackage files written from the
// layer give GDAL's own reader the same texts back.
TEST_F(VectorImportLimits, HostileTextsArriveAsTheModelDefinesThemAndWriteBackTheSame)
{
    std::string tenK;
    for (int i = 0; i < 160; ++i)
        tenK += std::string(58, char('a' + i % 26)) + "\x80\xC0\xAF\xE2\x82.";
    ASSERT_EQ(tenK.size(), 10240u);
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::string(10240, 'q'), std::string(10240, 'q')},
        {tenK, latin1(tenK)},
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                                     // an overlong "/"
        {"\xE0\x80\xAF and more than fifteen", latin1("\xE0\x80\xAF and more than fifteen")}, // a 3-byte overlong
        {"\x80", "\xC2\x80"},                                                                 // a lone continuation byte
        {"tail \xE2\x82", latin1("tail \xE2\x82")},                                           // a cut 3-byte sequence
        {"\xF0\x9F\x98", latin1("\xF0\x9F\x98")},                                             // a cut 4-byte sequence
        {"\xF4\x90\x80\x80", latin1("\xF4\x90\x80\x80")},                                     // above U+10FFFF
        {std::string("ab\0cd", 5), "ab"},                                                     // a NUL inside
        {std::string("\0\xFF", 2), ""},                                                       // a NUL first
        {std::string(5000, 'x') + std::string(1, '\0') + "\xFF", std::string(5000, 'x')},
        {"Z\xC3\xBCrich", "Z\xC3\xBCrich"}, // valid UTF-8 stays
    };
    const fs::path source = dir / "hostile.geojson";
    writeFile(source, pointsGeoJson(int(cases.size()), 1));
    const fs::path gpkg = dir / "hostile.gpkg";
    // No spatial index: its triggers call functions only GDAL provides.
    makeWithOgr2ogr(source, gpkg, "GPKG", "-nln points -lco SPATIAL_INDEX=NO");
    std::vector<std::string> notes;
    for (const Case &c : cases)
        notes.push_back(c.bytes);
    setNotes(gpkg, "points", notes);

    const ImportResult result = openDataFile(gpkg.string());
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result.valueOrDefault().size(), 1u);
    const FeatureSet &set = result.valueOrDefault()[0];
    ASSERT_EQ(set.features.size(), cases.size());
    const int note = set.fieldIndex("note");
    ASSERT_GE(note, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Value &value = set.features[i].values[std::size_t(note)];
        EXPECT_EQ(std::string(textView(value)), cases[i].expected) << "case " << i;
        EXPECT_TRUE(validUtf8(textView(value))) << "case " << i;
    }

    for (const char *written : {"back.geojson", "back.gpkg"}) {
        SCOPED_TRACE(written);
        const fs::path path = dir / written;
        std::string error;
        ASSERT_TRUE(succeeded(exportFeatureSet(path.string(), set), error)) << error;
        const nlohmann::json outside = ogrFeatures(path);
        ASSERT_EQ(outside["features"].size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto &property = outside["features"][i]["properties"]["note"];
            if (cases[i].expected.empty()) {
                EXPECT_TRUE(property.is_null() || property == "") << i;
                continue;
            }
            ASSERT_TRUE(property.is_string()) << i;
            EXPECT_EQ(property.get<std::string>(), cases[i].expected) << "case " << i;
        }
    }
}

// Rows that would make 2 GB of text (200,000 rows of 10 kB from a view of
// a few bytes) are refused with the real limit, in a child whose memory
// grows by little more than the limit: the import stops where it crosses.
TEST_F(VectorImportLimits, TwoGigabytesOfTextAreRefusedWithinTheLimitsMemory)
{
    if (inChildRun()) {
        const std::string path = std::getenv("VESK_TEST_GPKG");
        ASSERT_TRUE(beginMeasuredChild(std::uint64_t(3) << 30));
        const ImportResult result = openDataFile(path);
        endMeasuredChild();
        EXPECT_EQ(result.errors(), std::vector<std::string>{textRefusal("128 MB")});
        EXPECT_FALSE(result.hasValue());
        return;
    }
    const fs::path source = dir / "one.geojson";
    writeFile(source, pointsGeoJson(1, 20));
    const fs::path gpkg = dir / "endless.gpkg";
    makeWithOgr2ogr(source, gpkg, "GPKG", "-nln one");
    ASSERT_EQ(
        runSql(gpkg,
               "CREATE VIEW endless AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)"
               " SELECT i AS fid, i AS number, printf('%.*c', 10240, 'x') || CAST(x'FF' AS TEXT) AS note FROM n;"
               "INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('endless', 'attributes', 'endless');"),
        "");
    ASSERT_LT(fs::file_size(gpkg), 1u << 20);

    const ChildOutcome out = runTestInChild("VectorImportLimits.TwoGigabytesOfTextAreRefusedWithinTheLimitsMemory",
                                            {{"VESK_TEST_GPKG", gpkg.string()}});
    EXPECT_TRUE(out.exited && out.exitCode == 0) << describe(out);
    const std::int64_t grown = childGrownBytes(out);
    EXPECT_GT(grown, std::int64_t(kMaxImportTextBytes) / 2) << "the rows were read up to the limit";
    EXPECT_LT(grown, std::int64_t(kMaxImportTextBytes) + (std::int64_t(64) << 20)) << describe(out);
}
