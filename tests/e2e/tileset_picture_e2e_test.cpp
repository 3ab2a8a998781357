// 3D Tiles tilesets given on the command line, in picture mode, which adds
// them as the Add 3D Tiles dialog does: a local one, and one served from
// this computer. Each run settles with the tileset's red square in the
// middle of the picture.
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TilesetFixtures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs VESK_PROGRAM with the given arguments through one shell command and returns what it
// printed. The exit code goes to exitCode. Because the command first changes into home, a relative
// name such as out.png ends up there.
std::string runIn(const fs::path &home, const std::vector<std::string> &args, int &exitCode)
{
    using vesk::test::shellQuote;
    // Each path is shell-quoted, so a space in one cannot split it. The map, terrain and ion
    // addresses all point at this computer, so the picture does not hang on an outside server.
    std::string command = "cd " + shellQuote(home.string()) + " && env HOME=" + shellQuote(home.string()) +
                          " XDG_CONFIG_HOME=" + shellQuote((home / "config").string()) +
                          " XDG_DATA_HOME=" + shellQuote((home / "data").string()) +
                          " XDG_CACHE_HOME=" + shellQuote((home / "cache").string()) +
                          " LIBGL_ALWAYS_SOFTWARE=1 VESK_NO_SUPERVISOR=1 VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1 "
                          "VESK_TERRAIN_URL='http://127.0.0.1:9/{z}/{x}/{y}.webp' "
                          "VESK_OPENFREEMAP_URL='http://127.0.0.1:9/planet' VESK_ION_API='http://127.0.0.1:9' ";
    // This prefix must come after the last NAME=value pair: env takes the first word without an
    // equals sign as the command to run.
    if (!std::getenv("DISPLAY"))
        command += vesk::test::xvfbRun();
    command += shellQuote(VESK_PROGRAM);
    // Quoting keeps an argument such as "10, 20" in one piece.
    for (const auto &a : args)
        command += " " + shellQuote(a);
    command += " 2>&1";
    std::string output;
    exitCode = vesk::test::runCommand(command, &output);
    return output;
}

// Appends v with its lowest byte first, as the glTF binary format wants whatever the machine's own
// order: 2 becomes the bytes 02 00 00 00.
void put32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// A glTF binary of one red square, `half` metres from its middle to each
// side, flat in the model's x-z plane (glTF is Y-up).
std::string redSquareGlb(float half)
{
    std::string bin;
    // Four corners of three floats make 48 bytes, the offset at which the second buffer view in
    // the JSON starts.
    const float positions[12] = {-half, 0, -half, half, 0, -half, half, 0, half, -half, 0, half};
    // Both triangles are wound so that their normals point along +Y, which is up in glTF.
    const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
    bin.append(reinterpret_cast<const char *>(positions), sizeof positions);
    bin.append(reinterpret_cast<const char *>(indices), sizeof indices);
    // Chunks of a glTF binary must end on a 4-byte boundary. Here 48 + 12 = 60 bytes already do,
    // so this adds nothing until the data changes.
    while (bin.size() % 4)
        bin.push_back('\0');
    const std::string h = vesk::test::jsonNumber(half);
    // The counts, offsets and lengths here repeat the layout of the arrays above and must change
    // with them. The bounds put a minus sign before the number, so half has to be positive.
    std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                       R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
                       R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0.9,0.1,0.1,1]},"doubleSided":true}],)"
                       R"("buffers":[{"byteLength":)" +
                       std::to_string(bin.size()) +
                       R"(}],)"
                       R"("bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":12}],)"
                       R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[-)" +
                       h + ",0,-" + h + "],\"max\":[" + h + ",0," + h +
                       R"(]},{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}]})";
    // JSON is padded with spaces, which a parser skips. It has to happen before the lengths below
    // are written, since they count the padding.
    while (json.size() % 4)
        json.push_back(' ');
    std::string glb = "glTF";
    put32(glb, 2);
    // The total covers the 12-byte header, two 8-byte chunk headers and both chunks. With 60 bytes
    // of binary data it is the JSON's size plus 88.
    put32(glb, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    put32(glb, uint32_t(json.size()));
    glb += "JSON";
    glb += json;
    put32(glb, uint32_t(bin.size()));
    // The explicit length keeps the zero byte that ends the chunk's type; a plain literal would
    // stop before it and shift all that follows.
    glb += std::string("BIN\0", 4);
    glb += bin;
    return glb;
}

// Red pixels of three at the middle of a 640x480 picture.
int redAtTheMiddle(const QImage &picture, std::string &seen)
{
    int red = 0;
    // The colours are added to seen as text, so a failed check can show what was there instead.
    for (const QPoint p : {QPoint(320, 250), QPoint(300, 230), QPoint(340, 270)}) {
        const QRgb c = picture.pixel(p);
        seen += std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c)) + " ";
        // Red must clearly outweigh both other channels: 200,40,40 passes as 200 > 100, while
        // 90,40,40 does not. A grey pixel can never pass.
        if (qRed(c) > 2 * qGreen(c) + 20 && qRed(c) > 2 * qBlue(c) + 20)
            ++red;
    }
    return red;
}

} // namespace

TEST(TilesetPictureE2E, LocalTilesetSettlesAndShows)
{
    const fs::path home = vesk::test::makeTempDir("home");
    for (const char *sub : {"config", "data", "cache"})
        fs::create_directories(home / sub);
    const fs::path folder = home / "red-square";
    fs::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program starts. The tile name given here must match the file written next.
    std::ofstream(folder / "tileset.json") << vesk::test::oneTileTilesetJson(10.0, 20.0, 30000.0, "square.glb");
    std::ofstream(folder / "square.glb", std::ios::binary) << redSquareGlb(30000.0f);
    int exitCode = -1;
    // The camera goes to the same 10, 20 that the tileset was built with, and the square is 60,000
    // m across.
    const std::string output = runIn(home,
                                     {"--shot", "out.png", "--shot-size", "640x480", "--panel", "none", "--tileset",
                                      (folder / "tileset.json").string(), "--goto", "10, 20", "--range", "150000"},
                                     exitCode);
    // Checked before the picture, so a failed run reports its own output.
    ASSERT_EQ(exitCode, 0) << output;
    const QImage picture(QString::fromStdString((home / "out.png").string()));
    ASSERT_FALSE(picture.isNull());
    // The square fills the middle of the map area.
    std::string seen;
    EXPECT_EQ(redAtTheMiddle(picture, seen), 3) << seen << output;
}

TEST(TilesetPictureE2E, ServedTilesetSettlesAndShows)
{
    const std::string glb = redSquareGlb(30000.0f);
    const std::string json = vesk::test::oneTileTilesetJson(10.0, 20.0, 30000.0, "square.glb");
    // The handler refers to json and glb, which are declared before the server and so outlive it.
    vesk::test::LoopbackHttpServer server([&](const vesk::test::LoopbackHttpServer::Request &request) {
        vesk::test::LoopbackHttpServer::Response reply;
        if (request.path == "/city/tileset.json")
            reply.body = json;
        else if (request.path == "/city/square.glb")
            reply.body = glb;
        else
            reply.status = 404;
        return reply;
    });
    const fs::path home = vesk::test::makeTempDir("home");
    for (const char *sub : {"config", "data", "cache"})
        fs::create_directories(home / sub);
    int exitCode = -1;
    const std::string output = runIn(home,
                                     {"--shot", "out.png", "--shot-size", "640x480", "--panel", "none", "--tileset",
                                      server.url("/city/tileset.json"), "--goto", "10, 20", "--range", "150000"},
                                     exitCode);
    ASSERT_EQ(exitCode, 0) << output;
    // The program asked this computer for the tileset and its tile.
    std::vector<std::string> paths;
    for (const auto &request : server.requests())
        paths.push_back(request.path);
    // Only presence counts: repeated requests, other paths and their order do not matter.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/city/tileset.json"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/city/square.glb"), paths.end());
    const QImage picture(QString::fromStdString((home / "out.png").string()));
    ASSERT_FALSE(picture.isNull());
    std::string seen;
    EXPECT_EQ(redAtTheMiddle(picture, seen), 3) << seen << output;
}
