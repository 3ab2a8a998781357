// The heap a software renderer leaves the process: tile-sized images made
// and freed on a worker, each leaving a small block alive behind it (as a
// tile's record outlives its pixels), go back to the system once freed,
// so a worker's heap does not keep the most it ever held.
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using vesk::map::engine::Renderer;

// Bytes the C library holds from the system: its heaps and the blocks it
// mapped on their own.
size_t heldBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.arena + info.hblkhd;
}

TEST(WorkerHeapOnGl, TileImagesFreedOnAWorkerGoBackToTheSystem)
{
    vesk::test::OffscreenGl gl(64, 64);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();

    // 40 images of 1024 x 1024 RGBA (160 MiB), each followed by a small
    // block that stays.
    constexpr size_t kImage = size_t(1024) * 1024 * 4;
    constexpr int kImages = 40;
    std::vector<void *> kept;
    size_t whileHeld = 0, afterwards = 0;
    std::thread worker([&] {
        std::vector<void *> images;
        for (int i = 0; i < kImages; ++i) {
            void *image = std::malloc(kImage);
            ASSERT_NE(image, nullptr);
            std::memset(image, 0x5a, kImage);
            images.push_back(image);
            kept.push_back(std::malloc(256));
        }
        whileHeld = heldBytes();
        for (void *image : images)
            std::free(image);
        afterwards = heldBytes();
    });
    worker.join();
    for (void *block : kept)
        std::free(block);
    ASSERT_GE(whileHeld, size_t(kImages) * kImage) << "the images were made";
    EXPECT_GE(whileHeld - afterwards, size_t(kImages - 1) * kImage) << "the freed images went back to the system";
}

} // namespace
