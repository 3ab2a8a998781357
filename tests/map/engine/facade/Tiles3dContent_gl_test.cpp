// Every kind of 3D Tiles content drawn by the map on a real OpenGL 4.1 core
// context, at a known place and seen from straight above: each fixture
// (written by glTF Transform and 3d-tiles-tools, or by hand where no tool
// writes one) shows the same red square in the middle of the picture, the
// compressed, quantized and point forms as wide as the plain glb within a
// few pixels; instances show their gaps; implicit tilesets and tiles with
// several contents draw every piece; a tile that needs what this program
// does not read fails alone, with its own sentence.
#include "map/engine/facade/CesiumMap.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "tests/map/tiles/tiles3d/HostileContent.h"
#include "tests/map/tiles/tiles3d/Tiles3dFixtures.h"
#include "tests/support/GlbFixtures.h"
#include "tests/support/TilesetFixtures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

namespace {

using namespace vesk::map::engine;
using nlohmann::json;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kLat = 10.0;
constexpr double kLon = 20.0;

bool isRed(QRgb c) { return qRed(c) > 2 * qGreen(c) + 20 && qRed(c) > 2 * qBlue(c) + 20; }

std::string describe(QRgb p)
{
    return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p));
}

// A red square of `half` metres from its middle, at (east, north) in the
// tile's east-north-up frame, flat in glTF's x-z plane.
std::string squareGlb(double half, double east = 0.0, double north = 0.0)
{
    vesk::test::GlbMesh square;
    const float x0 = float(east - half), x1 = float(east + half), z0 = float(-north - half), z1 = float(-north + half);
    square.positions = {x0, 0, z0, x1, 0, z0, x1, 0, z1, x0, 0, z1};
    square.indices = {0, 2, 1, 0, 3, 2};
    square.shortIndices = true;
    square.colour = {0.9, 0.1, 0.1, 1.0};
    return vesk::test::glbOf(square);
}

json rootTile(const json &content)
{
    json root = {{"transform", json::parse(vesk::test::eastNorthUpTransformJson(kLat, kLon))},
                 {"boundingVolume", {{"box", {0, 0, 0, 400, 0, 0, 0, 400, 0, 0, 0, 10}}}},
                 {"geometricError", 0},
                 {"refine", "REPLACE"}};
    if (!content.is_null())
        root.update(content);
    return root;
}

std::string tilesetOf(const json &root)
{
    return json{{"asset", {{"version", "1.1"}}}, {"geometricError", 100}, {"root", root}}.dump();
}

class Tiles3dOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override
    {
        if (!startMap(kWidth, kHeight))
            return;
        map->setCamera(vesk::test::downAt(kLat, kLon, 1500), 0);
        dir = vesk::test::makeTempDir("tiles3d-gl");
        vesk::test::settle(*map, *gl);
        ground = centre();
    }

    QRgb centre() const { return gl->image().pixel(kWidth / 2, kHeight / 2); }
    QRgb at(int dx, int dy = 0) const { return gl->image().pixel(kWidth / 2 + dx, kHeight / 2 + dy); }

    // The run of red pixels through the middle of the picture's centre row.
    int redWidth() const
    {
        const QImage image = gl->image();
        int left = kWidth / 2, right = kWidth / 2;
        if (!isRed(image.pixel(left, kHeight / 2)))
            return 0;
        while (left > 0 && isRed(image.pixel(left - 1, kHeight / 2)))
            --left;
        while (right + 1 < kWidth && isRed(image.pixel(right + 1, kHeight / 2)))
            ++right;
        return right - left + 1;
    }

    // Draws the tileset of `tilesetJson` (written into `folder`) until the
    // map settles; its layer stays until the next call.
    void show(const std::filesystem::path &folder, const std::string &tilesetJson)
    {
        if (layer)
            map->removeLayer(layer);
        std::ofstream(folder / "tileset.json") << tilesetJson;
        layer = map->addLayer(LayerKind::Tiles3D, "model", (folder / "tileset.json").string(), {});
        ASSERT_NE(layer, 0u) << (messages.empty() ? "" : messages.back());
        vesk::test::settle(*map, *gl);
        EXPECT_FALSE(map->needsRedraw()) << "the map did not settle";
    }

    // The quarters of the picture (seen along its diagonals from the
    // middle) that show red.
    int piecesSeen() const
    {
        int seen = 0;
        for (int dx : {-1, 1})
            for (int dy : {-1, 1}) {
                bool found = false;
                for (int r = 3; r < 60 && !found; ++r)
                    found = isRed(at(dx * r, dy * r));
                seen += found ? 1 : 0;
            }
        return seen;
    }

    std::filesystem::path dir;
    QRgb ground = 0;
    uint64_t layer = 0;
};

TEST_F(Tiles3dOnGl, EveryContentKindDrawsTheSameSquare)
{
    const auto fixtures = vesk::test::tiles3dFixtures();
    if (!fixtures)
        VESK_MISSING_TOOL() << "node with the packages of tests/reference/tiles3d (scripts/setup installs them)";
    ASSERT_FALSE(isRed(ground)) << describe(ground);
    const auto content = [](const std::string &uri) { return json{{"content", {{"uri", uri}}}}; };

    show(*fixtures, tilesetOf(rootTile(content("square.glb"))));
    const int width = redWidth();
    // 800 m seen from 1500 m: a good part of the picture, not all of it.
    ASSERT_GT(width, 40) << describe(centre());
    ASSERT_LT(width, kWidth - 20);
    const double pixelsPerMetre = width / 800.0;

    for (const char *file :
         {"square.gltf", "square-embedded.gltf", "square-draco.glb", "square-meshopt.glb", "square-quantized.glb", "square.b3dm",
          "composite.cmpt", "points.glb", "points.pnts", "points-quantized.pnts", "points-constant.pnts"}) {
        SCOPED_TRACE(file);
        show(*fixtures, tilesetOf(rootTile(content(file))));
        EXPECT_TRUE(isRed(centre())) << describe(centre());
        // Points reach half a point further out on each side.
        EXPECT_NEAR(redWidth(), width, 4);
    }
    // Three squares 200 m a side in a row, 100 m apart.
    for (const char *file : {"instanced.glb", "instances.i3dm", "instances-quantized.i3dm"}) {
        SCOPED_TRACE(file);
        show(*fixtures, tilesetOf(rootTile(content(file))));
        EXPECT_TRUE(isRed(centre())) << describe(centre());
        for (const double east : {-300.0, 300.0})
            EXPECT_TRUE(isRed(at(int(std::lround(east * pixelsPerMetre))))) << east;
        for (const double east : {-150.0, 150.0})
            EXPECT_FALSE(isRed(at(int(std::lround(east * pixelsPerMetre))))) << east;
        for (const double north : {-150.0, 150.0})
            EXPECT_FALSE(isRed(at(0, int(std::lround(north * pixelsPerMetre))))) << north;
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(Tiles3dOnGl, ImplicitQuadtreeAndSeveralContentsDrawEveryPiece)
{
    // Each piece is a quarter of the square: 400 m a side, with a gap of
    // 40 m between them so that every piece shows on its own.
    const double offsets[2] = {-200.0, 200.0};
    std::filesystem::create_directories(dir / "content" / "1" / "0");
    std::filesystem::create_directories(dir / "content" / "1" / "1");
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            std::ofstream(dir / "content" / "1" / std::to_string(x) / (std::to_string(y) + ".glb"), std::ios::binary)
                << squareGlb(180.0, offsets[x], offsets[y]);
    // Two levels in one subtree: every tile there; content on the four
    // children only (bits 1 to 4); no child subtrees.
    const std::string text = json{
        {"buffers", {{{"byteLength", 1}}}},
        {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 1}}}},
        {"tileAvailability", {{"constant", 1}}},
        {"contentAvailability", {{{"bitstream", 0}}}},
        {"childSubtreeAvailability",
         {{"constant", 0}}}}.dump();
    std::string padded = text;
    while (padded.size() % 8)
        padded.push_back(' ');
    std::string subtree = "subt" + vesk::test::u32(1);
    const uint64_t lengths[2] = {padded.size(), 8};
    subtree.append(reinterpret_cast<const char *>(lengths), 16);
    subtree += padded + std::string("\x1E\0\0\0\0\0\0\0", 8);
    std::filesystem::create_directories(dir / "subtrees" / "0" / "0");
    std::ofstream(dir / "subtrees" / "0" / "0" / "0.subtree", std::ios::binary) << subtree;
    json implicit = rootTile(json{{"content", {{"uri", "content/{level}/{x}/{y}.glb"}}},
                                  {"implicitTiling",
                                   {{"subdivisionScheme", "QUADTREE"},
                                    {"subtreeLevels", 2},
                                    {"availableLevels", 2},
                                    {"subtrees", {{"uri", "subtrees/{level}/{x}/{y}.subtree"}}}}}});
    implicit["geometricError"] = 1000;
    show(dir, tilesetOf(implicit));
    // The middle is in the gap; each piece shows along its diagonal.
    EXPECT_FALSE(isRed(centre())) << describe(centre());
    EXPECT_EQ(piecesSeen(), 4) << "pieces of the implicit tree drawn";
    EXPECT_TRUE(messages.empty()) << messages.front();

    // The same four quarters as the contents of one tile.
    json contents = json::array();
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            contents.push_back({{"uri", "content/1/" + std::to_string(x) + "/" + std::to_string(y) + ".glb"}});
    show(dir, tilesetOf(rootTile(json{{"contents", contents}})));
    EXPECT_FALSE(isRed(centre())) << describe(centre());
    EXPECT_EQ(piecesSeen(), 4) << "contents of the tile drawn";
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(Tiles3dOnGl, ATileNeedingWhatIsNotReadFailsAloneWithItsSentence)
{
    // The middle square draws; beside it a tile whose model requires an
    // unknown extension fails on its own.
    std::ofstream(dir / "middle.glb", std::ios::binary) << squareGlb(100.0);
    vesk::test::GlbMesh needy;
    needy.positions = {300, 0, 0, 400, 0, 0, 400, 0, -100};
    needy.required = {"EXT_unknown_thing"};
    std::ofstream(dir / "needy.glb", std::ios::binary) << vesk::test::glbOf(needy);
    std::ofstream(dir / "basis.glb", std::ios::binary) << vesk::test::ktx2TexturedGlb(false);
    json root = rootTile(nullptr);
    root["geometricError"] = 1000;
    const json box = {{"box", {0, 0, 0, 400, 0, 0, 0, 400, 0, 0, 0, 10}}};
    root["children"] = json::array();
    for (const char *uri : {"middle.glb", "needy.glb", "basis.glb"})
        root["children"].push_back({{"boundingVolume", box}, {"geometricError", 0}, {"content", {{"uri", uri}}}});
    show(dir, tilesetOf(root));
    EXPECT_TRUE(isRed(centre())) << describe(centre());
    std::sort(messages.begin(), messages.end());
    const std::string folder = "file://" + dir.string() + "/";
    EXPECT_EQ(messages, (std::vector<std::string>{"The tile " + folder +
                                                      "basis.glb was not drawn: Its textures are KTX2 (Basis Universal) images, "
                                                      "which this program cannot decode.",
                                                  "The tile " + folder +
                                                      "needy.glb was not drawn: The glTF model requires the extension "
                                                      "EXT_unknown_thing, which this program does not read."}));
}

// The JSON and binary chunk of a glb.
std::pair<json, std::string> chunksOf(const std::string &glb)
{
    uint32_t jsonLength = 0, binLength = 0;
    std::memcpy(&jsonLength, glb.data() + 12, 4);
    json doc = json::parse(glb.substr(20, jsonLength));
    std::string bin;
    if (glb.size() > 20 + jsonLength + 8) {
        std::memcpy(&binLength, glb.data() + 20 + jsonLength, 4);
        bin = glb.substr(20 + jsonLength + 8, binLength);
    }
    return {doc, bin};
}

TEST_F(Tiles3dOnGl, HostileModelsFailAloneAndSharedNodesDrawAndPickEveryInstance)
{
    // Beside the middle square: an image whose view lies 2^31 bytes into a
    // one-byte buffer, 26 levels of shared children (2^26 paths), a batch
    // table and a meshopt buffer with fields of the wrong type. Each fails
    // alone with its sentence; the square draws and picks.
    namespace hostile = vesk::test::hostile;
    auto [doc, bin] = chunksOf(squareGlb(40.0));
    // Two parents 150 m either side share the square: both draw.
    doc["nodes"] = {
        {{"translation", {-150, 0, 0}}, {"children", {2}}}, {{"translation", {150, 0, 0}}, {"children", {2}}}, {{"mesh", 0}}};
    doc["scenes"] = {{{"nodes", {0, 1}}}};
    std::ofstream(dir / "shared.glb", std::ios::binary) << hostile::glb(doc, bin);
    // 15 levels of shared children over the square: 32768 instances at one
    // place, read, drawn and picked whole.
    auto [deep, deepBin] = chunksOf(squareGlb(40.0));
    json nodes = json::array();
    for (int i = 0; i < 15; ++i)
        nodes.push_back({{"children", {i + 1, i + 1}}});
    nodes.push_back({{"mesh", 0}});
    deep["nodes"] = nodes;
    std::ofstream(dir / "deep-square.glb", std::ios::binary) << hostile::glb(deep, deepBin);
    const std::map<std::string, std::string> refused = {{"image.glb", hostile::imageViewPastItsBuffer()},
                                                        {"shared-26.glb", hostile::sharedChildren(26)},
                                                        {"batch.b3dm", hostile::batchTableFieldAsNumber("type")},
                                                        {"fallback.glb", hostile::fallbackAsNumber()}};
    for (const auto &[name, data] : refused)
        std::ofstream(dir / name, std::ios::binary) << data;
    json root = rootTile(nullptr);
    root["geometricError"] = 1000;
    const json box = {{"box", {0, 0, 0, 400, 0, 0, 0, 400, 0, 0, 0, 10}}};
    root["children"] = json::array();
    for (const char *uri : {"shared.glb", "deep-square.glb", "image.glb", "shared-26.glb", "batch.b3dm", "fallback.glb"})
        root["children"].push_back({{"boundingVolume", box}, {"geometricError", 0}, {"content", {{"uri", uri}}}});
    show(dir, tilesetOf(root));
    EXPECT_TRUE(isRed(centre())) << describe(centre());
    bool left = false, right = false;
    for (int dx = 10; dx < kWidth / 2; ++dx) {
        left = left || (isRed(at(-dx)) && !isRed(at(-dx + 5)));
        right = right || (isRed(at(dx)) && !isRed(at(dx - 5)));
    }
    EXPECT_TRUE(left && right) << "both instances of the shared square";
    std::sort(messages.begin(), messages.end());
    const std::string folder = "file://" + dir.string() + "/";
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "The tile " + folder +
                      "batch.b3dm was not drawn: The b3dm batch table property height gives type as something "
                      "other than a name.",
                  "The tile " + folder +
                      "fallback.glb was not drawn: The glTF model's buffer 1 gives fallback as something other "
                      "than true or false.",
                  "The tile " + folder + "image.glb was not drawn: The glTF model's buffer view 0 reaches beyond its buffer.",
                  "The tile " + folder +
                      "shared-26.glb was not drawn: The glTF model's nodes are shared into 134217727 "
                      "instances, more than the 100000 this program draws."}));
    // The pick casts through every instance of the deep square: it answers
    // (no timing is asserted here; the log shows it).
    const auto started = std::chrono::steady_clock::now();
    const auto picked = map->pick(kWidth / 2.0, kHeight / 2.0);
    std::cout << "pick over 32768 shared instances: "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() << " ms\n";
    ASSERT_TRUE(picked);
    EXPECT_NEAR(picked->lat, kLat, 0.01);
    EXPECT_NEAR(picked->lon, kLon, 0.01);
}

} // namespace
