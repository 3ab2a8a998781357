// A layer of well separated points (a grid of 36 x 26, 16 pixels apart)
// drawn by the program looking straight down (--goto, --range 5000,
// --pitch -89.9, the camera's steepest) and by the desktop GIS (Debian's
// qgis, --snapshot of a project the benchmark writes) at the same view:
// the same centre, the same ground metres per pixel and a picture of the
// size of our map.
//
// The desktop GIS draws a flat map: a transverse Mercator centred on the
// view's target (scale 1 there), mapped linearly onto its picture by the
// extent (its own world file, shot.pgw, says how). We draw a perspective of
// the globe. Over a view 4.4 km wide the two agree to far below a pixel (the
// Earth's curve drops 0.4 m at the edge, 0.03 px from 5 km up), but the
// comparison does not lean on it: each mark's centre in the desktop GIS's
// picture goes through its world file and the inverse projection (PROJ,
// through GDAL) to a longitude and latitude, and our camera, worked out
// with plain formulas from the view's target, range and pitch
// (tests/support/PointMarks.h), puts that on our picture. A mark is a group
// of touching pixels that differ from the picture without the layer; its
// centre is weighted by how much they differ.
//
// The counters: points; ours_missing and ours_extra (points without a mark
// within 8 px of where our camera puts them, and marks near no point);
// ours_worst_px (the farthest of our marks from its point); the same for
// the desktop GIS against its own projection (qgis_missing, qgis_extra,
// qgis_worst_px); matched (points lit in both pictures), lit_only_ours,
// lit_only_qgis; worst_offset_px and mean_offset_px (our mark against the
// desktop GIS's mark carried to our picture); ours_m_per_px and
// qgis_m_per_px (ground metres per pixel at the middle). Without the
// desktop GIS the row checks ours alone and says so.
#include "bench/BenchMain.h"
#include "bench/ShellCommands.h"
#include "bench/app/big_layers/MeasuredPictureRuns.h"

#include "base/MarkupText.h"
#include "tests/support/PointMarks.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vesk::bench::shellQuoted;

constexpr double kLat = 40.5; // open sea west of the Azores: plain water under the points
constexpr double kLon = -35.0;
constexpr double kRange = 5000.0;
constexpr double kPitch = -89.9;
constexpr int kColumns = 36;
constexpr int kRows = 26;
constexpr double kSpacingPx = 16.0;
constexpr double kReachPx = 8.0;

std::string viewArguments()
{
    char text[160];
    std::snprintf(text, sizeof text, " --goto '%.6f, %.6f' --range %.1f --pitch %.1f", kLat, kLon, kRange, kPitch);
    return text;
}

// The map of a picture of the window: the rows around the middle whose
// colour is that of the middle of the map when no layer is drawn, the
// ribbon above and the status bar below; the map spans the window's width.
// Empty when the picture does not show such a map.
QRect mapArea(const QImage &empty)
{
    if (empty.isNull())
        return {};
    const int x = empty.width() / 2;
    const QRgb ground = empty.pixel(x, empty.height() / 2);
    int top = empty.height() / 2;
    while (top > 0 && empty.pixel(x, top - 1) == ground)
        --top;
    int bottom = empty.height() / 2;
    while (bottom + 1 < empty.height() && empty.pixel(x, bottom + 1) == ground)
        ++bottom;
    const int middle = empty.height() / 2;
    if (empty.pixel(0, middle) != ground || empty.pixel(empty.width() - 1, middle) != ground || bottom - top < 200)
        return {};
    return QRect(0, top, empty.width(), bottom - top + 1);
}

// The local transverse Mercator of the view and WGS84 longitude and
// latitude, both ways.
struct LocalMap {
    OGRSpatialReference local;
    OGRSpatialReference wgs84;
    std::unique_ptr<OGRCoordinateTransformation> forward;
    std::unique_ptr<OGRCoordinateTransformation> inverse;
    std::string wkt;
    std::string proj4;

    LocalMap()
    {
        local.SetTM(kLat, kLon, 1.0, 0.0, 0.0);
        local.SetWellKnownGeogCS("WGS84");
        wgs84.SetWellKnownGeogCS("WGS84");
        local.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        forward.reset(OGRCreateCoordinateTransformation(&wgs84, &local));
        inverse.reset(OGRCreateCoordinateTransformation(&local, &wgs84));
        char *text = nullptr;
        const char *options[] = {"FORMAT=WKT2_2018", nullptr};
        if (local.exportToWkt(&text, options) == OGRERR_NONE && text)
            wkt = text;
        CPLFree(text);
        text = nullptr;
        if (local.exportToProj4(&text) == OGRERR_NONE && text)
            proj4 = text;
        CPLFree(text);
    }
    bool ok() const { return forward && inverse && !wkt.empty(); }
};

// A project of the layer in the local map, drawn as red discs of 8 pixels
// without outline.
std::string desktopGisProject(const LocalMap &map, const fs::path &layer)
{
    const auto escaped = [](const std::string &text) { return vesk::base::escapeMarkup(text, false); };
    const std::string localSystem = "<spatialrefsys><wkt>" + escaped(map.wkt) + "</wkt><proj4>" + escaped(map.proj4) +
                                    "</proj4><srsid>0</srsid><srid>0</srid><authid></authid><description>view</description>"
                                    "<projectionacronym>tmerc</projectionacronym><ellipsoidacronym>EPSG:7030</ellipsoidacronym>"
                                    "<geographicflag>false</geographicflag></spatialrefsys>";
    const std::string source = escaped(layer.string());
    // An id of the form the desktop GIS gives its layers: with a short one
    // such as "points" it was seen to leave the extent asked for and show
    // the whole layer at a scale of its own.
    const std::string id = "points_4b31eb02_6b66_44cf_8e65_d6470531d97d";
    std::string marker;
    const char *const options[][2] = {{"name", "circle"},
                                      {"color", "200,30,30,255"},
                                      {"outline_style", "no"},
                                      {"outline_width", "0"},
                                      {"size", "8"},
                                      {"size_unit", "Pixel"},
                                      {"offset", "0,0"},
                                      {"angle", "0"},
                                      {"horizontal_anchor_point", "1"},
                                      {"vertical_anchor_point", "1"}};
    for (const auto &o : options)
        marker += std::string("<Option value=\"") + o[1] + "\" name=\"" + o[0] + "\" type=\"QString\"/>";
    return "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
           "<qgis projectname=\"\" version=\"3.22.16\">\n"
           "<projectCrs>" +
           localSystem +
           "</projectCrs>\n"
           "<layer-tree-group><layer-tree-layer id=\"" +
           id +
           "\" name=\"points\" checked=\"Qt::Checked\" expanded=\"1\""
           " providerKey=\"ogr\" source=\"" +
           source +
           "\"/></layer-tree-group>\n"
           "<projectlayers><maplayer type=\"vector\" geometry=\"Point\" wkbType=\"Point\" minScale=\"100000000\" maxScale=\"0\""
           " hasScaleBasedVisibilityFlag=\"0\">"
           "<id>" +
           id + "</id><datasource>" + source +
           "</datasource><layername>points</layername>"
           "<srs><spatialrefsys><proj4>+proj=longlat +datum=WGS84 +no_defs</proj4><srsid>3452</srsid><srid>4326</srid>"
           "<authid>EPSG:4326</authid><description>WGS 84</description><projectionacronym>longlat</projectionacronym>"
           "<ellipsoidacronym>EPSG:7030</ellipsoidacronym><geographicflag>true</geographicflag></spatialrefsys></srs>"
           "<provider encoding=\"UTF-8\">ogr</provider>"
           "<renderer-v2 type=\"singleSymbol\" symbollevels=\"0\" enableorderby=\"0\" forceraster=\"0\">"
           "<symbols><symbol type=\"marker\" name=\"0\" alpha=\"1\" clip_to_extent=\"1\" force_rhr=\"0\">"
           "<layer class=\"SimpleMarker\" enabled=\"1\" locked=\"0\" pass=\"0\"><Option type=\"Map\">" +
           marker +
           "</Option></layer></symbol></symbols></renderer-v2>"
           "<blendMode>0</blendMode><featureBlendMode>0</featureBlendMode><layerOpacity>1</layerOpacity>"
           "</maplayer></projectlayers>\n"
           // Layers are drawn in the project's system (reprojected on the
           // fly), over white.
           "<properties><SpatialRefSys><ProjectionsEnabled type=\"int\">1</ProjectionsEnabled></SpatialRefSys>"
           "<Gui><CanvasColorRedPart type=\"int\">255</CanvasColorRedPart><CanvasColorGreenPart type=\"int\">255"
           "</CanvasColorGreenPart><CanvasColorBluePart type=\"int\">255</CanvasColorBluePart></Gui></properties>\n"
           "</qgis>\n";
}

// The desktop GIS's world file: the picture's pixel size and the local map
// coordinates of the centre of its top left pixel.
struct WorldFile {
    double xSize = 0.0, ySize = 0.0, left = 0.0, top = 0.0;
    bool ok = false;
};
WorldFile readWorldFile(const fs::path &path)
{
    std::ifstream in(path);
    double v[6];
    for (double &x : v)
        if (!(in >> x))
            return {};
    if (v[1] != 0.0 || v[2] != 0.0 || !(v[0] > 0.0) || !(v[3] < 0.0))
        return {};
    return {v[0], v[3], v[4], v[5], true};
}

bool haveDesktopGis()
{
    static const bool found = vesk::bench::runQuietly("command -v qgis");
    return found;
}

// The desktop GIS's picture of the project at `width` x `height` showing
// at least `halfWidth` x `halfHeight` metres either side of the view's
// target, in a private home, given two minutes (a box it opens would wait
// for an answer for ever). It may exit with a status other than 0 after
// writing its picture: the run counts when the picture is there.
vesk::bench::ChildRun desktopGisPicture(const fs::path &home, const fs::path &project, int width, int height, double halfWidth,
                                        double halfHeight)
{
    fs::remove_all(home);
    fs::create_directories(home);
    char extent[200];
    std::snprintf(extent, sizeof extent, " %.4f,%.4f,%.4f,%.4f", -halfWidth, -halfHeight, halfWidth, halfHeight);
    vesk::bench::ChildRun run =
        vesk::bench::runMeasured("cd " + shellQuoted(home.string()) + " && env HOME=" + shellQuoted(home.string()) +
                                 " XDG_RUNTIME_DIR=" + shellQuoted(home.string()) +
                                 " timeout 120 qgis --nologo --noversioncheck --noplugins --snapshot shot.png --width " +
                                 std::to_string(width) + " --height " + std::to_string(height) + " --extent " +
                                 shellQuoted(extent) + " --project " + shellQuoted(project.string()));
    std::error_code error;
    run.ok = fs::file_size(home / "shot.png", error) > 0 && !error && fs::exists(home / "shot.pgw");
    return run;
}

void BM_PointPositionsAgainstDesktopGis(benchmark::State &state)
{
    const fs::path folder = fs::temp_directory_path() / ("vesk_point_positions_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const LocalMap map;
    if (!map.ok()) {
        state.SkipWithError("GDAL could not make the local transverse Mercator");
        return;
    }
    // Our empty view first: it gives the map's place in the window.
    const vesk::bench::ChildRun empty = vesk::bench::runMeasured(vesk::bench::pictureCommand(folder / "empty", viewArguments()));
    const QImage emptyPicture(QString::fromStdString((folder / "empty" / "out.png").string()));
    const QRect area = mapArea(emptyPicture);
    if (!empty.ok || area.isEmpty()) {
        state.SkipWithError("our empty view did not show a plain map");
        fs::remove_all(folder);
        return;
    }
    vesk::test::LookDownView view;
    view.lat = kLat;
    view.lon = kLon;
    view.range = kRange;
    view.pitch = kPitch;
    view.width = area.width();
    view.height = area.height();
    const std::vector<vesk::test::GeoPosition> points = vesk::test::lookDownGrid(view, kColumns, kRows, kSpacingPx);
    const fs::path layer = folder / "points.geojson";
    std::ofstream(layer) << vesk::test::pointsGeoJson(points);
    const fs::path project = folder / "points.qgs";
    std::ofstream(project) << desktopGisProject(map, layer);
    std::vector<std::optional<vesk::test::ScreenPoint>> oursExpected;
    for (const auto &p : points)
        oursExpected.push_back(view.screen(p.lat, p.lon));
    const bool peer = haveDesktopGis();
    if (!peer)
        std::fprintf(stderr, "the desktop GIS (Debian qgis) is not installed: the row checks our picture alone\n");
    // The desktop GIS's canvas may be a little smaller than its picture:
    // the extent asked for is scaled once so that its pixels come out as
    // large as ours.
    static double extentScale = 1.0;
    for (auto _ : state) {
        const vesk::bench::ChildRun ours = vesk::bench::runMeasured(
            vesk::bench::pictureCommand(folder / "ours", " --open " + shellQuoted(layer.string()) + viewArguments()));
        const QImage oursPicture(QString::fromStdString((folder / "ours" / "out.png").string()));
        if (!ours.ok || oursPicture.size() != emptyPicture.size()) {
            state.SkipWithError("our run failed");
            break;
        }
        const std::vector<vesk::test::PointMark> oursMarks = vesk::test::findPointMarks(oursPicture, emptyPicture, area);
        const vesk::test::MarkMatching oursMatch = vesk::test::matchMarks(oursExpected, oursMarks, kReachPx);
        state.SetIterationTime(ours.seconds);
        state.counters["points"] = double(points.size());
        state.counters["ours_s"] = ours.seconds;
        state.counters["ours_missing"] = oursMatch.missing;
        state.counters["ours_extra"] = oursMatch.extra;
        state.counters["ours_worst_px"] = oursMatch.worstPx;
        state.counters["ours_m_per_px"] = view.metresPerPixel();
        if (!peer)
            continue;

        const double halfWidth = view.metresPerPixel() * view.width / 2.0 * extentScale;
        const double halfHeight = view.metresPerPixel() * view.height / 2.0 * extentScale;
        vesk::bench::ChildRun theirs =
            desktopGisPicture(folder / "peer", project, view.width, view.height, halfWidth, halfHeight);
        WorldFile world = theirs.ok ? readWorldFile(folder / "peer" / "shot.pgw") : WorldFile{};
        if (world.ok && std::abs(world.xSize / view.metresPerPixel() - 1.0) > 1e-6 && extentScale == 1.0) {
            extentScale = view.metresPerPixel() / world.xSize;
            theirs = desktopGisPicture(folder / "peer", project, view.width, view.height, halfWidth * extentScale,
                                       halfHeight * extentScale);
            world = theirs.ok ? readWorldFile(folder / "peer" / "shot.pgw") : WorldFile{};
        }
        const QImage theirPicture(QString::fromStdString((folder / "peer" / "shot.png").string()));
        if (!world.ok || theirPicture.isNull()) {
            state.SkipWithError("the desktop GIS gave no picture with a world file");
            break;
        }
        // Its picture's continuous coordinates of a local map position and back.
        const double left = world.left - world.xSize / 2.0;
        const double top = world.top - world.ySize / 2.0;
        std::vector<std::optional<vesk::test::ScreenPoint>> theirExpected;
        for (const auto &p : points) {
            double x = p.lon, y = p.lat;
            if (!map.forward->Transform(1, &x, &y)) {
                theirExpected.emplace_back();
                continue;
            }
            theirExpected.push_back(vesk::test::ScreenPoint{(x - left) / world.xSize, (y - top) / world.ySize});
        }
        const std::vector<vesk::test::PointMark> theirMarks =
            vesk::test::findPointMarks(theirPicture, qRgb(255, 255, 255), theirPicture.rect());
        const vesk::test::MarkMatching theirMatch = vesk::test::matchMarks(theirExpected, theirMarks, kReachPx);

        int matched = 0, onlyOurs = 0, onlyTheirs = 0;
        double worst = 0.0, sum = 0.0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const int o = oursMatch.markOf[i];
            const int t = theirMatch.markOf[i];
            onlyOurs += o >= 0 && t < 0 ? 1 : 0;
            onlyTheirs += o < 0 && t >= 0 ? 1 : 0;
            if (o < 0 || t < 0)
                continue;
            double x = left + theirMarks[std::size_t(t)].x * world.xSize;
            double y = top + theirMarks[std::size_t(t)].y * world.ySize;
            if (!map.inverse->Transform(1, &x, &y))
                continue;
            const auto carried = view.screen(y, x);
            if (!carried)
                continue;
            ++matched;
            const double d = std::hypot(oursMarks[std::size_t(o)].x - carried->x, oursMarks[std::size_t(o)].y - carried->y);
            worst = std::max(worst, d);
            sum += d;
        }
        state.counters["qgis_s"] = theirs.seconds;
        state.counters["qgis_missing"] = theirMatch.missing;
        state.counters["qgis_extra"] = theirMatch.extra;
        state.counters["qgis_worst_px"] = theirMatch.worstPx;
        state.counters["qgis_m_per_px"] = world.xSize;
        state.counters["matched"] = matched;
        state.counters["lit_only_ours"] = onlyOurs;
        state.counters["lit_only_qgis"] = onlyTheirs;
        state.counters["worst_offset_px"] = worst;
        state.counters["mean_offset_px"] = matched > 0 ? sum / matched : 0.0;
    }
    state.SetLabel(std::to_string(points.size()) +
                   (peer ? " points, ours against qgis --snapshot at the same view" : " points, ours alone (no qgis)"));
    fs::remove_all(folder);
}
BENCHMARK(BM_PointPositionsAgainstDesktopGis)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) { return vesk::bench::runBenchmarks(argc, argv); }
