// Renderer pieces that need no GL context: the GPU byte estimate, the
// extension reading, the trash queue and the mipmap levels of uploads.
#include "map/engine/render/Renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace vesk::map::engine;

TEST(RendererPieces, TextureBytesAndCapabilities)
{
    // Three channels are counted as four bytes a texel, and a third more is added for the smaller
    // mipmap levels: 256 × 256 × 4 × 4 / 3 is 349,525 after the fraction is dropped.
    vesk::map::tiles::ImageAsset rgb;
    rgb.width = 256;
    rgb.height = 256;
    rgb.channels = 3;
    EXPECT_EQ(textureBytes(rgb), 349'525);
    // One channel stays one byte a texel: 100 × 4 / 3 gives 133.
    vesk::map::tiles::ImageAsset grey;
    grey.width = 10;
    grey.height = 10;
    grey.channels = 1;
    EXPECT_EQ(textureBytes(grey), 133);

    struct Case {
        std::vector<std::string> extensions;
        float driverAnisotropy;
        float anisotropy;
        int64_t memory;
    };
    // The driver's anisotropy counts only with its extension and is capped at 16; without it the
    // value is 1. Memory is 0 when neither memory extension is named, and the 8192 reading wins
    // over the 2048 one whichever name is listed first.
    const Case cases[] = {
        {{"GL_EXT_texture_filter_anisotropic"}, 32.0f, 16.0f, 0},
        {{"GL_EXT_texture_filter_anisotropic"}, 4.0f, 4.0f, 0},
        {{"GL_ARB_other"}, 32.0f, 1.0f, 0},
        {{"GL_ATI_meminfo", "GL_NVX_gpu_memory_info"}, 1.0f, 1.0f, 8192LL * 1024},
        {{"GL_NVX_gpu_memory_info", "GL_ATI_meminfo"}, 1.0f, 1.0f, 8192LL * 1024},
        {{"GL_ATI_meminfo"}, 1.0f, 1.0f, 2048LL * 1024},
    };
    for (const Case &c : cases) {
        // The driver is asked through callables, so fixed answers stand in for a GL context. The
        // memory answers are scaled by 1024 to bytes.
        const GlCapabilities caps = readCapabilities(
            c.extensions, [&] { return c.driverAnisotropy; }, [] { return int64_t(8192); }, [] { return int64_t(2048); });
        // The label takes the first extension, so a case added with an empty list would break
        // here.
        EXPECT_EQ(caps.maxAnisotropy, c.anisotropy) << c.extensions.front();
        EXPECT_EQ(caps.gpuMemoryBytes, c.memory) << c.extensions.front();
    }
}

TEST(RendererPieces, TrashQueuesEveryNameOfATileButZero)
{
    Renderer::Trash trash;
    GpuTile tile;
    GpuDraw a;
    a.vertexArray = 3;
    a.vertexBuffer = 4;
    a.indexBuffer = 5;
    // This draw sets no index buffer, so only its vertex buffer 7 may join the queue, after 4 and
    // 5 of the first draw.
    GpuDraw b;
    b.vertexArray = 6;
    b.vertexBuffer = 7;
    tile.draws = {a, b};
    tile.textures = {8, 0, 9};
    trash.addTile(tile);
    trash.addTexture(0);
    trash.addTexture(10);
    EXPECT_EQ(trash.buffers, (std::vector<uint32_t>{4, 5, 7}));
    EXPECT_EQ(trash.vertexArrays, (std::vector<uint32_t>{3, 6}));
    EXPECT_EQ(trash.textures, (std::vector<uint32_t>{8, 9, 10}));
    // A renderer that never started makes no GL call when it goes.
    {
        Renderer never;
    }
}

TEST(RenderPieces, MipmapLevelsAreRoundedMeansOfTwoByTwoTexels)
{
    struct Case {
        const char *name;
        int width, height, channels;
        std::vector<uint8_t> pixels;
        int wantWidth, wantHeight;
        std::vector<uint8_t> want;
    };
    // Each channel is averaged on its own. In the first case the sums are 61 and 510, and a
    // quarter of each, 15.25 and 127.5, rounds to 15 and 128.
    const Case cases[] = {
        {"two by two, two channels", 2, 2, 2, {0, 255, 10, 255, 20, 0, 31, 0}, 1, 1, {15, 128}},
        {"halves round to nearest", 2, 2, 1, {1, 2, 2, 2}, 1, 1, {2}},
        {"an odd last row and column are left out", 3, 3, 1, {4, 8, 250, 12, 16, 250, 250, 250, 250}, 1, 1, {10}},
        {"a column of one repeats its texel", 1, 4, 1, {10, 20, 30, 50}, 1, 2, {15, 40}},
        {"a row of four, three channels", 4, 1, 3, {0, 0, 0, 100, 50, 2, 200, 0, 9, 0, 200, 9}, 2, 1, {50, 25, 1, 100, 100, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only a pointer is passed, so a case's pixels must hold width × height × channels bytes.
        const MipLevel level = halvedLevel(c.pixels.data(), c.width, c.height, c.channels);
        EXPECT_EQ(level.width, c.wantWidth);
        EXPECT_EQ(level.height, c.wantHeight);
        EXPECT_EQ(level.pixels, c.want);
    }
}

} // namespace
