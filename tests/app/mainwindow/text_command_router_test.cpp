// The command line's options through the router to the owners that do their
// work: the globe's text commands (read here to the globe's operations or
// to a fixed sentence on the status line), the archive sources, and the
// window's own panes, tabs and switches. The owners are the real ones over
// recording hooks; the command line is parsed as the program parses it.
#include "app/mainwindow/WindowCommands.h"
#include "tests/app/mainwindow/OwnerRecorder.h"

#include "app/shell/CommandLine.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using vesk::app::mainwindow::ArchiveSources;
using vesk::app::mainwindow::CommandRoutes;
using vesk::app::mainwindow::GlobeCommands;
using vesk::app::mainwindow::WindowCommands;
using vesk::test::Recorder;

// A router over the real owners, with every window route recording.
struct Router {
    // The order of these members matters, since they are built from top to bottom: the owners take
    // their hooks from rec, and routes() hands the router pointers to both owners.
    Recorder rec;
    GlobeCommands globe{rec.globeHooks()};
    ArchiveSources archives{rec.archiveHooks()};
    WindowCommands commands{routes()};

    // Each route adds one line to a shared list, so the order of calls across different owners can
    // be compared too. Switches print as 1 or 0. The routes refer to this very Router, so it must
    // outlive any router built on them, and a copy of it would still record into the original.
    CommandRoutes routes()
    {
        CommandRoutes r;
        r.globe = &globe;
        r.archives = &archives;
        // The lambdas outlive this function, but c names a member of rec, so what they write to
        // lasts as long as the Router.
        QStringList &c = rec.calls;
        r.openProject = [&c](const QString &f) { c << "project " + f; };
        r.addDataFile = [&c](const QString &f) { c << "data " + f; };
        r.addImagerySource = [&c](const QString &a) { c << "imagery " + a; };
        r.styleActiveLayer = [&c](const QString &s) { c << "style " + s; };
        r.showLegend = [&c](bool on) { c << QString("legend %1").arg(on); };
        // The brackets make an empty title visible as "[]". Returning true tells the router that
        // the request was taken.
        r.addTileset = [&c](const QString &u, const QString &t) {
            c << "tileset " + u + " [" + t + "]";
            return true;
        };
        r.installPlugin = [&c](const QString &p) { c << "plugin " + p; };
        r.connectUas = [&c](const QString &l) { c << "uas " + l; };
        r.signInToServer = [&c](const QString &a, const QString &u, const QString &p, const QString &f) {
            c << "server " + a + " " + u + " " + p + " " + f;
        };
        r.connectTak = [&c](const QString &u) { c << "tak [" + u + "]"; };
        r.setDownloadAddresses = [&c](bool on) { c << QString("addresses %1").arg(on); };
        // Joined with bars so that options not given still show: an area and a zoom alone read
        // "1,2,3,4|0-9|||".
        r.startDownloadArea = [&c](const QString &b, const QString &z, const QString &m, const QString &t, const QString &f) {
            c << "download " + QStringList{b, z, m, t, f}.join('|');
            return true;
        };
        r.replayNmea = [&c](const QString &f) { c << "replay " + f; };
        r.connectReceiver = [&c](const QString &p, int b) { c << QString("receiver %1 %2").arg(p).arg(b); };
        r.showTab = [&c](const QString &n) {
            c << "tab " + n;
            return true;
        };
        r.showPane = [&c](const QString &n) {
            c << "pane " + n;
            return true;
        };
        r.setOverlay = [&c](const QString &n, bool on) {
            c << QString("overlay %1 %2").arg(n).arg(on);
            return true;
        };
        r.setNightMode = [&c](const QString &m) { c << "night " + m; };
        r.openTool = [&c](const QString &id, bool run) { c << QString("tool %1 %2").arg(id).arg(run); };
        r.openLink = [&c](const QString &l) {
            c << "link " + l;
            return true;
        };
        // Reads back the last status the owners gave instead of recording a call.
        r.statusText = [this] { return rec.lastStatus; };
        return r;
    }

    // Puts the program name in front, so the tests list only options. A failed parse ends this
    // function alone: nothing is applied and the calling test goes on to its own checks. shot
    // stands for picture mode.
    void apply(const QStringList &args, bool shot = false)
    {
        vesk::app::shell::CommandLine line;
        ASSERT_TRUE(line.parse(QStringList{"VESKGIS"} + args)) << line.errorText().toStdString();
        vesk::app::shell::applyCommandLine(line, commands, shot);
    }
};

// Both lists are compared whole, so a call or message too many fails as surely as a missing one.
struct RouteCase {
    QStringList args;
    QStringList calls;  // what reached the owners
    QStringList status; // what the status line said
};

TEST(TextCommandRouter, EachOptionReachesItsOwnerOrSaysWhyNot)
{
    // The refused text is quoted without its outer blanks: "  somewhere nice " comes back as
    // "somewhere nice".
    const QString notCoordinate = "\"%1\" is not a coordinate this can read — decimal degrees, DMS, UTM or MGRS.";
    // Some cases turn on small differences. A blank place to go to is passed over in silence,
    // while an empty viewshed is refused aloud. Range and pitch together make one camera call,
    // with "-" for the one not given. An opened name goes to imagery by its prefix, to the plugins
    // by its ending even in capitals, and otherwise to the data files. One bad point refuses a
    // whole measurement, but an empty piece between two semicolons is skipped.
    const RouteCase cases[] = {
        // The globe's text commands.
        {{"--goto", "43.7, -110.8"}, {"goTo 43.7 -110.8"}, {}},
        {{"--goto=-110.8, 43.7"}, {"goTo 43.7 -110.8"}, {}},
        {{"--goto", "  somewhere nice "}, {}, {notCoordinate.arg("somewhere nice")}},
        {{"--goto", "   "}, {}, {}},
        {{"--range", "5000", "--pitch=-30"}, {"camera 5000 -30"}, {}},
        {{"--pitch=-45"}, {"camera - -45"}, {}},
        {{"--basemap", "osm"}, {"basemap osm"}, {}},
        {{"--basemap", "no-such-map"}, {}, {"No basemap with id 'no-such-map' — ignoring."}},
        {{"--point-info", "43.5, -110.5"}, {"inspect 43.5 -110.5"}, {}},
        {{"--point-info", "here"}, {}, {notCoordinate.arg("here")}},
        {{"--viewshed", "43.5, -110.5"}, {"viewshed 43.5 -110.5"}, {}},
        {{"--viewshed", ""}, {}, {notCoordinate.arg("")}},
        {{"--measure", "distance; 43, -110; 44, -111"},
         {QString("measure %1 43 -110;44 -111").arg(int(vesk::geo::MeasureMode::Distance))},
         {}},
        {{"--measure", "Area;0,0;0,1;1,1"}, {QString("measure %1 0 0;0 1;1 1").arg(int(vesk::geo::MeasureMode::Area))}, {}},
        {{"--measure", "bearing;0,0;0,1"}, {QString("measure %1 0 0;0 1").arg(int(vesk::geo::MeasureMode::BearingLine))}, {}},
        {{"--measure", "walk;0,0;0,1"}, {}, {"\"walk\" is not a measure tool: distance, area or bearing, then its points."}},
        {{"--measure", "distance;43,-110"}, {}, {"A distance needs 2 or more coordinates, separated by semicolons."}},
        {{"--measure", "area;0,0;nowhere;1,1"}, {}, {notCoordinate.arg("nowhere")}},
        {{"--profile", "43,-110;;44,-111"}, {"profile 43 -110;44 -111"}, {}},
        {{"--profile", "43,-110"}, {}, {"An elevation profile needs a line: two or more coordinates, separated by semicolons."}},
        // The workbench, the plugins, the tilesets.
        {{"--project", "/p/valley.veskproj"}, {"project /p/valley.veskproj"}, {}},
        {{"--open", "imagery:OpenTopoMap", "--open", "roads.geojson", "--open", "tool.VESKPLUGIN"},
         {"imagery OpenTopoMap", "data roads.geojson", "plugin tool.VESKPLUGIN"},
         {}},
        {{"--symbolise", "fill=#ff0000"}, {"style fill=#ff0000"}, {}},
        {{"--legend"}, {"legend 1"}, {}},
        {{"--tileset", "https://tiles.example/tileset.json"}, {"tileset https://tiles.example/tileset.json []"}, {}},
        // The panes' owners.
        {{"--uas", "udp:14550"}, {"uas udp:14550"}, {}},
        {{"--tak", "vesk"}, {"tak []"}, {}},
        {{"--tak", "ssl://tak.example:8089"}, {"tak [ssl://tak.example:8089]"}, {}},
        {{"--download-area", "1,2,3,4", "--download-addresses", "off", "--download-zoom", "0-9"},
         {"addresses 0", "download 1,2,3,4|0-9|||"},
         {}},
        {{"--gnss-replay", "/logs/drive.nmea"}, {"replay /logs/drive.nmea"}, {}},
        {{"--gnss-port", "/dev/ttyUSB0", "--gnss-baud", "4800"}, {"receiver /dev/ttyUSB0 4800"}, {}},
        // The window's own tabs, panes, switches, menus and links.
        {{"--tab", "Server"}, {"tab Server"}, {}},
        {{"--panel", "receiver"}, {"pane receiver"}, {}},
        {{"--overlay", "graticule", "--overlay", "sky"}, {"overlay graticule 1", "overlay sky 1"}, {}},
        {{"--night", "red"}, {"night red"}, {}},
        {{"--tool", "buffer", "--run-tool", "clip"}, {"tool buffer 0", "tool clip 1"}, {}},
        {{"--open-link", "quorvale://point?lat=1&lon=2"}, {"link quorvale://point?lat=1&lon=2"}, {}},
    };
    for (const RouteCase &c : cases) {
        // A new router for each case, so calls and messages cannot carry over from the one before.
        Router router;
        router.apply(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(router.rec.calls, c.calls) << what;
        EXPECT_EQ(router.rec.status, c.status) << what;
    }
}

// A place that could be read and a camera range count as choosing the view. A refused place does
// not, nor does inspecting a point, although its coordinate is readable.
TEST(TextCommandRouter, OnlyCommandsThatReadAViewChooseIt)
{
    for (const auto &[args, chosen] : std::vector<std::pair<QStringList, bool>>{
             {{"--goto", "43.7, -110.8"}, true},
             {{"--goto", "nowhere"}, false},
             {{"--range", "900"}, true},
             {{"--point-info", "43.7, -110.8"}, false},
         }) {
        Router router;
        router.apply(args);
        EXPECT_EQ(router.globe.viewChosen(), chosen) << args.join(' ').toStdString();
    }
}

TEST(TextCommandRouter, GoToLogsHowItReadTheText)
{
    Router router;
    // -110.8 lies outside the 90 degrees a latitude can have, so the pair is taken as longitude
    // first. The log gives it latitude first and says that it was swapped.
    router.apply({"--goto=-110.8, 43.7"});
    ASSERT_EQ(router.rec.log.size(), 1);
    EXPECT_EQ(router.rec.log.first(),
              QString("Go to 43.70000°, -110.80000°  (DECIMAL) — read as longitude, latitude and swapped"));
}

TEST(TextCommandRouter, TheServerSignInActsOnlyInPictureMode)
{
    // The user name and password come from the environment, not from the options. They are set
    // before both runs, so the first run's silence is not due to missing credentials.
    qputenv("VESKGIS_SERVER_USER", "ranger");
    qputenv("VESKGIS_SERVER_PASSWORD", "pw");
    Router normal;
    normal.apply({"--server", "tak.example"}, false);
    EXPECT_TRUE(normal.rec.calls.isEmpty());
    Router picture;
    // The trust value travels as the route's last argument, after the name and password.
    picture.apply({"--server", "tak.example", "--server-trust", "AB:CD"}, true);
    EXPECT_EQ(picture.rec.calls, QStringList{"server tak.example ranger pw AB:CD"});
    // The environment belongs to the process, so it is cleared for the tests that follow.
    qunsetenv("VESKGIS_SERVER_USER");
    qunsetenv("VESKGIS_SERVER_PASSWORD");
}

// The same file is given as terrain and as map to show how the two differ: a terrain row has an
// empty id, while a map row has "archive:" and the path, and is also offered as a choice.
TEST(TextCommandRouter, ArchivesOnTheCommandLineOpenOrAreRefused)
{
    const auto dir = vesk::test::makeTempDir("router");
    const QString usable = QString::fromStdString((dir / "valley.pmtiles").string());
    const QString broken = QString::fromStdString((dir / "broken.pmtiles").string());
    Router router;
    // This list decides what opens. The test writes neither file, and broken is simply not on the
    // list.
    router.rec.usable = {usable};
    router.apply({"--terrain-archive", usable, "--terrain-archive", broken, "--map-archive", usable});
    // The broken archive is tried, hence its "terrain" line, but no row follows it. The map
    // archive after it still opens.
    EXPECT_EQ(router.rec.calls, (QStringList{
                                    "terrain " + usable,
                                    "row " + usable + " [] Valley (1.0 MB · z0–12 · png)",
                                    "terrain " + broken,
                                    "map " + usable,
                                    "row " + usable + " [archive:" + usable + "] Valley (1.0 MB · z0–12 · png)",
                                    "choice archive:" + usable + " Valley",
                                }));
    // One entry for three archives: neither the refused one nor the map archive adds to this log.
    EXPECT_EQ(router.rec.log,
              QStringList{"Terrain archive: Valley  (1.0 MB · z0–12 · png) — its heights win wherever it has tiles"});
}

TEST(TextCommandRouter, AnOptionWithoutItsOwnerIsRefusedAndNothingBreaks)
{
    Recorder rec;
    GlobeCommands globe{rec.globeHooks()};
    ArchiveSources archives{rec.archiveHooks()};
    // Only the two owners are filled in below; the other routes stay empty functions.
    CommandRoutes routes;
    routes.globe = &globe;
    routes.archives = &archives;
    WindowCommands commands{routes};
    vesk::app::shell::CommandLine line;
    // The readable place comes last on purpose: it runs only if the four options without an owner
    // do not stop the line.
    ASSERT_TRUE(line.parse(
        {"VESKGIS", "--uas", "udp", "--tileset", "x.json", "--download-area", "1,2,3,4", "--panel", "team", "--goto", "1, 2"}));
    vesk::app::shell::applyCommandLine(line, commands, false);
    // The globe's command still ran; the others had no one to act.
    EXPECT_EQ(rec.calls, QStringList{"goTo 1 2"});
    // Asked directly, a command without its route answers false or empty. Calling the empty
    // function would throw instead.
    EXPECT_FALSE(commands.addTileset("x.json", QString()));
    EXPECT_FALSE(commands.isDownloadRunning());
    EXPECT_FALSE(commands.downloadFailed());
    EXPECT_TRUE(commands.addressAtText("1, 2").isEmpty());
}

// The globe is given and the archives stay null, so the missing archives alone cause the throw.
// These owners are demanded at construction, while a missing route is only noticed when its
// command is used.
TEST(TextCommandRouter, NeedsTheGlobeCommandsAndTheArchiveSources)
{
    Recorder rec;
    GlobeCommands globe{rec.globeHooks()};
    CommandRoutes routes;
    routes.globe = &globe;
    EXPECT_THROW(WindowCommands{routes}, std::invalid_argument);
}

} // namespace

// While data files are being read, what comes after them on the command
// line and acts on their layers or the view (a style, the legend, a tool,
// the place and the camera) waits for the reads and then runs in its order;
// the rest goes on at once.
TEST(TextCommandRouter, OptionsAfterAFileWaitForItsRead)
{
    // Lends its owners and recorder to a second WindowCommands below; its own has no hook for
    // waiting. It is declared first so that it outlives the one that points into it.
    Router router;
    std::vector<std::function<void()>> waiting;
    CommandRoutes routes = router.routes();
    // Plays the part of the file reads: whatever the router wants to delay is kept here until the
    // test lets it go.
    routes.afterDataReads = [&waiting](std::function<void()> call) { waiting.push_back(std::move(call)); };
    WindowCommands commands(routes);
    vesk::app::shell::CommandLine line;
    ASSERT_TRUE(line.parse({"VESKGIS", "--open", "a.geojson", "--symbolise", "single", "--legend", "--tool", "buffer", "--tab",
                            "Map", "--goto", "43.7, -110.8", "--range", "500"}));
    vesk::app::shell::applyCommandLine(line, commands, false);
    // The tab stands after the style, the legend and the tool on the command line, yet it runs
    // ahead of them because it needs no layer. Everything else is still held.
    EXPECT_EQ(router.rec.calls, (QStringList{"data a.geojson", "tab Map"}));

    // Runs the held calls in the order they were handed over. This relies on none of them asking
    // to wait again, as that would grow the vector during the loop.
    for (const std::function<void()> &call : waiting)
        call();
    // The place comes before the camera, as on the command line, and the dash stands for the pitch
    // that was not given.
    EXPECT_EQ(router.rec.calls, (QStringList{"data a.geojson", "tab Map", "style single", "legend 1", "tool buffer 0",
                                             "goTo 43.7 -110.8", "camera 500 -"}));
}
