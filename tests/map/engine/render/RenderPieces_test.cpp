// Renderer pieces that need no GL context: the painted sprites, the height
// grid of a terrain tile, model staging, the GPU byte estimate, the
// extension reading, the trash queue, the symbols' cover, the terrain
// variants' text and the reach that chooses their depth.
#include "map/engine/render/Renderer.h"
#include "map/engine/render/RendererPasses.h"
#include "map/engine/render/Shaders.h"
#include "map/engine/render/Sprites.h"
#include "map/engine/render/SymbolCover.h"
#include "map/engine/render/Staging.h"
#include "map/engine/render/TerrainTile.h"
#include "base/WebMercator.h"
#include "tests/support/GlbFixtures.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace vesk::map::engine;

uint8_t alphaAt(const SpriteImage &image, int x, int y) { return image.rgba[size_t((y * image.width + x) * 4 + 3)]; }

// The reach of an icon's samples: outside it, every position the linear
// filter can sample reads only texels of alpha 0 (the texels floor(t - 1/2)
// and the one after, clamped to the image), and each texel that is not
// blank lies inside. Icons with one texel shown in the middle, a block
// whose texels lie within two of the left and bottom edges, a blank one and
// a full one.
TEST(SampleReach, HoldsEverySampleThatCanReadATexelNotBlank)
{
    struct Case {
        const char *name;
        int width, height;
        std::vector<std::array<int, 2>> shown; // texels of alpha above 0
        float x0, y0, x1, y1;                  // the reach expected
    };
    constexpr float kAll = 1e30f;
    const Case cases[] = {
        {"one texel", 10, 8, {{4, 3}}, 3.25f, 2.25f, 5.75f, 4.75f},
        {"near two edges", 9, 7, {{1, 4}, {3, 5}}, -kAll, 3.25f, 4.75f, kAll},
        {"full", 3, 3, {{0, 0}, {1, 1}, {2, 2}}, -kAll, -kAll, kAll, kAll},
        {"blank", 6, 6, {}, kAll, kAll, -kAll, -kAll},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgba(size_t(c.width * c.height * 4), 0);
        for (size_t i = 0; i < rgba.size(); i += 4)
            rgba[i] = rgba[i + 1] = 200; // colour under alpha 0 counts for nothing
        for (const auto &[x, y] : c.shown)
            rgba[size_t((y * c.width + x) * 4 + 3)] = 1;
        const SampleReach reach = sampleReach(rgba.data(), c.width, c.height);
        EXPECT_FLOAT_EQ(reach.x0, c.x0);
        EXPECT_FLOAT_EQ(reach.y0, c.y0);
        EXPECT_FLOAT_EQ(reach.x1, c.x1);
        EXPECT_FLOAT_EQ(reach.y1, c.y1);
        const auto reads = [&](double t, int n, int texel) {
            const int first = int(std::floor(t - 0.5));
            return std::clamp(first, 0, n - 1) == texel || std::clamp(first + 1, 0, n - 1) == texel;
        };
        for (double ty = 0.0; ty <= c.height; ty += 1.0 / 16.0)
            for (double tx = 0.0; tx <= c.width; tx += 1.0 / 16.0) {
                const bool inside = tx >= reach.x0 && tx <= reach.x1 && ty >= reach.y0 && ty <= reach.y1;
                if (inside)
                    continue;
                for (const auto &[x, y] : c.shown)
                    ASSERT_FALSE(reads(tx, c.width, x) && reads(ty, c.height, y))
                        << "a sample at " << tx << ", " << ty << " outside the reach reads texel " << x << ", " << y;
            }
    }
    const SampleReach none = sampleReach(nullptr, 4, 4);
    EXPECT_TRUE(none.x0 < -1e29f && none.x1 > 1e29f) << "an icon without texels reaches everywhere";
}

// An icon above 64 texels a side covers the pixels whose linear filter
// reads only texels of its opaque rectangle: an icon of 72 × 68 texels
// with a clear frame (10 texels left, 9 right, 7 top, 11 bottom) drawn on
// 18 × 17 pixels at (10, 10) covers the pixels 13 to 25 across and 12 to 23
// down, and no other.
TEST(SymbolCover, LargeIconCoversWhereItsFilterReadsOpaqueTexels)
{
    constexpr int kWidth = 72, kHeight = 68;
    std::vector<uint8_t> rgba(size_t(kWidth * kHeight * 4), 255);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (x < 10 || y < 7 || x >= kWidth - 9 || y >= kHeight - 11)
                rgba[size_t((y * kWidth + x) * 4 + 3)] = 0;
    const IconCover icon = iconCover(rgba.data(), kWidth, kHeight);
    ASSERT_TRUE(icon.blocks.empty()) << "a large icon covers with its rectangle";
    EXPECT_EQ(icon.box.x0, 10);
    EXPECT_EQ(icon.box.x1, kWidth - 9);
    EXPECT_EQ(icon.box.y0, 7);
    EXPECT_EQ(icon.box.y1, kHeight - 11);
    SymbolCover cover;
    cover.reset(40, 40);
    cover.cover(10.0, 10.0, 18.0, 17.0, icon);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 13 && x <= 25 && y >= 12 && y <= 23;
            EXPECT_EQ(cover.hidden(x + 0.1, y + 0.1, x + 0.9, y + 0.9), inside) << x << "," << y;
        }
    EXPECT_TRUE(cover.hidden(13.1, 12.1, 25.9, 23.9));
    EXPECT_FALSE(cover.hidden(12.9, 12.1, 25.9, 23.9));
}

// Symbols whose quads start on whole pixels take the runs of the symbol of
// the same icon and size before them, shifted: the cover they leave is the
// one each symbol's own reckoning gives (taken here with its corner a
// little off the whole pixel), with icons and sizes changing between
// symbols and symbols cut by every edge of the view.
TEST(SymbolCover, SymbolsOnWholePixelsCoverAsTheirOwnReckoningDoes)
{
    // A disc of opaque texels inside a clear frame, and a bar.
    constexpr int kSide = 24;
    std::vector<uint8_t> disc(size_t(kSide * kSide * 4), 0);
    std::vector<uint8_t> bar(size_t(kSide * kSide * 4), 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (std::hypot(x - 11.5, y - 11.5) < 10.0)
                disc[size_t((y * kSide + x) * 4 + 3)] = 255;
            if (y >= 8 && y < 16 && x >= 2)
                bar[size_t((y * kSide + x) * 4 + 3)] = 255;
        }
    const IconCover round = iconCover(disc.data(), kSide, kSide);
    const IconCover flat = iconCover(bar.data(), kSide, kSide);
    struct Symbol {
        double left, top, size;
        const IconCover *icon;
    };
    const std::vector<Symbol> symbols = {
        {10, 10, 12, &round}, {30, 12, 12, &round}, {31, 40, 12, &flat},  {-5, 20, 12, &flat},
        {50, -6, 24, &round}, {55, 55, 24, &round}, {-7, -7, 12, &round}, {20, 33, 6, &round},
    };
    constexpr int kView = 64;
    SymbolCover shifted;
    SymbolCover reckoned;
    shifted.reset(kView, kView);
    reckoned.reset(kView, kView);
    for (const Symbol &s : symbols) {
        shifted.cover(s.left + 0.0004, s.top - 0.0004, s.size, s.size, *s.icon);
        reckoned.cover(s.left + 0.003, s.top + 0.003, s.size + 0.0005, s.size, *s.icon);
    }
    int covered = 0;
    for (int y = 0; y < kView; ++y)
        for (int x = 0; x < kView; ++x) {
            const bool one = shifted.hidden(x + 0.5, y + 0.5, x + 0.5, y + 0.5);
            EXPECT_EQ(one, reckoned.hidden(x + 0.5, y + 0.5, x + 0.5, y + 0.5)) << x << "," << y;
            covered += one ? 1 : 0;
        }
    EXPECT_GT(covered, 150) << "the symbols cover much of the view";
    EXPECT_TRUE(shifted.hidden(0.5, 0.5, 1.5, 1.5)) << "a symbol cut by the top left corner covers inside the view";
    EXPECT_FALSE(shifted.hidden(12.5, 38.5, 13.5, 39.5)) << "the bar's clear end covers nothing";
}

TEST(Sprites, SizesAnchorsAndEdges)
{
    const SpriteImage ring = makeCircleSprite(34, 211, 238, 255, 9.0, true);
    EXPECT_EQ(ring.width, 44);
    EXPECT_EQ(ring.height, 44);
    EXPECT_EQ(ring.pixelScale, 2.0);
    // Inside the ring, farther than 1.5 units from the radius, is transparent.
    EXPECT_EQ(alphaAt(ring, 22, 22), 0);
    const SpriteImage small = makeCircleSprite(255, 0, 0, 255, 0.5, false);
    EXPECT_EQ(small.width, 12) << "a radius below 1 is sized as radius 1";
    const SpriteImage square = makeSquareSprite(10, 20, 30);
    EXPECT_EQ(square.width, 20);
    EXPECT_EQ(square.rgba[0], 10);
    EXPECT_EQ(square.rgba[size_t((10 * 20 + 10) * 4)], 255) << "white centre";

    for (bool grey : {false, true})
        for (bool pointer : {false, true}) {
            const SpriteImage marker = makeMarkerSprite(grey, pointer);
            ASSERT_EQ(marker.width, 40);
            ASSERT_EQ(marker.rgba.size(), 40u * 40u * 4u);
            EXPECT_EQ(alphaAt(marker, 0, 0), 0);
            EXPECT_EQ(alphaAt(marker, 39, 39), 0);
            EXPECT_EQ(alphaAt(marker, 20, 20), 255) << "the ball's centre";
            for (int y = 30; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    EXPECT_EQ(alphaAt(marker, x, y), 0) << "rows 30 to 39 are empty";
            // Above the ball only the pointer draws (rows 2 to 9).
            EXPECT_EQ(alphaAt(marker, 20, 5) > 0, pointer);
        }
    const SpriteImage dot = makeDotSprite();
    EXPECT_EQ(dot.width, 20);
    EXPECT_EQ(dot.rgba[size_t((10 * 20 + 10) * 4)], 0x10);
}

TerrainTile gridTile(int rows, int rowOffset)
{
    TerrainTile t;
    t.level = 3;
    t.x = 4;
    t.y = 2;
    t.rows = rows;
    t.rowOffset = rowOffset;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 65; ++c)
            t.heights.push_back(float(r * 1000 + c));
    return t;
}

// A terrain variant calls the overlay of each slot it draws, in slot order
// with the slot's own sampler, then shades, then calls the drapes shown,
// and only then writes the colour and, in the exact form of the depth, the
// depth; no other slot or drape is read. The vertex stage of the exact form
// hands the fragments the eye distance; the other puts the depth in the
// clip position.
TEST(TerrainFragment, VariantsCallExactlyTheirOverlaysAndDrapesInOrder)
{
    struct Case {
        int overlays;
        bool drape0;
        bool drape1;
        bool fragmentDepth;
    };
    const Case cases[] = {{0, false, false, true}, {0, false, false, false}, {1, false, false, true}, {3, true, false, false},
                          {5, false, true, true},  {8, true, true, false},   {8, false, false, true}};
    for (const Case &c : cases) {
        const std::string text = shaders::terrainFragment(c.overlays, c.drape0, c.drape1, c.fragmentDepth);
        const std::string name = std::to_string(c.overlays) + (c.drape0 ? " drape0" : "") + (c.drape1 ? " drape1" : "") +
                                 (c.fragmentDepth ? " exact depth" : " depth at vertices");
        EXPECT_EQ(text.rfind("#version 410 core\n", 0), 0u) << name;
        size_t at = text.find("vec3 c = u_base.rgb;");
        ASSERT_NE(at, std::string::npos) << name;
        // A call the variant makes stands after the one before it; one it
        // does not make is nowhere in the text.
        const auto expectCall = [&](bool made, const std::string &call) {
            const size_t found = text.find(call);
            if (!made) {
                EXPECT_EQ(found, std::string::npos) << name << ": " << call;
                return;
            }
            ASSERT_NE(found, std::string::npos) << name << ": " << call;
            EXPECT_GT(found, at) << name << ": " << call;
            at = found;
        };
        for (int i = 0; i < 8; ++i)
            expectCall(i < c.overlays, "c = overlay(c, " + std::to_string(i) + ", u_tex" + std::to_string(i) + ");");
        expectCall(true, "c *= clamp(mix(1.0, v_shade, u_hillshade), 0.55, 1.25);");
        expectCall(c.drape0, "c = drape(0, c, u_drape0);");
        expectCall(c.drape1, "c = drape(1, c, u_drape1);");
        expectCall(true, "o_colour = vec4(c, 1.0);");
        expectCall(c.fragmentDepth, "gl_FragDepth = log2(v_logz) * u_logFc * 0.5;");
        EXPECT_EQ(text.find("#if"), std::string::npos) << name;
        EXPECT_EQ(text.find("gl_FragDepth") != std::string::npos, c.fragmentDepth) << name;

        const std::string vertex = shaders::terrainVertex(c.fragmentDepth);
        EXPECT_EQ(vertex.find("v_logz = 1.0 + max(clip.w, 0.0);") != std::string::npos, c.fragmentDepth) << name;
        EXPECT_EQ(vertex.find("clip.z = (log2(1.0 + max(clip.w, 0.0)) * u_logFc - 1.0) * clip.w;") != std::string::npos,
                  !c.fragmentDepth)
            << name;
        if (!c.fragmentDepth)
            EXPECT_LT(vertex.find("clip.z ="), vertex.find("gl_Position = clip;")) << name;
    }
}

// The reach of a triangle list: the sphere about the positions its
// triangles use and its longest edge, read through each index type and in
// vertex order, and chunk by chunk; unknown for indices beyond the
// positions, positions used that are not finite and lists without a
// triangle.
TEST(TriangleReach, SphereAndLongestEdgeOfTheTriangles)
{
    // (0, 0, 0), (10, 0, 0), (0, 10, 0) and (0, 6, 14), stride 16: a
    // padding float after each position.
    const std::vector<float> positions = {0, 0, 0, 9, 10, 0, 0, 9, 0, 10, 0, 9, 0, 6, 14, 9};
    const auto bytes = reinterpret_cast<const uint8_t *>(positions.data());
    const std::vector<uint8_t> small = {0, 1, 2, 0, 2, 3};
    const std::vector<uint16_t> shorts = {0, 1, 2, 0, 2, 3};
    const std::vector<uint32_t> ints = {0, 1, 2, 0, 2, 3};
    const std::vector<uint32_t> beyond = {0, 1, 4};
    const double longest = std::sqrt(6.0 * 6.0 + 14.0 * 14.0); // from (0, 0, 0) to (0, 6, 14)
    const glm::dvec3 centre(5.0, 5.0, 7.0);
    const double radius = std::sqrt(25.0 + 25.0 + 49.0);
    struct Case {
        const char *name;
        const uint8_t *indices;
        uint32_t type;
        int64_t count;
        double edge; // negative: not known
        glm::dvec3 centre;
        double radius;
    };
    const Case cases[] = {
        {"unsigned bytes", small.data(), 5121, 6, longest, centre, radius},
        {"unsigned shorts", reinterpret_cast<const uint8_t *>(shorts.data()), 5123, 6, longest, centre, radius},
        {"unsigned ints", reinterpret_cast<const uint8_t *>(ints.data()), 5125, 6, longest, centre, radius},
        {"in vertex order: the first three", nullptr, 0, 3, std::sqrt(200.0), {5.0, 5.0, 0.0}, std::sqrt(50.0)},
        {"the second triangle alone", small.data() + 3, 5121, 3, longest, {0.0, 5.0, 7.0}, std::sqrt(25.0 + 49.0)},
        {"an index beyond the positions", reinterpret_cast<const uint8_t *>(beyond.data()), 5125, 3, -1.0, {}, 0.0},
        {"no whole triangle", small.data(), 5121, 2, -1.0, {}, 0.0},
        {"an unknown index type", small.data(), 5126, 6, -1.0, {}, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TriangleReach reach = triangleReach(bytes, 16, 4, c.indices, c.type, c.count);
        if (c.edge < 0.0) {
            EXPECT_LT(reach.longestEdge, 0.0);
            continue;
        }
        EXPECT_NEAR(reach.longestEdge, c.edge, 1e-9);
        EXPECT_NEAR(glm::distance(reach.centre, c.centre), 0.0, 1e-9);
        EXPECT_NEAR(reach.radius, c.radius, 1e-9);
    }
    std::vector<float> broken = positions;
    broken[4] = std::nanf("");
    EXPECT_LT(triangleReach(reinterpret_cast<const uint8_t *>(broken.data()), 16, 4, small.data(), 5121, 6).longestEdge, 0.0)
        << "a position that is not finite";
    EXPECT_GE(triangleReach(reinterpret_cast<const uint8_t *>(broken.data()), 16, 4, small.data() + 3, 5121, 3).longestEdge, 0.0)
        << "a position not finite that no triangle uses";
}

// A list is staged in chunks of kReachChunkTriangles triangles in its own
// order: a strip of squares along x, one unit each, two triangles a square,
// so that chunk k holds squares 64 k to 64 k + 63; the last chunk holds the
// rest. A chunk with an index beyond the positions leaves the list without
// chunks.
TEST(TriangleReach, ChunksFollowTheIndexOrder)
{
    constexpr int kSquares = 150;
    std::vector<float> positions;
    for (int i = 0; i <= kSquares; ++i)
        positions.insert(positions.end(), {float(i), 0, 0, float(i), 1, 0});
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < kSquares; ++i)
        indices.insert(indices.end(), {2 * i, 2 * i + 2, 2 * i + 1, 2 * i + 1, 2 * i + 2, 2 * i + 3});
    const auto *bytes = reinterpret_cast<const uint8_t *>(positions.data());
    const auto *list = reinterpret_cast<const uint8_t *>(indices.data());
    const int64_t vertices = int64_t(positions.size() / 3);
    const std::vector<TriangleReach> chunks = chunkReaches(bytes, 12, vertices, list, 5125, int64_t(indices.size()));
    ASSERT_EQ(kReachChunkTriangles, 128);
    ASSERT_EQ(chunks.size(), 3u);
    const double spans[3][2] = {{0, 64}, {64, 128}, {128, 150}};
    for (size_t k = 0; k < chunks.size(); ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        const double width = spans[k][1] - spans[k][0];
        EXPECT_NEAR(chunks[k].centre.x, (spans[k][0] + spans[k][1]) / 2, 1e-9);
        EXPECT_NEAR(chunks[k].centre.y, 0.5, 1e-9);
        EXPECT_NEAR(chunks[k].radius, std::hypot(width / 2, 0.5), 1e-9);
        EXPECT_NEAR(chunks[k].longestEdge, std::sqrt(2.0), 1e-9);
    }
    indices[indices.size() - 1] = uint32_t(vertices);
    EXPECT_TRUE(chunkReaches(bytes, 12, vertices, list, 5125, int64_t(indices.size())).empty());
}

// The runs of a chunked draw a view may show: a row of chunks along x, each
// a sphere of radius 1 two units apart, seen by a view with x and y in clip
// space as they are and w = 10 - z (the eye at z = 10 looking down z):
// chunks beyond x = +-w are left out, neighbours kept run together, and a
// chunk behind the eye is left out. Without chunks, one run of it all.
TEST(TriangleReach, RunsKeepTheChunksTheViewMayShow)
{
    glm::dmat4 clip(1.0);
    clip[2][3] = -1.0; // w = 10 - z
    clip[3][3] = 10.0;
    const auto row = [](std::vector<double> xs, double z = 0.0) {
        std::vector<TriangleReach> chunks;
        for (double x : xs) {
            TriangleReach chunk;
            chunk.centre = {x, 0.0, z};
            chunk.radius = 1.0;
            chunk.longestEdge = 0.5;
            chunks.push_back(chunk);
        }
        return chunks;
    };
    constexpr int32_t n = kReachChunkTriangles * 3;
    using Run = detail::IndexRun;
    struct Case {
        const char *name;
        std::vector<TriangleReach> chunks;
        int32_t count;
        std::vector<Run> runs;
    };
    const Case cases[] = {
        {"all in view", row({-4, 0, 4}), 3 * n, {{0, 3 * n}}},
        {"the first and last beyond the sides", row({-12, 0, 4, 12}), 4 * n, {{n, 2 * n}}},
        {"one beyond the side between two", row({0, 12, 4}), 3 * n, {{0, n}, {2 * n, n}}},
        {"a sphere across the side is kept", row({10.5}), n, {{0, n}}},
        {"the last chunk short", row({0, 4}), n + 30, {{0, n + 30}}},
        {"behind the eye", row({0, 0}, 12.0), 2 * n, {}},
        {"no chunks", {}, 77, {{0, 77}}},
        {"no indices", row({0}), 0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(detail::visibleRuns(c.chunks, c.count, clip), c.runs) << c.name;
}

// With an occluder, the chunks its ball hides once the draw's transform
// places them are left out as well: a row of chunks of radius 0.1 in a
// view that shows them all, the draw scaled twice and moved so that the
// first two lie behind a ball of radius 1 seen from z = 3, the third across
// its limb and the last in front.
TEST(TriangleReach, RunsLeaveOutTheChunksBehindTheGlobe)
{
    glm::dmat4 clip(1.0);
    clip[3][3] = 1000.0; // every chunk well inside x, y = +-w
    std::vector<TriangleReach> chunks;
    for (const double x : {0.0, 0.2, 0.707, 0.0}) {
        TriangleReach chunk;
        chunk.centre = {x, 0.0, 0.0};
        chunk.radius = 0.05;
        chunk.longestEdge = 0.01;
        chunks.push_back(chunk);
    }
    chunks[3].centre.z = 1.0;
    const glm::dmat4 world = glm::scale(glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, 0.0, -1.0)), glm::dvec3(2.0));
    const detail::GlobeOccluder occluder{{0.0, 0.0, 3.0}, 1.0};
    constexpr int32_t n = kReachChunkTriangles * 3;
    using Run = detail::IndexRun;
    EXPECT_EQ(detail::visibleRuns(chunks, 4 * n, clip, world, occluder), (std::vector<Run>{{2 * n, 2 * n}}));
    EXPECT_EQ(detail::visibleRuns(chunks, 4 * n, clip, world, {}), (std::vector<Run>{{0, 4 * n}}));
    EXPECT_EQ(detail::visibleRuns(chunks, 4 * n, clip), (std::vector<Run>{{0, 4 * n}}));
}

// Whether the segment from `from` to `to` meets the ball of `radius` about
// the origin: the ground truth a hidden sphere is checked against.
bool segmentMeetsBall(const glm::dvec3 &from, const glm::dvec3 &to, double radius)
{
    const glm::dvec3 d = to - from;
    const double t = std::clamp(-glm::dot(from, d) / glm::dot(d, d), 0.0, 1.0);
    return glm::length(from + d * t) <= radius;
}

// A sphere is behind the globe only when every segment from the eye to a
// point of it meets the ball: spheres on a grid of places and sizes around
// a ball of radius 1, seen from 1.5, 3 and 20 away, each sphere found
// hidden checked at points over its surface and at its centre; spheres on
// the far side are found hidden, ones across the limb, beside the ball or
// in front of it are not, and an eye inside the ball or a ball of radius 0
// hides nothing.
TEST(GlobeOccluder, HidesOnlySpheresWhoseEverySightLineMeetsTheBall)
{
    int hidden = 0;
    for (const double eyeDistance : {1.5, 3.0, 20.0}) {
        const detail::GlobeOccluder occluder{{0.0, 0.0, eyeDistance}, 1.0};
        for (double z = -1.6; z <= 1.61; z += 0.2)
            for (double x = -1.6; x <= 1.61; x += 0.2)
                for (const double radius : {0.0, 0.05, 0.3}) {
                    const glm::dvec3 centre(x, 0.3 * x, z);
                    if (!detail::behindGlobe(centre, radius, occluder))
                        continue;
                    ++hidden;
                    SCOPED_TRACE("eye " + std::to_string(eyeDistance) + " centre " + std::to_string(x) + ", " +
                                 std::to_string(z) + " radius " + std::to_string(radius));
                    EXPECT_TRUE(segmentMeetsBall(occluder.eye, centre, 1.0));
                    for (int a = 0; a < 12; ++a)
                        for (int b = 0; b <= 6; ++b) {
                            const double azimuth = a * M_PI / 6.0, polar = b * M_PI / 6.0;
                            const glm::dvec3 p = centre + radius * glm::dvec3(std::sin(polar) * std::cos(azimuth),
                                                                              std::sin(polar) * std::sin(azimuth),
                                                                              std::cos(polar));
                            EXPECT_TRUE(segmentMeetsBall(occluder.eye, p, 1.0));
                        }
                }
    }
    EXPECT_GT(hidden, 20);
    struct Case {
        const char *name;
        glm::dvec3 centre;
        double radius;
        detail::GlobeOccluder occluder;
        bool behind;
    };
    const detail::GlobeOccluder fromThree{{0.0, 0.0, 3.0}, 1.0};
    const Case cases[] = {
        {"straight behind", {0.0, 0.0, -1.0}, 0.2, fromThree, true},
        {"behind, off the axis", {0.5, 0.0, -0.9}, 0.1, fromThree, true},
        {"the near side", {0.0, 0.0, 1.0}, 0.01, fromThree, false},
        {"across the limb", {1.0, 0.0, 0.0}, 0.1, fromThree, false},
        {"beside the ball", {1.5, 0.0, -1.0}, 0.1, fromThree, false},
        {"behind, too big to hide", {0.0, 0.0, -2.0}, 1.9, fromThree, false},
        {"the eye inside", {0.0, 0.0, -1.0}, 0.1, {{0.0, 0.0, 0.5}, 1.0}, false},
        {"no ball", {0.0, 0.0, -1.0}, 0.1, {{0.0, 0.0, 3.0}, 0.0}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(detail::behindGlobe(c.centre, c.radius, c.occluder), c.behind) << c.name;
}

// The ball fills a view whose every corner ray meets it: a view 150 km up
// looking down does, one tilted up past the horizon, one from far enough
// to see the whole globe, one looking away and one without a ball do not.
TEST(GlobeOccluder, FillsTheViewOnlyWhenEveryCornerRayMeetsTheBall)
{
    const double r = 6'350'000.0;
    const glm::dvec3 up(0.0, 0.0, 1.0), east(1.0, 0.0, 0.0);
    const auto view = [&](double height, const glm::dvec3 &forward) {
        const glm::dvec3 f = glm::normalize(forward);
        const glm::dvec3 u = glm::normalize(glm::cross(east, f));
        return FrameView::make(up * (r + height), f, east, u, 1280, 720, 1.0);
    };
    struct Case {
        const char *name;
        FrameView view;
        double radius;
        bool fills;
    };
    const Case cases[] = {
        {"150 km up looking down", view(150'000.0, -up), r, true},
        {"150 km up looking 40 degrees down", view(150'000.0, glm::dvec3(0.0, std::cos(0.7), -std::sin(0.7))), r, true},
        {"the top corners above the horizon", view(150'000.0, glm::dvec3(0.0, 1.0, -0.3)), r, false},
        {"the whole globe in view", view(40'000'000.0, -up), r, false},
        {"looking away", view(150'000.0, up), r, false},
        {"no ball", view(150'000.0, -up), 0.0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(detail::ballFillsView(c.view, {c.view.eye, c.radius}), c.fills) << c.name;
}

// The terrain's ball lies below every point of a triangle of the surfaces
// (vertices at the lowest height, edges of the longest edge), by at least
// the margin for float positions; there is none for an eye not above the
// highest vertex or for heights or edges not known.
TEST(GlobeOccluder, TerrainBallLiesBelowTheSurfacesForAnEyeAboveThem)
{
    const glm::dvec3 eye = geodeticToEcef(45.0, 7.0, 150'000.0);
    struct Case {
        const char *name;
        glm::dvec3 eye;
        double lowest, highest, edge;
        bool ball;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"an eye high above", eye, -400.0, 4800.0, 1000.0, true},
        {"long edges of coarse tiles", eye, 0.0, 2000.0, 300'000.0, true},
        {"an eye at the highest height", geodeticToEcef(45.0, 7.0, 4800.0), -400.0, 4800.0, 1000.0, false},
        {"an eye below the highest height", geodeticToEcef(45.0, 7.0, 1000.0), 0.0, 4800.0, 1000.0, false},
        {"heights not known", eye, nan, 4800.0, 1000.0, false},
        {"no heights", eye, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0.0, false},
        {"an edge not known", eye, 0.0, 100.0, nan, false},
        {"the eye at the centre", glm::dvec3(0.0), 0.0, 100.0, 10.0, false},
    };
    constexpr double kPolarRadius = 6356752.314245;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const detail::GlobeOccluder occluder = detail::terrainOccluder(c.eye, c.lowest, c.highest, c.edge);
        EXPECT_EQ(occluder.radius > 0.0, c.ball);
        if (!c.ball)
            continue;
        EXPECT_EQ(occluder.eye, c.eye);
        // The middle of an equilateral triangle of vertices at the lowest
        // height over the pole, the point of it nearest the centre.
        const double vertex = kPolarRadius + c.lowest;
        const double middle = std::sqrt(vertex * vertex - c.edge * c.edge / 3.0);
        EXPECT_LT(occluder.radius, middle - 100.0);
        EXPECT_GT(occluder.radius, vertex - c.edge * c.edge / vertex - 1000.0);
    }
}

// A draw takes its depth at the vertices only where its sphere lies at
// least 32 of its longest edges from the eye, counted after its transform
// moves and scales it; never when its reach is not known.
TEST(TriangleReach, DepthAtTheVerticesOnlyFarEnoughForTheEdges)
{
    TriangleReach reach;
    reach.centre = glm::dvec3(0.0, 0.0, 0.0);
    reach.radius = 100.0;
    reach.longestEdge = 10.0;
    const glm::dmat4 moved = glm::translate(glm::dmat4(1.0), glm::dvec3(1000.0, 0.0, 0.0));
    const glm::dmat4 doubled = glm::scale(moved, glm::dvec3(2.0));
    TriangleReach unknown = reach;
    unknown.longestEdge = -1.0;
    struct Case {
        const char *name;
        TriangleReach reach;
        glm::dmat4 transform;
        glm::dvec3 eye;
        bool atVertices;
    };
    const Case cases[] = {
        {"just far enough", reach, glm::dmat4(1.0), {0.0, 420.0, 0.0}, true},
        {"just too near", reach, glm::dmat4(1.0), {0.0, 419.0, 0.0}, false},
        {"inside the sphere", reach, glm::dmat4(1.0), {0.0, 50.0, 0.0}, false},
        {"moved away from the eye", reach, moved, {1000.0, 0.0, 420.0}, true},
        {"moved away from an eye where it stood", reach, moved, {0.0, 0.0, 0.0}, true},
        {"moved next to the eye", reach, moved, {1000.0, 0.0, 419.0}, false},
        {"scaled twice: edges and sphere doubled", reach, doubled, {1000.0, 0.0, 839.0}, false},
        {"scaled twice, far enough", reach, doubled, {1000.0, 0.0, 840.0}, true},
        {"reach not known", unknown, glm::dmat4(1.0), {0.0, 1e9, 0.0}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(detail::depthAtVertices(c.reach, c.transform, c.eye), c.atVertices) << c.name;
}

// A terrain pass's index counts by tile, its parts and the tiles expected
// to end a part.
struct FlushCase {
    const char *name;
    std::vector<std::int64_t> counts;
    int parts;
    std::vector<bool> flushes;
};

// The terrain pass ends a part after the tile whose draws reach the part's
// share of the indices: never after the last tile that draws, tiles that
// draw nothing never end one, and a tile that reaches several shares ends
// only one (the tiles after it make the rest).
TEST(TerrainParts, EachPartEndsAfterTheTileThatReachesItsShare)
{
    const FlushCase cases[] = {
        {"one part", {10, 10, 10, 10}, 1, {false, false, false, false}},
        {"halves", {10, 10, 10, 10}, 2, {false, true, false, false}},
        {"thirds of six", {5, 5, 5, 5, 5, 5}, 3, {false, true, false, true, false, false}},
        {"a share reached inside a tile", {10, 30, 10}, 2, {false, true, false}},
        {"the first tile holds a share", {60, 20, 20}, 2, {true, false, false}},
        {"a tile reaching two shares", {10, 80, 10}, 3, {false, true, false}},
        {"never after the last tile that draws", {90, 10, 0, 0}, 2, {true, false, false, false}},
        {"a lone tile", {100}, 2, {false}},
        {"a lone tile among empty ones", {0, 100, 0}, 4, {false, false, false}},
        {"tiles that draw nothing", {0, 10, 0, 10, 0}, 2, {false, true, false, false, false}},
        {"more parts than tiles", {10, 10}, 5, {true, false}},
        {"nothing drawn", {0, 0}, 2, {false, false}},
        {"no tiles", {}, 2, {}},
    };
    for (const FlushCase &c : cases)
        EXPECT_EQ(detail::terrainFlushes(c.counts, c.parts), c.flushes) << c.name;
}

// Starting early, the first tile that draws ends a part of its own as
// well, for more than one part, and never when no tile after it draws.
TEST(TerrainParts, StartingEarlyEndsAPartAfterTheFirstTileThatDraws)
{
    const FlushCase cases[] = {
        {"three even tiles in three parts", {10, 10, 10}, 3, {true, true, false}},
        {"the first share later on", {10, 30, 10, 50}, 2, {true, false, true, false}},
        {"empty tiles before the first", {0, 0, 10, 10}, 2, {false, false, true, false}},
        {"one part", {10, 10, 10}, 1, {false, false, false}},
        {"a lone tile", {0, 100, 0}, 3, {false, false, false}},
        {"no tiles", {}, 3, {}},
    };
    for (const FlushCase &c : cases)
        EXPECT_EQ(detail::terrainFlushesStartingEarly(c.counts, c.parts), c.flushes) << c.name;
}

TEST(TerrainTile, HeightAtCornersEdgesAndOutside)
{
    const TerrainTile tile = gridTile(65, 0);
    const double west = vesk::base::tileColumnToLon(4, 3);
    const double north = vesk::base::tileRowToLat(2, 3);
    const double east = vesk::base::tileColumnToLon(5, 3);
    EXPECT_NEAR(*tile.heightAt(north, west), tile.heights[0], 1e-6);
    const TerrainTile offset = gridTile(66, 1);
    EXPECT_NEAR(*offset.heightAt(north, west), offset.heights[65], 1e-6) << "row offset 1";
    // fx = 64 interpolates in the last cell.
    EXPECT_NEAR(*tile.heightAt(north, east), 64.0, 1e-6);
    // 0.000002 cells outside is empty.
    const double outside = vesk::base::tileColumnToLon(5 + 0.000002 / 64.0, 3);
    EXPECT_FALSE(tile.heightAt(north, outside).has_value());
    // A one-row grid answers its row.
    const TerrainTile one = gridTile(1, 0);
    EXPECT_NEAR(*one.heightAt(north, vesk::base::tileColumnToLon(4.5, 3)), 32.0, 1e-6);
    EXPECT_FALSE(TerrainTile{}.heightAt(0, 0).has_value());
}

TEST(RendererPieces, TextureBytesAndCapabilities)
{
    vesk::map::tiles::ImageAsset rgb;
    rgb.width = 256;
    rgb.height = 256;
    rgb.channels = 3;
    EXPECT_EQ(textureBytes(rgb), 349'525);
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
    const Case cases[] = {
        {{"GL_EXT_texture_filter_anisotropic"}, 32.0f, 16.0f, 0},
        {{"GL_EXT_texture_filter_anisotropic"}, 4.0f, 4.0f, 0},
        {{"GL_ARB_other"}, 32.0f, 1.0f, 0},
        {{"GL_ATI_meminfo", "GL_NVX_gpu_memory_info"}, 1.0f, 1.0f, 8192LL * 1024},
        {{"GL_NVX_gpu_memory_info", "GL_ATI_meminfo"}, 1.0f, 1.0f, 8192LL * 1024},
        {{"GL_ATI_meminfo"}, 1.0f, 1.0f, 2048LL * 1024},
    };
    for (const Case &c : cases) {
        const GlCapabilities caps = readCapabilities(
            c.extensions, [&] { return c.driverAnisotropy; }, [] { return int64_t(8192); }, [] { return int64_t(2048); });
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

// A model with one buffer holding positions (4 vertices), normals of
// another count, and indices; primitives and extras set by each case.
tinygltf::Model quadModel()
{
    tinygltf::Model m;
    tinygltf::Buffer buffer;
    const float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    buffer.data.resize(sizeof positions + sizeof normals + sizeof indices);
    std::memcpy(buffer.data.data(), positions, sizeof positions);
    std::memcpy(buffer.data.data() + sizeof positions, normals, sizeof normals);
    std::memcpy(buffer.data.data() + sizeof positions + sizeof normals, indices, sizeof indices);
    m.buffers.push_back(buffer);
    const auto view = [&](size_t offset, size_t length) {
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = offset;
        v.byteLength = length;
        m.bufferViews.push_back(v);
        return int(m.bufferViews.size() - 1);
    };
    const auto accessor = [&](int bufferView, int componentType, int type, size_t count) {
        tinygltf::Accessor a;
        a.bufferView = bufferView;
        a.componentType = componentType;
        a.type = type;
        a.count = count;
        m.accessors.push_back(a);
        return int(m.accessors.size() - 1);
    };
    accessor(view(0, sizeof positions), 5126, TINYGLTF_TYPE_VEC3, 4);
    accessor(view(sizeof positions, sizeof normals), 5126, TINYGLTF_TYPE_VEC3, 3);
    accessor(view(sizeof positions + sizeof normals, sizeof indices), 5123, TINYGLTF_TYPE_SCALAR, 6);
    tinygltf::Mesh mesh;
    tinygltf::Primitive p;
    p.attributes["POSITION"] = 0;
    p.attributes["NORMAL"] = 1; // wrong count: staged unlit
    p.indices = 2;
    p.mode = 4;
    mesh.primitives.push_back(p);
    tinygltf::Primitive noPositions;
    noPositions.attributes["NORMAL"] = 1;
    mesh.primitives.push_back(noPositions);
    tinygltf::Primitive unindexed;
    unindexed.attributes["POSITION"] = 0;
    unindexed.mode = 4;
    mesh.primitives.push_back(unindexed);
    vesk::test::setOnlyMesh(m, std::move(mesh));
    tinygltf::Value::Object extras;
    extras["gltfUpAxis"] = tinygltf::Value(2);
    m.extras = tinygltf::Value(extras);
    return m;
}

TEST(Staging, PrimitivesIndicesAndMirroring)
{
    tinygltf::Model model = quadModel();
    StagedTile out;
    stageModel(model, glm::dmat4(1.0), out);
    ASSERT_EQ(out.draws.size(), 2u) << "the primitive without positions is left out";
    const StagedDraw &indexed = out.draws[0];
    EXPECT_EQ(indexed.indexType, 5123u);
    EXPECT_EQ(indexed.count, 6);
    EXPECT_EQ(indexed.indexBytes.size(), 12u);
    EXPECT_FALSE(indexed.lit) << "normals of another count are not staged";
    ASSERT_EQ(indexed.attributes.size(), 1u);
    EXPECT_EQ(indexed.attributes[0].stride, 12);
    const StagedDraw &plain = out.draws[1];
    EXPECT_EQ(plain.indexType, 0u);
    EXPECT_EQ(plain.count, 4);
    EXPECT_TRUE(plain.indexBytes.empty());
    EXPECT_FALSE(out.isTerrain);

    // A mirroring node transform.
    model.nodes[0].scale = {-1.0, 1.0, 1.0};
    StagedTile mirrored;
    stageModel(model, glm::dmat4(1.0), mirrored);
    EXPECT_LT(glm::determinant(glm::dmat3(mirrored.draws[0].transform)), 0.0);
}

TEST(Staging, TerrainGridsComeOnlyFromTerrainModelsThatHoldThem)
{
    // A 65-vertex row of positions at the equator: one grid row.
    tinygltf::Model model = quadModel();
    std::vector<float> row;
    for (int c = 0; c < 65; ++c)
        for (float v : {0.0f, float(c), 0.0f})
            row.push_back(v);
    tinygltf::Buffer b;
    b.data.resize(row.size() * 4);
    std::memcpy(b.data.data(), row.data(), b.data.size());
    model.buffers.push_back(b);
    tinygltf::BufferView v;
    v.buffer = 1;
    v.byteLength = b.data.size();
    model.bufferViews.push_back(v);
    tinygltf::Accessor a;
    a.bufferView = int(model.bufferViews.size() - 1);
    a.componentType = 5126;
    a.type = TINYGLTF_TYPE_VEC3;
    a.count = 65;
    model.accessors.push_back(a);
    model.meshes[0].primitives.resize(1);
    model.meshes[0].primitives[0].attributes = {{"POSITION", int(model.accessors.size() - 1)}};
    model.meshes[0].primitives[0].indices = -1;
    auto extras = model.extras.Get<tinygltf::Value::Object>();
    extras["veskGrid"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(0), tinygltf::Value(0), tinygltf::Value(0),
                                                                tinygltf::Value(1), tinygltf::Value(0)});
    model.extras = tinygltf::Value(extras);
    glm::dmat4 transform(1.0);
    transform[3] = glm::dvec4(6'378'137.0 + 25.0, 0.0, 0.0, 1.0);

    StagedTile notTerrain;
    stageModel(model, transform, notTerrain);
    EXPECT_FALSE(notTerrain.terrain.has_value()) << "no veskGeoOrigin: no grid";

    extras["veskGeoOrigin"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(-180.0), tinygltf::Value(-85.0)});
    model.extras = tinygltf::Value(extras);
    StagedTile terrain;
    stageModel(model, transform, terrain);
    EXPECT_TRUE(terrain.isTerrain);
    EXPECT_EQ(terrain.originLongitude, -180.0);
    ASSERT_TRUE(terrain.terrain.has_value());
    EXPECT_NEAR(terrain.terrain->heights[0], 25.0, 1e-3);

    extras["veskGrid"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(0), tinygltf::Value(0), tinygltf::Value(0),
                                                                tinygltf::Value(2), tinygltf::Value(0)});
    model.extras = tinygltf::Value(extras);
    StagedTile tooMany;
    stageModel(model, transform, tooMany);
    EXPECT_EQ(tooMany.draws.size(), 1u);
    EXPECT_FALSE(tooMany.terrain.has_value()) << "more rows than grid vertices";
}

} // namespace

namespace {

TEST(RenderPieces, MipmapLevelsAreRoundedMeansOfTwoByTwoTexels)
{
    struct Case {
        const char *name;
        int width, height, channels;
        std::vector<uint8_t> pixels;
        int wantWidth, wantHeight;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {"two by two, two channels", 2, 2, 2, {0, 255, 10, 255, 20, 0, 31, 0}, 1, 1, {15, 128}},
        {"halves round to nearest", 2, 2, 1, {1, 2, 2, 2}, 1, 1, {2}},
        {"an odd last row and column are left out", 3, 3, 1, {4, 8, 250, 12, 16, 250, 250, 250, 250}, 1, 1, {10}},
        {"a column of one repeats its texel", 1, 4, 1, {10, 20, 30, 50}, 1, 2, {15, 40}},
        {"a row of four, three channels", 4, 1, 3, {0, 0, 0, 100, 50, 2, 200, 0, 9, 0, 200, 9}, 2, 1, {50, 25, 1, 100, 100, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MipLevel level = halvedLevel(c.pixels.data(), c.width, c.height, c.channels);
        EXPECT_EQ(level.width, c.wantWidth);
        EXPECT_EQ(level.height, c.wantHeight);
        EXPECT_EQ(level.pixels, c.want);
    }
}

} // namespace
