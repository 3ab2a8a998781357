// The renderer on a real OpenGL 4.1 core context: start-up, texture uploads
// and their refusals, names released between frames deleted only when the
// next frame begins, and a start without entry points.
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/render/RendererGlFixtures.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QOpenGLExtraFunctions>

#include <vector>

namespace {

using namespace vesk::map::engine;
using vesk::test::render::image;

TEST(RendererOnGl, StartsUploadsAndDeletesAtTheNextFrame)
{
    vesk::test::OffscreenGl gl(64, 64);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    for (uint32_t program : renderer.programs())
        EXPECT_NE(program, 0u);
    auto *f = gl.context().extraFunctions();

    struct Refusal {
        vesk::map::tiles::ImageAsset image;
        const char *why;
    };
    const Refusal refusals[] = {{image(4, 4, 4, 2), "16-bit"},
                                {image(4, 4, 4, 1, 63), "one byte short"},
                                {image(0, 4, 4, 1, 16), "no width"},
                                {image(4, 4, 5), "five channels"}};
    for (const Refusal &r : refusals)
        EXPECT_EQ(uploadTexture(r.image, 0x812F, 0x812F, 1.0f), 0u) << r.why;

    // A grey-and-alpha image samples as grey with the second channel as alpha.
    const uint32_t greyAlpha = uploadTexture(image(4, 4, 2), 0x812F, 0x812F, 1.0f);
    ASSERT_NE(greyAlpha, 0u);
    f->glBindTexture(GL_TEXTURE_2D, greyAlpha);
    GLint swizzle[4] = {};
    f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, &swizzle[0]);
    f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, &swizzle[3]);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(swizzle[0], GL_RED);
    EXPECT_EQ(swizzle[3], GL_GREEN);

    // Released between frames: still alive until the next frame begins,
    // then gone.
    GLuint buffer = 0;
    f->glGenBuffers(1, &buffer);
    f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    GpuTile tile;
    GpuDraw draw;
    draw.vertexBuffer = buffer;
    tile.draws.push_back(draw);
    tile.textures.push_back(greyAlpha);
    renderer.trash()->addTile(tile);
    EXPECT_TRUE(f->glIsBuffer(buffer));
    EXPECT_TRUE(f->glIsTexture(greyAlpha));
    FrameView view;
    renderer.beginFrame(gl.framebuffer(), view, {0.1f, 0.1f, 0.1f});
    renderer.restoreGlState();
    EXPECT_FALSE(f->glIsBuffer(buffer));
    EXPECT_FALSE(f->glIsTexture(greyAlpha));

    // A drape of the wrong size leaves its slot empty and removes the old one.
    Drape drape;
    drape.width = 2;
    drape.height = 2;
    drape.rgba.assign(16, 255);
    drape.east = 1;
    drape.north = 1;
    renderer.setDrape(0, drape);
    const uint32_t first = renderer.drapeTextures()[0];
    EXPECT_NE(first, 0u);
    drape.rgba.resize(12);
    renderer.setDrape(0, drape);
    EXPECT_EQ(renderer.drapeTextures()[0], 0u);
    renderer.setDrape(2, drape); // no third slot: nothing happens
    renderer.beginFrame(gl.framebuffer(), view, {0.1f, 0.1f, 0.1f});
    EXPECT_FALSE(f->glIsTexture(first));

    // Icons keep their index even when the image is refused.
    SpriteImage broken;
    broken.width = 3;
    broken.height = 3;
    EXPECT_EQ(renderer.addIcon(broken), 0);
    EXPECT_EQ(renderer.addIcon(makeDotSprite()), 1);
}

TEST(RendererOnGl, WithoutEntryPointsItSaysSo)
{
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(nullptr);
    EXPECT_FALSE(ready.ok());
    EXPECT_EQ(ready.error(), "the OpenGL entry points could not be loaded");
    EXPECT_FALSE(renderer.initialised());
}

} // namespace
