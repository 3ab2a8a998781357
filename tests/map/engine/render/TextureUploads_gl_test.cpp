// Texture uploads on a real OpenGL 4.1 core context: every mipmap level
// carried, large images given each level as the driver would make it,
// levels made on another thread uploading the same texture, and levels
// that do not fit the image made again.
#include "map/engine/render/Renderer.h"
#include "map/engine/render/Staging.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/render/RendererGlFixtures.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace vesk::map::engine;
using vesk::test::render::image;

// The texels of one level of a bound RGBA texture.
std::vector<uint8_t> levelTexels(vesk::test::OffscreenGl &gl, GLuint texture, int level, int &width, int &height)
{
    using GetLevel = void (*)(GLenum, GLint, GLenum, GLint *);
    using GetImage = void (*)(GLenum, GLint, GLenum, GLenum, void *);
    const auto getLevel = reinterpret_cast<GetLevel>(gl.resolver()("glGetTexLevelParameteriv"));
    const auto getImage = reinterpret_cast<GetImage>(gl.resolver()("glGetTexImage"));
    auto *f = gl.context().extraFunctions();
    f->glBindTexture(GL_TEXTURE_2D, texture);
    getLevel(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    getLevel(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> texels(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4);
    if (!texels.empty()) {
        f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        getImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    f->glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

TEST(RendererOnGl, UploadsCarryEveryMipmapLevel)
{
    vesk::test::OffscreenGl gl(64, 64);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    ASSERT_TRUE(renderer.initialize(gl.resolver()).ok());

    // A tile-sized image: every level down to one texel, each the mean of
    // the one above.
    vesk::map::tiles::ImageAsset tile = image(8, 4, 4);
    for (size_t i = 0; i < tile.pixelData.size(); ++i)
        tile.pixelData[i] = std::byte((i * 37 + i / 4 * 11) % 256);
    const uint32_t texture = uploadTexture(tile, 0x812F, 0x812F, 1.0f);
    ASSERT_NE(texture, 0u);
    std::vector<uint8_t> above(reinterpret_cast<const uint8_t *>(tile.pixelData.data()),
                               reinterpret_cast<const uint8_t *>(tile.pixelData.data()) + tile.pixelData.size());
    int aboveWidth = 8, aboveHeight = 4;
    const int sizes[][2] = {{4, 2}, {2, 1}, {1, 1}};
    for (int level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        int width = 0, height = 0;
        const std::vector<uint8_t> texels = levelTexels(gl, texture, level, width, height);
        EXPECT_EQ(width, sizes[level - 1][0]);
        EXPECT_EQ(height, sizes[level - 1][1]);
        const MipLevel expected = halvedLevel(above.data(), aboveWidth, aboveHeight, 4);
        EXPECT_EQ(texels, expected.pixels);
        above = expected.pixels;
        aboveWidth = expected.width;
        aboveHeight = expected.height;
    }
    int width = -1, height = -1;
    levelTexels(gl, texture, 4, width, height);
    EXPECT_EQ(width, 0) << "no level below one texel";

    // A larger image still gets its whole chain, made the same way.
    const uint32_t large = uploadTexture(image(1024, 1024, 4), 0x812F, 0x812F, 1.0f);
    ASSERT_NE(large, 0u);
    const std::vector<uint8_t> last = levelTexels(gl, large, 10, width, height);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    ASSERT_EQ(last.size(), 4u);
    EXPECT_EQ(last[0], 90);
    EXPECT_EQ(last[3], 90);
    auto *f = gl.context().extraFunctions();
    const GLuint names[] = {texture, large};
    f->glDeleteTextures(2, names);
}

// Texture uploads with mipmap levels made on the CPU: the levels the
// driver is handed at every size, against the driver's own chain as an
// oracle, and levels made on another thread ahead of the upload.
constexpr GLenum kClamp = 0x812F; // GL_CLAMP_TO_EDGE

// An image whose texels change from one to the next in every channel, so
// that a level averaged from the wrong texels shows.
vesk::map::tiles::ImageAsset pattern(int width, int height, int channels)
{
    vesk::map::tiles::ImageAsset a;
    a.width = width;
    a.height = height;
    a.channels = channels;
    a.bytesPerChannel = 1;
    a.pixelData.resize(size_t(width) * size_t(height) * size_t(channels));
    // The jumps of 40 every seventh column and 30 every fifth row break up the plain ramp, so a
    // shift by a texel or a row does not pass for a constant offset. In row 0, channel 1, column 6
    // holds 18 + 70 = 88 and column 7 holds 21 + 70 + 40 = 131. Sums of 256 and more wrap to stay
    // within a byte.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                a.pixelData[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] =
                    std::byte((x * 3 + y * 5 + c * 70 + (x / 7) * 40 + (y / 5) * 30) % 256);
    return a;
}

// One mipmap level read back from the driver, with four bytes per texel and no padding between
// rows, whatever channel count the image was uploaded with.
struct Level {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Every level of an RGBA texture, from the driver.
std::vector<Level> readLevels(vesk::test::OffscreenGl &gl, GLuint texture)
{
    std::vector<Level> levels;
    for (int index = 0; index < 16; ++index) {
        Level level;
        level.rgba = levelTexels(gl, texture, index, level.width, level.height);
        if (level.width <= 0 || level.height <= 0)
            break;
        levels.push_back(std::move(level));
    }
    return levels;
}

// The same image uploaded with the driver making its levels.
GLuint driverMipmapped(vesk::test::OffscreenGl &gl, const vesk::map::tiles::ImageAsset &image)
{
    auto *f = gl.context().extraFunctions();
    GLuint texture = 0;
    f->glGenTextures(1, &texture);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixelData.data());
    f->glGenerateMipmap(GL_TEXTURE_2D);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Largest gap between bytes at the same place. Vectors of different lengths give 256, one more
// than two bytes can differ by, so a size mismatch fails whatever tolerance the caller allows.
int largestDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Holds the context, the renderer and the textures a test makes. The context is declared first and
// so destroyed last, after the renderer, and TearDown deletes the textures while both still exist.
class TextureUploadsOnGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        VESK_REQUIRE_TOOL(m_gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
        ASSERT_TRUE(m_renderer.initialize(m_gl.resolver()).ok());
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early. The list is empty then, and no GL function
        // is called.
        if (!m_textures.empty())
            m_gl.context().extraFunctions()->glDeleteTextures(GLsizei(m_textures.size()), m_textures.data());
    }
    // Notes a texture for deletion and hands it straight back, so a call can wrap an upload inside
    // the arguments of readLevels.
    GLuint keep(GLuint texture)
    {
        m_textures.push_back(texture);
        return texture;
    }

    vesk::test::OffscreenGl m_gl{64, 64};
    Renderer m_renderer;
    std::vector<GLuint> m_textures;
};

TEST_F(TextureUploadsOnGl, LargeImagesGetEveryLevelAsTheDriverWouldMakeIt)
{
    // The sizes a line layer's tiles come in, even and odd, and a tall strip.
    struct Case {
        int width, height;
    };
    // 762 halves to 381 and then 190, so even an even size meets odd sides further down. In the
    // strip the height reaches 1 after two halvings (6, 3, 1) while the width goes on from 256,
    // which covers levels where one side only can shrink.
    for (const Case c : {Case{762, 762}, Case{767, 759}, Case{1024, 6}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const vesk::map::tiles::ImageAsset image = pattern(c.width, c.height, 4);
        const std::vector<Level> ours = readLevels(m_gl, keep(uploadTexture(image, kClamp, kClamp, 1.0f)));
        const std::vector<Level> driver = readLevels(m_gl, keep(driverMipmapped(m_gl, image)));
        ASSERT_FALSE(ours.empty());
        // Has to stop the test on failure, since the loop below uses the same index for both
        // chains.
        ASSERT_EQ(ours.size(), driver.size()) << "down to one texel, as the driver's chain";
        EXPECT_EQ(ours.back().width, 1);
        EXPECT_EQ(ours.back().height, 1);

        // Each level is the box mean of the one above as uploaded.
        for (size_t i = 1; i < ours.size(); ++i) {
            SCOPED_TRACE("level " + std::to_string(i));
            EXPECT_EQ(ours[i].width, driver[i].width);
            EXPECT_EQ(ours[i].height, driver[i].height);
            // The expected level is made from the level read back just above it, not from the
            // source image. Each step is therefore judged alone, and an error in one level is
            // reported there and not again in all those below it.
            const MipLevel expected = halvedLevel(ours[i - 1].rgba.data(), ours[i - 1].width, ours[i - 1].height, 4);
            EXPECT_EQ(ours[i].rgba, expected.pixels);
        }
        // Where halving is exact the driver's own first level is the same
        // to rounding; an odd side differs from it by its left-out texels
        // only, and the whole image's mean stays the same.
        if (c.width % 2 == 0 && c.height % 2 == 0)
            EXPECT_LE(largestDifference(ours[1].rgba, driver[1].rgba), 1);
        // The last level is a single texel, so its four bytes are the mean of the whole image. The
        // tolerance of 12 leaves room for rounding at each level and for texels left out at odd
        // sides.
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_NEAR(int(ours.back().rgba[size_t(channel)]), int(driver.back().rgba[size_t(channel)]), 12)
                << "channel " << channel;
    }
}

TEST_F(TextureUploadsOnGl, LevelsMadeOnAnotherThreadUploadTheSameTexture)
{
    struct Case {
        int width, height, channels;
    };
    for (const Case c : {Case{767, 763, 4}, Case{256, 256, 3}, Case{1, 1, 4}, Case{5, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.channels));
        const vesk::map::tiles::ImageAsset image = pattern(c.width, c.height, c.channels);
        std::vector<MipLevel> levels;
        std::thread worker([&] { levels = mipmapChain(image); });
        worker.join();
        EXPECT_TRUE(mipmapChainFits(levels, c.width, c.height, c.channels));
        const std::vector<Level> here = readLevels(m_gl, keep(uploadTexture(image, kClamp, kClamp, 1.0f)));
        const std::vector<Level> ahead = readLevels(m_gl, keep(uploadTexture(image, levels, kClamp, kClamp, 1.0f)));
        ASSERT_EQ(ahead.size(), levels.size() + 1);
        ASSERT_EQ(here.size(), ahead.size());
        for (size_t i = 0; i < here.size(); ++i) {
            EXPECT_EQ(here[i].width, ahead[i].width) << "level " << i;
            EXPECT_EQ(here[i].height, ahead[i].height) << "level " << i;
            EXPECT_EQ(here[i].rgba, ahead[i].rgba) << "level " << i;
        }
    }
}

TEST_F(TextureUploadsOnGl, LevelsThatDoNotFitTheImageAreMadeAgain)
{
    const vesk::map::tiles::ImageAsset image = pattern(40, 24, 4);
    const std::vector<Level> right = readLevels(m_gl, keep(uploadTexture(image, kClamp, kClamp, 1.0f)));
    const std::vector<MipLevel> other = mipmapChain(pattern(24, 40, 4));
    std::vector<MipLevel> cut = mipmapChain(image);
    cut.pop_back();
    std::vector<MipLevel> short_ = mipmapChain(image);
    short_.front().pixels.pop_back();
    struct Case {
        const char *what;
        std::vector<MipLevel> levels;
    };
    const Case cases[] = {
        {"another image's sizes", other}, {"a chain that stops above one texel", cut}, {"a level with too few bytes", short_}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(mipmapChainFits(c.levels, image.width, image.height, image.channels));
        const std::vector<Level> made = readLevels(m_gl, keep(uploadTexture(image, c.levels, kClamp, kClamp, 1.0f)));
        ASSERT_EQ(made.size(), right.size());
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(made[i].rgba, right[i].rgba) << "level " << i;
    }
    EXPECT_TRUE(mipmapChain(vesk::map::tiles::ImageAsset{}).empty()) << "an empty image has no levels";
}

} // namespace
