// The park overlay over archives of outside tiles: park polygons and name
// points cut into tiles by geojson-vt and written by vt-pbf, packed with our
// PMTiles writer. Outlines per tile and class, closed rings, names once,
// colours and layer styles, the tile zoom, and an empty view.

#include "app/reference/ParkOverlays.h"
#include "base/WebMercator.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ResultReading.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <map>

using vesk::app::reference::ParkOverlays;
using vesk::gis::document::LiveLine;
using vesk::gis::document::LivePoint;
using vesk::style::PmTilesWriter;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kPi = 3.14159265358979323846;

// At the equator and zoom 0 this gives the constant itself; each further zoom halves it, and the
// cosine shrinks it towards the poles. Latitude 40 at zoom 8.6 gives about 309 metres per pixel.
double mppAtZoom(double lat, double zoom) { return std::cos(lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, zoom); }

// Looks for the node program and the two package directories without running anything, so that the
// test can be held back where they are not installed.
bool haveTools()
{
    const fs::path reference = vesk::test::sourceDir() / "tests/reference";
    return vesk::test::haveProgram("node") && fs::exists(reference / "style/node_modules/geojson-vt") &&
           fs::exists(reference / "style/node_modules/vt-pbf");
}

// Builds a GeoJSON polygon. Callers list each ring without its closing point, and the first ring
// is the outline while later ones are holes. A ring must not be empty, since its first point is
// read to close it.
json polygon(std::vector<std::vector<std::pair<double, double>>> rings, json properties)
{
    // Starting from an explicit array keeps the value an array even when nothing is added; a
    // default json value would be null.
    json coordinates = json::array();
    for (auto &ring : rings) {
        json r = json::array();
        for (const auto &[lon, lat] : ring)
            r.push_back({lon, lat});
        // GeoJSON wants the last position of a ring to equal the first, so a triangle given as
        // three points is stored as four.
        r.push_back({ring.front().first, ring.front().second});
        coordinates.push_back(r);
    }
    return {{"type", "Feature"},
            {"geometry", {{"type", "Polygon"}, {"coordinates", coordinates}}},
            {"properties", std::move(properties)}};
}

json point(double lon, double lat, json properties)
{
    return {{"type", "Feature"},
            {"geometry", {{"type", "Point"}, {"coordinates", {lon, lat}}}},
            {"properties", std::move(properties)}};
}

// The layers cut into the tiles of zoom z over the box, gzip-compressed in
// an archive of zooms z … z.
fs::path makeArchive(const fs::path &dir, const json &layers, int z, double south, double west, double north, double east)
{
    json spec = {{"layers", layers}, {"tiles", json::array()}};
    // Row numbers grow southwards, so the northern edge gives the first row and the southern edge
    // the last. For the box used below at zoom 8 this covers columns 52 to 54 and rows 95 to 97,
    // nine tiles.
    for (int x = vesk::base::lonToTileX(west, z); x <= vesk::base::lonToTileX(east, z); ++x)
        for (int y = vesk::base::latToTileY(north, z); y <= vesk::base::latToTileY(south, z); ++y)
            spec["tiles"].push_back({z, x, y});
    // The script reads the layers and the tile list from this file and leaves one file per tile,
    // named zoom-column-row, in the tiles directory.
    vesk::test::writeFile(dir / "spec.json", spec.dump());
    const std::string command =
        "node " + vesk::test::shellQuote((vesk::test::sourceDir() / "tests/app/reference/label_tiles.cjs").string()) + " make " +
        vesk::test::shellQuote((dir / "tiles").string()) + " " + vesk::test::shellQuote((dir / "spec.json").string());
    EXPECT_EQ(vesk::test::runCommand(command), 0) << command;
    PmTilesWriter::Options options;
    // In PMTiles, tile type 1 means vector tiles and compression 2 means gzip. The second must
    // agree with the gzipBytes call below, as the reader goes by the header.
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
    const fs::path archive = dir / "parks.pmtiles";
    EXPECT_TRUE(vesk::test::succeeded(writer.open(archive, options), error)) << error;
    for (const auto &t : spec["tiles"]) {
        const int tz = t[0], tx = t[1], ty = t[2];
        const fs::path file = dir / "tiles" / (std::to_string(tz) + "-" + std::to_string(tx) + "-" + std::to_string(ty) + ".pbf");
        // A listed tile for which the script left no file is skipped, so the archive simply has no
        // entry for it.
        if (fs::exists(file))
            EXPECT_TRUE(writer.addTile(tz, tx, ty, vesk::test::pmtiles::gzipBytes(vesk::test::readFile(file))));
    }
    EXPECT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
    return archive;
}

// One line layer as it was last handed to the setLiveLines hook.
struct LineLayer {
    std::vector<LiveLine> lines;
    QColor colour;
    double width = 0;
    bool listed = true;
};

// What the overlay has handed over since the view was last set. The flags start as true while the
// test expects false, so an overlay that never hands over its names fails those checks.
struct Shown {
    std::vector<QString> order; // the layers in the order they were handed over
    std::map<QString, LineLayer> lines;
    std::vector<LivePoint> names;
    double pointSize = 0;
    int labelSize = 0;
    bool halo = true, namesListed = true;
};

// Runs the overlay against a view made of plain numbers and records its output instead of drawing
// it. The hooks hold a pointer to this object, so it must stay where it was built.
struct Parks {
    Shown shown;
    double lat = 0, lon = 0, mpp = 0, halfSpan = 0;
    // Declared last and therefore destroyed first, while the members its hooks use still exist.
    std::unique_ptr<ParkOverlays> overlay;

    explicit Parks(const fs::path &archive)
    {
        vesk::app::reference::OverlayHooks hooks;
        // The view hooks read the members when they are called, so a later at() changes what the
        // overlay sees without rebuilding it.
        hooks.metresPerPixel = [this] { return mpp; };
        hooks.target = [this] { return std::pair{lat, lon}; };
        hooks.groundBox = [this]() -> std::optional<vesk::base::GeoBox> {
            return vesk::base::GeoBox{lat - halfSpan, lon - halfSpan, lat + halfSpan, lon + halfSpan};
        };
        hooks.setLiveLines = [this](const QString &name, const std::vector<LiveLine> &lines, const QColor &colour, double width,
                                    bool listed) {
            // Each call adds to the order but replaces the layer's content, so a layer handed over
            // twice would show up as an extra entry in the order.
            shown.order.push_back(name);
            shown.lines[name] = {lines, colour, width, listed};
        };
        hooks.setLivePoints = [this](const QString &name, const std::vector<LivePoint> &points, bool listed, double size,
                                     int labelSize, bool halo) {
            shown.order.push_back(name);
            EXPECT_EQ(name, "Park names");
            shown.names = points;
            shown.namesListed = listed;
            shown.pointSize = size;
            shown.labelSize = labelSize;
            shown.halo = halo;
        };
        // A removal is recorded as the name with a minus sign in front, which keeps it distinct
        // from a layer handed over under the same name.
        hooks.removeLiveLayer = [this](const QString &name) { shown.order.push_back("-" + name); };
        overlay = std::make_unique<ParkOverlays>(hooks, QString::fromStdString(archive.string()), nullptr);
    }
    // Moves the view and clears the record, but does not tell the overlay. A test must call
    // refresh() or setLayerVisible() afterwards to get new output.
    void at(double atLat, double atLon, double zoom, double span)
    {
        lat = atLat;
        lon = atLon;
        mpp = mppAtZoom(atLat, zoom);
        halfSpan = span;
        shown = {};
    }
};

// Copies the labels out with duplicates kept, so that a test can sort them and count a park that
// comes from two tiles.
std::vector<QString> labels(const std::vector<LiveLine> &lines)
{
    std::vector<QString> out;
    for (const LiveLine &l : lines)
        out.push_back(l.label);
    return out;
}

} // namespace

TEST(ParkOverlaysReference, OutlinesByClassPerTileAndNamesOnce)
{
    VESK_REQUIRE_TOOL(haveTools(), "node with geojson-vt and vt-pbf under tests/reference");
    const fs::path dir = vesk::test::makeTempDir("parks");
    // Zoom 8 tiles are 1.40625 degrees wide: the tile edge at longitude
    // -104.0625 runs through "Big Horn" (national), which is thus in two
    // tiles.
    const json parks = {
        polygon({{{-104.5, 40.1}, {-103.6, 40.1}, {-103.6, 40.6}, {-104.5, 40.6}}}, {{"name", "Big Horn"}, {"cls", "np"}}),
        polygon({{{-104.9, 40.2}, {-104.7, 40.2}, {-104.8, 40.35}}}, {{"name", "Three Corners"}, {"cls", "nm"}}),
        polygon({{{-104.4, 39.5}, {-104.3, 39.5}, {-104.3, 39.6}, {-104.4, 39.6}},
                 {{-104.37, 39.53}, {-104.33, 39.53}, {-104.33, 39.57}, {-104.37, 39.57}}},
                {{"name", "Lake Ring"}, {"cls", "sp"}}),
        polygon({{{-104.2, 39.5}, {-104.1, 39.5}, {-104.1, 39.6}}}, {{"name", "Upper Case"}, {"cls", "NP"}}),
        polygon({{{-104.95, 39.5}, {-104.85, 39.5}, {-104.85, 39.6}}}, {{"name", "Spaced"}, {"cls", "np "}}),
        polygon({{{-104.6, 39.5}, {-104.5, 39.5}, {-104.5, 39.6}}}, {{"name", ""}}),
        polygon({{{-104.65, 39.7}, {-104.55, 39.7}, {-104.55, 39.8}}}, {{"name", "Rec Area"}, {"cls", "nra"}}),
        polygon({{{-104.75, 39.7}, {-104.7, 39.7}, {-104.7, 39.8}}}, {{"name", "Shore"}, {"cls", "nls"}}),
    };
    // "Big Horn" and "Twin" each have one point on either side of the tile edge. The two points of
    // "Twin" also differ in class, so its colour tells which of them was kept.
    const json names = {
        point(-104.3, 40.3, {{"name", "Big Horn"}, {"cls", "np"}}),    point(-103.8, 40.3, {{"name", "Big Horn"}, {"cls", "np"}}),
        point(-104.35, 39.55, {{"name", "Lake Ring"}, {"cls", "sp"}}), point(-104.15, 39.52, {{"name", "Twin"}, {"cls", "sp"}}),
        point(-103.7, 39.52, {{"name", "Twin"}, {"cls", "np"}}),       point(-104.55, 39.52, {{"name", ""}, {"cls", "sp"}}),
    };
    const fs::path archive = makeArchive(dir, {{"park", parks}, {"park_label", names}}, 8, 39.0, -105.5, 41.0, -103.0);
    Parks overlay(archive);
    ASSERT_TRUE(overlay.overlay->archive().isValid());
    ASSERT_EQ(overlay.overlay->archive().minZoom(), 8);

    // View zoom 8.6 (tiles of zoom 8), the view centred on the west tile.
    overlay.at(40.0, -104.6, 8.6, 1.2);
    // The layers are checked straight after this call, so switching the overlay on must hand them
    // over at once and not leave them to a scheduled refresh.
    overlay.overlay->setLayerVisible(true);
    ASSERT_TRUE(overlay.overlay->isEnabled());
    const Shown &shown = overlay.shown;
    EXPECT_EQ(shown.order, (std::vector<QString>{"National parks & monuments", "State parks", "Park names"}));

    // This and the reference to the state layer point into the recorded map. The next at() clears
    // that map, so they must not be used after it.
    const LineLayer &national = shown.lines.at("National parks & monuments");
    EXPECT_EQ(national.colour, QColor("#16a34a"));
    EXPECT_EQ(national.width, 1.8);
    EXPECT_FALSE(national.listed);
    const LineLayer &state = shown.lines.at("State parks");
    EXPECT_EQ(state.colour, QColor("#4ade80"));
    EXPECT_EQ(state.width, 1.4);
    EXPECT_FALSE(state.listed);

    // Big Horn once in each of its two tiles, from that tile's own geometry.
    std::vector<QString> nationalNames = labels(national.lines);
    std::sort(nationalNames.begin(), nationalNames.end());
    // The classes np, nm, nra and nls count as national. Sorting removes any dependence on the
    // order in which tiles were read.
    EXPECT_EQ(nationalNames, (std::vector<QString>{"Big Horn", "Big Horn", "Rec Area", "Shore", "Three Corners"}));
    std::vector<QString> stateNames = labels(state.lines);
    std::sort(stateNames.begin(), stateNames.end());
    // The class is matched exactly: "NP" and "np " are not taken for "np" and land here, as does
    // the park with no class at all, whose label is empty.
    EXPECT_EQ(stateNames, (std::vector<QString>{"", "Lake Ring", "Spaced", "Upper Case"}));

    for (const auto *layer : {&national, &state})
        for (const LiveLine &line : layer->lines)
            for (const auto &ring : line.paths) {
                ASSERT_GE(ring.size(), 4u) << line.label.toStdString();
                EXPECT_EQ(ring.front(), ring.back()) << line.label.toStdString();
            }
    // vt-pbf writes a triangle's ring with its closing point (four points):
    // the first point is appended all the same, five in all. The park with
    // a lake keeps both rings.
    for (const LiveLine &line : national.lines)
        if (line.label == "Three Corners") {
            ASSERT_EQ(line.paths.size(), 1u);
            ASSERT_EQ(line.paths[0].size(), 5u);
            // Points 0 and 3 are the same corner, closed in the tile, and point 4 is the one the
            // overlay adds. Point 1 must differ, or a ring collapsed to a single spot would pass.
            EXPECT_EQ(line.paths[0][3], line.paths[0][0]);
            EXPECT_NE(line.paths[0][1], line.paths[0][0]);
        }
    for (const LiveLine &line : state.lines)
        if (line.label == "Lake Ring")
            EXPECT_EQ(line.paths.size(), 2u);
    // The two pieces of Big Horn: west of and east of the tile edge.
    std::vector<double> edges;
    for (const LiveLine &line : national.lines)
        if (line.label == "Big Horn") {
            // The starting values lie outside the range of longitudes, so the first point replaces
            // both.
            double west = 1e9, east = -1e9;
            for (const auto &[lon, lat] : line.paths[0]) {
                west = std::min(west, lon);
                east = std::max(east, lon);
            }
            edges.push_back(west);
            edges.push_back(east);
        }
    // Each piece adds its west and then its east limit, so four entries mean two pieces.
    ASSERT_EQ(edges.size(), 4u);
    // Column 54 of 256 starts at -180 + 54 * 1.40625 = -104.0625.
    const double tileEdge = -180.0 + 54.0 * 360.0 / 256.0;
    // Either piece may come first. If the western one does, its east limit is entry 1 and the
    // other's west limit is entry 2; otherwise these are entries 3 and 0. The tolerance is under 4
    // percent of a tile's width.
    EXPECT_TRUE((std::abs(edges[1] - tileEdge) < 0.05 && std::abs(edges[2] - tileEdge) < 0.05) ||
                (std::abs(edges[3] - tileEdge) < 0.05 && std::abs(edges[0] - tileEdge) < 0.05));

    // Names: once each, the first met in window order (the west tile, nearer
    // the centre), no empty name; colours and details by class.
    EXPECT_EQ(shown.pointSize, 1.0);
    EXPECT_EQ(shown.labelSize, 10);
    EXPECT_FALSE(shown.halo);
    EXPECT_FALSE(shown.namesListed);
    std::map<QString, LivePoint> byName;
    for (const LivePoint &p : shown.names)
        EXPECT_TRUE(byName.emplace(p.label, p).second) << p.label.toStdString();
    // Six points went in; the empty name and the second points of "Big Horn" and "Twin" drop out,
    // which leaves three.
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_NEAR(byName.at("Big Horn").lon, -104.3, 0.01);
    EXPECT_EQ(byName.at("Big Horn").colour, "#bbf7d0");
    EXPECT_EQ(byName.at("Big Horn").detail, "np");
    // The kept point is the one in the western tile, of class sp, and the colour checked next is
    // that of a state park and not of the np point at -103.7.
    EXPECT_NEAR(byName.at("Twin").lon, -104.15, 0.01);
    EXPECT_EQ(byName.at("Twin").colour, "#dcfce7");
    EXPECT_EQ(byName.at("Lake Ring").colour, "#dcfce7");
    EXPECT_TRUE(byName.at("Lake Ring").symbol.isEmpty());
    EXPECT_FALSE(byName.at("Lake Ring").heading.has_value());

    // A deeper view reads the archive's deepest zoom (8) all the same.
    overlay.at(40.3, -104.3, 12.4, 0.02);
    overlay.overlay->refresh();
    nationalNames = labels(overlay.shown.lines.at("National parks & monuments").lines);
    std::sort(nationalNames.begin(), nationalNames.end());
    // "Three Corners" lies outside this small view but in the same tile, and a tile's parks are
    // handed over whole. "Rec Area" and "Shore" lie in the row to the south.
    EXPECT_EQ(nationalNames, (std::vector<QString>{"Big Horn", "Three Corners"})); // the west tile only

    // A view whose tiles hold no park empties all three layers.
    overlay.at(10.0, 20.0, 8.2, 0.5);
    overlay.overlay->refresh();
    // The layers are handed over again with nothing in them and not removed, which is what clears
    // the parks of the previous view.
    EXPECT_EQ(overlay.shown.order, (std::vector<QString>{"National parks & monuments", "State parks", "Park names"}));
    EXPECT_TRUE(overlay.shown.lines.at("National parks & monuments").lines.empty());
    EXPECT_TRUE(overlay.shown.lines.at("State parks").lines.empty());
    EXPECT_TRUE(overlay.shown.names.empty());

    // Off removes the three layers by name; view changes then start nothing.
    overlay.shown = {};
    overlay.overlay->setLayerVisible(false);
    EXPECT_EQ(overlay.shown.order, (std::vector<QString>{"-National parks & monuments", "-State parks", "-Park names"}));
    // With the overlay off, a request for a refresh must be dropped at once, so nothing is left
    // pending.
    overlay.overlay->scheduleRefresh();
    EXPECT_FALSE(overlay.overlay->isRefreshPending());
}
