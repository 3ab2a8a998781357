// The model pass on a real OpenGL 4.1 core context: base colours, vertex
// colours and textures shown as glTF defines them, with and without the
// display factor.
#include "map/engine/render/Renderer.h"
#include "map/engine/render/Staging.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/render/RendererGlFixtures.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QOpenGLExtraFunctions>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace vesk::map::engine;
using vesk::test::render::solidTexture;

// A model square filling the viewport (identity matrices), unlit: its base
// colour, optionally vertex colours (normalized bytes) and a texture, with
// its colours taken as glTF gives them or as the display's own values.
GpuTile *screenModel(const std::array<float, 4> &base, const std::optional<std::array<uint8_t, 4>> &vertexColour,
                     uint32_t texture, bool displayColours)
{
    const float positions[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const float unit[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    StagedTile staged;
    StagedDraw draw;
    const auto block = [&](int32_t location, int32_t size, uint32_t type, bool normalized, const void *values, size_t bytes) {
        AttributeLayout layout;
        layout.location = location;
        layout.size = size;
        layout.type = type;
        layout.normalized = normalized;
        layout.offset = int64_t(draw.vertexBytes.size());
        layout.stride = int32_t(bytes / 4);
        draw.attributes.push_back(layout);
        const auto *p = static_cast<const uint8_t *>(values);
        draw.vertexBytes.insert(draw.vertexBytes.end(), p, p + bytes);
    };
    block(kPositionLocation, 3, 5126, false, positions, sizeof positions);
    if (vertexColour) {
        std::array<uint8_t, 16> colours{};
        for (size_t v = 0; v < 4; ++v)
            std::copy(vertexColour->begin(), vertexColour->end(), colours.begin() + std::ptrdiff_t(v * 4));
        block(kColourLocation, 4, 5121, true, colours.data(), colours.size());
        draw.hasColour = true;
    }
    if (texture) {
        block(kTexCoordLocation, 2, 5126, false, unit, sizeof unit);
        draw.hasTexture = true;
        draw.textureSlot = 0;
    }
    draw.indexBytes.resize(sizeof(indices));
    std::memcpy(draw.indexBytes.data(), indices, sizeof(indices));
    draw.indexType = 5123;
    draw.count = 6;
    draw.baseColour = base;
    draw.doubleSided = true;
    draw.displayColours = displayColours;
    staged.draws.push_back(draw);
    GpuTile *tile = uploadStagedTile(staged);
    if (texture) {
        tile->textures.push_back(texture);
        tile->draws[0].texture = texture;
        tile->draws[0].hasTexture = true;
    }
    return tile;
}

// glTF's base colour factors and vertex colours are linear and its
// textures sRGB: the model pass multiplies them in linear terms and shows
// the product encoded as sRGB; colours the program chose as they are shown
// are drawn as they are. The expected values are the sRGB encoding of the
// linear products, worked out here.
TEST(RendererOnGl, ModelColoursAreShownAsGltfDefinesThem)
{
    vesk::test::OffscreenGl gl(16, 16);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    ASSERT_TRUE(renderer.initialize(gl.resolver()).ok());
    const auto encode = [](double linear) {
        const double c = std::clamp(linear, 0.0, 1.0);
        return 255.0 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055);
    };
    const auto decode = [](double byte) {
        const double c = byte / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    struct Case {
        const char *name;
        std::array<float, 4> base;
        std::optional<std::array<uint8_t, 4>> vertexColour;
        std::optional<std::array<uint8_t, 4>> texel;
        bool displayColours;
        std::array<double, 3> expected;
    };
    const std::vector<Case> cases = {
        {"linear factor", {0.2f, 0.5f, 0.8f, 1.0f}, {}, {}, false, {encode(0.2), encode(0.5), encode(0.8)}},
        {"display factor", {0.2f, 0.5f, 0.8f, 1.0f}, {}, {}, true, {51, 127.5, 204}},
        {"linear vertex colours",
         {1.0f, 1.0f, 1.0f, 1.0f},
         std::array<uint8_t, 4>{51, 128, 204, 255},
         {},
         false,
         {encode(0.2), encode(128 / 255.0), encode(0.8)}},
        {"display vertex colours", {1.0f, 1.0f, 1.0f, 1.0f}, std::array<uint8_t, 4>{51, 128, 204, 255}, {}, true, {51, 128, 204}},
        {"vertex colour times factor",
         {0.5f, 0.5f, 0.5f, 1.0f},
         std::array<uint8_t, 4>{255, 128, 0, 255},
         {},
         false,
         {encode(0.5), encode(0.5 * 128 / 255.0), 0}},
        {"sRGB texture alone", {1.0f, 1.0f, 1.0f, 1.0f}, {}, std::array<uint8_t, 4>{30, 128, 220, 255}, false, {30, 128, 220}},
        {"sRGB texture times a linear factor",
         {0.5f, 0.25f, 1.0f, 1.0f},
         {},
         std::array<uint8_t, 4>{30, 128, 220, 255},
         false,
         {encode(0.5 * decode(30)), encode(0.25 * decode(128)), 220}},
        {"texture times a display factor",
         {0.5f, 0.25f, 1.0f, 1.0f},
         {},
         std::array<uint8_t, 4>{30, 128, 220, 255},
         true,
         {15, 32, 220}},
    };
    FrameView view;
    view.width = view.height = 16;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t texture = c.texel ? solidTexture(*c.texel) : 0;
        std::unique_ptr<GpuTile> tile(screenModel(c.base, c.vertexColour, texture, c.displayColours));
        renderer.beginFrame(gl.framebuffer(), view, {0.0f, 0.0f, 0.0f});
        renderer.drawModels(view, {tile.get()}, 1.0f, false, glm::dvec3(1.0, 0.0, 0.0));
        renderer.restoreGlState();
        const QRgb p = gl.image().pixel(8, 8);
        EXPECT_NEAR(qRed(p), c.expected[0], 1.0);
        EXPECT_NEAR(qGreen(p), c.expected[1], 1.0);
        EXPECT_NEAR(qBlue(p), c.expected[2], 1.0);
        renderer.trash()->addTile(*tile);
    }
}

} // namespace
