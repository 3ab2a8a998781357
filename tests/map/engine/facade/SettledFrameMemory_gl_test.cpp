// Memory of the frames of a settled map on a real OpenGL 4.1 core context:
// a 1280 x 720 view over a relief archive drawn in full again and again
// takes no new pages from the system frame after frame. A software
// rasteriser builds each frame's scene in heap blocks it frees when the
// frame is drawn; were the heap's freed top handed back after each frame,
// every frame would fault its pages in again (some 2,000 a frame here).
#include "map/engine/facade/CesiumMap.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/engine/terrain/TerrariumArchive.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QOpenGLFunctions>

#include <sys/resource.h>

namespace {

using namespace vesk::map::engine;

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

class SettledFrameMemoryOnGl : public vesk::test::MapOnGl {};

TEST_F(SettledFrameMemoryOnGl, FramesDrawnInFullTakeNoNewPagesFrameAfterFrame)
{
    if (!startMap(1280, 720))
        return;
    using namespace vesk::test::terrain;
    const auto archive = vesk::test::makeTempDir("settled-frame-memory") / "relief.pmtiles";
    writeTerrariumArchive(archive, 6, DetailArea{5, 44, 10, 47}, [](int z, int x, int y) { return planeTile(z, x, y, 64); });
    LayerOptions options;
    options.elevationEncoding = "terrarium";
    ASSERT_NE(map->addLayer(LayerKind::Elevation, "Relief", archive.string(), options), 0u);
    Camera camera = vesk::test::downAt(45.8, 7.5, 150'000);
    camera.pitch = -40;
    map->setCamera(camera, 0);
    vesk::test::settle(*map, *gl, 60000);
    ASSERT_FALSE(map->needsRedraw()) << "the map did not settle";

    // A few frames for whatever a first full draw still sets up.
    const auto drawInFull = [&] {
        map->drawNextFrameInFull();
        map->render(gl->framebuffer());
        gl->context().functions()->glFinish();
    };
    for (int i = 0; i < 5; ++i)
        drawInFull();
    constexpr int kFrames = 20;
    const long before = minorFaults();
    const int drawn = map->framesDrawn();
    for (int i = 0; i < kFrames; ++i)
        drawInFull();
    const long faults = minorFaults() - before;
    EXPECT_EQ(map->framesDrawn(), drawn + kFrames);
    // A frame's scene is some 8 MB (2,000 pages); a handful of pages a
    // frame is what the process's other threads may take meanwhile.
    EXPECT_LT(faults, 100 * kFrames) << faults / kFrames << " page faults a frame";
}

} // namespace
