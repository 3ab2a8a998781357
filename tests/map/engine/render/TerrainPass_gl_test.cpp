// The terrain pass on a real OpenGL 4.1 core context: every overlay slot
// drawn with its own texture and settings, the pass given in parts making
// the picture of the pass given at once, and the depth taken at the
// vertices where that is exact enough.
#include "map/engine/render/Renderer.h"
#include "map/engine/render/RendererPasses.h"
#include "map/engine/render/Staging.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/render/RendererGlFixtures.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vesk::map::engine;
using vesk::test::render::solidTexture;

// A terrain tile filling the whole viewport (identity matrices): overlay
// coordinates and geographic offsets both run from 0 at the left and bottom
// edges to 1 at the right and top.
// A terrain tile of one quad from (x0, y0) to (x1, y1) in clip space,
// whose overlay and geographic coordinates run from 0 to 1 across it.
GpuTile *quadTile(float x0, float y0, float x1, float y1)
{
    const float positions[] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
    const float unit[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    StagedTile staged;
    staged.isTerrain = true;
    StagedDraw draw;
    const auto block = [&](int32_t location, int32_t size, const float *values, size_t count) {
        AttributeLayout layout;
        layout.location = location;
        layout.size = size;
        layout.offset = int64_t(draw.vertexBytes.size());
        layout.stride = size * 4;
        draw.attributes.push_back(layout);
        const auto *bytes = reinterpret_cast<const uint8_t *>(values);
        draw.vertexBytes.insert(draw.vertexBytes.end(), bytes, bytes + count * sizeof(float));
    };
    block(kPositionLocation, 3, positions, 12);
    block(kOverlay0Location, 2, unit, 8);
    block(kGeoLocation, 2, unit, 8);
    draw.indexBytes.resize(sizeof(indices));
    std::memcpy(draw.indexBytes.data(), indices, sizeof(indices));
    draw.indexType = 5123;
    draw.count = 6;
    staged.draws.push_back(draw);
    return uploadStagedTile(staged);
}

GpuTile *screenTile() { return quadTile(-1, -1, 1, 1); }

// Every overlay slot of the terrain pass, with 0, 1, 4 and 8 overlays on a
// tile (and the drapes on top): overlay i of n covers the i-th of n
// vertical strips, each with its own colour, opacity and blending, so every
// strip's pixels show whether its slot reads its own texture and settings.
// The expected colours follow the terrain colour formula on the processor.
TEST(RendererOnGl, TerrainDrawsEachOverlaySlotWithItsOwnTextureAndSettings)
{
    constexpr int kSize = 128;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    auto renderer = std::make_unique<Renderer>();
    const vesk::base::Status ready = renderer->initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    const std::unique_ptr<GpuTile> tile(screenTile());
    ASSERT_FALSE(tile->draws.empty());

    struct Slot {
        std::array<uint8_t, 4> rgba;
        float opacity;
        bool premultiplied;
        bool vibrant;
    };
    const Slot overlaySlots[8] = {{{200, 30, 30, 255}, 1.0f, false, false},  {{30, 200, 30, 255}, 0.5f, false, false},
                                  {{90, 60, 220, 128}, 1.0f, false, true},   {{240, 240, 20, 255}, 1.0f, false, false},
                                  {{60, 30, 10, 128}, 0.75f, true, false},   {{20, 220, 220, 255}, 0.25f, false, true},
                                  {{255, 255, 255, 64}, 1.0f, false, false}, {{10, 10, 120, 200}, 1.0f, true, false}};
    std::vector<uint32_t> textures;
    for (const Slot &slot : overlaySlots)
        textures.push_back(solidTexture(slot.rgba));
    for (uint32_t texture : textures)
        ASSERT_NE(texture, 0u);
    std::vector<RasterTexture> rasters(8);
    const int keys[8] = {};

    const std::array<float, 4> base{0.85f, 0.85f, 0.85f, 1.0f};
    struct Case {
        int overlays;
        bool drape0;
        bool drape1;
    };
    for (const Case &c : {Case{0, false, false}, Case{1, false, false}, Case{4, true, false}, Case{8, true, true}}) {
        SCOPED_TRACE(std::to_string(c.overlays) + " overlays");
        // Drape 0 over the top half, drape 1 over the right half.
        for (int d = 0; d < 2; ++d) {
            if (!(d == 0 ? c.drape0 : c.drape1)) {
                renderer->setDrape(d, std::nullopt);
                continue;
            }
            Drape drape;
            drape.width = 2;
            drape.height = 2;
            for (int i = 0; i < 4; ++i)
                drape.rgba.insert(drape.rgba.end(), {uint8_t(d ? 0 : 255), 0, uint8_t(d ? 255 : 0), 128});
            drape.west = d == 0 ? 0.0 : 0.5;
            drape.south = d == 0 ? 0.5 : 0.0;
            drape.east = 1.0;
            drape.north = 1.0;
            renderer->setDrape(d, drape);
        }
        tile->overlays.clear();
        std::unordered_map<const void *, OverlayDraw> table;
        for (int i = 0; i < c.overlays; ++i) {
            OverlayAttachment attachment;
            attachment.overlay = &keys[i];
            attachment.rasterTile = &rasters[size_t(i)];
            attachment.scale = glm::dvec2(c.overlays, 1.0);
            attachment.translation = glm::dvec2(-i, 0.0);
            tile->overlays.push_back(attachment);
            rasters[size_t(i)].texture = textures[size_t(i)];
            OverlayDraw draw;
            draw.order = i;
            draw.opacity = overlaySlots[i].opacity;
            draw.premultiplied = overlaySlots[i].premultiplied;
            draw.vibrant = overlaySlots[i].vibrant;
            table[&keys[i]] = draw;
        }
        FrameView view;
        view.width = kSize;
        view.height = kSize;
        renderer->beginFrame(gl.framebuffer(), view, {0.0f, 0.0f, 0.0f});
        renderer->drawTerrain(view, {tile.get()}, table, base,
                              [](const OverlayAttachment &a) { return static_cast<const RasterTexture *>(a.rasterTile); });
        renderer->restoreGlState();
        const QImage frame = gl.image();

        const int strips = std::max(c.overlays, 1);
        for (int i = 0; i < strips; ++i) {
            for (const bool top : {false, true}) {
                const double u = (i + 0.5) / strips;
                const double v = top ? 0.75 : 0.25;
                std::array<double, 3> colour{base[0], base[1], base[2]};
                if (c.overlays > 0) {
                    const Slot &slot = overlaySlots[i];
                    std::array<double, 3> rgb{slot.rgba[0] / 255.0, slot.rgba[1] / 255.0, slot.rgba[2] / 255.0};
                    if (slot.vibrant) {
                        const double grey = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
                        for (double &channel : rgb)
                            channel = std::clamp(grey + (channel - grey) * 1.25, 0.0, 1.0);
                    }
                    const double k = std::clamp(slot.rgba[3] / 255.0 * slot.opacity, 0.0, 1.0);
                    for (int ch = 0; ch < 3; ++ch)
                        colour[ch] = slot.premultiplied ? colour[ch] * (1.0 - k) + rgb[ch] * slot.opacity
                                                        : colour[ch] + (rgb[ch] - colour[ch]) * k;
                }
                for (int d = 0; d < 2; ++d) {
                    const bool shown = d == 0 ? c.drape0 && top : c.drape1 && u > 0.5;
                    const double a = 128 / 255.0;
                    const std::array<double, 3> rgb{d ? 0.0 : 1.0, 0.0, d ? 1.0 : 0.0};
                    for (int ch = 0; shown && ch < 3; ++ch)
                        colour[ch] = colour[ch] + (rgb[ch] - colour[ch]) * a;
                }
                const QRgb pixel = frame.pixel(int(u * kSize), int((1.0 - v) * kSize));
                SCOPED_TRACE("strip " + std::to_string(i) + (top ? " top" : " bottom"));
                EXPECT_NEAR(qRed(pixel), std::lround(std::clamp(colour[0], 0.0, 1.0) * 255), 2);
                EXPECT_NEAR(qGreen(pixel), std::lround(std::clamp(colour[1], 0.0, 1.0) * 255), 2);
                EXPECT_NEAR(qBlue(pixel), std::lround(std::clamp(colour[2], 0.0, 1.0) * 255), 2);
            }
        }
    }
    // The programs built for these tiles go with the renderer->
    std::vector<uint32_t> variants;
    for (uint32_t program : renderer->terrainVariants())
        if (program)
            variants.push_back(program);
    EXPECT_GE(variants.size(), 4u);
    renderer->trash()->addTile(*tile);
    for (uint32_t texture : textures)
        renderer->trash()->addTexture(texture);
    renderer.reset();
    auto *f = gl.context().extraFunctions();
    for (uint32_t program : variants)
        EXPECT_FALSE(f->glIsProgram(program)) << program;
}

// The terrain given to the driver in parts makes the picture of the pass
// given at once: overlapping tiles, each showing its own colour, where the
// first drawn of those at a pixel keeps it, so a tile left out, drawn twice
// or out of its turn changes the picture; in one part, two, three and as
// many as there are tiles.
TEST(RendererOnGl, TerrainGivenInPartsMakesThePictureOfThePassGivenAtOnce)
{
    constexpr int kSize = 96;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    constexpr int kTiles = 6;
    std::vector<std::unique_ptr<GpuTile>> tiles;
    std::vector<uint32_t> textures;
    std::vector<RasterTexture> rasters(kTiles);
    int keys[kTiles] = {};
    std::unordered_map<const void *, OverlayDraw> table;
    std::vector<const GpuTile *> drawn;
    for (int i = 0; i < kTiles; ++i) {
        const float x0 = -0.9f + 0.25f * float(i), y0 = -0.8f + 0.2f * float(i % 3);
        tiles.emplace_back(quadTile(x0, y0, x0 + 0.7f, y0 + 0.9f));
        textures.push_back(solidTexture({uint8_t(40 * i + 20), uint8_t(230 - 35 * i), uint8_t(i % 2 ? 200 : 60), 255}));
        ASSERT_NE(textures.back(), 0u);
        rasters[size_t(i)].texture = textures.back();
        OverlayAttachment attachment;
        attachment.overlay = &keys[i];
        attachment.rasterTile = &rasters[size_t(i)];
        attachment.scale = glm::dvec2(1.0, 1.0);
        tiles.back()->overlays.push_back(attachment);
        OverlayDraw draw;
        draw.order = 0;
        table[&keys[i]] = draw;
        drawn.push_back(tiles.back().get());
    }
    // A tile that is not terrain, which the pass passes over, among them.
    const std::unique_ptr<GpuTile> model(quadTile(-1, -1, 1, 1));
    model->isTerrain = false;
    drawn.insert(drawn.begin() + 2, model.get());

    const auto picture = [&](int parts) {
        renderer.setTerrainParts(parts);
        FrameView view;
        view.width = kSize;
        view.height = kSize;
        renderer.beginFrame(gl.framebuffer(), view, {0.0f, 0.0f, 0.0f});
        renderer.drawTerrain(view, drawn, table, {0.5f, 0.5f, 0.5f, 1.0f},
                             [](const OverlayAttachment &a) { return static_cast<const RasterTexture *>(a.rasterTile); });
        renderer.restoreGlState();
        return gl.image();
    };
    const QImage whole = picture(1);
    // Each tile shows its colour somewhere: every one was drawn.
    std::set<QRgb> colours;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            colours.insert(whole.pixel(x, y) & 0xffffff);
    EXPECT_EQ(colours.size(), size_t(kTiles + 1)) << "the tiles' colours and the clear colour";
    for (const int parts : {2, 3, kTiles}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        EXPECT_EQ(vesk::test::differingPixels(picture(parts), whole), 0);
    }
    for (auto &tile : tiles)
        renderer.trash()->addTile(*tile);
    renderer.trash()->addTile(*model);
    for (uint32_t texture : textures)
        renderer.trash()->addTexture(texture);
}

// A flat grid of `cells` x `cells` squares over the rectangle from `low` to
// `high` in x and y, with z = `z0` + `slope` * y, staged as terrain or as a
// model (red, unlit) would be, its reach and chunks taken as staging takes
// them.
GpuTile *worldGrid(bool terrain, int cells, double low, double high, double z0, double slope)
{
    std::vector<float> positions;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            const double x = low + (high - low) * i / cells, y = low + (high - low) * j / cells;
            positions.insert(positions.end(), {float(x), float(y), float(z0 + slope * y)});
        }
    // In blocks of 8 x 8 squares (as the terrain loader orders them) where
    // the grid is made of whole blocks: a chunk a block.
    const int block = cells % 8 == 0 ? 8 : cells;
    std::vector<uint32_t> indices;
    for (int bj = 0; bj < cells; bj += block)
        for (int bi = 0; bi < cells; bi += block)
            for (int j = bj; j < bj + block; ++j)
                for (int i = bi; i < bi + block; ++i) {
                    const uint32_t a = uint32_t(j * (cells + 1) + i), b = a + 1, c = a + uint32_t(cells) + 1, d = c + 1;
                    indices.insert(indices.end(), {a, b, d, a, d, c});
                }
    StagedTile staged;
    staged.isTerrain = terrain;
    StagedDraw draw;
    AttributeLayout layout;
    layout.location = kPositionLocation;
    layout.size = 3;
    layout.stride = 12;
    draw.attributes.push_back(layout);
    const auto *bytes = reinterpret_cast<const uint8_t *>(positions.data());
    draw.vertexBytes.assign(bytes, bytes + positions.size() * sizeof(float));
    draw.indexBytes.resize(indices.size() * sizeof(uint32_t));
    std::memcpy(draw.indexBytes.data(), indices.data(), draw.indexBytes.size());
    draw.indexType = 5125;
    draw.count = int32_t(indices.size());
    draw.baseColour = {1.0f, 0.0f, 0.0f, 1.0f};
    draw.displayColours = true;
    draw.doubleSided = true;
    if (terrain) {
        const int64_t vertices = int64_t(positions.size() / 3);
        draw.reach = triangleReach(draw.vertexBytes.data(), 12, vertices, draw.indexBytes.data(), 5125, draw.count);
        draw.chunks = chunkReaches(draw.vertexBytes.data(), 12, vertices, draw.indexBytes.data(), 5125, draw.count);
    }
    staged.draws.push_back(draw);
    return uploadStagedTile(staged);
}

// Terrain far enough from the eye for the size of its triangles takes its
// depth at the vertices, and hides and shows what stands just in front of
// it and just behind it as the exact depth does: a sloping grid of 5 m
// squares 1 km away, wider than the view, and a red model of the same
// slope half a metre in front of it (wholly shown) or behind it (wholly
// hidden), drawn after it. The same grid without its reach takes the exact
// depth, and without its chunks is drawn whole rather than without the
// chunks beyond the view's sides; all make the same picture pixel for
// pixel.
TEST(RendererOnGl, TerrainDepthAtTheVerticesHidesAndShowsAsTheExactDepth)
{
    constexpr int kSize = 64;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    ASSERT_TRUE(renderer.initialize(gl.resolver()).ok());
    const FrameView view =
        FrameView::make({0.0, 0.0, 0.0}, {0.0, 0.0, -1.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, kSize, kSize, 1.0);
    const std::unique_ptr<GpuTile> far(worldGrid(true, 160, -400.0, 400.0, -1000.0, 0.5));
    ASSERT_TRUE(detail::depthAtVertices(far->draws[0].reach, far->draws[0].transform, view.eye));
    const std::vector<detail::IndexRun> runs =
        detail::visibleRuns(far->draws[0].chunks, far->draws[0].count, view.projection * view.view);
    int64_t given = 0;
    for (const detail::IndexRun &run : runs)
        given += run.count;
    ASSERT_LT(given, far->draws[0].count) << "chunks beyond the view are left out";
    const std::unique_ptr<GpuTile> exact(worldGrid(true, 160, -400.0, 400.0, -1000.0, 0.5));
    exact->draws[0].reach = TriangleReach{};
    exact->draws[0].chunks.clear();
    const std::unique_ptr<GpuTile> whole(worldGrid(true, 160, -400.0, 400.0, -1000.0, 0.5));
    whole->draws[0].chunks.clear();
    const auto picture = [&](const GpuTile &terrain, double offset) {
        const std::unique_ptr<GpuTile> model(worldGrid(false, 1, -80.0, 80.0, -1000.0 + offset, 0.5));
        renderer.beginFrame(gl.framebuffer(), view, {0.0f, 0.0f, 0.0f});
        renderer.drawTerrain(view, {&terrain}, {}, {0.5f, 0.5f, 0.5f, 1.0f}, nullptr);
        renderer.drawModels(view, {model.get()}, 1.0f, false, glm::dvec3(1.0, 0.0, 0.0));
        renderer.restoreGlState();
        renderer.trash()->addTile(*model);
        return gl.image();
    };
    const auto redPixels = [](const QImage &image) {
        int red = 0, grey = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                red += qRed(p) == 255 && qGreen(p) == 0 ? 1 : 0;
                grey += std::abs(qRed(p) - 128) <= 1 && qRed(p) == qGreen(p) ? 1 : 0;
            }
        return std::make_pair(red, grey);
    };
    const auto built = [&renderer] {
        const std::vector<uint32_t> programs = renderer.terrainVariants();
        return std::count_if(programs.begin(), programs.end(), [](uint32_t program) { return program != 0; });
    };
    const auto builtBefore = built();
    const QImage inFront = picture(*far, 0.5), behind = picture(*far, -0.5);
    EXPECT_GT(built(), builtBefore) << "the far grid drew with a variant of its own";
    const auto [frontRed, frontGrey] = redPixels(inFront);
    const auto [behindRed, behindGrey] = redPixels(behind);
    EXPECT_GT(frontRed, kSize * kSize / 16) << "the model in front is shown (some 19 pixels a side)";
    EXPECT_GT(frontGrey, 0) << "the terrain around it too";
    EXPECT_EQ(frontRed + frontGrey, kSize * kSize) << "the grid covers the view";
    EXPECT_EQ(behindRed, 0) << "the model behind is hidden";
    EXPECT_EQ(behindGrey, frontGrey + frontRed);
    for (const GpuTile *other : {exact.get(), whole.get()}) {
        EXPECT_EQ(vesk::test::differingPixels(inFront, picture(*other, 0.5)), 0);
        EXPECT_EQ(vesk::test::differingPixels(behind, picture(*other, -0.5)), 0);
    }
    renderer.trash()->addTile(*far);
    renderer.trash()->addTile(*exact);
    renderer.trash()->addTile(*whole);
}

} // namespace
