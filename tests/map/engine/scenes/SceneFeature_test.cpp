/*
 * Checks how GeoJSON text becomes scene features, and how a feature then answers questions about
 * its properties and area. The decoding tests go through decode, with polygonFeature supplying the
 * wrapper around a polygon's coordinates. They separate two outcomes: no value for a document that
 * cannot be read, and an empty list for one that can but holds no usable polygon. The last two
 * tests fill a SceneFeature by hand, so they do not depend on the decoder.
 */
#include "map/engine/scenes/SceneFeature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vesk::map::engine;

namespace {

std::optional<std::vector<SceneFeature>> decode(const std::string &text)
{
    return decodeGeoJsonScene(std::as_bytes(std::span(text.data(), text.size())));
}

// Both arguments are pasted in as raw JSON, so a test can also pass coordinates of the wrong type,
// such as a bare 5.
std::string polygonFeature(const std::string &coordinates, const std::string &properties = "{}")
{
    return R"({"type":"Feature","properties":)" + properties + R"(,"geometry":{"type":"Polygon","coordinates":)" + coordinates +
           "}}";
}

} // namespace

TEST(GeoJsonScene, UnreadableDocumentsGiveNothing)
{
    // Valid JSON is not enough: the root must be an object, and a type that is present must be
    // text. The last entry is 200 arrays nested in one another.
    for (const std::string &text :
         std::vector<std::string>{"", "{", "[]", "\"text\"", "12", "null", R"({"type":7})",
                                  R"({"type":"Feature","geometry":{"type":["Polygon"],"coordinates":[]}})",
                                  std::string(200, '[') + std::string(200, ']')})
        EXPECT_FALSE(decode(text).has_value()) << text;
}

TEST(GeoJsonScene, ReadableDocumentsWithoutPolygonsGiveAnEmptyList)
{
    // A missing type is tolerated where a type of 7 is not. A polygon at the root is no feature
    // and gives nothing, and unusable members of a feature list are passed over. In the ring of
    // three positions the last repeats the first, which leaves two points, too few for an area.
    for (const std::string &text :
         std::vector<std::string>{R"({"type":"FeatureCollection"})", R"({"type":"FeatureCollection","features":{}})",
                                  R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})", R"({})",
                                  R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})",
                                  R"({"type":"Feature","geometry":{"type":"Polygon"}})",
                                  R"({"type":"FeatureCollection","features":[1,"x",null,{"geometry":3}]})",
                                  polygonFeature("[[[0,0],[1,0],[0,0]]]"), polygonFeature("5")}) {
        const auto features = decode(text);
        ASSERT_TRUE(features.has_value()) << text;
        EXPECT_TRUE(features->empty()) << text;
    }
}

TEST(GeoJsonScene, RingsArePruned)
{
    // Closing point dropped; altitude ignored; positions that are not two
    // numbers skipped; a short hole dropped while the outer ring stays.
    const auto features =
        decode(polygonFeature(R"([[[0,0],[1,0,300],["a",5],[7],[1,1],[0,0]],[[5,5],[6,6]],[[2,2],[3,2],[3,3]]])"));
    ASSERT_TRUE(features.has_value());
    ASSERT_EQ(features->size(), 1u);
    const auto &rings = (*features)[0].rings;
    ASSERT_EQ(rings.size(), 2u);
    // Of six positions, ["a",5] and [7] are skipped and the final [0,0] goes as the closing point,
    // leaving three.
    EXPECT_EQ(rings[0], (std::vector<std::array<double, 2>>{{0, 0}, {1, 0}, {1, 1}}));
    // This is the third ring of the input, moved up because the two-point one is gone. It was
    // never closed, so it keeps its three points.
    EXPECT_EQ(rings[1].size(), 3u);
}

TEST(GeoJsonScene, MultiPolygonsSplitAndPropertiesConvert)
{
    const std::string text =
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"height":12,"n":null,"a":[1],"o":{},"f":true,"s":"x"},)"
        R"("geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1]]],[[[2,0],[3,0],[3,1]]],[[[4,0],[5,0],[5,1]]]]}}]})";
    const auto features = decode(text);
    ASSERT_TRUE(features.has_value());
    // Each polygon of the multi-polygon becomes a feature with its own copy of the properties. Of
    // the six properties, null, the array and the object are dropped, which leaves three.
    ASSERT_EQ(features->size(), 3u);
    for (const auto &f : *features) {
        EXPECT_EQ(f.properties.size(), 3u);
        EXPECT_EQ(f.number("height", 0), 12.0);
        EXPECT_TRUE(f.flag("f"));
        EXPECT_EQ(f.text("s"), "x");
    }
    EXPECT_EQ((*features)[2].rings[0][0][0], 4.0);
}

TEST(SceneFeatureProperties, AccessorsTable)
{
    SceneFeature f;
    f.properties = {{"one", std::string("1")},
                    {"trueText", std::string("true")},
                    {"blank", std::string("true ")},
                    {"caps", std::string("TRUE")},
                    {"neg", -0.5},
                    {"zero", 0.0},
                    {"nan", std::nan("")},
                    {"yes", true},
                    {"no", false},
                    {"word", std::string("abc")},
                    {"empty", std::string("")},
                    {"spaced", std::string(" 42")},
                    {"suffix", std::string("12m")},
                    {"decimal", std::string("2.5")}};
    struct FlagCase {
        const char *key;
        bool value;
    };
    // Text is true only as exactly "1" or "true", so a trailing blank or capitals make it false.
    // Numbers are true when they differ from zero, which NaN does as well.
    for (const FlagCase c : {FlagCase{"one", true},
                             {"trueText", true},
                             {"blank", false},
                             {"caps", false},
                             {"neg", true},
                             {"zero", false},
                             {"nan", true},
                             {"yes", true},
                             {"no", false},
                             {"missing", false}})
        EXPECT_EQ(f.flag(c.key), c.value) << c.key;
    struct NumberCase {
        const char *key;
        double value;
    };
    // Read the C way whatever the locale (the tests run under de_DE).
    for (const NumberCase c : {NumberCase{"word", 7},
                               {"empty", 7},
                               {"spaced", 42},
                               {"suffix", 12},
                               {"decimal", 2.5},
                               {"yes", 1},
                               {"no", 0},
                               {"neg", -0.5},
                               {"missing", 7}})
        EXPECT_EQ(f.number(c.key, 7), c.value) << c.key;
    // Numbers and booleans are not turned into text; they answer like a missing key.
    EXPECT_EQ(f.text("neg"), "");
    EXPECT_EQ(f.text("yes"), "");
    EXPECT_EQ(f.text("word"), "abc");
    EXPECT_EQ(f.text("missing"), "");
}

TEST(SceneFeatureProperties, ContainsHonoursHolesAndConcavity)
{
    SceneFeature f;
    // The point (5, 2) cuts a notch into the top of the outline. At y = 8 the slanted edges lie at
    // x = 1.25 and 8.75, so (5, 8) falls between them and outside, while (8, 1) is below the notch
    // and clear of the hole.
    f.rings = {{{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}};
    EXPECT_TRUE(f.contains(8, 1));
    EXPECT_FALSE(f.contains(5, 8)); // in the notch of the concave outline
    EXPECT_FALSE(f.contains(2, 2)); // in the hole
    EXPECT_FALSE(f.contains(20, 5));
}
