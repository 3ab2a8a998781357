// Point clouds of a 3D Tiles layer drawn by the map on a real OpenGL 4.1
// core context, seen from straight above, one point a pixel: the cloud's
// points are placed on the centres of the picture's pixels (the ray from
// the eye through each centre, met with the plane of the tile), so every
// pixel of the cloud shows its own point. A two-colour checker keeps each
// point's colour, multisampled or not; a cloud of random colours shows the
// same colours as a pnts (sRGB colours) and as the glb that 3d-tiles-tools
// migrates it to (linear colours), and both show the colours of the data.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/FrameView.h"
#include "tests/map/engine/facade/MapGlFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TilesetFixtures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace vesk::map::engine;
using nlohmann::json;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kLat = 10.0;
constexpr double kLon = 20.0;
constexpr int kSide = 64; // points a side of the cloud, one a pixel

// One point of a cloud: where it lies in the tile's east-north-up frame,
// its sRGB colour, and the pixel it falls on.
struct CloudPoint {
    glm::dvec3 local;
    std::array<uint8_t, 3> colour;
    int x, y;
};

// A pnts of `points` (positions as floats in the tile's frame, RGB).
std::string pntsOf(const std::vector<CloudPoint> &points)
{
    const size_t n = points.size();
    std::string table = json{{"POINTS_LENGTH", n}, {"POSITION", {{"byteOffset", 0}}}, {"RGB", {{"byteOffset", n * 12}}}}.dump();
    while ((28 + table.size()) % 8)
        table.push_back(' ');
    std::string binary(n * 15, '\0');
    for (size_t i = 0; i < n; ++i) {
        const float p[3] = {float(points[i].local.x), float(points[i].local.y), float(points[i].local.z)};
        std::memcpy(binary.data() + i * 12, p, 12);
        std::memcpy(binary.data() + n * 12 + i * 3, points[i].colour.data(), 3);
    }
    while (binary.size() % 8)
        binary.push_back('\0');
    std::string out = "pnts";
    const uint32_t header[6] = {
        1, uint32_t(28 + table.size() + binary.size()), uint32_t(table.size()), uint32_t(binary.size()), 0, 0};
    out.append(reinterpret_cast<const char *>(header), sizeof header);
    return out + table + binary;
}

std::string describe(QRgb p)
{
    return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p));
}

class PointCloudsOnGl : public vesk::test::MapOnGl {
protected:
    // A map at the test's size with `samplesPerPixel` samples, looking
    // straight down from 1500 m; false when there is no context.
    bool start(int samplesPerPixel)
    {
        samples = samplesPerPixel;
        if (!startMap(kWidth, kHeight))
            return false;
        map->setCamera(vesk::test::downAt(kLat, kLon, 1500), 0);
        vesk::test::settle(*map, *gl);
        dir = vesk::test::makeTempDir("point-clouds-gl");
        return true;
    }

    // A kSide x kSide cloud about the middle of the picture, a point on the
    // centre of each pixel, coloured by `colour(column, row)`.
    std::vector<CloudPoint> pixelCloud(const std::function<std::array<uint8_t, 3>(int, int)> &colour) const
    {
        const FrameView view = map->frameView();
        // The tile's frame, as its transform (TilesetFixtures) gives it.
        const LocalFrame frame = localFrame(kLat, kLon);
        const glm::dvec3 origin = geodeticToEcef(kLat, kLon, 100.0);
        std::vector<CloudPoint> points;
        for (int row = 0; row < kSide; ++row)
            for (int column = 0; column < kSide; ++column) {
                const int x = kWidth / 2 - kSide / 2 + column, y = kHeight / 2 - kSide / 2 + row;
                const glm::dvec3 ray = view.screenRay(x + 0.5, y + 0.5);
                const double t = glm::dot(origin - view.eye, frame.up) / glm::dot(ray, frame.up);
                const glm::dvec3 offset = view.eye + ray * t - origin;
                points.push_back({{glm::dot(offset, frame.east), glm::dot(offset, frame.north), 0.0}, colour(column, row), x, y});
            }
        return points;
    }

    // Draws the one-tile tileset whose content is the file `content` of the
    // test's folder until the map settles.
    void show(const std::string &content)
    {
        if (layer)
            map->removeLayer(layer);
        json root = json::parse(vesk::test::oneTileTilesetJson(kLat, kLon, 400.0, content));
        std::ofstream(dir / "tileset.json") << root.dump();
        layer = map->addLayer(LayerKind::Tiles3D, "cloud", (dir / "tileset.json").string(), {});
        ASSERT_NE(layer, 0u) << (messages.empty() ? "" : messages.back());
        vesk::test::settle(*map, *gl);
        EXPECT_FALSE(map->needsRedraw()) << "the map did not settle";
    }

    std::filesystem::path dir;
    uint64_t layer = 0;
};

TEST_F(PointCloudsOnGl, EveryPointOfACheckerAtOnePointAPixelKeepsItsColour)
{
    for (const int perPixel : {0, 4}) {
        SCOPED_TRACE(std::to_string(perPixel) + " samples a pixel");
        if (!start(perPixel))
            return;
        const std::array<uint8_t, 3> red{220, 30, 30}, blue{30, 30, 220};
        const auto cloud = pixelCloud([&](int column, int row) { return (column + row) % 2 ? blue : red; });
        std::ofstream(dir / "checker.pnts", std::ios::binary) << pntsOf(cloud);
        show("checker.pnts");
        const QImage image = gl->image();
        int wrong = 0;
        std::string first;
        for (const CloudPoint &p : cloud) {
            const QRgb seen = image.pixel(p.x, p.y);
            const bool same = std::abs(qRed(seen) - p.colour[0]) <= 2 && std::abs(qGreen(seen) - p.colour[1]) <= 2 &&
                              std::abs(qBlue(seen) - p.colour[2]) <= 2;
            if (!same && wrong++ == 0)
                first = std::to_string(p.x) + "," + std::to_string(p.y) + " shows " + describe(seen);
        }
        EXPECT_EQ(wrong, 0) << "of " << cloud.size() << " points; first: " << first;
        EXPECT_TRUE(messages.empty()) << messages.front();
        map.reset();
        gl.reset();
        layer = 0;
    }
}

TEST_F(PointCloudsOnGl, PntsAndItsGltfFormShowTheColoursOfTheData)
{
    const auto reference = vesk::test::sourceDir() / "tests" / "reference" / "tiles3d";
    if (!vesk::test::haveProgram("node") || !std::filesystem::exists(reference / "node_modules" / "3d-tiles-tools"))
        VESK_MISSING_TOOL() << "node with the packages of tests/reference/tiles3d (scripts/setup installs them)";
    if (!start(4))
        return;
    std::mt19937 random(98);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto cloud = pixelCloud([&](int, int) {
        return std::array<uint8_t, 3>{uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random))};
    });
    std::ofstream(dir / "colours.pnts", std::ios::binary) << pntsOf(cloud);
    std::string log;
    ASSERT_EQ(vesk::test::runCommand("cd " + vesk::test::shellQuote(reference.string()) + " && node pnts-to-glb.mjs " +
                                         vesk::test::shellQuote((dir / "colours.pnts").string()) + " " +
                                         vesk::test::shellQuote((dir / "colours.glb").string()) + " 2>&1",
                                     &log),
              0)
        << log;

    std::array<double, 3> data{};
    for (const CloudPoint &p : cloud)
        for (int k = 0; k < 3; ++k)
            data[size_t(k)] += p.colour[size_t(k)] / double(cloud.size());
    std::array<std::vector<QRgb>, 2> seen;
    const char *forms[2] = {"colours.pnts", "colours.glb"};
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(forms[form]);
        show(forms[form]);
        const QImage image = gl->image();
        std::array<double, 3> mean{};
        for (const CloudPoint &p : cloud) {
            const QRgb c = image.pixel(p.x, p.y);
            seen[size_t(form)].push_back(c);
            mean[0] += qRed(c) / double(cloud.size());
            mean[1] += qGreen(c) / double(cloud.size());
            mean[2] += qBlue(c) / double(cloud.size());
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(mean[size_t(k)], data[size_t(k)], 2.0) << "channel " << k;
    }
    // Point by point the two forms differ only by the glb's 8-bit linear
    // colours, which are coarse in the darkest shades (about one unit on
    // average over colours spread evenly).
    double difference = 0.0;
    for (size_t i = 0; i < cloud.size(); ++i)
        difference += (std::abs(qRed(seen[0][i]) - qRed(seen[1][i])) + std::abs(qGreen(seen[0][i]) - qGreen(seen[1][i])) +
                       std::abs(qBlue(seen[0][i]) - qBlue(seen[1][i]))) /
                      (3.0 * double(cloud.size()));
    EXPECT_LT(difference, 1.5);
    EXPECT_TRUE(messages.empty()) << messages.front();
}

} // namespace
