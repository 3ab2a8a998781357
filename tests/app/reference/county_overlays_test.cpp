// County and provincial lines: reading the boundary file, keeping shared
// borders once, dashing at the screen scale, the zoom limit, the refresh
// retries, switching, and hostile files.

#include "app/reference/CountyOverlays.h"
#include "tests/app/reference/CountyGrid.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

using vesk::app::reference::OverlayHooks;

using vesk::app::reference::CountyOverlays;
using vesk::app::reference::CountyShape;
using vesk::gis::document::LiveLine;
using vesk::base::GeoBox;
using Point = std::pair<double, double>;
using Polyline = std::vector<Point>;

namespace {

constexpr double kPi = 3.14159265358979;

struct Call {
    std::string what; // "set" or "remove"
    QString name;
    std::vector<LiveLine> lines;
    QColor colour;
    double width = 0;
    bool listed = true;
};

struct View {
    double lat = 40.0, lon = -105.0, mpp = 0.0;
    double halfSpan = 0.5;
    bool haveBox = true;
};

double mppAtZoom(double lat, double zoom) { return std::cos(lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, zoom); }

struct Overlay {
    std::vector<Call> calls;
    View view;
    int scaleReads = 0;
    std::unique_ptr<CountyOverlays> counties;

    explicit Overlay(const std::filesystem::path &file)
    {
        OverlayHooks hooks;
        hooks.metresPerPixel = [this] {
            ++scaleReads;
            return view.mpp;
        };
        hooks.target = [this] { return std::pair{view.lat, view.lon}; };
        hooks.groundBox = [this]() -> std::optional<GeoBox> {
            if (!view.haveBox)
                return std::nullopt;
            return GeoBox{view.lat - view.halfSpan, view.lon - view.halfSpan, view.lat + view.halfSpan,
                          view.lon + view.halfSpan};
        };
        hooks.setLivePoints = [](const QString &, const std::vector<vesk::gis::document::LivePoint> &, bool, double, int,
                                 bool) { ADD_FAILURE() << "county lines make no points"; };
        hooks.setLiveLines = [this](const QString &name, const std::vector<LiveLine> &lines, const QColor &colour,
                                    double width, bool listed) {
            calls.push_back({"set", name, lines, colour, width, listed});
        };
        hooks.removeLiveLayer = [this](const QString &name) { calls.push_back({"remove", name, {}, {}, 0, false}); };
        counties = std::make_unique<CountyOverlays>(hooks, QString::fromStdString(file.string()), nullptr);
    }
    void at(double lat, double lon, double zoom)
    {
        view.lat = lat;
        view.lon = lon;
        view.mpp = mppAtZoom(lat, zoom);
    }
    void refresh() { ASSERT_TRUE(QMetaObject::invokeMethod(counties.get(), "refresh")); }
    // Switches on and waits until the file has been read.
    void switchOn()
    {
        counties->setEnabled(true);
        ASSERT_TRUE(vesk::test::waitUntil([this] { return !counties->isLoading(); }, 20000));
    }
};

std::filesystem::path fileWith(const std::string &text)
{
    const auto path = vesk::test::makeTempDir("counties") / "boundaries.geojson";
    vesk::test::writeFile(path, text);
    return path;
}

std::string number(double v)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

std::string ring(const Polyline &points)
{
    std::string out = "[";
    for (std::size_t i = 0; i < points.size(); ++i) {
        out += (i ? "," : "") + std::string("[") + number(points[i].first) + "," + number(points[i].second) + "]";
    }
    return out + "]";
}

std::string feature(const std::string &name, const std::string &type, const std::string &coordinates)
{
    return R"({"type":"Feature","properties":{"County":")" + name + R"("},"geometry":{"type":")" + type +
           R"(","coordinates":)" + coordinates + "}}";
}

std::string collection(const std::vector<std::string> &features)
{
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < features.size(); ++i)
        out += (i ? "," : "") + features[i];
    return out + "]}";
}

// A square of side `size` degrees at (lon, lat), corners only.
Polyline square(double lon, double lat, double size)
{
    return {{lon, lat}, {lon + size, lat}, {lon + size, lat + size}, {lon, lat + size}, {lon, lat}};
}

double metres(const Point &p, const Point &q)
{
    return std::hypot(std::cos((p.second + q.second) * 0.5 * 0.017453292519943278) * 111320.0 * (q.first - p.first),
                      111320.0 * (q.second - p.second));
}

double pathMetres(const Polyline &path)
{
    double total = 0;
    for (std::size_t i = 1; i < path.size(); ++i)
        total += metres(path[i - 1], path[i]);
    return total;
}

// The dashing written out step by step, without passing over any period.
void plainDashes(const Polyline &piece, double dash, double gap, const GeoBox &box, std::vector<Polyline> &out)
{
    bool drawing = true;
    double remaining = dash;
    Polyline current;
    auto emitDash = [&] {
        bool inside = false;
        for (const Point &p : current)
            inside = inside || (p.first >= box.west && p.first <= box.east && p.second >= box.south &&
                                p.second <= box.north);
        if (current.size() >= 2 && inside)
            out.push_back(current);
    };
    for (std::size_t i = 1; i < piece.size(); ++i) {
        Point p = piece[i - 1];
        const Point q = piece[i];
        double length = metres(p, q);
        if (length == 0)
            continue;
        if (drawing && current.empty())
            current.push_back(p);
        while (remaining < length) {
            const double f = remaining / length;
            p = {p.first + (q.first - p.first) * f, p.second + (q.second - p.second) * f};
            current.push_back(p);
            length -= remaining;
            if (drawing) {
                emitDash();
                current.clear();
                drawing = false;
                remaining = gap;
            } else {
                drawing = true;
                remaining = dash;
            }
        }
        remaining -= length;
        if (drawing)
            current.push_back(q);
        else
            current.clear();
    }
    if (drawing)
        emitDash();
}

const GeoBox kWorld{-90, -180, 90, 180};

} // namespace

TEST(CountyDashes, LengthsAndCountsAtTheScreenScale)
{
    struct Case {
        const char *what;
        Polyline piece;
        double metresPerPixel;
        GeoBox box;
        std::size_t dashes;
    };
    const std::vector<Case> cases = {
        // 111.32 m at 3.5 m on, 3 off: 17 whole periods and a short last dash.
        {"0.001 degree north at 1 m/px", {{10.0, 0.0}, {10.0, 0.001}}, 1.0, kWorld, 18},
        {"the same at 2 m/px", {{10.0, 0.0}, {10.0, 0.001}}, 2.0, kWorld, 9},
        {"shorter than one dash", {{10.0, 0.0}, {10.0, 0.00001}, {10.00001, 0.00002}}, 1.0, kWorld, 1},
        {"outside the box", {{10.0, 0.0}, {10.0, 0.001}}, 1.0, GeoBox{1, 1, 2, 2}, 0},
        // Only the dashes with a point at or below 0.0001 degrees north.
        {"box edge included", {{10.0, 0.0}, {10.0, 0.001}}, 1.0, GeoBox{-1, 9, 0.0001, 11}, 2},
        {"single point", {{10.0, 0.0}}, 1.0, kWorld, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Polyline> out;
        CountyOverlays::dashPolyline(c.piece, 3.5 * c.metresPerPixel, 3.0 * c.metresPerPixel, c.box, out);
        ASSERT_EQ(out.size(), c.dashes);
        for (std::size_t i = 0; i + 1 < out.size(); ++i)
            EXPECT_NEAR(pathMetres(out[i]), 3.5 * c.metresPerPixel, 1e-6) << "dash " << i;
    }
    // The short piece becomes one dash holding every one of its points.
    std::vector<Polyline> out;
    CountyOverlays::dashPolyline({{10.0, 0.0}, {10.0, 0.00001}, {10.00001, 0.00002}}, 3.5, 3.0, kWorld, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 3u);

    // 18 dashes on 0.001 degree: the first starts at the piece's start, each
    // next one 6.5 m further on, the last ends at the piece's end.
    out.clear();
    CountyOverlays::dashPolyline({{10.0, 0.0}, {10.0, 0.001}}, 3.5, 3.0, kWorld, out);
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ(out.front().front(), Point(10.0, 0.0));
    EXPECT_NEAR(metres({10.0, 0.0}, out[1].front()), 6.5, 1e-6);
    EXPECT_EQ(out.back().back(), Point(10.0, 0.001));
    EXPECT_NEAR(pathMetres(out.back()), 111.32 - 17 * 6.5, 1e-6);
}

TEST(CountyDashes, PhaseRunsOnAcrossSegments)
{
    // Two segments of 5 m each, 3.5 m on and 1 m off: the first dash ends
    // inside the first segment, the second starts 4.5 m in and turns the
    // corner, the third is the last 1 m.
    const double step = 5.0 / 111320.0;
    const Polyline piece = {{0.0, 0.0}, {0.0, step}, {step, step}};
    std::vector<Polyline> out;
    CountyOverlays::dashPolyline(piece, 3.5, 1.0, kWorld, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].size(), 2u);
    ASSERT_EQ(out[1].size(), 3u);
    EXPECT_NEAR(metres(piece[0], out[1].front()), 4.5, 1e-6);
    EXPECT_EQ(out[1][1], piece[1]);
    EXPECT_NEAR(pathMetres(out[1]), 3.5, 1e-6);
    EXPECT_EQ(out[2].back(), piece[2]);
    EXPECT_NEAR(pathMetres(out[2]), 1.0, 1e-6);
}

TEST(CountyDashes, PassingOverFarPeriodsDrawsWhatTheStepwiseDashingDraws)
{
    // Long straight runs at a fine scale, through, beside and away from a
    // small box: the same dashes, to a few nanodegrees, as the step-by-step
    // walk.
    const GeoBox box{40.001, -105.002, 40.003, -104.999};
    struct Case {
        const char *what;
        Polyline piece;
    };
    const std::vector<Case> cases = {
        {"through the box", {{-106.0, 40.002}, {-104.0, 40.002}}},
        {"into the box and ending there", {{-106.0, 40.0}, {-105.0, 40.002}}},
        {"starting in the box", {{-105.0, 40.002}, {-103.0, 40.5}}},
        {"missing the box", {{-106.0, 41.0}, {-104.0, 41.0}}},
        {"through twice", {{-106.0, 40.002}, {-104.0, 40.002}, {-106.0, 40.0021}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Polyline> fast, plain;
        CountyOverlays::dashPolyline(c.piece, 0.35, 0.3, box, fast);
        plainDashes(c.piece, 0.35, 0.3, box, plain);
        ASSERT_EQ(fast.size(), plain.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
            ASSERT_EQ(fast[i].size(), plain[i].size());
            for (std::size_t j = 0; j < fast[i].size(); ++j) {
                EXPECT_NEAR(fast[i][j].first, plain[i][j].first, 5e-9);
                EXPECT_NEAR(fast[i][j].second, plain[i][j].second, 5e-9);
            }
        }
    }
}

TEST(CountyShapes, SharedBordersAreKeptWithTheFirstArea)
{
    // A | B side by side sharing x = 1; C a copy of A; D with a repeated
    // point; a line, a point and a two-position ring that add nothing.
    const std::string text = collection({
        feature("A", "Polygon", "[" + ring(square(0, 0, 1)) + "]"),
        feature("B", "Polygon", "[" + ring(square(1, 0, 1)) + "]"),
        feature("C", "Polygon", "[" + ring(square(0, 0, 1)) + "]"),
        feature("D", "Polygon", "[" + ring({{5, 5}, {6, 5}, {6, 5}, {6, 6}, {5, 5}}) + "]"),
        feature("L", "LineString", ring({{7, 7}, {8, 8}})),
        feature("P", "Point", "[9, 9]"),
        feature("E", "Polygon", "[[[20, 20], [21, 21]], " + ring(square(2, 0, 1)) + "]"),
    });
    Overlay overlay(fileWith(text));
    overlay.switchOn();
    const auto &counties = overlay.counties->counties();
    std::vector<QString> names;
    for (const CountyShape &c : counties)
        names.push_back(c.name);
    ASSERT_EQ(names, (std::vector<QString>{"A", "B", "D", "E"}));
    // A keeps its whole ring.
    ASSERT_EQ(counties[0].pieces.size(), 1u);
    EXPECT_EQ(counties[0].pieces[0], square(0, 0, 1));
    // B: its ring starts at (1,0), runs (1,0)-(2,0)-(2,1)-(1,1) and then meets
    // the shared edge (1,1)-(1,0).
    ASSERT_EQ(counties[1].pieces.size(), 1u);
    EXPECT_EQ(counties[1].pieces[0], (Polyline{{1, 0}, {2, 0}, {2, 1}, {1, 1}}));
    // D: the repeated point neither breaks the piece nor stays in it.
    ASSERT_EQ(counties[2].pieces.size(), 1u);
    EXPECT_EQ(counties[2].pieces[0], (Polyline{{5, 5}, {6, 5}, {6, 6}, {5, 5}}));
    // E: the two-position ring is dropped but widens the bounds; its square
    // shares x = 2 with B, so the rest of its outline is one piece.
    EXPECT_EQ(counties[3].maxLon, 21.0);
    EXPECT_EQ(counties[3].maxLat, 21.0);
    EXPECT_EQ(counties[3].minLon, 2.0);
    ASSERT_EQ(counties[3].pieces.size(), 1u);
    EXPECT_EQ(counties[3].pieces[0], (Polyline{{2, 0}, {3, 0}, {3, 1}, {2, 1}}));
}

TEST(CountyShapes, RingSplitWhereItRunsAlongAnEarlierArea)
{
    // B's ring begins in the middle of its own outline and crosses the
    // shared stretch with A in the middle: two pieces, not joined.
    const std::string text = collection({
        feature("A", "Polygon", "[" + ring(square(0, 0, 1)) + "]"),
        feature("B", "MultiPolygon",
                "[[" + ring({{1.5, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}, {1.5, 0}}) + "]]"),
    });
    auto counties = CountyOverlays::readCounties(QByteArray::fromStdString(text));
    CountyOverlays::removeSharedEdges(counties);
    ASSERT_EQ(counties.size(), 2u);
    ASSERT_EQ(counties[1].pieces.size(), 2u);
    EXPECT_EQ(counties[1].pieces[0], (Polyline{{1.5, 0}, {2, 0}, {2, 1}, {1, 1}}));
    EXPECT_EQ(counties[1].pieces[1], (Polyline{{1, 0}, {1.5, 0}}));
}

TEST(CountyOverlays, ZoomLimitViewBoxAndLayers)
{
    // Two areas near Denver and one far away in Canada.
    const std::string text = collection({
        feature("Near", "Polygon", "[" + ring(square(-105.2, 39.8, 0.2)) + "]"),
        feature("Far", "Polygon", "[" + ring(square(-80, 50, 1)) + "]"),
    });
    Overlay overlay(fileWith(text));
    overlay.at(40.0, -105.1, 8);
    overlay.switchOn();
    ASSERT_TRUE(overlay.counties->isEnabled());
    ASSERT_EQ(overlay.calls.size(), 2u);
    EXPECT_EQ(overlay.calls[0].name, "County / Provincial lines casing");
    EXPECT_EQ(overlay.calls[0].colour, QColor(0, 0, 0, 102));
    EXPECT_EQ(overlay.calls[0].width, 2.9);
    EXPECT_FALSE(overlay.calls[0].listed);
    EXPECT_EQ(overlay.calls[1].name, "County / Provincial lines");
    EXPECT_EQ(overlay.calls[1].colour, QColor(255, 255, 255, 204));
    EXPECT_EQ(overlay.calls[1].width, 1.3);
    EXPECT_FALSE(overlay.calls[1].listed);
    ASSERT_EQ(overlay.calls[1].lines.size(), 1u);
    EXPECT_EQ(overlay.calls[1].lines[0].label, "Near");
    // Dash length tracks the scale: 3.5 screen pixels each.
    const double mpp = overlay.view.mpp;
    const auto &dashes = overlay.calls[1].lines[0].paths;
    ASSERT_GT(dashes.size(), 10u);
    EXPECT_NEAR(pathMetres(dashes[1]), 3.5 * mpp, 1e-6 * mpp);
    EXPECT_EQ(overlay.calls[0].lines[0].paths.size(), dashes.size());

    // Zoom 4.99 removes both layers, casing first; exactly 5 draws them.
    struct Step {
        double lat, zoom;
        bool drawn;
    };
    for (const Step &step : {Step{40.0, 4.99, false}, Step{0.0, 5.0, true}, Step{-60.0, 4.999, false}}) {
        SCOPED_TRACE(step.zoom);
        overlay.calls.clear();
        overlay.at(step.lat, -105.1, step.zoom);
        overlay.refresh();
        ASSERT_EQ(overlay.calls.size(), 2u);
        EXPECT_EQ(overlay.calls[0].what, step.drawn ? "set" : "remove");
        EXPECT_EQ(overlay.calls[0].name, "County / Provincial lines casing");
        EXPECT_EQ(overlay.calls[1].what, step.drawn ? "set" : "remove");
        EXPECT_EQ(overlay.calls[1].name, "County / Provincial lines");
    }

    // A view that shows no area empties the layers; it removes nothing.
    overlay.calls.clear();
    overlay.at(-30.0, 20.0, 9);
    overlay.refresh();
    ASSERT_EQ(overlay.calls.size(), 2u);
    EXPECT_EQ(overlay.calls[0].what, "set");
    EXPECT_TRUE(overlay.calls[0].lines.empty());
    EXPECT_TRUE(overlay.calls[1].lines.empty());

    // Only dashes touching the widened view: a view on the area's west side
    // gets none of the dashes of its far east side.
    overlay.calls.clear();
    overlay.view.halfSpan = 0.01;
    overlay.at(39.9, -105.2, 14);
    overlay.refresh();
    ASSERT_EQ(overlay.calls.size(), 2u);
    ASSERT_EQ(overlay.calls[1].lines.size(), 1u);
    for (const Polyline &dash : overlay.calls[1].lines[0].paths) {
        bool near = false;
        for (const Point &p : dash)
            near = near || (p.first >= -105.214 && p.first <= -105.186 && p.second >= 39.886 && p.second <= 39.914);
        EXPECT_TRUE(near);
    }

    // Off removes both; a timer pending then finds the switch off and draws
    // nothing, and view changes start no timer.
    overlay.counties->scheduleRefresh();
    EXPECT_TRUE(overlay.counties->refreshPending());
    overlay.calls.clear();
    overlay.counties->setEnabled(false);
    ASSERT_EQ(overlay.calls.size(), 2u);
    EXPECT_EQ(overlay.calls[0].what, "remove");
    EXPECT_EQ(overlay.calls[1].what, "remove");
    overlay.calls.clear();
    EXPECT_TRUE(vesk::test::waitUntil([&] { return !overlay.counties->refreshPending(); }, 5000));
    EXPECT_TRUE(overlay.calls.empty());
    overlay.counties->scheduleRefresh();
    EXPECT_FALSE(overlay.counties->refreshPending());
}

TEST(CountyOverlays, FileReadOnceAndMissingFileSaidOnce)
{
    const auto dir = vesk::test::makeTempDir("counties-missing");
    const auto path = dir / "data" / "boundaries.geojson";
    Overlay overlay(path);
    QSignalSpy said(overlay.counties.get(), &CountyOverlays::message);
    overlay.at(40.0, -105.1, 8);
    overlay.switchOn();
    EXPECT_FALSE(overlay.counties->isEnabled());
    ASSERT_EQ(said.count(), 1);
    EXPECT_EQ(said.at(0).at(0).toString(),
              QStringLiteral("County and provincial lines are not installed: %1 is missing.")
                  .arg(QDir::toNativeSeparators(QString::fromStdString(path.string()))));
    // Written later: not read, nothing said, still off.
    std::filesystem::create_directories(path.parent_path());
    vesk::test::writeFile(path, collection({feature("A", "Polygon", "[" + ring(square(-105.2, 39.8, 0.2)) + "]")}));
    overlay.counties->setEnabled(true);
    EXPECT_FALSE(overlay.counties->isEnabled());
    EXPECT_EQ(said.count(), 1);
    EXPECT_TRUE(overlay.counties->counties().empty());
    EXPECT_TRUE(overlay.calls.empty());

    // A file read once: removing it changes nothing for the next switch-on.
    Overlay held(path);
    held.at(40.0, -105.1, 8);
    held.switchOn();
    ASSERT_TRUE(held.counties->isEnabled());
    std::filesystem::remove(path);
    held.counties->setEnabled(false);
    held.calls.clear();
    held.counties->setEnabled(true);
    EXPECT_TRUE(held.counties->isEnabled());
    ASSERT_EQ(held.calls.size(), 2u);
    EXPECT_EQ(held.calls[1].lines.size(), 1u);
    // On while on: drawn again at once.
    held.calls.clear();
    held.counties->setEnabled(true);
    EXPECT_EQ(held.calls.size(), 2u);
}

TEST(CountyOverlays, DamagedFileIsSaidMissingOnceAndStaysOff)
{
    const std::string good = collection({feature("A", "Polygon", "[" + ring(square(-105.2, 39.8, 0.2)) + "]")});
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "this is no GeoJSON"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"no features array", R"({"type":"FeatureCollection"})"},
        {"only points", collection({feature("P", "Point", "[-105.1, 39.9]")})},
        {"rings too short", collection({feature("S", "Polygon", "[[[-105.1, 39.9], [-105.0, 39.9]]]")})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = fileWith(c.text);
        Overlay overlay(path);
        QSignalSpy said(overlay.counties.get(), &CountyOverlays::message);
        overlay.at(40.0, -105.1, 8);
        overlay.switchOn();
        EXPECT_FALSE(overlay.counties->isEnabled());
        EXPECT_TRUE(overlay.counties->counties().empty());
        ASSERT_EQ(said.count(), 1);
        EXPECT_EQ(said.at(0).at(0).toString(),
                  QStringLiteral("County and provincial lines are not installed: %1 is missing.")
                      .arg(QDir::toNativeSeparators(QString::fromStdString(path.string()))));
        overlay.counties->setEnabled(true); // not read again, not said again
        EXPECT_EQ(said.count(), 1);
        EXPECT_TRUE(overlay.calls.empty());
    }
}

TEST(CountyOverlays, ViewWithoutScaleIsRetriedFortyTimes)
{
    Overlay overlay(fileWith(collection({feature("A", "Polygon", "[" + ring(square(-105.2, 39.8, 0.2)) + "]")})));
    int attempts = 0;
    overlay.view.mpp = 0.0;
    overlay.switchOn(); // attempt 1
    ASSERT_TRUE(overlay.counties->isEnabled());
    attempts = 1;
    // Attempts 2 … 39 at once, then 40 and 41 from the timer itself.
    for (; attempts < 39; ++attempts) {
        ASSERT_TRUE(overlay.counties->refreshPending()) << attempts;
        overlay.refresh();
    }
    ASSERT_TRUE(overlay.counties->refreshPending());
    // The 40th attempt still retries; the 41st does not.
    EXPECT_TRUE(vesk::test::waitUntil([&] { return overlay.scaleReads == 40; }, 10000));
    EXPECT_TRUE(overlay.counties->refreshPending());
    EXPECT_TRUE(vesk::test::waitUntil([&] { return overlay.scaleReads == 41; }, 10000));
    EXPECT_FALSE(overlay.counties->refreshPending());
    EXPECT_TRUE(overlay.calls.empty());
    // Retries used up, a view change still gets one attempt (no box yet:
    // nothing more), and the next good view draws.
    overlay.view.haveBox = false;
    overlay.at(40.0, -105.1, 8);
    overlay.counties->scheduleRefresh();
    EXPECT_TRUE(overlay.counties->refreshPending());
    EXPECT_TRUE(vesk::test::waitUntil([&] { return overlay.scaleReads == 42; }, 10000));
    EXPECT_FALSE(overlay.counties->refreshPending());
    overlay.view.haveBox = true;
    overlay.counties->scheduleRefresh();
    EXPECT_TRUE(vesk::test::waitUntil([&] { return overlay.calls.size() == 2; }, 10000));
    EXPECT_EQ(overlay.scaleReads, 43);
    EXPECT_FALSE(overlay.counties->refreshPending());
}

TEST(CountyOverlays, HostileFilesLoadNothingOrStayBounded)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "[";
    // Two million features that are not objects: nothing reserved for them
    // all, nothing loaded.
    std::string many = R"({"features":[0)";
    for (int i = 1; i < 2000000; ++i)
        many += ",0";
    many += "]}";
    const std::string oversized = R"({"features":[],"pad":")" + std::string(33 << 20, 'x') + "\"}";
    struct Case {
        const char *what;
        std::string text;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"deep arrays", R"({"type":"FeatureCollection","features":)" + deep, false},
        {"deep coordinates",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Polygon","coordinates":)" +
             deep + "}}]}",
         false},
        {"NaN positions", collection({feature("A", "Polygon", "[[[NaN, 1], [2, NaN], [3, 3], [NaN, NaN]]]")}), false},
        {"not JSON", "features: none", false},
        {"two million non-features", many, false},
        {"larger than 32 MiB", oversized, false},
        {"no features array", R"({"type":"FeatureCollection","features":{}})", false},
        {"features of the wrong kinds", R"({"features":[1, "x", null, {"geometry":[]}, {"geometry":{"type":7}}]})",
         false},
        {"positions of text read as 0",
         collection({feature("A", "Polygon", R"([[["a", 40], [-105, "b"], [-105, 40], [-105.1, 40.1]]])")}), true},
        {"overflowing numbers", collection({feature("A", "Polygon", "[[[1e400, 40], [-105, 40], [-105, 41]]]")}),
         false},
        {"huge numbers",
         collection({feature("A", "Polygon", "[[[1e308, 40], [-105, 40], [-1e308, -1e308], [-105, 40.1]]]")}), true},
        // Runs of millions of kilometres through a view of a few metres.
        {"far but finite positions",
         collection({feature("A", "Polygon", "[[[1e10, 40], [-105, 40], [-105, 40.1], [-1e10, 40.0005]]]")}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Overlay overlay(fileWith(c.text));
        QSignalSpy said(overlay.counties.get(), &CountyOverlays::message);
        overlay.view.halfSpan = 0.001;
        overlay.at(40.0, -105.0, 22);
        QElapsedTimer clock;
        clock.start();
        overlay.switchOn();
        EXPECT_EQ(overlay.counties->isEnabled(), c.loads);
        // A file that gives nothing is said to be missing, once.
        EXPECT_EQ(said.count(), c.loads ? 0 : 1);
        EXPECT_LT(clock.elapsed(), 5000);
        for (const CountyShape &county : overlay.counties->counties())
            for (const auto &piece : county.pieces)
                for (const Point &p : piece) {
                    EXPECT_TRUE(std::isfinite(p.first));
                    EXPECT_TRUE(std::isfinite(p.second));
                }
    }
}

namespace {

// About as many areas as the US has counties, each a half-degree square
// with a point every 1.4 km of its outline, sharing borders with its
// neighbours: a file that takes far longer than a frame to read.
const std::filesystem::path &largeFile()
{
    static const std::filesystem::path path = fileWith(vesk::test::countyGridGeoJson(60, 50, 40, 0.5, -110.0, 30.0));
    return path;
}

// The longest wait, in milliseconds, of a 10 ms timer on this thread while
// `until` does not yet hold, the event loop running all along.
qint64 longestLateness(const std::function<bool()> &until, int timeoutMs)
{
    QTimer tick;
    tick.setInterval(10);
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart() - 10);
    });
    sinceTick.start();
    tick.start();
    EXPECT_TRUE(vesk::test::waitUntil(until, timeoutMs));
    longest = std::max(longest, sinceTick.elapsed() - 10);
    return longest;
}

std::size_t layerSets(const std::vector<Call> &calls)
{
    return std::size_t(std::count_if(calls.begin(), calls.end(), [](const Call &c) { return c.what == "set"; }));
}

} // namespace

TEST(CountyOverlaysLoading, SwitchingOnReturnsAtOnceAndTheLinesFollowTheRead)
{
    const auto &path = largeFile();
    Overlay overlay(path);
    overlay.at(42.5, -95.0, 9);
    QElapsedTimer clock;
    clock.start();
    overlay.counties->setEnabled(true);
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_TRUE(overlay.counties->isEnabled());
    ASSERT_TRUE(overlay.counties->isLoading());
    EXPECT_TRUE(overlay.calls.empty());

    // A view change while the file is read: the refresh it asks for finds
    // nothing to draw yet, and the lines come for the view of that moment.
    overlay.at(35.2, -104.8, 9);
    overlay.counties->scheduleRefresh();
    const qint64 lateness = longestLateness([&] { return !overlay.counties->isLoading(); }, 30000);
    EXPECT_LT(lateness, 100);
    EXPECT_EQ(overlay.counties->counties().size(), 3000u);
    ASSERT_EQ(overlay.calls.size(), 2u);
    EXPECT_EQ(overlay.calls[0].name, "County / Provincial lines casing");
    EXPECT_EQ(overlay.calls[1].name, "County / Provincial lines");
    std::set<QString> names;
    for (const LiveLine &line : overlay.calls[1].lines)
        names.insert(line.label);
    // (35.2 N, 104.8 W) lies in row 10, column 10.
    EXPECT_TRUE(names.count("Area 610")) << names.size();
    EXPECT_FALSE(names.count("Area 0"));
}

TEST(CountyOverlaysLoading, SwitchedOffWhileReadingEndsWithNoLayers)
{
    const auto &path = largeFile();
    {
        // Off during the read: nothing is drawn when it arrives, and the
        // next switch-on draws at once without reading again.
        Overlay overlay(path);
        overlay.at(35.2, -104.8, 9);
        QSignalSpy said(overlay.counties.get(), &CountyOverlays::message);
        overlay.counties->setEnabled(true);
        overlay.counties->scheduleRefresh();
        overlay.counties->setEnabled(false);
        EXPECT_FALSE(overlay.counties->isEnabled());
        ASSERT_TRUE(vesk::test::waitUntil([&] { return !overlay.counties->isLoading(); }, 30000));
        EXPECT_TRUE(vesk::test::waitUntil([&] { return !overlay.counties->refreshPending(); }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(layerSets(overlay.calls), 0u);
        EXPECT_FALSE(overlay.counties->isEnabled());
        EXPECT_EQ(said.count(), 0);
        EXPECT_EQ(overlay.counties->counties().size(), 3000u);
        overlay.calls.clear();
        overlay.counties->setEnabled(true);
        EXPECT_FALSE(overlay.counties->isLoading());
        EXPECT_EQ(layerSets(overlay.calls), 2u);
    }
    {
        // Off and on again during the read: drawn once, when it arrives.
        Overlay overlay(path);
        overlay.at(35.2, -104.8, 9);
        overlay.counties->setEnabled(true);
        overlay.counties->setEnabled(false);
        overlay.counties->setEnabled(true);
        ASSERT_TRUE(vesk::test::waitUntil([&] { return !overlay.counties->isLoading(); }, 30000));
        EXPECT_EQ(layerSets(overlay.calls), 2u);
        EXPECT_TRUE(overlay.counties->isEnabled());
    }
}

TEST(CountyOverlaysLoading, MissingFileIsSaidWhenTheReadEnds)
{
    const auto path = vesk::test::makeTempDir("counties-absent") / "boundaries.geojson";
    Overlay overlay(path);
    QSignalSpy said(overlay.counties.get(), &CountyOverlays::message);
    overlay.at(40.0, -105.1, 8);
    // Switched off before the read ends: still said, and it stays off.
    overlay.counties->setEnabled(true);
    overlay.counties->setEnabled(false);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return said.count() == 1; }, 10000));
    EXPECT_FALSE(overlay.counties->isLoading());
    EXPECT_FALSE(overlay.counties->isEnabled());
    overlay.counties->setEnabled(true);
    EXPECT_FALSE(overlay.counties->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(said.count(), 1);
    EXPECT_EQ(layerSets(overlay.calls), 0u);
}

TEST(CountyOverlaysLoading, DestroyedWhileReadingNeitherWaitsNorCalls)
{
    const auto &path = largeFile();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Overlay overlay(path);
        overlay.at(35.2, -104.8, 9);
        overlay.counties->setEnabled(true);
        overlay.counties->scheduleRefresh();
        ASSERT_TRUE(overlay.counties->isLoading());
        // Destroyed at once, or once the worker is well into the file.
        if (round > 0)
            QThread::msleep(round == 1 ? 20 : 150);
        QElapsedTimer clock;
        clock.start();
        overlay.counties.reset();
        EXPECT_LT(clock.elapsed(), 100);
        // The worker gives up; whatever it would have handed back goes
        // nowhere and nothing is drawn.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(overlay.calls.empty());
    }
}
