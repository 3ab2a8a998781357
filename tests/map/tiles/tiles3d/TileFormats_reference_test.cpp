// Tile contents written by outside tools (glTF Transform, 3d-tiles-tools):
// each is read into a model whose ground footprint (the box of its
// vertices placed by the scene, the instances and the relative-to-centre
// origin) is the 800 m square the tool was asked for; compressed and
// quantized forms have the footprint of the plain one. A Draco buffer with
// its bytes broken is refused with a sentence.
#include "map/tiles/tiles3d/TileFormats.h"

#include "map/engine/render/Staging.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "map/tiles/gltf/GltfReader.h"
#include "tests/map/tiles/tiles3d/Tiles3dFixtures.h"

#include <gtest/gtest.h>

#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <limits>

using namespace vesk::map::tiles;

namespace {

struct Footprint {
    glm::dvec3 low{std::numeric_limits<double>::max()};
    glm::dvec3 high{std::numeric_limits<double>::lowest()};
    size_t draws = 0;    // primitives drawn, counting each instance
    size_t vertices = 0; // of one of each primitive
    uint32_t mode = 4;
};

// Reads a staged attribute element as doubles (float or integer, normalized
// or not, as GL would).
glm::dvec3 stagedPosition(const vesk::map::engine::StagedDraw &draw, const vesk::map::engine::AttributeLayout &a, size_t i)
{
    glm::dvec3 out(0.0);
    const uint8_t *p = draw.vertexBytes.data() + a.offset + int64_t(i) * a.stride;
    for (int k = 0; k < std::min(a.size, 3); ++k) {
        switch (a.type) {
        case 5126: {
            float f;
            std::memcpy(&f, p + k * 4, 4);
            out[k] = f;
            break;
        }
        case 5122: {
            int16_t v;
            std::memcpy(&v, p + k * 2, 2);
            out[k] = a.normalized ? std::max(v / 32767.0, -1.0) : v;
            break;
        }
        case 5123: {
            uint16_t v;
            std::memcpy(&v, p + k * 2, 2);
            out[k] = a.normalized ? v / 65535.0 : v;
            break;
        }
        case 5120: out[k] = a.normalized ? std::max(int8_t(p[k]) / 127.0, -1.0) : int8_t(p[k]); break;
        case 5121: out[k] = a.normalized ? p[k] / 255.0 : p[k]; break;
        default: ADD_FAILURE() << "position type " << a.type;
        }
    }
    return out;
}

// The footprint the renderer's staging makes of a model (identity tile
// transform: glTF Y-up models come out Z-up).
Footprint footprintOf(const tinygltf::Model &model)
{
    vesk::map::engine::StagedTile staged;
    vesk::map::engine::stageModel(model, glm::dmat4(1.0), staged);
    Footprint f;
    for (const auto &draw : staged.draws) {
        const auto *positions = &draw.attributes.front();
        EXPECT_EQ(positions->location, vesk::map::engine::kPositionLocation);
        // The position block runs to the next block (or the end).
        size_t end = draw.vertexBytes.size();
        for (const auto &a : draw.attributes)
            if (a.offset > positions->offset)
                end = std::min(end, size_t(a.offset));
        const size_t vertices = (end - size_t(positions->offset)) / size_t(positions->stride);
        f.vertices = vertices;
        f.mode = draw.mode;
        const std::vector<glm::dmat4> transforms =
            draw.instances.empty() ? std::vector<glm::dmat4>{draw.transform} : draw.instances;
        f.draws += transforms.size();
        for (const glm::dmat4 &t : transforms)
            for (size_t i = 0; i < vertices; ++i) {
                const glm::dvec3 world(t * glm::dvec4(stagedPosition(draw, *positions, i), 1.0));
                f.low = glm::min(f.low, world);
                f.high = glm::max(f.high, world);
            }
    }
    return f;
}

tinygltf::Model read(const std::filesystem::path &file, const GltfFiles &files = {})
{
    const auto bytes = vesk::test::readBytes(file);
    auto decoded = decodeTileContent(bytes, files);
    if (auto *error = std::get_if<std::string>(&decoded)) {
        ADD_FAILURE() << file.filename() << ": " << *error;
        return {};
    }
    return std::get<tinygltf::Model>(std::move(decoded));
}

void expectSquare(const Footprint &f, double west, double east, double south, double north, const std::string &what)
{
    SCOPED_TRACE(what);
    EXPECT_NEAR(f.low.x, west, 0.5);
    EXPECT_NEAR(f.high.x, east, 0.5);
    EXPECT_NEAR(f.low.y, south, 0.5);
    EXPECT_NEAR(f.high.y, north, 0.5);
    EXPECT_NEAR(f.low.z, 0.0, 0.5);
    EXPECT_NEAR(f.high.z, 0.0, 0.5);
}

} // namespace

TEST(TileFormatsReference, EachKindHasTheSquaresFootprint)
{
    const auto dir = vesk::test::tiles3dFixtures();
    if (!dir)
        VESK_MISSING_TOOL() << "node with the packages of tests/reference/tiles3d (scripts/setup installs them)";
    const Footprint plain = footprintOf(read(*dir / "square.glb"));
    expectSquare(plain, -400, 400, -400, 400, "square.glb");
    EXPECT_EQ(plain.draws, 1u);
    EXPECT_EQ(plain.vertices, 81u);

    const GltfFiles files = {{"square data.bin", vesk::test::readBytes(*dir / "square data.bin")}};
    struct Case {
        const char *file;
        size_t draws;
        uint32_t mode;
    };
    // Same square, same number of draws and kind of primitive.
    for (const Case &c : {Case{"square.gltf", 1, 4}, Case{"square-embedded.gltf", 1, 4}, Case{"square-draco.glb", 1, 4},
                          Case{"square-meshopt.glb", 1, 4}, Case{"square-quantized.glb", 1, 4}, Case{"square.b3dm", 1, 4},
                          Case{"points.glb", 1, 0}, Case{"points.pnts", 1, 0}, Case{"points-quantized.pnts", 1, 0},
                          Case{"points-constant.pnts", 1, 0}}) {
        const Footprint f = footprintOf(read(*dir / c.file, files));
        expectSquare(f, -400, 400, -400, 400, c.file);
        EXPECT_EQ(f.draws, c.draws) << c.file;
        EXPECT_EQ(f.mode, c.mode) << c.file;
    }
    // Instances: three squares 200 m a side in a row.
    for (const char *file : {"instanced.glb", "instances-quantized.i3dm"}) {
        const Footprint f = footprintOf(read(*dir / file));
        expectSquare(f, -400, 400, -100, 100, file);
        EXPECT_EQ(f.draws, 3u) << file;
    }
    // The composite: the instanced squares and the square one composite
    // deeper (the east-north-up instances are turned by the renderer, at a
    // place on the globe: here they are only counted).
    const tinygltf::Model composite = read(*dir / "composite.cmpt");
    vesk::map::engine::StagedTile staged;
    vesk::map::engine::stageModel(composite, glm::dmat4(1.0), staged);
    ASSERT_EQ(staged.draws.size(), 2u);
    EXPECT_EQ(staged.draws[0].instances.size() + staged.draws[1].instances.size(), 3u);
}

TEST(TileFormatsReference, JsonGltfNamesItsFilesAndFailsWithoutThem)
{
    const auto dir = vesk::test::tiles3dFixtures();
    if (!dir)
        VESK_MISSING_TOOL() << "node with the packages of tests/reference/tiles3d (scripts/setup installs them)";
    const auto gltf = vesk::test::readBytes(*dir / "square.gltf");
    const auto references = gltfFileReferences(gltf);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(references));
    EXPECT_EQ(std::get<std::vector<std::string>>(references), std::vector<std::string>{"square data.bin"});
    EXPECT_TRUE(
        std::get<std::vector<std::string>>(gltfFileReferences(vesk::test::readBytes(*dir / "square-embedded.gltf"))).empty());
    const auto missing = decodeTileContent(gltf);
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing), "The glTF model names the file square data.bin, which could not be fetched.");
}

TEST(TileFormatsReference, BrokenDracoAndMeshoptDataAreRefusedWithASentence)
{
    const auto dir = vesk::test::tiles3dFixtures();
    if (!dir)
        VESK_MISSING_TOOL() << "node with the packages of tests/reference/tiles3d (scripts/setup installs them)";
    for (const char *file : {"square-draco.glb", "square-meshopt.glb"}) {
        SCOPED_TRACE(file);
        const auto bytes = vesk::test::readBytes(*dir / file);
        auto model = readGltf(bytes);
        ASSERT_TRUE(std::holds_alternative<tinygltf::Model>(model));
        // The binary chunk follows the JSON chunk: everything after the
        // chunk's header is compressed data, overwritten with noise here.
        uint32_t jsonLength = 0;
        std::memcpy(&jsonLength, bytes.data() + 12, 4);
        for (int seed : {1, 7, 255}) {
            auto broken = bytes;
            for (size_t i = 20 + jsonLength + 8; i < broken.size(); ++i)
                broken[i] = std::byte((i * 131 + size_t(seed)) & 0xFF);
            const auto result = decodeTileContent(broken);
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << seed;
            const std::string &sentence = std::get<std::string>(result);
            EXPECT_EQ(sentence.rfind("Its ", 0), 0u) << sentence;
            EXPECT_TRUE(sentence.find("Draco") != std::string::npos || sentence.find("meshopt") != std::string::npos) << sentence;
        }
    }
}
