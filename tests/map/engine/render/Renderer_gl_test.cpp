// The renderer on a real OpenGL 4.1 core context: start-up, texture uploads
// and their refusals, names released between frames deleted only when the
// next frame begins, the terrain pass drawing every overlay slot and
// taking its depth at the vertices where that is exact enough, the
// symbol pass putting each icon's texels on whole pixels and taking its
// symbols in chunks, and the model pass showing colours as glTF defines
// them.
#include "map/engine/render/Renderer.h"
#include "map/engine/render/RendererPasses.h"
#include "map/engine/render/Staging.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace vesk::map::engine;

vesk::map::tiles::ImageAsset image(int width, int height, int channels, int bytesPerChannel = 1, size_t bytes = 0)
{
    vesk::map::tiles::ImageAsset a;
    a.width = width;
    a.height = height;
    a.channels = channels;
    a.bytesPerChannel = bytesPerChannel;
    a.pixelData.resize(bytes ? bytes : size_t(width) * size_t(height) * size_t(channels) * size_t(bytesPerChannel),
                       std::byte(90));
    return a;
}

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

uint32_t solidTexture(const std::array<uint8_t, 4> &rgba)
{
    vesk::map::tiles::ImageAsset a;
    a.width = 4;
    a.height = 4;
    a.channels = 4;
    for (int i = 0; i < 16; ++i)
        for (uint8_t v : rgba)
            a.pixelData.push_back(std::byte(v));
    return uploadTexture(a, 0x812F, 0x812F, 1.0f);
}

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

// An opaque icon whose every texel has its own colour: red counts the
// column, green the row.
SpriteImage countingIcon(int width, int height, double anchorX, double anchorY)
{
    SpriteImage icon;
    icon.width = width;
    icon.height = height;
    icon.anchorX = anchorX;
    icon.anchorY = anchorY;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            icon.rgba.insert(icon.rgba.end(), {uint8_t(40 + 50 * x), uint8_t(40 + 50 * y), 200, 255});
    return icon;
}

// A symbol's place given in screen pixels, on a view whose matrices are the
// identity but for w = 1 - z: points with z above 1 lie behind the eye.
glm::dvec3 atScreen(double x, double y, int size, double z = 0.0) { return {x / size * 2.0 - 1.0, 1.0 - y / size * 2.0, z}; }

// The square view of `size` pixels those places are given on.
FrameView screenView(int size)
{
    FrameView view;
    view.width = size;
    view.height = size;
    view.projection[2][3] = -1.0;
    return view;
}

TEST(RendererOnGl, SymbolsPutEachTexelOnItsPixelAndSkipWhatCannotShow)
{
    constexpr int kSize = 64;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    const int corner = renderer.addIcon(countingIcon(4, 3, 0.0, 0.0));
    const int centred = renderer.addIcon(countingIcon(2, 2, 0.5, 0.5));
    SpriteImage doubled = countingIcon(4, 4, 0.0, 0.0);
    doubled.pixelScale = 2.0;
    const int fine = renderer.addIcon(doubled);

    const FrameView view = screenView(kSize);
    const float quarter = float(kPi / 2.0);
    // The icons alternate, so the pass draws several batches; the skipped
    // items between them must not shift the ones after.
    const std::vector<SpriteItem> items = {
        {atScreen(10.3, 20.4, kSize), corner, 0.0f, 1.0f},     {atScreen(30.0, 30.0, kSize), -1, 0.0f, 1.0f},
        {atScreen(40.0, 10.0, kSize), centred, 0.0f, 1.0f},    {atScreen(50.0, 50.0, kSize, 2.0), corner, 0.0f, 1.0f},
        {atScreen(5.6, 45.2, kSize), corner, 0.0f, 2.0f},      {atScreen(30.0, 30.0, kSize), 99, 0.0f, 1.0f},
        {atScreen(50.0, 30.0, kSize), centred, quarter, 1.0f}, {atScreen(20.0, 4.0, kSize), fine, 0.0f, 1.0f},
    };
    renderer.beginFrame(gl.framebuffer(), view, {0.0f, 0.0f, 0.0f});
    renderer.drawSprites(view, items);
    renderer.restoreGlState();
    const QImage frame = gl.image();

    const auto expectTexel = [&](int px, int py, int column, int row, int tolerance) {
        const QRgb pixel = frame.pixel(px, py);
        SCOPED_TRACE("pixel " + std::to_string(px) + "," + std::to_string(py));
        EXPECT_NEAR(qRed(pixel), 40 + 50 * column, tolerance);
        EXPECT_NEAR(qGreen(pixel), 40 + 50 * row, tolerance);
        EXPECT_EQ(qBlue(pixel), 200);
    };
    // Top left anchor: the corner goes to the nearest whole pixel.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            expectTexel(10 + column, 20 + row, column, row, 0);
    // Centred: the 2 x 2 icon covers the pixels 39 and 40 both ways.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            expectTexel(39 + column, 9 + row, column, row, 0);
    // Twice the size: the texels are blended as the icon is magnified, at
    // the texture positions of the pixel centres.
    const auto blended = [](double position, int texels) {
        const double s = position * texels - 0.5;
        const int i = int(std::floor(s));
        const double f = s - i;
        const auto texel = [texels](int k) { return 40.0 + 50.0 * std::clamp(k, 0, texels - 1); };
        return (1.0 - f) * texel(i) + f * texel(i + 1);
    };
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const QRgb pixel = frame.pixel(6 + x, 45 + y);
            SCOPED_TRACE("doubled pixel " + std::to_string(x) + "," + std::to_string(y));
            EXPECT_NEAR(qRed(pixel), blended((x + 0.5) / 8.0, 4), 1.0);
            EXPECT_NEAR(qGreen(pixel), blended((y + 0.5) / 6.0, 3), 1.0);
            EXPECT_EQ(qBlue(pixel), 200);
        }
    // A quarter turn clockwise about the centre: the top row runs down the
    // right-hand column.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            expectTexel(50 - row, 29 + column, column, row, 2);
    // An icon of pixel scale 2 draws at half its pixel size: 2 x 2 pixels,
    // each the mean of 2 x 2 texels.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const QRgb pixel = frame.pixel(20 + x, 4 + y);
            EXPECT_NEAR(qRed(pixel), 65 + 100 * x, 1) << x << "," << y;
            EXPECT_NEAR(qGreen(pixel), 65 + 100 * y, 1) << x << "," << y;
        }
    for (const auto &[x, y] : {std::pair{22, 4}, std::pair{20, 6}})
        EXPECT_EQ(qBlue(frame.pixel(x, y)), 0) << x << "," << y;
    // Nothing of the item behind the eye, nor of the unknown icons.
    for (const auto &[x, y] : {std::pair{50, 50}, std::pair{30, 30}})
        EXPECT_EQ(qBlue(frame.pixel(x, y)), 0) << x << "," << y;
}

// Symbols given to the driver in short runs, each drawn before the next,
// make the picture of one run: many half-transparent symbols of two icons
// overlapping in many batches, some skipped, with runs that end inside a
// batch, at its end and beyond the list.
TEST(RendererOnGl, SymbolsDrawnInRunsMakeTheSamePicture)
{
    constexpr int kSize = 64;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    const auto halfSeen = [](SpriteImage icon, uint8_t alpha) {
        for (std::size_t i = 3; i < icon.rgba.size(); i += 4)
            icon.rgba[i] = alpha;
        return icon;
    };
    const int a = renderer.addIcon(halfSeen(countingIcon(5, 4, 0.5, 0.5), 120));
    const int b = renderer.addIcon(halfSeen(countingIcon(3, 6, 0.0, 1.0), 77));

    const FrameView view = screenView(kSize);
    std::vector<SpriteItem> items;
    for (int i = 0; i < 3000; ++i) {
        const double x = std::fmod(i * 7.31, 60.0) + 2.0;
        const double y = std::fmod(i * 3.17, 60.0) + 2.0;
        const int icon = (i / 5) % 3 == 2 ? -1 : ((i / 7) % 2 == 0 ? a : b);
        items.push_back({atScreen(x, y, kSize), icon, float(i % 4) * 0.4f, 1.0f + float(i % 3) * 0.5f});
    }
    const auto picture = [&](std::size_t run) {
        renderer.setSpriteRun(run);
        renderer.beginFrame(gl.framebuffer(), view, {0.0f, 0.0f, 0.0f});
        renderer.drawSprites(view, items);
        renderer.restoreGlState();
        return gl.image();
    };
    const QImage whole = picture(0);
    int lit = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            lit += qBlue(whole.pixel(x, y)) > 0 ? 1 : 0;
    EXPECT_GT(lit, kSize * kSize / 2) << "the symbols cover most of the view";
    for (const std::size_t run : {std::size_t(1), std::size_t(7), std::size_t(5), std::size_t(1000), std::size_t(5000)}) {
        const QImage inRuns = picture(run);
        ASSERT_EQ(inRuns.size(), whole.size());
        int differing = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                differing += inRuns.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << "runs of " << run;
    }
}

// Dense rows of opaque, ringed, half-transparent, large and turned symbols
// of several icons and sizes, some beyond the edges of a view `size` pixels
// square, most lying under later ones; the icons are added to `renderer`.
std::vector<SpriteItem> crowdOfSymbols(Renderer &renderer, int size)
{
    SpriteImage seeThrough = countingIcon(5, 4, 0.5, 0.5);
    for (std::size_t i = 3; i < seeThrough.rgba.size(); i += 4)
        seeThrough.rgba[i] = 140;
    SpriteImage sharp = countingIcon(6, 5, 0.5, 0.5);
    sharp.pixelScale = 2.0;
    // Above 64 texels a side: covers with its largest opaque rectangle,
    // inside a clear frame.
    SpriteImage large = countingIcon(72, 68, 0.3, 0.6);
    large.pixelScale = 4.0;
    for (int y = 0; y < large.height; ++y)
        for (int x = 0; x < large.width; ++x)
            if (x < 5 || y < 3 || x >= large.width - 4 || y >= large.height - 6)
                large.rgba[size_t((y * large.width + x) * 4 + 3)] = 0;
    const int icons[] = {
        renderer.addIcon(makeCircleSprite(220, 40, 40, 255, 4.0, false)),
        renderer.addIcon(makeCircleSprite(40, 220, 40, 255, 3.0, true)),
        renderer.addIcon(makeSquareSprite(30, 30, 200)),
        renderer.addIcon(countingIcon(4, 3, 0.0, 0.0)),
        renderer.addIcon(seeThrough),
        renderer.addIcon(sharp),
        renderer.addIcon(makeDotSprite()),
        renderer.addIcon(large),
    };
    std::vector<SpriteItem> items;
    for (int i = 0; i < 6000; ++i) {
        const double x = -8.0 + std::fmod(i * 0.731, size + 16.0);
        const double y = -8.0 + std::fmod(i * 0.0173 + (i % 7) * 13.1, size + 16.0);
        const int icon = icons[(i / 3 + i % 5) % std::size(icons)];
        const float turn = i % 11 == 0 ? 0.6f : 0.0f;
        const float scale = i % 13 == 0 ? 0.37f : (i % 4 == 0 ? 1.7f : 1.0f);
        items.push_back({atScreen(x, y, size), icon, turn, scale});
    }
    return items;
}

// The symbols drawn alone on a cleared frame, read back.
QImage symbolPicture(Renderer &renderer, vesk::test::OffscreenGl &gl, const FrameView &view, const std::vector<SpriteItem> &items)
{
    renderer.beginFrame(gl.framebuffer(), view, {0.1f, 0.2f, 0.3f});
    renderer.drawSprites(view, items);
    renderer.restoreGlState();
    return gl.image();
}

// Symbols that later symbols paint over completely are left out, and the
// picture stays the same to the last pixel, on a plain and on a
// multisampled framebuffer.
TEST(RendererOnGl, SymbolsPaintedOverAreLeftOutWithoutChangingThePicture)
{
    constexpr int kSize = 96;
    for (const int samples : {0, 4}) {
        SCOPED_TRACE("samples " + std::to_string(samples));
        vesk::test::OffscreenGl gl(kSize, kSize, samples);
        VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
        Renderer renderer;
        const vesk::base::Status ready = renderer.initialize(gl.resolver());
        ASSERT_TRUE(ready.ok()) << ready.error();
        const FrameView view = screenView(kSize);
        const std::vector<SpriteItem> items = crowdOfSymbols(renderer, kSize);
        const auto picture = [&](bool leaveOut) {
            renderer.setHiddenSymbolsLeftOut(leaveOut);
            return symbolPicture(renderer, gl, view, items);
        };
        const QImage all = picture(false);
        EXPECT_EQ(renderer.symbolsDrawn(), items.size());
        const QImage fewer = picture(true);
        EXPECT_LT(renderer.symbolsDrawn(), items.size() / 2) << "most symbols lie under later ones";
        EXPECT_GT(renderer.symbolsDrawn(), 100u);
        EXPECT_EQ(vesk::test::differingPixels(fewer, all), 0);
    }
}

// Unturned symbols drawn without their rows and columns of pixels that
// sample only blank texels make the picture they make drawn whole, to the
// last pixel, on a plain and a multisampled framebuffer at one and two
// device pixels a logical one, and draw fewer pixels: the crowd of icons,
// sizes and turns, and icons in wide blank frames, one at its own pixel
// scale and one at twice it, drawn on whole and fractional sizes.
TEST(RendererOnGl, SymbolsDrawnWithoutTheirBlankEdgesMakeTheSamePicture)
{
    constexpr int kSize = 96;
    const auto framed = [](int width, int height, int left, int top, int right, int bottom, double pixelScale) {
        SpriteImage icon = countingIcon(width, height, 0.5, 0.5);
        icon.pixelScale = pixelScale;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (x < left || y < top || x >= width - right || y >= height - bottom)
                    icon.rgba[size_t((y * width + x) * 4 + 3)] = 0;
                else if ((x + y) % 3 == 0)
                    icon.rgba[size_t((y * width + x) * 4 + 3)] = 90;
        return icon;
    };
    for (const int samples : {0, 4})
        for (const double ratio : {1.0, 2.0}) {
            SCOPED_TRACE("samples " + std::to_string(samples) + ", pixel ratio " + std::to_string(ratio));
            vesk::test::OffscreenGl gl(kSize, kSize, samples);
            VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
            Renderer renderer;
            const vesk::base::Status ready = renderer.initialize(gl.resolver());
            ASSERT_TRUE(ready.ok()) << ready.error();
            FrameView view = screenView(kSize);
            view.pixelRatio = ratio;
            std::vector<SpriteItem> items = crowdOfSymbols(renderer, kSize);
            const int wide = renderer.addIcon(framed(17, 11, 4, 3, 5, 2, 1.0));
            const int sharp = renderer.addIcon(framed(28, 28, 3, 2, 2, 4, 2.0));
            for (int i = 0; i < 900; ++i) {
                const float scale = i % 5 == 0 ? 1.37f : (i % 7 == 0 ? 0.61f : 1.0f);
                items.push_back(
                    {atScreen(-6.0 + std::fmod(i * 3.71, kSize + 12.0), -6.0 + std::fmod(i * 1.13, kSize + 12.0), kSize),
                     i % 2 ? wide : sharp, 0.0f, scale});
            }
            const auto picture = [&](bool leaveOut) {
                renderer.setBlankEdgesLeftOut(leaveOut);
                return symbolPicture(renderer, gl, view, items);
            };
            const QImage whole = picture(false);
            const double wholePixels = renderer.symbolPixels();
            const QImage cut = picture(true);
            EXPECT_EQ(vesk::test::differingPixels(cut, whole), 0);
            EXPECT_LT(renderer.symbolPixels(), 0.9 * wholePixels) << "blank edges are left out";
            EXPECT_GT(renderer.symbolPixels(), 0.0);
        }
}

// Symbols walked one by one and taken in chunks make the picture of the
// whole list drawn at once, to the last pixel, with chunks of one symbol,
// of a few, and ending inside and at the end of the list, in runs that end
// inside chunks or span several, symbols painted over left out or not; the
// driver is never given storage for more than a chunk's symbols, and the
// pass still leaves out the symbols painted over by later ones of their
// chunk and the next. A walk that gives nothing draws nothing.
TEST(RendererOnGl, SymbolsTakenInChunksMakeThePictureOfTheWholeList)
{
    constexpr int kSize = 96;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    const FrameView view = screenView(kSize);
    const std::vector<SpriteItem> items = crowdOfSymbols(renderer, kSize);
    const std::size_t defaultChunk = renderer.spriteChunk();
    ASSERT_GE(defaultChunk, items.size()) << "the list is one chunk by default";
    const auto picture = [&](std::size_t chunk, std::size_t run, bool leaveOut) {
        renderer.setSpriteChunk(chunk);
        renderer.setSpriteRun(run);
        renderer.setHiddenSymbolsLeftOut(leaveOut);
        renderer.beginFrame(gl.framebuffer(), view, {0.1f, 0.2f, 0.3f});
        renderer.drawSprites(view, [&items](const Renderer::SpritePut &put) {
            for (const SpriteItem &item : items)
                put(item);
        });
        renderer.restoreGlState();
        return gl.image();
    };
    const QImage whole = picture(defaultChunk, 0, false);
    EXPECT_EQ(renderer.symbolsDrawn(), items.size());
    EXPECT_EQ(renderer.spriteUploadBytes(), items.size() * 32);
    struct Case {
        std::size_t chunk, run;
        bool leaveOut;
    };
    const Case cases[] = {{1, 0, false},     {1, 3, true},      {7, 5, true},       {500, 0, true},
                          {500, 1300, true}, {1999, 20, false}, {3000, 7000, true}, {5999, 4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("chunks of " + std::to_string(c.chunk) + ", runs of " + std::to_string(c.run) +
                     (c.leaveOut ? ", leaving out" : ""));
        const QImage inChunks = picture(c.chunk, c.run, c.leaveOut);
        EXPECT_EQ(vesk::test::differingPixels(inChunks, whole), 0);
        EXPECT_LE(renderer.spriteUploadBytes(), c.chunk * 32);
        EXPECT_GT(renderer.spriteUploadBytes(), 0u);
        if (!c.leaveOut)
            EXPECT_EQ(renderer.symbolsDrawn(), items.size());
        else if (c.chunk >= 500)
            EXPECT_LT(renderer.symbolsDrawn(), items.size() / 2)
                << "most symbols lie under later ones of their chunk and the next";
    }

    renderer.setSpriteChunk(defaultChunk);
    renderer.beginFrame(gl.framebuffer(), view, {0.1f, 0.2f, 0.3f});
    const QImage cleared = gl.image();
    renderer.drawSprites(view, [](const Renderer::SpritePut &) {});
    renderer.restoreGlState();
    EXPECT_EQ(vesk::test::differingPixels(gl.image(), cleared), 0);
    EXPECT_EQ(renderer.symbolsDrawn(), 0u);
    EXPECT_EQ(renderer.spriteUploadBytes(), 0u);
}

// A pass whose first chunks leave out no symbol (each shows alone) draws
// the next few without looking, then looks again: most of the crowd drawn
// after them is still left out, and the picture is the one drawn whole.
TEST(RendererOnGl, SymbolsPaintedOverAreLeftOutAgainAfterChunksThatHideNothing)
{
    constexpr int kSize = 96;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    const FrameView view = screenView(kSize);
    const int icon = renderer.addIcon(countingIcon(2, 2, 0.0, 0.0));
    std::vector<SpriteItem> items;
    // A 2 x 2 icon covers less than its box (its edge pixels read past its
    // texels), so none of these hides another: eight chunks of 500.
    constexpr std::size_t kApart = 4000;
    for (std::size_t i = 0; i < kApart; ++i)
        items.push_back({atScreen(double(i % kSize), double(i / kSize), kSize), icon, 0.0f, 1.0f});
    const std::vector<SpriteItem> crowd = crowdOfSymbols(renderer, kSize);
    items.insert(items.end(), crowd.begin(), crowd.end());
    renderer.setSpriteChunk(500);
    renderer.setHiddenSymbolsLeftOut(false);
    const QImage whole = symbolPicture(renderer, gl, view, items);
    renderer.setHiddenSymbolsLeftOut(true);
    const QImage fewer = symbolPicture(renderer, gl, view, items);
    EXPECT_EQ(vesk::test::differingPixels(fewer, whole), 0);
    EXPECT_LT(renderer.symbolsDrawn(), kApart + crowd.size() / 2);
    EXPECT_GE(renderer.symbolsDrawn(), std::size_t(kApart));
}

// Symbols drawn through the symbol layer make the picture drawn straight
// onto the framebuffer: the crowd of icons, sizes and turns (turned
// symbols and those off whole pixels are drawn between layers, in their
// order), a list of overlapping unturned symbols on whole pixels only,
// which one layer takes, ending in an opaque symbol at a known place, and
// two chunks of such symbols whose second opens with a row too short to
// enter the layer on its own, which goes on in the one the first left. On a
// plain framebuffer the pictures are the same to the last pixel; on a
// multisampled one a pixel whose samples an edge drawn before a layer
// split is taken at their mean, which moves its colour by a few steps in
// 255 under the symbols blended over it, at the few such pixels.
TEST(RendererOnGl, SymbolsDrawnThroughTheLayerMakeThePictureDrawnOntoTheFramebuffer)
{
    constexpr int kSize = 96;
    for (const int samples : {0, 4}) {
        SCOPED_TRACE("samples " + std::to_string(samples));
        vesk::test::OffscreenGl gl(kSize, kSize, samples);
        VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
        Renderer renderer;
        const vesk::base::Status ready = renderer.initialize(gl.resolver());
        ASSERT_TRUE(ready.ok()) << ready.error();
        const FrameView view = screenView(kSize);
        const std::vector<SpriteItem> crowd = crowdOfSymbols(renderer, kSize);
        SpriteImage seeThrough = countingIcon(5, 4, 0.5, 0.5);
        for (std::size_t i = 3; i < seeThrough.rgba.size(); i += 4)
            seeThrough.rgba[i] = 100;
        const int whole[] = {renderer.addIcon(makeCircleSprite(220, 40, 40, 255, 4.0, false)), renderer.addIcon(seeThrough),
                             renderer.addIcon(makeDotSprite())};
        const int opaque = renderer.addIcon(countingIcon(3, 2, 0.0, 0.0));
        // Chunks of 3,000 and 1,200 of these, all left in, where only rows
        // of 2,000 enter the layer: the second opens with a row too short
        // to enter it, which goes on in the layer the first left open.
        std::vector<SpriteItem> rows;
        for (int i = 0; i < 4200; ++i)
            rows.push_back(
                {atScreen(-8.0 + std::fmod(i * 0.731, kSize + 16.0), -8.0 + std::fmod(i * 0.0419, kSize + 16.0), kSize),
                 whole[i % 3], 0.0f, 1.0f});
        std::vector<SpriteItem> unturned(rows.begin(), rows.begin() + 3000);
        const std::size_t ownChunk = renderer.spriteChunk();
        unturned.push_back({atScreen(40.0, 50.0, kSize), opaque, 0.0f, 1.0f});
        struct Case {
            const char *name;
            const std::vector<SpriteItem> &items;
            bool oneLayer;
            // The fewest symbols in a row that enter the layer: rows of any
            // length unless a case says (by default only rows of thousands).
            std::size_t run = 1;
            std::size_t chunk = 0; // symbols in a chunk; 0, the renderer's own
            bool leaveOutHidden = true;
        };
        for (const Case &c : {Case{.name = "the crowd", .items = crowd, .oneLayer = false},
                              Case{.name = "unturned on whole pixels", .items = unturned, .oneLayer = true},
                              Case{.name = "a short row after a long one",
                              .items = rows,
                              .oneLayer = true,
                              .run = 2000,
                              .chunk = 3000,
                              .leaveOutHidden = false}}) {
            SCOPED_TRACE(c.name);
            renderer.setSymbolLayerRun(c.run);
            renderer.setSpriteChunk(c.chunk > 0 ? c.chunk : ownChunk);
            renderer.setHiddenSymbolsLeftOut(c.leaveOutHidden);
            renderer.setSymbolLayer(false);
            const QImage direct = symbolPicture(renderer, gl, view, c.items);
            EXPECT_EQ(renderer.symbolLayersLaid(), 0);
            renderer.setSymbolLayer(true);
            const QImage layered = symbolPicture(renderer, gl, view, c.items);
            if (c.oneLayer) {
                EXPECT_EQ(renderer.symbolLayersLaid(), 1);
                EXPECT_EQ(renderer.symbolsThroughLayer(), renderer.symbolsDrawn()) << "every symbol goes through the layer";
            } else {
                EXPECT_GT(renderer.symbolLayersLaid(), 1) << "turned symbols come between layers";
            }
            int largest = 0;
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    const QRgb a = direct.pixel(x, y), b = layered.pixel(x, y);
                    largest = std::max(
                        {largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                }
            if (samples == 0 || c.oneLayer)
                EXPECT_EQ(vesk::test::differingPixels(layered, direct), 0);
            else {
                EXPECT_LE(largest, 8);
                EXPECT_LT(vesk::test::differingPixels(layered, direct), kSize * kSize / 100);
            }
            if (&c.items == &unturned)
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 3; ++x) {
                        const QRgb pixel = layered.pixel(40 + x, 50 + y);
                        EXPECT_EQ(qRed(pixel), 40 + 50 * x);
                        EXPECT_EQ(qGreen(pixel), 40 + 50 * y);
                    }
        }
    }
}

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
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                a.pixelData[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] =
                    std::byte((x * 3 + y * 5 + c * 70 + (x / 7) * 40 + (y / 5) * 30) % 256);
    return a;
}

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

int largestDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

class TextureUploadsOnGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        VESK_REQUIRE_TOOL(m_gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
        ASSERT_TRUE(m_renderer.initialize(m_gl.resolver()).ok());
    }
    void TearDown() override
    {
        if (!m_textures.empty())
            m_gl.context().extraFunctions()->glDeleteTextures(GLsizei(m_textures.size()), m_textures.data());
    }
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
    for (const Case c : {Case{762, 762}, Case{767, 759}, Case{1024, 6}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const vesk::map::tiles::ImageAsset image = pattern(c.width, c.height, 4);
        const std::vector<Level> ours = readLevels(m_gl, keep(uploadTexture(image, kClamp, kClamp, 1.0f)));
        const std::vector<Level> driver = readLevels(m_gl, keep(driverMipmapped(m_gl, image)));
        ASSERT_FALSE(ours.empty());
        ASSERT_EQ(ours.size(), driver.size()) << "down to one texel, as the driver's chain";
        EXPECT_EQ(ours.back().width, 1);
        EXPECT_EQ(ours.back().height, 1);

        // Each level is the box mean of the one above as uploaded.
        for (size_t i = 1; i < ours.size(); ++i) {
            SCOPED_TRACE("level " + std::to_string(i));
            EXPECT_EQ(ours[i].width, driver[i].width);
            EXPECT_EQ(ours[i].height, driver[i].height);
            const MipLevel expected = halvedLevel(ours[i - 1].rgba.data(), ours[i - 1].width, ours[i - 1].height, 4);
            EXPECT_EQ(ours[i].rgba, expected.pixels);
        }
        // Where halving is exact the driver's own first level is the same
        // to rounding; an odd side differs from it by its left-out texels
        // only, and the whole image's mean stays the same.
        if (c.width % 2 == 0 && c.height % 2 == 0)
            EXPECT_LE(largestDifference(ours[1].rgba, driver[1].rgba), 1);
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

TEST(RendererOnGl, WithoutEntryPointsItSaysSo)
{
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(nullptr);
    EXPECT_FALSE(ready.ok());
    EXPECT_EQ(ready.error(), "the OpenGL entry points could not be loaded");
    EXPECT_FALSE(renderer.initialised());
}

} // namespace
