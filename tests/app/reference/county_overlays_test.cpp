// County and provincial lines on the map: reading the boundary file, the
// zoom limit, the refresh retries, switching, and hostile files.

#include "tests/app/reference/CountyOverlaysFixture.h"

#include <QDir>
#include <QSignalSpy>

#include <algorithm>
#include <set>

using namespace vesk::test::counties;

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
    EXPECT_TRUE(overlay.counties->isRefreshPending());
    overlay.calls.clear();
    overlay.counties->setEnabled(false);
    ASSERT_EQ(overlay.calls.size(), 2u);
    EXPECT_EQ(overlay.calls[0].what, "remove");
    EXPECT_EQ(overlay.calls[1].what, "remove");
    overlay.calls.clear();
    EXPECT_TRUE(vesk::test::waitUntil([&] { return !overlay.counties->isRefreshPending(); }, 5000));
    EXPECT_TRUE(overlay.calls.empty());
    overlay.counties->scheduleRefresh();
    EXPECT_FALSE(overlay.counties->isRefreshPending());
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
    EXPECT_EQ(said.at(0).at(0).toString(), QStringLiteral("County and provincial lines are not installed: %1 is missing.")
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
        EXPECT_EQ(said.at(0).at(0).toString(), QStringLiteral("County and provincial lines are not installed: %1 is missing.")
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
        ASSERT_TRUE(overlay.counties->isRefreshPending()) << attempts;
        overlay.refresh();
    }
    ASSERT_TRUE(overlay.counties->isRefreshPending());
    // The 40th attempt still retries; the 41st does not.
    EXPECT_TRUE(vesk::test::waitUntil([&] { return overlay.scaleReads == 40; }, 10000));
    EXPECT_TRUE(overlay.counties->isRefreshPending());
    EXPECT_TRUE(vesk::test::waitUntil([&] { return overlay.scaleReads == 41; }, 10000));
    EXPECT_FALSE(overlay.counties->isRefreshPending());
    EXPECT_TRUE(overlay.calls.empty());
    // Retries used up, a view change still gets one attempt (no box yet:
    // nothing more), and the next good view draws.
    overlay.view.haveBox = false;
    overlay.at(40.0, -105.1, 8);
    overlay.counties->scheduleRefresh();
    EXPECT_TRUE(overlay.counties->isRefreshPending());
    EXPECT_TRUE(vesk::test::waitUntil([&] { return overlay.scaleReads == 42; }, 10000));
    EXPECT_FALSE(overlay.counties->isRefreshPending());
    overlay.view.haveBox = true;
    overlay.counties->scheduleRefresh();
    EXPECT_TRUE(vesk::test::waitUntil([&] { return overlay.calls.size() == 2; }, 10000));
    EXPECT_EQ(overlay.scaleReads, 43);
    EXPECT_FALSE(overlay.counties->isRefreshPending());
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
         R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Polygon","coordinates":)" + deep +
             "}}]}",
         false},
        {"NaN positions", collection({feature("A", "Polygon", "[[[NaN, 1], [2, NaN], [3, 3], [NaN, NaN]]]")}), false},
        {"not JSON", "features: none", false},
        {"two million non-features", many, false},
        {"larger than 32 MiB", oversized, false},
        {"no features array", R"({"type":"FeatureCollection","features":{}})", false},
        {"features of the wrong kinds", R"({"features":[1, "x", null, {"geometry":[]}, {"geometry":{"type":7}}]})", false},
        {"positions of text read as 0",
         collection({feature("A", "Polygon", R"([[["a", 40], [-105, "b"], [-105, 40], [-105.1, 40.1]]])")}), true},
        {"overflowing numbers", collection({feature("A", "Polygon", "[[[1e400, 40], [-105, 40], [-105, 41]]]")}), false},
        {"huge numbers", collection({feature("A", "Polygon", "[[[1e308, 40], [-105, 40], [-1e308, -1e308], [-105, 40.1]]]")}),
         true},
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
