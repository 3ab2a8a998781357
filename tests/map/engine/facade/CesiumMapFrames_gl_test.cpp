// Frames of a settled map on a real OpenGL 4.1 core context: a frame drawn
// from the same inputs as the one before leaves the framebuffer as it is
// yet still counts for settling, and every change of what is drawn (the
// camera, the size, a layer, the grid, the sky, the own position, tiles
// arriving) draws again, ending on the picture a full draw gives. The
// frames of an unchanged view take the symbols of the last drawn frame
// instead of gathering them again. While tiles load under a still view, a
// costly picture is held until its span has passed, and a crowd of new
// points waits for the loading to end.
#include "map/engine/facade/CesiumMap.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/ImageCompare.h"

#include "base/Clock.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vesk::map::engine;
using vesk::test::differingPixels;
using vesk::test::downAt;
using vesk::test::filledBox;
using vesk::test::solidIcon;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class FramesOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override
    {
        if (!startMap(kWidth, kHeight))
            return;
        map->setCamera(downAt(0, 0, 12'000'000), 0);
        settle();
    }
    void settle()
    {
        vesk::test::settle(*map, *gl, 60000);
        ASSERT_FALSE(map->needsRedraw()) << "the map did not settle";
    }
    // The settled picture must be the one a full draw of the same view gives.
    void expectPictureOfAFullDraw(const std::string &what)
    {
        const QImage settled = gl->image();
        const int drawn = map->framesDrawn();
        map->drawNextFrameInFull();
        map->render(gl->framebuffer());
        EXPECT_EQ(map->framesDrawn(), drawn + 1) << what;
        EXPECT_EQ(differingPixels(settled, gl->image()), 0) << what << ": the kept picture is stale";
    }
};

TEST_F(FramesOnGl, RepeatedFramesOfASettledViewKeepThePictureAndCount)
{
    map->addFeatureLayer("box", {filledBox(-30, -20, 30, 20, Rgba{220, 30, 30, 255})});
    map->setGridVisible(false, true);
    map->setOwnPosition(OwnPosition{GeoPoint{5, 5, 0}, 45.0, false});
    ASSERT_NO_FATAL_FAILURE(settle());
    const QImage drawnPicture = gl->image();
    ASSERT_GT(differingPixels(drawnPicture, QImage(drawnPicture.size(), drawnPicture.format())), 1000) << "something is drawn";

    const int rendered = map->framesRendered();
    const int drawn = map->framesDrawn();
    for (int i = 0; i < 5; ++i) {
        map->render(gl->framebuffer());
        EXPECT_FALSE(map->lastFrameDrawn()) << "frame " << i;
    }
    EXPECT_EQ(map->framesRendered(), rendered + 5) << "repeated frames still count as frames";
    EXPECT_EQ(map->framesDrawn(), drawn) << "a repeated frame reaches no pass";
    EXPECT_EQ(differingPixels(drawnPicture, gl->image()), 0) << "the framebuffer keeps the drawn picture";
    EXPECT_FALSE(map->needsRedraw());

    expectPictureOfAFullDraw("the settled view");
    map->render(gl->framebuffer());
    EXPECT_FALSE(map->lastFrameDrawn()) << "a forced frame is drawn once";
}

TEST_F(FramesOnGl, OwedFramesAfterLoadingRepeatThePictureWithoutDrawing)
{
    // A new place loads tiles; the frames owed once loading ends are frames
    // of an unchanged picture.
    map->setCamera(downAt(40, 60, 2'000'000), 0);
    const int rendered = map->framesRendered();
    const int drawn = map->framesDrawn();
    ASSERT_NO_FATAL_FAILURE(settle());
    const int frames = map->framesRendered() - rendered;
    const int draws = map->framesDrawn() - drawn;
    EXPECT_GE(frames - draws, 5) << frames << " frames, " << draws << " drawn";
    EXPECT_GE(draws, 1);
    expectPictureOfAFullDraw("after loading");
}

TEST_F(FramesOnGl, EveryFrameOfAFlightIsDrawn)
{
    // Only the start of a flight is asked for; each of its frames moves the
    // camera and so draws.
    map->setCamera(downAt(20, 30, 8'000'000), 1);
    int frames = 0;
    QImage last = gl->image();
    int changed = 0;
    while (map->needsRedraw() && frames < 2000) {
        const int drawn = map->framesDrawn();
        map->render(gl->framebuffer());
        ++frames;
        const QImage now = gl->image();
        if (differingPixels(now, last) > 0) {
            ++changed;
            EXPECT_EQ(map->framesDrawn(), drawn + 1) << "frame " << frames << " changed the picture without a draw";
        }
        last = now;
    }
    EXPECT_GE(changed, 3) << "the flight moved the picture";
    expectPictureOfAFullDraw("after the flight");
}

TEST_F(FramesOnGl, EveryChangeOfWhatIsDrawnDrawsAgain)
{
    uint64_t layer = 0;
    struct Case {
        const char *what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"a camera move", [&] { map->setCamera(downAt(1, 0, 12'000'000), 0); }},
        {"a camera turn",
         [&] {
             Camera c = downAt(1, 0, 12'000'000);
             c.heading = 30;
             map->setCamera(c, 0);
         }},
        {"a feature layer",
         [&] {
             layer = map->addFeatureLayer("box", {filledBox(-30, -20, 30, 20, Rgba{30, 30, 220, 255})});
         }},
        {"its opacity", [&] { map->setLayerOpacity(layer, 0.4); }},
        {"its visibility", [&] { map->setLayerVisible(layer, false); }},
        {"its removal", [&] { map->removeLayer(layer); }},
        {"the grid", [&] { map->setGridVisible(false, true); }},
        {"the sky", [&] { map->setSkyVisible(true); }},
        {"the own position",
         [&] {
             map->setOwnPosition(OwnPosition{GeoPoint{-5, 10, 0}, std::nullopt, false});
         }},
        {"the size", [&] { map->resize(kWidth - 40, kHeight - 20, 1.0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QImage before = gl->image();
        const int drawn = map->framesDrawn();
        c.change();
        map->render(gl->framebuffer());
        EXPECT_TRUE(map->lastFrameDrawn());
        EXPECT_EQ(map->framesDrawn(), drawn + 1);
        ASSERT_NO_FATAL_FAILURE(settle());
        expectPictureOfAFullDraw(c.what);
        if (std::string(c.what) != "its removal" && std::string(c.what) != "the size")
            EXPECT_GT(differingPixels(before, gl->image()), 0) << "the change shows";
    }
}

// Markers of a feature layer and the own position: the frames owed by the
// settled map gather no symbols, and a marker moved, the own position
// moved, a new icon and a camera move each gather them again for the next
// frame, which shows the change and is the picture of a full draw.
TEST_F(FramesOnGl, OwedFramesTakeTheSymbolsOfTheLastDrawnFrame)
{
    const int32_t icon = map->addIcon(solidIcon(10, {30, 200, 30, 255}));
    ASSERT_GE(icon, 0);
    const auto markers = [icon](double lon) {
        std::vector<MapFeature> features;
        for (int i = 0; i < 50; ++i) {
            MapFeature feature;
            feature.parts.push_back({0, {{GeoPoint{-20.0 + i * 0.8, lon + (i % 5) * 3.0, std::nullopt}}}});
            feature.icon = icon;
            features.push_back(std::move(feature));
        }
        return features;
    };
    const uint64_t layer = map->addFeatureLayer("markers", markers(-10));
    map->setOwnPosition(OwnPosition{GeoPoint{5, 5, 0}, 45.0, false});
    ASSERT_NO_FATAL_FAILURE(settle());

    const int gathered = map->spriteGatherings();
    for (int i = 0; i < 5; ++i)
        map->render(gl->framebuffer());
    EXPECT_EQ(map->spriteGatherings(), gathered) << "frames of an unchanged view gather nothing";
    expectPictureOfAFullDraw("the settled markers");

    struct Case {
        const char *what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"markers moved", [&] { map->setFeatures(layer, markers(15)); }},
        {"the own position moved",
         [&] {
             map->setOwnPosition(OwnPosition{GeoPoint{-8, -12, 0}, 90.0, false});
         }},
        {"markers of a new icon",
         [&] {
             const int32_t other = map->addIcon(solidIcon(10, {220, 30, 30, 255}));
             std::vector<MapFeature> features = markers(15);
             for (MapFeature &feature : features)
                 feature.icon = other;
             map->setFeatures(layer, std::move(features));
         }},
        {"a camera move", [&] { map->setCamera(downAt(2, 3, 11'000'000), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(settle());
        const QImage before = gl->image();
        const int gatheredBefore = map->spriteGatherings();
        c.change();
        map->render(gl->framebuffer());
        EXPECT_TRUE(map->lastFrameDrawn());
        EXPECT_GT(map->spriteGatherings(), gatheredBefore);
        EXPECT_GT(differingPixels(before, gl->image()), 0) << "the change shows";
        ASSERT_NO_FATAL_FAILURE(settle());
        expectPictureOfAFullDraw(c.what);
    }
}

// A clock that moves by `step` at every reading, as if what came between
// two readings took that long, and when told to.
class SteppingClock final : public vesk::base::Clock {
public:
    std::int64_t wallMs() const override { return 1'700'000'000'000; }
    std::int64_t steadyMs() const override { return m_now.fetch_add(step.load()) + step.load(); }
    void advanceMs(std::int64_t ms) { m_now.fetch_add(ms); }
    std::atomic<std::int64_t> step{0};

private:
    mutable std::atomic<std::int64_t> m_now{1'000'000};
};

// While the overlay of a new feature layer loads under a still view (its
// first two frames are loading frames whatever the workers do), the frames
// after the one that showed the change keep its picture until four times
// what drawing it took has passed on the map's clock, and at most two
// seconds after that drawing ended; the settled picture is the one of a
// full draw.
class HeldFramesOnGl : public FramesOnGl {
protected:
    void SetUp() override
    {
        auto own = std::make_shared<EngineServices>(*vesk::test::engineServices());
        own->clock = &clock;
        services = own;
        FramesOnGl::SetUp();
    }
    // Adds a feature layer and draws the frame that shows it, the drawing
    // taking `ms` on the clock.
    void addLayerDrawnIn(std::int64_t ms, Rgba colour)
    {
        map->addFeatureLayer("box", {filledBox(-30, -20, 30, 20, colour)});
        clock.step = ms;
        map->render(gl->framebuffer());
        clock.step = 0;
        ASSERT_TRUE(map->lastFrameDrawn()) << "the change draws at once";
    }
    SteppingClock clock;
};

TEST_F(HeldFramesOnGl, LoadingFramesOfAStillViewHoldACostlyPicture)
{
    if (!map)
        return;
    const QImage before = gl->image();
    ASSERT_NO_FATAL_FAILURE(addLayerDrawnIn(100, Rgba{220, 30, 30, 255}));
    const QImage shown = gl->image();
    clock.advanceMs(100);
    const int drawn = map->framesDrawn();
    map->render(gl->framebuffer());
    EXPECT_FALSE(map->lastFrameDrawn()) << "200 ms after a frame that took 100";
    EXPECT_EQ(map->framesDrawn(), drawn);
    EXPECT_TRUE(map->needsRedraw()) << "a held frame leaves the loading to the frames after it";
    EXPECT_EQ(differingPixels(shown, gl->image()), 0) << "the held frame keeps the picture";

    ASSERT_NO_FATAL_FAILURE(addLayerDrawnIn(100, Rgba{30, 220, 30, 255}));
    clock.advanceMs(400);
    map->render(gl->framebuffer());
    EXPECT_TRUE(map->lastFrameDrawn()) << "500 ms after a frame that took 100";

    ASSERT_NO_FATAL_FAILURE(addLayerDrawnIn(1000, Rgba{30, 30, 220, 255}));
    clock.advanceMs(2500);
    map->render(gl->framebuffer());
    EXPECT_TRUE(map->lastFrameDrawn()) << "3.5 s after a frame that took 1 s";

    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_GT(differingPixels(before, gl->image()), 0) << "the layers show";
    expectPictureOfAFullDraw("after the held frames");
}

// A crowd of new points (kWaitingCrowd or more) opened as tiles begin to
// load is left out of the frames drawn while they load and shown by the
// frame that ends the loading, whose picture is that of a full draw (the
// frames between keep the picture that left them out); fewer
// points are drawn at once. Loading that goes on past kLongestCrowdWait
// has them drawn all the same, and points once drawn never wait again.
class CrowdFramesOnGl : public HeldFramesOnGl {
protected:
    // A layer of `points` markers in a grid around the view's centre and a
    // filled box, whose overlay makes the frames after it loading frames.
    uint64_t addCrowd(std::size_t points)
    {
        std::vector<MapFeature> features{filledBox(-40, -25, -35, -20, Rgba{220, 30, 30, 255})};
        for (std::size_t i = 0; i < points; ++i) {
            MapFeature feature;
            feature.parts.push_back(
                {0, {{GeoPoint{-20.0 + double(i / 250) * 0.2, -30.0 + double(i % 250) * 0.24, std::nullopt}}}});
            feature.icon = icon;
            features.push_back(std::move(feature));
        }
        return map->addFeatureLayer("crowd", std::move(features));
    }
    int32_t icon = -1;
};

TEST_F(CrowdFramesOnGl, ACrowdOfNewPointsWaitsWhileTilesLoad)
{
    if (!map)
        return;
    icon = map->addIcon(solidIcon(4, {30, 200, 30, 255}));
    ASSERT_GE(icon, 0);
    ASSERT_NO_FATAL_FAILURE(settle());
    struct Case {
        const char *what;
        std::size_t points;
        std::int64_t loadingMs; // on the map's clock between the first two frames
        bool secondWaits;
    };
    const std::size_t crowd = CesiumMap::kWaitingCrowd;
    for (const Case &c : {Case{"a crowd", crowd, 0, true}, Case{"fewer points", crowd - 1, 0, false},
                          Case{"a crowd whose loading goes on", crowd, 2500, false}}) {
        SCOPED_TRACE(c.what);
        const bool waits = c.points >= crowd;
        const uint64_t layer = addCrowd(c.points);
        map->render(gl->framebuffer());
        ASSERT_TRUE(map->lastFrameDrawn()) << "the change draws at once";
        EXPECT_EQ(map->crowdLeftOut(), waits);
        EXPECT_EQ(map->renderer().symbolsDrawn() == 0, waits);
        clock.advanceMs(c.loadingMs);
        map->render(gl->framebuffer());
        EXPECT_EQ(map->lastFrameDrawn(), !c.secondWaits) << "a still view keeps the picture while the crowd waits";
        EXPECT_EQ(map->crowdLeftOut(), c.secondWaits);
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_FALSE(map->crowdLeftOut());
        EXPECT_GT(map->renderer().symbolsDrawn(), 0u);
        expectPictureOfAFullDraw(c.what);

        // The same points under a new loading are drawn at once.
        const uint64_t box = map->addFeatureLayer("box", {filledBox(35, 20, 40, 25, Rgba{30, 30, 220, 255})});
        map->render(gl->framebuffer());
        ASSERT_TRUE(map->lastFrameDrawn());
        EXPECT_FALSE(map->crowdLeftOut());
        EXPECT_GT(map->renderer().symbolsDrawn(), 0u);
        map->removeLayer(box);
        map->removeLayer(layer);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

} // namespace
