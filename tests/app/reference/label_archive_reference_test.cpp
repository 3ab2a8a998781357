// Label archives checked against outside tools: tiles cut by geojson-vt and
// written by vt-pbf, packed with our PMTiles writer, read back by the
// `pmtiles` reader and shown by the label overlay; and the label archive the
// build makes, read by the same reader and decoded by @mapbox/vector-tile.

#include "app/reference/LabelOverlays.h"
#include "base/WebMercator.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ResultReading.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <set>

using vesk::app::reference::LabelOverlays;
using vesk::gis::document::LivePoint;
using vesk::style::PmTilesWriter;
namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Ground metres per pixel: the constant is the value at the equator and zoom 0, each zoom step
// halves it, and it shrinks with the cosine of the latitude. At 48.85° and zoom 7.5 it gives about
// 569 m.
double mppAtZoom(double lat, double zoom) { return std::cos(lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, zoom); }

// The packages lie in two separate node_modules folders, one for cutting and writing tiles and one
// for reading archives, so both must be installed. Only their presence is checked.
bool haveTools()
{
    const fs::path reference = vesk::test::sourceDir() / "tests/reference";
    return vesk::test::haveProgram("node") && fs::exists(reference / "style/node_modules/geojson-vt") &&
           fs::exists(reference / "style/node_modules/vt-pbf") && fs::exists(reference / "pmtiles/node_modules/pmtiles");
}

// Runs the outside script; its standard output, or empty on failure.
std::string runScript(const std::vector<std::string> &args)
{
    std::string command =
        "node " + vesk::test::shellQuote((vesk::test::sourceDir() / "tests/app/reference/label_tiles.cjs").string());
    // Each argument is quoted on its own so that a path with spaces stays one argument in the
    // shell.
    for (const std::string &arg : args)
        command += " " + vesk::test::shellQuote(arg);
    std::string out;
    const int status = vesk::test::runCommand(command, &out);
    // A failed script is recorded here but does not stop the test; the empty result then reaches
    // the callers, which must cope with it.
    EXPECT_EQ(status, 0) << command;
    return status == 0 ? out : std::string();
}

// Coordinates are longitude first, as GeoJSON has them, while most calls in this test take
// latitude first. The JSON library turns lists of string-keyed pairs into objects, and {lon, lat},
// which holds numbers, into an array.
nlohmann::json pointFeature(double lon, double lat, nlohmann::json properties)
{
    return {{"type", "Feature"},
            {"geometry", {{"type", "Point"}, {"coordinates", {lon, lat}}}},
            {"properties", std::move(properties)}};
}

// Cuts the layers into the tiles of zoom z covering the box and packs them,
// gzip-compressed, into an archive of zooms z … z; the tiles made.
std::vector<std::array<int, 3>> makeArchive(const fs::path &dir, const nlohmann::json &layers, int z, double south, double west,
                                            double north, double east)
{
    nlohmann::json spec = {{"layers", layers}, {"tiles", nlohmann::json::array()}};
    // Tile rows count southwards, so the row loop starts at the north edge; started from the south
    // it would cover nothing. At zoom 9 a box from -0.05 to 0.3° east and -0.05 to 0.25° north
    // takes columns 255 and 256 and rows 255 and 256, four tiles.
    for (int x = vesk::base::lonToTileX(west, z); x <= vesk::base::lonToTileX(east, z); ++x)
        for (int y = vesk::base::latToTileY(north, z); y <= vesk::base::latToTileY(south, z); ++y)
            spec["tiles"].push_back({z, x, y});
    vesk::test::writeFile(dir / "spec.json", spec.dump());
    runScript({"make", (dir / "tiles").string(), (dir / "spec.json").string()});
    PmTilesWriter::Options options;
    // In the PMTiles header, tile type 1 is a Mapbox vector tile and compression 2 is gzip. The
    // tiles added below must match both.
    options.tileType = 1;
    options.tileCompression = 2;
    options.minZoom = z;
    options.maxZoom = z;
    options.south = south;
    options.west = west;
    options.north = north;
    options.east = east;
    PmTilesWriter writer;
    std::string error;
    EXPECT_TRUE(vesk::test::succeeded(writer.open(dir / "labels.pmtiles", options), error)) << error;
    std::vector<std::array<int, 3>> made;
    for (const auto &t : spec["tiles"]) {
        const int tz = t[0], tx = t[1], ty = t[2];
        const fs::path file = dir / "tiles" / (std::to_string(tz) + "-" + std::to_string(tx) + "-" + std::to_string(ty) + ".pbf");
        // A tile for which the script left no file is skipped, so the returned list names only
        // tiles that were packed. If the script failed outright the list is empty, and the caller
        // checks for that.
        if (!fs::exists(file))
            continue;
        // Compressed here so that the stored bytes agree with the compression named in the header.
        EXPECT_TRUE(writer.addTile(tz, tx, ty, vesk::test::pmtiles::gzipBytes(vesk::test::readFile(file))));
        made.push_back({tz, tx, ty});
    }
    EXPECT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
    return made;
}

// Asks the outside reader for the given tiles through a request file. The answer is used in the
// order of the requests, so entry i of its "tiles" belongs to tiles[i].
nlohmann::json readArchive(const fs::path &archive, const std::vector<std::array<int, 3>> &tiles)
{
    nlohmann::json requests = {{"tiles", nlohmann::json::array()}};
    for (const auto &t : tiles)
        requests["tiles"].push_back({t[0], t[1], t[2]});
    const fs::path path = vesk::test::makeTempDir("requests") / "requests.json";
    vesk::test::writeFile(path, requests.dump());
    // With exceptions switched off, empty or broken output gives a discarded value instead of a
    // throw, so callers must check is_object() before using the result.
    return nlohmann::json::parse(runScript({"read", archive.string(), path.string()}), nullptr, false);
}

struct Shown {
    // Keyed by the live layer's title, such as "Place names". A layer that was not handed over has
    // no entry, and at() would throw for it.
    std::map<QString, std::vector<LivePoint>> layers;
};

// The labels the overlay shows over `archive` at the view (`mpp` metres a pixel).
Shown show(const fs::path &archive, double lat, double lon, double mpp, double halfSpan)
{
    Shown shown;
    vesk::app::reference::OverlayHooks hooks;
    hooks.metresPerPixel = [mpp] { return mpp; };
    hooks.target = [lat, lon] { return std::pair{lat, lon}; };
    // A square box in degrees around the view centre, in the order south, west, north, east.
    hooks.groundBox = [=]() -> std::optional<vesk::base::GeoBox> {
        return vesk::base::GeoBox{lat - halfSpan, lon - halfSpan, lat + halfSpan, lon + halfSpan};
    };
    // Only the title and the points are kept. A layer handed over again, as place names are when
    // ocean names are switched on, replaces its earlier points.
    hooks.setLivePoints = [&shown](const QString &name, const std::vector<LivePoint> &points, bool, double, int, bool) {
        shown.layers[name] = points;
    };
    hooks.removeLiveLayer = [](const QString &) {};
    LabelOverlays labels(hooks, QString::fromStdString(archive.string()), nullptr);
    EXPECT_TRUE(labels.archive().isValid());
    // Switching a layer on hands over its points before the call returns, so no event loop or
    // waiting is needed here.
    labels.setLayerVisible("oceanNames", true);
    labels.setLayerVisible("placeNames", true);
    return shown;
}

// Keeps the order of the points, because the tests compare it with the priority order of the
// labels.
std::vector<QString> names(const std::vector<LivePoint> &points)
{
    std::vector<QString> out;
    for (const LivePoint &p : points)
        out.push_back(p.label);
    return out;
}

} // namespace

TEST(LabelArchiveReference, OutsideTilesInOurArchiveAreThinnedByTheirTextBoxes)
{
    VESK_REQUIRE_TOOL(haveTools(), "node with geojson-vt, vt-pbf and pmtiles under tests/reference");
    const fs::path dir = vesk::test::makeTempDir("outside");
    // At 100 m a pixel (view zoom 10 near the equator) a five-letter place
    // label (size 10) reaches 2 × (5 × 10 × 0.32 + 18) × 100 m = 6,800 m east
    // and west of a label placed before it: "Bravo", 6,679 m east of
    // "Alpha", goes; "Delta", 6,902 m east of "Charlie", stays. (A tile unit
    // of zoom 9 is about 19 m, well inside either margin.)
    const double metre = 1.0 / 111320.0;
    // Labels rank by the smaller "mz" and then the larger population, so Charlie comes before
    // Bravo despite the order here. The two rows lie 0.04° or 4,453 m apart, beyond the 4,000 m
    // north and south reach at 100 m a pixel, so they cannot crowd each other out.
    const nlohmann::json places = {
        pointFeature(0.01, 0.01, {{"name", "Alpha"}, {"mz", 2}, {"pop", 900000}, {"cls", "city"}}),
        pointFeature(0.01 + 6679 * metre, 0.01, {{"name", "Bravo"}, {"mz", 2}, {"pop", 800000}}),
        pointFeature(0.01, 0.05, {{"name", "Charlie"}, {"mz", 2}, {"pop", 850000}}),
        pointFeature(0.01 + 6902 * metre, 0.05, {{"name", "Delta"}, {"mz", 2}, {"pop", 100}}),
        pointFeature(0.06, 0.09, {{"name", "Later"}, {"mz", 11}}),
    };
    // The waters are at least 0.1° or 11,132 m apart. At label size 11 the longest name reaches 2
    // × (9 × 11 × 0.32 + 18) × 100 m = 9,936 m, so none is thinned. "Open Sea" has no "mz" and
    // therefore ranks first.
    const nlohmann::json waters = {
        pointFeature(0.02, 0.13, {{"name", "Blue Bay"}, {"cls", "bay"}, {"mz", 3}}),
        pointFeature(0.12, 0.13, {{"name", "Deep Rise"}, {"cls", "undersea"}, {"mz", 4}}),
        pointFeature(0.12, 0.01, {{"name", "Open Sea"}, {"cls", "sea"}}),
        pointFeature(0.22, 0.13, {{"name", "Millpond"}, {"cls", "pond"}, {"mz", 1}}),
    };
    const auto made = makeArchive(dir, {{"place", places}, {"ocean", waters}}, 9, -0.05, -0.05, 0.25, 0.3);
    ASSERT_FALSE(made.empty());

    // The outside reader finds every tile, and the features in it.
    const nlohmann::json read = readArchive(dir / "labels.pmtiles", made);
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(read["header"]["tileType"], 1);
    EXPECT_EQ(read["header"]["tileCompression"], 2);
    EXPECT_EQ(read["header"]["minZoom"], 9);
    EXPECT_EQ(read["header"]["maxZoom"], 9);
    // A set, so a point that falls into the margins of neighbouring tiles as well counts once.
    std::set<std::string> outside;
    for (const auto &tile : read["tiles"]) {
        EXPECT_TRUE(tile["present"].get<bool>());
        for (const auto &[layer, features] : tile["layers"].items())
            for (const auto &f : features)
                outside.insert(layer + "/" + f["properties"]["name"].get<std::string>());
    }
    EXPECT_EQ(outside, (std::set<std::string>{"place/Alpha", "place/Bravo", "place/Charlie", "place/Delta", "place/Later",
                                              "ocean/Blue Bay", "ocean/Deep Rise", "ocean/Open Sea", "ocean/Millpond"}));

    // The box reaches 0.3° each way from the centre and so holds all the test points; only zoom
    // and crowding decide what is missing.
    const Shown shown = show(dir / "labels.pmtiles", 0.05, 0.1, 100.0, 0.3);
    ASSERT_TRUE(shown.layers.count("Place names"));
    EXPECT_EQ(names(shown.layers.at("Place names")), (std::vector<QString>{"Alpha", "Charlie", "Delta"}));
    const auto &ocean = shown.layers.at("Ocean & sea names");
    // Stops the test on a mismatch because the style checks below go by position in this list.
    ASSERT_EQ(names(ocean), (std::vector<QString>{"Open Sea", "Millpond", "Blue Bay", "Deep Rise"}));
    // In the order of the names above. "pond" is not among the known classes, so Millpond gets the
    // general water colour and symbol.
    const std::vector<std::pair<QString, QString>> styles = {{"#7dd3fc", "kq-ico-sea-sea"},
                                                             {"#38bdf8", "kq-ico-sea-water"},
                                                             {"#38bdf8", "kq-ico-sea-bay"},
                                                             {"#60a5fa", "kq-ico-sea-undersea"}};
    for (std::size_t i = 0; i < styles.size(); ++i) {
        EXPECT_EQ(ocean[i].colour, styles[i].first) << i;
        EXPECT_EQ(ocean[i].symbol, styles[i].second) << i;
    }
    EXPECT_EQ(ocean[2].detail, "bay");
    // Positions survive the outside encoder to within a tile unit.
    EXPECT_NEAR(shown.layers.at("Place names")[0].lon, 0.01, 1e-4);
    EXPECT_NEAR(shown.layers.at("Place names")[0].lat, 0.01, 1e-4);

    // At 50 m a pixel (view zoom 11) "Later" (mz 11) shows and "Bravo" has room.
    const Shown closer = show(dir / "labels.pmtiles", 0.05, 0.1, 50.0, 0.3);
    // The reach halves to 3,400 m, less than the 6,679 m between Alpha and Bravo. Bravo's
    // population puts it between Charlie and Delta.
    EXPECT_EQ(names(closer.layers.at("Place names")), (std::vector<QString>{"Alpha", "Charlie", "Bravo", "Delta", "Later"}));
}

TEST(LabelArchiveReference, TheBuiltLabelArchiveReadsBackWithKnownCitiesAndWaters)
{
    VESK_REQUIRE_TOOL(haveTools(), "node with pmtiles and @mapbox/vector-tile under tests/reference");
    const fs::path archive = VESK_LABEL_ARCHIVE;
    ASSERT_TRUE(fs::exists(archive)) << archive << " is made by the build (target vesk_labels_data)";
    // A label expected in the built archive, with its rough position and the zoom of the tile in
    // which it is looked up.
    struct Known {
        const char *layer;
        const char *name;
        double lat, lon;
        int z;
    };
    const Known known[] = {
        {"place", "Paris", 48.85, 2.35, 3},           {"place", "Tokyo", 35.69, 139.69, 2},
        {"place", "Nairobi", -1.29, 36.82, 4},        {"place", "Anchorage", 61.22, -149.9, 5},
        {"ocean", "Pacific Ocean", 0.0, -150.0, 0},   {"ocean", "Gulf of Mexico", 25.0, -90.0, 2},
        {"ocean", "Mariana Trench", 11.35, 142.2, 3},
    };
    std::vector<std::array<int, 3>> tiles;
    // One tile for each known label, in the same order, because the loop below pairs
    // read["tiles"][i] with known[i].
    for (const Known &k : known)
        tiles.push_back({k.z, vesk::base::lonToTileX(k.lon, k.z), vesk::base::latToTileY(k.lat, k.z)});
    const nlohmann::json read = readArchive(archive, tiles);
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(read["header"]["tileType"], 1);
    EXPECT_EQ(read["header"]["tileCompression"], 2);
    EXPECT_EQ(read["header"]["minZoom"], 0);
    EXPECT_EQ(read["header"]["maxZoom"], 7);
    EXPECT_NE(read["metadata"]["attribution"].get<std::string>().find("GeoNames"), std::string::npos);
    for (std::size_t i = 0; i < std::size(known); ++i) {
        const Known &k = known[i];
        SCOPED_TRACE(k.name);
        const auto &tile = read["tiles"][i];
        ASSERT_TRUE(tile["present"].get<bool>());
        bool found = false;
        // A tile without the layer gives an empty list, so the label counts as not found instead
        // of the lookup throwing.
        for (const auto &f : tile["layers"].value(k.layer, nlohmann::json::array())) {
            if (f["properties"].value("name", "") != k.name)
                continue;
            found = true;
            // Geometry type 1 is a point in the vector tile format.
            EXPECT_EQ(f["type"], 1);
            EXPECT_NEAR(f["lonLat"][0].get<double>(), k.lon, 0.2);
            EXPECT_NEAR(f["lonLat"][1].get<double>(), k.lat, 0.2);
            // Below the archive's top zoom, tiles of zoom z serve the view at zoom z + 1, so a
            // label with a larger "mz" could not be shown from this tile.
            EXPECT_LE(f["properties"]["mz"].get<int>(), k.z + 1);
            // Population is checked for places only; the entries for waters are not expected to
            // carry one.
            if (std::string(k.layer) == "place")
                EXPECT_GE(f["properties"]["pop"].get<double>(), 15000);
        }
        EXPECT_TRUE(found);
    }

    // The overlay shows them over the same archive.
    const Shown paris = show(archive, 48.85, 2.35, mppAtZoom(48.85, 7.5), 1.5);
    const auto placeNames = names(paris.layers.at("Place names"));
    // Looks for the one name instead of comparing the list, since other places in the box may be
    // shown too.
    EXPECT_NE(std::find(placeNames.begin(), placeNames.end(), QStringLiteral("Paris")), placeNames.end());
    const Shown ocean = show(archive, 0.0, -150.0, mppAtZoom(0.0, 1.5), 60.0);
    const auto waterNames = names(ocean.layers.at("Ocean & sea names"));
    EXPECT_NE(std::find(waterNames.begin(), waterNames.end(), QStringLiteral("Pacific Ocean")), waterNames.end());
}
