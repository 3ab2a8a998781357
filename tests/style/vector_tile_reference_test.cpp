// Vector tiles written by outside encoders (geojson-vt with vt-pbf, and
// GDAL's MVT driver) decoded here and compared feature by feature with what
// the outside readers (@mapbox/vector-tile, GDAL) make of the same bytes.
#include "style/VectorTileDecoder.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <set>

namespace vesk::offline {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Reads the file as text and then converts char by char, so a char holding -1 becomes the byte 255
// that the decoder expects.
std::vector<std::uint8_t> readBytes(const fs::path &path)
{
    const std::string text = vesk::test::readFile(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The kind of value must match as well as the value itself: the number 1 equals neither true nor
// the string "1". A reference value that is null, an array or an object matches nothing and so
// fails the caller's expectation.
bool sameProperty(const vesk::style::TileValue &ours, const json &reference)
{
    if (reference.is_string())
        return std::holds_alternative<std::string>(ours) && std::get<std::string>(ours) == reference.get<std::string>();
    if (reference.is_boolean())
        return std::holds_alternative<bool>(ours) && std::get<bool>(ours) == reference.get<bool>();
    // Integers and fractions alike must sit in the double alternative, so 1200 is compared as
    // 1200.0. Equality is exact; the tolerance used for coordinates plays no part here.
    if (reference.is_number())
        return std::holds_alternative<double>(ours) && std::get<double>(ours) == reference.get<double>();
    return false;
}

// Compares one decoded layer with the reference's features: type, every
// property, and every coordinate of every part.
void expectSameFeatures(const std::vector<vesk::style::TileFeature> &ours, const json &reference, double tolerance)
{
    // The sizes must agree before reference[i] is indexed below. A failed ASSERT leaves only this
    // helper, not the calling test, which goes on to its next layer.
    ASSERT_EQ(ours.size(), reference.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("feature " + std::to_string(i));
        const vesk::style::TileFeature &feature = ours[i];
        const json &expected = reference[i];
        EXPECT_EQ(feature.type, expected.at("type").get<int>());
        const json &properties = expected.at("properties");
        // Together with the lookup of each reference key below, equal counts also rule out a
        // property on our side that the reference lacks.
        EXPECT_EQ(feature.properties.size(), properties.size());
        for (const auto &[key, value] : properties.items()) {
            const auto it = feature.properties.find(key);
            ASSERT_NE(it, feature.properties.end()) << key;
            EXPECT_TRUE(sameProperty(it->second, value)) << key << " should be " << value.dump();
        }
        const json &parts = expected.at("parts");
        ASSERT_EQ(feature.parts.size(), parts.size());
        for (std::size_t p = 0; p < parts.size(); ++p) {
            ASSERT_EQ(feature.parts[p].size(), parts[p].size()) << "part " << p;
            for (std::size_t k = 0; k < parts[p].size(); ++k) {
                // A reference point is a two-element array: element 0 goes with first and element
                // 1 with second. In the GDAL test these are longitude and latitude in degrees, so
                // the tolerance is in degrees too.
                EXPECT_NEAR(feature.parts[p][k].first, parts[p][k][0].get<double>(), tolerance);
                EXPECT_NEAR(feature.parts[p][k].second, parts[p][k][1].get<double>(), tolerance);
            }
        }
    }
}

class VectorTileReference : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite: node writes the tiles and reference.json into
    // a temporary directory, and the tests then only read them. What goes wrong is kept in
    // m_problem instead of being asserted here, so that SetUp can report it for each test.
    static void SetUpTestSuite()
    {
        const fs::path script = vesk::test::sourceDir() / "tests/reference/style/make-tiles.cjs";
        // Checks for both the program and an installed package, so that a missing setup gives a
        // plain instruction instead of a script error.
        if (!vesk::test::haveProgram("node") ||
            !fs::exists(vesk::test::sourceDir() / "tests/reference/style/node_modules/vt-pbf")) {
            m_problem = "node and the reference packages are needed: run scripts/setup";
            return;
        }
        m_tilesDir = vesk::test::makeTempDir("outside-tiles");
        std::string output;
        // The redirection puts the script's error text into the same stream as its normal output,
        // so the message stored on failure can show why it failed.
        if (vesk::test::runCommand("node " + vesk::test::shellQuote(script.string()) + " " +
                                       vesk::test::shellQuote(m_tilesDir.string()) + " 2>&1",
                                   &output) != 0) {
            m_problem = "making the tiles failed: " + output;
            return;
        }
        m_reference = json::parse(vesk::test::readFile(m_tilesDir / "reference.json"));
    }

    // A fatal failure in SetUp makes gtest skip the test body, so no test reads m_reference when
    // it was never filled.
    void SetUp() override { ASSERT_TRUE(m_problem.empty()) << m_problem; }

    // Static because SetUpTestSuite has no fixture object, while gtest builds a new one for each
    // test; the suite's single run of node is shared this way.
    static inline fs::path m_tilesDir;
    static inline json m_reference;
    static inline std::string m_problem;
};

TEST_F(VectorTileReference, AgreesWithTheReferenceDecoder)
{
    const json &tiles = m_reference.at("tiles");
    // A lower bound on the tiles, like the one on the features at the end, keeps the test from
    // passing on a script that wrote next to nothing: with an empty list the loop would check
    // nothing at all.
    ASSERT_GT(tiles.size(), 10u);
    std::size_t features = 0;
    for (const json &tile : tiles) {
        const std::string file = tile.at("file").get<std::string>();
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> bytes = readBytes(m_tilesDir / file);
        // The tile's z, x and y are passed along because the bytes hold positions relative to the
        // tile only; the decoder needs its place in the world to give coordinates comparable with
        // the reference.
        const std::optional<vesk::style::TileLayers> decoded =
            vesk::style::decodeVectorTile(bytes, tile.at("z").get<int>(), tile.at("x").get<int>(), tile.at("y").get<int>());
        ASSERT_TRUE(decoded);
        const json &layers = tile.at("layers");
        // Equal layer counts, plus the check that each reference name is present, mean that the
        // two sets of names are the same.
        ASSERT_EQ(decoded->size(), layers.size());
        for (const auto &[name, expected] : layers.items()) {
            SCOPED_TRACE(name);
            ASSERT_EQ(decoded->count(name), 1u);
            expectSameFeatures(decoded->at(name), expected, 1e-9);
            features += expected.size();
        }
    }
    EXPECT_GT(features, 1000u);
}

// The flat decoder on the same tiles, decoding every tile into one reused
// DecodedTile: each feature's type, every property read through the layer's
// tables, and every coordinate agree with the reference decoder.
TEST_F(VectorTileReference, FlatLayersAgreeWithTheReferenceDecoder)
{
    const json &tiles = m_reference.at("tiles");
    ASSERT_GT(tiles.size(), 10u);
    // Declared outside the loop on purpose: a larger tile may come before a smaller one, and
    // features, tags or points left over from it would show up as mismatches in the next.
    vesk::style::DecodedTile decoded;
    std::size_t features = 0;
    for (const json &tile : tiles) {
        const std::string file = tile.at("file").get<std::string>();
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> bytes = readBytes(m_tilesDir / file);
        ASSERT_TRUE(vesk::style::decodeVectorTileInto(bytes, tile.at("z").get<int>(), tile.at("x").get<int>(),
                                                      tile.at("y").get<int>(), decoded));
        const json &layers = tile.at("layers");
        ASSERT_EQ(decoded.layerCount, layers.size());
        // The loop is bounded by layerCount, not by the size of layers, since the count is what
        // tells how many entries belong to the tile just decoded.
        for (std::size_t l = 0; l < decoded.layerCount; ++l) {
            const vesk::style::DecodedLayer &layer = decoded.layers[l];
            SCOPED_TRACE(layer.name);
            ASSERT_TRUE(layers.contains(layer.name));
            const json &expected = layers.at(layer.name);
            ASSERT_EQ(layer.features.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                SCOPED_TRACE("feature " + std::to_string(i));
                const vesk::style::DecodedLayer::Feature &feature = layer.features[i];
                EXPECT_EQ(feature.type, expected[i].at("type").get<int>());
                // Collects distinct key names, so a key tagged twice on a feature counts once, as
                // it does in the reference's JSON object.
                std::set<std::string> names;
                // Tags lie in pairs with the key's index at the even position, and firstTag counts
                // pairs, not single entries. With firstTag 3 and t 1, the key index is read from
                // tags[8].
                for (std::uint32_t t = 0; t < feature.tagCount; ++t)
                    names.insert(layer.keys[layer.tags[2 * (feature.firstTag + t)]]);
                EXPECT_EQ(names.size(), expected[i].at("properties").size());
                for (const auto &[key, value] : expected[i].at("properties").items()) {
                    // Looks the value up by name through the layer's own tables; a null result
                    // means the feature lacks the key, so it is checked before the value is
                    // dereferenced.
                    const vesk::style::TileValue *ours = layer.property(feature, key);
                    ASSERT_NE(ours, nullptr) << key;
                    EXPECT_TRUE(sameProperty(*ours, value)) << key << " should be " << value.dump();
                }
                const json &parts = expected[i].at("parts");
                ASSERT_EQ(feature.partCount, parts.size());
                for (std::uint32_t p = 0; p < feature.partCount; ++p) {
                    // The part number is relative to the feature, from 0 up to partCount - 1,
                    // although the points themselves are reached through the layer.
                    const auto points = layer.part(feature, p);
                    ASSERT_EQ(points.size(), parts[p].size()) << "part " << p;
                    for (std::size_t k = 0; k < points.size(); ++k) {
                        EXPECT_NEAR(points[k].first, parts[p][k][0].get<double>(), 1e-9);
                        EXPECT_NEAR(points[k].second, parts[p][k][1].get<double>(), 1e-9);
                    }
                }
            }
            features += expected.size();
        }
    }
    EXPECT_GT(features, 1000u);
}

TEST_F(VectorTileReference, WantedLayersOnly)
{
    const json &tile = m_reference.at("tiles").at(0);
    const std::vector<std::uint8_t> bytes = readBytes(m_tilesDir / tile.at("file").get<std::string>());
    // Holds two layers the first tile has and one it lacks. The expected size of 2 below shows
    // both that unlisted layers are left out and that a wanted name with no layer is neither an
    // error nor an empty entry.
    const std::set<std::string> wanted{"poi", "landuse", "absent"};
    const std::optional<vesk::style::TileLayers> decoded =
        vesk::style::decodeVectorTile(bytes, tile.at("z").get<int>(), tile.at("x").get<int>(), tile.at("y").get<int>(), &wanted);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    expectSameFeatures(decoded->at("poi"), tile.at("layers").at("poi"), 1e-9);
    expectSameFeatures(decoded->at("landuse"), tile.at("layers").at("landuse"), 1e-9);
}

// Compresses the bytes in a single deflate call into a gzip stream, used to check that the decoder
// refuses compressed input.
std::vector<std::uint8_t> gzipped(const std::vector<std::uint8_t> &bytes)
{
    z_stream stream{};
    // The window argument 31 is zlib's largest window, 15, plus 16, which asks for a gzip header
    // and trailer instead of the zlib ones.
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after deflateInit2 because it depends on the stream's settings. The
    // buffer must take the whole result, as one call with Z_FINISH returns Z_STREAM_END only when
    // all output fitted.
    std::vector<std::uint8_t> out(deflateBound(&stream, bytes.size()) + 32);
    // The cast is needed where zlib declares next_in without const; deflate only reads from it.
    stream.next_in = const_cast<Bytef *>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Trims the buffer from its worst-case size to the bytes written; total_out is read before
    // deflateEnd releases the stream's state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST_F(VectorTileReference, CorruptedOutsideTilesFailCleanly)
{
    // The fixed seed gives the same cuts and flips on each run over the same tiles, so a failure
    // can be repeated.
    std::mt19937 random(99);
    for (const json &tile : m_reference.at("tiles")) {
        const std::string file = tile.at("file").get<std::string>();
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> bytes = readBytes(m_tilesDir / file);
        EXPECT_FALSE(vesk::style::decodeVectorTile(gzipped(bytes), 0, 0, 0));
        // Cutting a tile inside its first layer always breaks that layer's length.
        if (bytes.size() > 3) {
            const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
            // A tile of 4 or 5 bytes halves to 2 and is left without an expectation; one of 6
            // bytes is cut to 3 and must be refused.
            if (cut.size() > 2)
                EXPECT_FALSE(vesk::style::decodeVectorTile(cut, 0, 0, 0));
        }
        for (int round = 0; round < 100; ++round) {
            std::vector<std::uint8_t> damaged = bytes;
            // The new length runs from 0 to the full size inclusive, so the empty tile and the
            // uncut one can both turn up.
            damaged.resize(random() % (bytes.size() + 1));
            // Rounds take 0, 1 and 2 bit flips in turn, so every third round tests truncation
            // alone. The emptiness check keeps the modulo below from dividing by zero.
            for (int flip = round % 3; flip > 0 && !damaged.empty(); --flip)
                damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            // The result is ignored because a damaged tile may still be well formed, for instance
            // when a flip only changes a name. What counts is that the call returns instead of
            // crashing or throwing.
            vesk::style::decodeVectorTile(damaged, 5, 3, 2);
        }
    }
}

// GDAL writes its own tiles from GeoJSON and reads them back in longitude and
// latitude; both readings of each tile must agree.
TEST(VectorTileGdal, AgreesWithGdalOnItsOwnTiles)
{
    ASSERT_TRUE(vesk::test::haveProgram("ogr2ogr")) << "gdal-bin is needed";
    const fs::path dir = vesk::test::makeTempDir("gdal-tiles");
    // Covers the single and multi forms of points, lines and polygons, a polygon with a hole, and
    // text outside ASCII, integer, negative, fractional and boolean properties. The shapes span
    // several degrees, so they reach over tile borders at the higher zooms.
    const json input = json::parse(R"json({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"name": "Hütte", "ele": 1200, "height": 12.5, "open": true, "rank": -3},
         "geometry": {"type": "Point", "coordinates": [10.1, 50.2]}},
        {"type": "Feature", "properties": {"name": "cluster"},
         "geometry": {"type": "MultiPoint", "coordinates": [[9.6, 49.6], [10.4, 50.4]]}},
        {"type": "Feature", "properties": {"class": "primary", "lanes": 2},
         "geometry": {"type": "LineString", "coordinates": [[8, 48], [9, 49.5], [10, 50], [12, 51]]}},
        {"type": "Feature", "properties": {"class": "track"},
         "geometry": {"type": "MultiLineString", "coordinates": [[[9, 48.2], [9.5, 51.8]], [[11, 48.2], [11.5, 51.8]]]}},
        {"type": "Feature", "properties": {"class": "forest"},
         "geometry": {"type": "Polygon", "coordinates": [[[8.5, 48.5], [11.5, 48.5], [11.5, 51.5], [8.5, 51.5], [8.5, 48.5]],
                                                          [[9.5, 49.5], [9.5, 50.5], [10.5, 50.5], [10.5, 49.5], [9.5, 49.5]]]}},
        {"type": "Feature", "properties": {"class": "park"},
         "geometry": {"type": "MultiPolygon", "coordinates": [[[[8.1, 48.1], [8.4, 48.1], [8.4, 48.4], [8.1, 48.4], [8.1, 48.1]]],
                                                               [[[11.6, 51.6], [11.9, 51.6], [11.9, 51.9], [11.6, 51.9], [11.6, 51.6]]]]}}
    ]})json");
    vesk::test::writeFile(dir / "input.geojson", input.dump());
    const fs::path tiles = dir / "tiles";
    std::string output;
    // COMPRESS=NO is needed because the decoder takes plain tile bytes and refuses gzip, as the
    // corruption test expects.
    ASSERT_EQ(vesk::test::runCommand("ogr2ogr -f MVT " + vesk::test::shellQuote(tiles.string()) + " " +
                                         vesk::test::shellQuote((dir / "input.geojson").string()) +
                                         " -dsco MINZOOM=0 -dsco MAXZOOM=6 -dsco COMPRESS=NO 2>&1",
                                     &output),
              0)
        << output;

    int compared = 0;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(tiles)) {
        if (entry.path().extension() != ".pbf")
            continue;
        // The tile's address comes from its path below the output directory, laid out as
        // z/x/y.pbf: "6/33/21.pbf" gives 6, 33 and 21, with stem() dropping the extension from the
        // last part.
        const fs::path relative = fs::relative(entry.path(), tiles);
        auto part = relative.begin();
        const int z = std::stoi((part++)->string());
        const int x = std::stoi((part++)->string());
        const int y = std::stoi(part->stem().string());
        SCOPED_TRACE(relative.string());

        // Numbered by the tiles compared so far, so each reading gets a file of its own.
        const fs::path readBack = dir / ("read-" + std::to_string(compared) + ".geojson");
        // CLIP=NO keeps the points GDAL would otherwise cut at the tile's edge, which the decoder
        // returns too. The target system turns the result back into degrees, and 17 significant
        // figures carry a double through text without loss.
        ASSERT_EQ(vesk::test::runCommand("ogr2ogr -f GeoJSON " + vesk::test::shellQuote(readBack.string()) + " " +
                                             vesk::test::shellQuote(entry.path().string()) +
                                             " -oo CLIP=NO -t_srs EPSG:4326 -lco RFC7946=NO -lco SIGNIFICANT_FIGURES=17 2>&1",
                                         &output),
                  0)
            << output;
        const json gdal = json::parse(vesk::test::readFile(readBack));
        json expected = json::array();
        for (const json &feature : gdal.at("features")) {
            const json &geometry = feature.at("geometry");
            const std::string type = geometry.at("type");
            // Rebuilds each GeoJSON geometry in the shape expectSameFeatures reads: a list of
            // parts, each a list of points, with kind 1 for points, 2 for lines and 3 for
            // polygons.
            json parts;
            int kind = 0;
            if (type == "Point") {
                kind = 1;
                // Wrapped twice to make one part of one point: [10.1, 50.2] becomes [[[10.1,
                // 50.2]]].
                parts = json::array({json::array({geometry.at("coordinates")})});
            } else if (type == "MultiPoint" || type == "LineString") {
                kind = type == "MultiPoint" ? 1 : 2;
                // The coordinates are already a list of points, so one wrapping makes them a
                // single part; a MultiPoint is one part with all its points.
                parts = json::array({geometry.at("coordinates")});
            } else if (type == "MultiLineString" || type == "Polygon") {
                kind = type == "Polygon" ? 3 : 2;
                // Lines or rings are already a list of parts and need no wrapping.
                parts = geometry.at("coordinates");
            } else if (type == "MultiPolygon") {
                // Drops the polygon level and keeps the rings in order, since decoded parts do not
                // say which polygon a ring belongs to: two polygons of one ring each give two
                // parts.
                kind = 3;
                parts = json::array();
                for (const json &polygon : geometry.at("coordinates"))
                    for (const json &ring : polygon)
                        parts.push_back(ring);
            }
            expected.push_back({{"type", kind}, {"parts", parts}, {"properties", feature.at("properties")}});
        }

        const std::optional<vesk::style::TileLayers> decoded = vesk::style::decodeVectorTile(readBytes(entry.path()), z, x, y);
        ASSERT_TRUE(decoded);
        // The single layer carries the name of the input file without its extension.
        ASSERT_EQ(decoded->size(), 1u);
        ASSERT_EQ(decoded->count("input"), 1u);
        // GDAL goes through Web Mercator metres and PROJ; agree to a millionth of a millimetre's worth of degrees.
        expectSameFeatures(decoded->at("input"), expected, 1e-9);
        ++compared;
    }
    // Zooms 0 to 6 are seven levels, and the shapes touch at least one tile on each.
    EXPECT_GE(compared, 7);
}

} // namespace
} // namespace vesk::offline
