// Pipelines drawn ahead of time: the renderer names each pipeline the map
// may need next once, each draws in a context of its own on another
// thread, and none of it changes the map's picture.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace vesk::map::engine;
using vesk::test::downAt;

// Checks the pipeline warm-ups from their listing to their drawing. The fixture shows a map with
// one filled area; the test drains the renderer's queue of warm-ups, checks what each one asks
// for, then draws them all on a worker thread and compares pictures taken before and after. The
// context moves to the worker and back, so the order of those steps matters. A second test needs
// no map and checks how a failed draw reports its reason.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

class WarmUpOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override
    {
        samples = 4;
        // Returning here does not by itself stop the test body from running, so the body checks gl
        // again before using the map.
        if (!startMap(kWidth, kHeight))
            return;
        map->setCamera(downAt(10, 20, 2'000'000), 0);
        // The box spans 15 to 25 by 5 to 15, so its centre lies under the camera.
        map->addFeatureLayer("area", {vesk::test::filledBox(15, 5, 25, 15, {220, 30, 30, 255})});
        vesk::test::settle(*map, *gl);
    }
    QImage picture()
    {
        map->drawNextFrameInFull();
        map->render(gl->framebuffer());
        return gl->image();
    }
};

// The drapes are two flags side by side: "drapes 10" means the first is set and the second is not.
std::string describe(const PipelineWarmUp &w)
{
    return "pass " + std::to_string(int(w.pass)) + " overlays " + std::to_string(w.overlays) + " drapes " +
           std::to_string(w.drape0) + std::to_string(w.drape1) + " units " + std::to_string(w.units.size());
}

TEST_F(WarmUpOnGl, EachPipelineIsGivenOnceAndDrawsOnAnotherThreadWithoutChangingThePicture)
{
    if (!gl || !gl->ready())
        return;
    const QImage before = picture();

    std::vector<PipelineWarmUp> given;
    while (std::optional<PipelineWarmUp> next = map->renderer().nextWarmUp()) {
        for (const PipelineWarmUp &earlier : given)
            ASSERT_FALSE(earlier == *next) << "given twice: " << describe(*next);
        given.push_back(*next);
        // Bounds the loop, which otherwise ends only when nextWarmUp returns nothing.
        ASSERT_LT(given.size(), 200u) << "the warm-ups never end";
    }
    // First what the frame bringing new tiles most likely draws with: the
    // tiles with one more overlay of a four-channel image, and symbols.
    ASSERT_GE(given.size(), 2u);
    EXPECT_EQ(given[0].pass, PipelineWarmUp::Pass::Terrain) << describe(given[0]);
    ASSERT_GE(given[0].overlays, 1) << describe(given[0]);
    ASSERT_GE(given[0].units.size(), size_t(given[0].overlays)) << describe(given[0]);
    // The last overlay's unit, so 2 overlays look at units[1]. The two assertions above keep the
    // index in range; 0 overlays would wrap it round.
    EXPECT_EQ(given[0].units[size_t(given[0].overlays - 1)], (PipelineWarmUp::TextureKind{4, false})) << describe(given[0]);
    EXPECT_EQ(given[1].pass, PipelineWarmUp::Pass::Sprites) << describe(given[1]);
    EXPECT_EQ(given[1].units, (std::vector<PipelineWarmUp::TextureKind>{PipelineWarmUp::TextureKind{4, false}}));
    std::set<PipelineWarmUp::Pass> passes;
    int drawnOverlays = -1;
    for (const PipelineWarmUp &w : given) {
        passes.insert(w.pass);
        EXPECT_EQ(w.samples, 4) << "the samples of the framebuffer drawn into: " << describe(w);
        if (w.pass == PipelineWarmUp::Pass::Terrain) {
            const size_t drapes = (w.drape0 ? 1 : 0) + (w.drape1 ? 1 : 0);
            EXPECT_EQ(w.units.size(), size_t(w.overlays) + drapes) << describe(w);
            // A warm-up is one overlay ahead of what is drawn, so 2 overlays here count as 1
            // drawn.
            if (!w.drape0)
                drawnOverlays = std::max(drawnOverlays, w.overlays - 1);
        }
    }
    EXPECT_EQ(passes, (std::set<PipelineWarmUp::Pass>{PipelineWarmUp::Pass::Lines, PipelineWarmUp::Pass::Sprites,
                                                      PipelineWarmUp::Pass::Terrain}));
    EXPECT_GE(drawnOverlays, 1) << "the variant after the one the area's overlay is drawn with";
    // Asked again with nothing new shown, there is nothing.
    map->render(gl->framebuffer());
    EXPECT_FALSE(map->renderer().nextWarmUp().has_value());

    // Each draws in a context of its own on another thread, as the window
    // has them drawn.
    QOffscreenSurface surface;
    surface.setFormat(gl->context().format());
    surface.create();
    // No share context is set, so the map's own GL objects are not visible in this one.
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(gl->context().format());
    ASSERT_TRUE(context->create());
    std::vector<std::string> failures;
    QThread *const testThread = QThread::currentThread();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        if (context->makeCurrent(&surface)) {
            for (const PipelineWarmUp &w : given) {
                std::string reason;
                if (!drawWarmUp(w, &reason))
                    failures.push_back(describe(w) + ": " + reason);
            }
            // Qt needs the context released before it changes thread, and only the thread that
            // owns it may hand it on, so the worker gives it back itself.
            context->doneCurrent();
        } else {
            failures.push_back("the context could not be made current");
        }
        context->moveToThread(testThread);
    }));
    // Must come before the start: makeCurrent works only on the thread the context belongs to.
    context->moveToThread(worker.get());
    worker->start();
    ASSERT_TRUE(worker->wait(60000));
    // front() is evaluated only when the expectation fails, so never on an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    context.reset();

    gl->makeCurrent();
    const QImage after = picture();
    EXPECT_EQ(before, after) << "the warm-ups left the picture as it was";
}

TEST(WarmUpDraw, FailsWithTheReasonWhenItsFramebufferCannotBeMade)
{
    vesk::test::OffscreenGl gl(16, 16);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    ASSERT_TRUE(renderer.initialize(gl.resolver()).ok());
    // Samples the driver does not offer: the framebuffer cannot be made.
    PipelineWarmUp w;
    w.pass = PipelineWarmUp::Pass::Lines;
    w.samples = 1 << 20;
    std::string reason;
    EXPECT_FALSE(drawWarmUp(w, &reason));
    EXPECT_EQ(reason, "the framebuffer is incomplete");
    // Only the sample count changes, which ties the failure above to it.
    w.samples = 0;
    EXPECT_TRUE(drawWarmUp(w, &reason)) << reason;
}

} // namespace
