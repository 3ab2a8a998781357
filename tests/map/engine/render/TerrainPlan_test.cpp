// The terrain pass's plan on the CPU: the reach of triangle lists and their
// chunks, the index runs a view keeps, the ball the globe hides, the draws
// that take their depth at the vertices and where a software rasteriser is
// flushed.
#include "map/engine/render/RendererPasses.h"
#include "map/engine/render/Staging.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace vesk::map::engine;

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
                            const glm::dvec3 p =
                                centre + radius * glm::dvec3(std::sin(polar) * std::cos(azimuth),
                                                             std::sin(polar) * std::sin(azimuth), std::cos(polar));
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

} // namespace
