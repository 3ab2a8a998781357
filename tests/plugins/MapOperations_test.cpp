// The map operations driven by real plugins against recording host hooks.

#include "PluginTestTools.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace vesk::gis::document;
using namespace vesk::plugins;
using namespace vesk::app::test;

namespace {

// Plays the map's part. One list keeps the order of the drawing calls, while the maps keep the
// latest content under each full layer name, so drawing a layer again overwrites its entry.
struct MapHost {
    QStringList calls;
    std::map<QString, std::vector<LivePoint>> points;
    // Each entry holds the lines, then the colour and width they were drawn with.
    std::map<QString, std::pair<std::vector<LiveLine>, std::pair<QColor, double>>> lines;
    // Each entry holds the kind, the number of shapes and the style; the shapes themselves are not
    // kept.
    std::map<QString, std::pair<LiveShapeKind, std::pair<std::size_t, LiveShapeStyle>>> shapes;
    struct Tiles {
        QString url;
        int maxZoom;
        double opacity;
    };
    std::map<QString, Tiles> tiles;
    // The callback of a pending pick, held until the test plays the user's click.
    std::function<void(double, double)> pick;
    // Paths handed over for opening; kept apart, so they do not appear in the call list.
    QStringList opened;

    // Must run before the plugin starts, since the scripts call these hooks from activate. The
    // hooks capture this object, so it must not be moved afterwards.
    void fill(vesk::plugins::PluginHostHooks &h)
    {
        h.setLivePoints = [this](const QString &n, const std::vector<LivePoint> &p) {
            calls << "points " + n;
            points[n] = p;
        };
        h.setLiveLines = [this](const QString &n, const std::vector<LiveLine> &l, const QColor &c, double w) {
            calls << "lines " + n;
            lines[n] = {l, {c, w}};
        };
        h.setLiveShapes = [this](const QString &n, LiveShapeKind k, const std::vector<LiveShape> &s, const LiveShapeStyle &st) {
            calls << "shapes " + n;
            shapes[n] = {k, {s.size(), st}};
        };
        h.setLiveTiles = [this](const QString &n, const QString &url, int z, double o) {
            calls << "tiles " + n;
            tiles[n] = {url, z, o};
        };
        // Notes the removal but leaves the recorded content in place, which is why a test can
        // still inspect a layer its script has cleared.
        h.removeLiveLayer = [this](const QString &n) { calls << "remove " + n; };
        h.goTo = [this](double lat, double lon, std::optional<double> zoom) {
            calls << QStringLiteral("goto %1 %2 %3").arg(lat).arg(lon).arg(zoom ? QString::number(*zoom) : "none");
        };
        h.mapView = [] {
            // Nine different numbers, so a mixed-up field shows in the JSON: zoom is 3, bearing 4,
            // pitch 5, and the bounds are 6 to 9.
            return std::optional<vesk::plugins::PluginMapView>(vesk::plugins::PluginMapView{1, 2, 3, 4, 5, 6, 7, 8, 9});
        };
        h.pickPoint = [this](const QString &prompt, std::function<void(double, double)> done) {
            calls << "pick " + prompt;
            pick = std::move(done);
        };
        // Answers at once with made-up heights: latitude times 100, or not-a-number above latitude
        // 10. Latitude 1 gives 100 and latitude 20 gives no height.
        h.elevationAlong = [this](std::vector<std::pair<double, double>> pts, double res,
                                  std::function<void(std::vector<double>)> done) {
            calls << QStringLiteral("elevation %1 %2").arg(pts.size()).arg(res);
            std::vector<double> heights;
            for (const auto &p : pts)
                heights.push_back(p.first > 10 ? std::nan("") : p.first * 100);
            done(heights);
        };
        h.addPointItem = [this](double lat, double lon, const QString &name) {
            calls << QStringLiteral("addpoint %1 %2 %3").arg(lat).arg(lon).arg(name);
        };
        h.openData = [this](const QString &path) { opened << path; };
        // False on purpose: without this hook the plugin is told true, so the two cases can be
        // told apart.
        h.metricUnits = [] { return false; };
    }
};

} // namespace

TEST(MapOperations, LiveLayersAreNamedRecordedAndClearedPerPlugin)
{
    TestPlugin p({PermissionNetwork});
    MapHost host;
    host.fill(p.hooks);
    // Mixes good and bad input: a course that is text, an entry that is no object, a line with an
    // incomplete point, a colour that does not parse, a number as layer name, an empty name, and
    // GeoJSON both as object and as text.
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      vesk.map.points('gauges', [{lat: 47, lon: 8, name: 'A', description: 'd', icon: 'pin', course: 90},
                                 {colour: '', color: '#00ff00', course: 'east'}, 7]);
      vesk.map.lines('gauges', [{name: 'ok', points: [[1, 2], {lat: 3, lon: 4}]},
                                {points: [[1, 2], {lat: 3}]}], {colour: 'nonsense'});
      vesk.map.lines(5, [{points: [{lat: 1, lon: 2}, [3, 4]]}]);
      R(vesk.map.geojson('', {type: 'Point', coordinates: [1, 2]}, {radius: 7}));
      R(vesk.map.geojson('', '{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]}', {radius: '7', fillOpacity: 0.5}));
      R(vesk.map.geojson('', null));
      vesk.map.clear('never drawn');
      vesk.map.clear('gauges');
    }
  )")) << p.runtime->lastError().toStdString();
    // The plugin's name goes in front of the layer name. Counting first matters, because the index
    // operator below would create an empty entry for a missing layer.
    ASSERT_EQ(host.points.count("Rivers: gauges"), 1u);
    const auto &pts = host.points["Rivers: gauges"];
    // The bare 7 still makes a point, with its coordinates at 0, instead of being dropped.
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0].label, "A");
    EXPECT_EQ(pts[0].detail, "d");
    EXPECT_EQ(pts[0].symbol, "pin");
    EXPECT_EQ(pts[0].colour, "#ef4444");
    EXPECT_EQ(pts[0].heading, 90.0);
    EXPECT_EQ(pts[1].colour, ""); // an empty colour does not fall back to "color"
    EXPECT_FALSE(pts[1].heading);
    EXPECT_EQ(pts[2].lat, 0);
    const auto &lines = host.lines["Rivers: gauges lines"];
    // The second line has one complete point left, too few to draw, so it is dropped.
    ASSERT_EQ(lines.first.size(), 1u);
    // Scripts give latitude first, as [1, 2] or as lat and lon; the host receives longitude first,
    // so that becomes {2, 1}.
    EXPECT_EQ(lines.first[0].paths[0], (std::vector<std::pair<double, double>>{{2, 1}, {4, 3}}));
    // The colour 'nonsense' falls back to this default, and the width, which was not given, to 2.
    EXPECT_EQ(lines.second.first, QColor(249, 115, 22));
    EXPECT_EQ(lines.second.second, 2);
    EXPECT_EQ(host.lines["Rivers: 5 lines"].first[0].paths, host.lines["Rivers: gauges lines"].first[0].paths);
    // The script's radius is doubled into a point size, 7 to 14. The polygon call passes '7' as
    // text and must get the same.
    EXPECT_EQ(host.shapes["Rivers: Layer"].second.second.pointSize, 14);
    EXPECT_EQ(host.shapes["Rivers: Layer areas"].second.second.pointSize, 14);
    EXPECT_EQ(host.shapes["Rivers: Layer areas"].second.second.fillOpacity, 0.5);
    // The number of shapes drawn by each GeoJSON call; null draws none and takes the layer away.
    EXPECT_EQ(p.results(), (QList<QJsonValue>{1, 1, 0}));
    // Clearing a layer that was never drawn leaves no entry. Clearing 'gauges' removes both its
    // points and its lines.
    EXPECT_EQ(host.calls,
              (QStringList{"points Rivers: gauges", "lines Rivers: gauges lines", "lines Rivers: 5 lines", "shapes Rivers: Layer",
                           // polygons replace the earlier points of the same layer
                           "remove Rivers: Layer", "shapes Rivers: Layer areas", "remove Rivers: Layer areas",
                           "remove Rivers: gauges", "remove Rivers: gauges lines"}));
    // Emptied so that what follows shows the work of the stop alone.
    host.calls.clear();
    p.runtime->stop();
    // Of the layers drawn, just this one was neither cleared nor replaced, so it is the one left
    // to remove.
    EXPECT_EQ(host.calls, QStringList{"remove Rivers: 5 lines"});
}

TEST(MapOperations, TileTemplatesAreCheckedInOrder)
{
    // The first case breaks two rules and must report the permission. An empty hosts list admits
    // any host, and "*.example.org" covers a.example.org. The placeholder {Z} does not count as
    // {z}, while an unknown {k} is passed through. A zoom of 16.9 is cut to 16, opacity 3 and -1
    // are held to 1 and 0, and maxZoom 15 wins over maxzoom 12.
    const struct {
        std::set<int> permissions;
        std::vector<std::string> hosts;
        const char *options;
        const char *answer;
    } cases[] = {
        {{}, {}, "{url: 'ftp://x/{z}'}", "E:map.tiles needs the \"network\" permission in plugin.json"},
        {{PermissionNetwork},
         {},
         "{url: 'ftp://t.example/{z}/{x}/{y}.png'}",
         "E:map.tiles needs an http(s) URL template with {z}, {x} and {y}"},
        {{PermissionNetwork},
         {},
         "{url: 'https://t.example/{Z}/{x}/{y}.png'}",
         "E:map.tiles needs an http(s) URL template with {z}, {x} and {y}"},
        {{PermissionNetwork},
         {},
         "{url: 'https://t.example/{z}/{x}.png'}",
         "E:map.tiles needs an http(s) URL template with {z}, {x} and {y}"},
        {{PermissionNetwork},
         {},
         "{url: 'file:///tmp/{z}/{x}/{y}.png'}",
         "E:map.tiles needs an http(s) URL template with {z}, {x} and {y}"},
        {{PermissionNetwork},
         {},
         "{url: 'javascript:alert(1)//{z}/{x}/{y}'}",
         "E:map.tiles needs an http(s) URL template with {z}, {x} and {y}"},
        {{PermissionNetwork},
         {"tiles.example.org"},
         "{url: 'https://evil.example/{z}/{x}/{y}.png'}",
         "E:map.tiles: evil.example is not in the plugin's \"hosts\" list"},
        {{PermissionNetwork},
         {"*.example.org"},
         "{url: 'https://a.example.org/{z}/{x}/{y}.png?k={k}', maxZoom: 16.9, opacity: 3}",
         "https://a.example.org/{z}/{x}/{y}.png?k={k} 16 1"},
        {{PermissionNetwork},
         {},
         "{url: 'HTTP://any.host/{z}/{x}/{y}', maxzoom: 12, maxZoom: 15, opacity: -1}",
         "HTTP://any.host/{z}/{x}/{y} 15 0"},
        {{PermissionNetwork}, {}, "{url: 'http://any.host/{z}/{x}/{y}', maxzoom: 12}", "http://any.host/{z}/{x}/{y} 12 1"},
    };
    for (const auto &c : cases) {
        // A fresh plugin and host for each case, since permissions and hosts are given at
        // construction and recorded tiles must not carry over.
        TestPlugin p(c.permissions, c.hosts);
        MapHost host;
        host.fill(p.hooks);
        ASSERT_TRUE(
            p.start(kResultPrelude + "export function activate(vesk) { E(() => vesk.map.tiles('t', " + c.options + ")); }"));
        QString answer = p.results().value(0).toString();
        // A successful call returns nothing, so the text is empty and the answer is built from the
        // recorded tile layer. If neither is there, it stays empty and the comparison fails.
        if (answer.isEmpty() && host.tiles.count("Rivers: t tiles")) {
            const auto &t = host.tiles["Rivers: t tiles"];
            answer = QStringLiteral("%1 %2 %3").arg(t.url).arg(t.maxZoom).arg(t.opacity);
        }
        EXPECT_EQ(answer, c.answer) << c.options;
    }
}

TEST(MapOperations, ViewPickElevationAddedPointsAndFiles)
{
    // Made without permissions: viewing, picking, elevation and adding to the map need none.
    TestPlugin p;
    MapHost host;
    host.fill(p.hooks);
    // Five results are recorded during activate and three come from promises. The last two
    // addGeoJSON calls share the empty name on purpose, so they land in the same file.
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      vesk.map.goTo(1, 2, 5);
      R(vesk.map.view());
      R(vesk.map.metric());
      vesk.map.addPoint(3, 4, 'Here');
      R(vesk.map.addGeoJSON('../My Área', {type: 'Point', coordinates: [1, 2]}));
      R(vesk.map.addGeoJSON('', {type: 'Point', coordinates: [3, 4]}));
      R(vesk.map.addGeoJSON('', {type: 'Point', coordinates: [5, 6]}));
      vesk.map.pick('').then((p) => R(p));
      vesk.map.elevation([[1, 2], {lat: 3}, {lat: 20, lon: 4}, 'x']).then((h) => R(h));
      vesk.map.elevation([]).then((h) => R(h));
    }
  )")) << p.runtime->lastError().toStdString();
    // A zoom given as text counts as none (the bridge sends numbers).
    EXPECT_EQ(compactText(p.host("map.goto", R"({"lat":1,"lon":2,"zoom":"5"})")), "[true,null]");
    // Calling an empty std::function throws, so the test stops here if no pick was asked for.
    ASSERT_TRUE(host.pick);
    host.pick(47.25, 8.5);
    ASSERT_TRUE(waitFor([&] { return p.results().size() >= 8; }));
    const QList<QJsonValue> r = p.results();
    EXPECT_EQ(compactText(r[0]),
              R"({"bearing":4,"bounds":{"east":8,"north":6,"south":7,"west":9},"lat":1,"lon":2,"pitch":5,"zoom":3})");
    EXPECT_EQ(r[1], false);
    EXPECT_EQ(r[2], true);
    // Two heights for four entries: the point without a longitude and the text 'x' are dropped.
    // The not-a-number height arrives as null.
    EXPECT_EQ(compactText(r[5]), "[100,null]");
    EXPECT_EQ(compactText(r[6]), R"({"lat":47.25,"lon":8.5})");
    EXPECT_EQ(compactText(r[7]), "[]");
    // The empty prompt is replaced by a default text. The empty elevation request makes no entry:
    // it is answered without asking the host. The final goto is the one sent by the test itself.
    EXPECT_EQ(host.calls,
              (QStringList{"goto 1 2 5", "addpoint 3 4 Here", "pick Click the map", "elevation 2 10", "goto 1 2 none"}));
    const QString layers = p.dataFolder() + "/layers/";
    // The slash and the accented letter each become an underscore, while dots and the blank stay.
    // The leading ".." is thus part of a file name and cannot climb out of the folder. An empty
    // name becomes "layer".
    EXPECT_EQ(host.opened, (QStringList{layers + ".._My _rea.geojson", layers + "layer.geojson", layers + "layer.geojson"}));
    QFile f(layers + "layer.geojson");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The second write replaced the first, so the file holds [5,6] and nothing of [3,4].
    EXPECT_EQ(f.readAll(), R"({"coordinates":[5,6],"type":"Point"})");
}

TEST(MapOperations, MissingHooksFailPlainlyOrDoNothing)
{
    // The network permission is granted so that the tile call gets past that check and reports the
    // missing hook.
    TestPlugin p({PermissionNetwork});
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      E(() => vesk.map.points('a', [{}]));
      E(() => vesk.map.geojson('a', {}));
      E(() => vesk.map.tiles('a', {url: 'https://x/{z}/{x}/{y}'}));
      E(() => vesk.map.addGeoJSON('a', {}));
      E(() => vesk.map.view());
      E(() => vesk.map.metric());
      vesk.map.pick().then(() => R('resolved'), (e) => R('rejected:' + e.message));
      vesk.map.elevation([[1, 2]]).then((h) => R(h));
    }
  )"));
    ASSERT_TRUE(waitFor([&] { return p.results().size() >= 8; }));
    // Drawing points quietly does nothing, and the view is null. The three calls that add GeoJSON
    // or tile layers throw. Units default to metric, a pick is rejected instead of waiting
    // forever, and elevation resolves to an empty list.
    EXPECT_EQ(p.results(), (QList<QJsonValue>{QJsonValue(), "E:this app cannot draw GeoJSON layers",
                                              "E:this app cannot add tile layers", "E:this app cannot add GIS layers",
                                              QJsonValue(), true, "rejected:picking a point is not available", QJsonArray()}));
}

TEST(MapOperations, StringArgumentsTakeNumbersWithSixDigits)
{
    // Numbers take six significant digits in the style of printf's %g, so 1234567 turns into
    // 1.23457e+06 and loses its last digits. Text passes through unchanged; a boolean, null or an
    // array gives the fallback.
    const struct {
        QJsonValue value;
        QString text;
    } cases[] = {{3.14159265, "3.14159"},
                 {1234567, "1.23457e+06"},
                 {5, "5"},
                 {-0.5, "-0.5"},
                 {1e-7, "1e-07"},
                 {true, "fallback"},
                 {QJsonValue(), "fallback"},
                 {QJsonArray{1}, "fallback"},
                 {"as is", "as is"}};
    for (const auto &c : cases)
        EXPECT_EQ(vesk::plugins::stringArg(QJsonObject{{"k", c.value}}, "k", "fallback"), c.text)
            << compactText(c.value).toStdString();
}

TEST(MapOperations, GisFilesStayInTheDataFolder)
{
    TestPlugin p;
    QStringList opened;
    p.hooks.openData = [&](const QString &path) { opened << path; };
    QTemporaryDir outside;
    // The data folder must exist first, or the link on the next line could not be made inside it.
    QDir().mkpath(p.dataFolder());
    // The layers folder is now a symbolic link leading out of the data folder, so a plain write
    // through it would land outside.
    ASSERT_TRUE(QFile::link(outside.path(), p.dataFolder() + "/layers"));
    ASSERT_TRUE(p.start(kResultPrelude + "export function activate(vesk) { E(() => vesk.map.addGeoJSON('x', {})); }"));
    // The write is refused and the script gets an error that names the path inside the data
    // folder, not the link's target.
    EXPECT_EQ(p.results().value(0), "E:could not write " + p.dataFolder() + "/layers/x.geojson");
    // A refused file must not be handed to the host for opening, and nothing may have been left in
    // the folder behind the link.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}
