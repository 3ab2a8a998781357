// The direct GeoJSON writer of point sets, read back by GDAL's own GeoJSON
// reader (the importer) into the set it was written from: fields and their
// types, values, nulls and missing values, text, order and coordinates bit
// for bit; and the same set as GDAL's writer gives. Sets it cannot write
// exactly are left to GDAL's writer.
#include "gis/GeoJsonPoints.h"
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace vesk::gis;

namespace {

Feature feature(int64_t id, double lon, double lat, std::vector<Value> values)
{
    Feature f;
    f.id = id;
    f.geometry = makePoint(lon, lat);
    f.values = std::move(values);
    return f;
}

// A set with a field of every type and the values that are easy to get wrong.
FeatureSet awkwardSet()
{
    FeatureSet set;
    set.name = "drawn \"sketch\"";
    set.kind = GeometryKind::Point;
    set.fields = {{"name", FieldType::Text},    {"count", FieldType::Integer}, {"ratio", FieldType::Double},
                  {"flag", FieldType::Boolean}, {"day", FieldType::Date},      {"Straße \"a\\b\"", FieldType::Text}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    set.features = {
        feature(1, 8.5, 47.25, {std::string("Alpha"), int64_t{3}, 0.1, true, std::string("2024/05/01"), std::string("x")}),
        feature(2, -0.0, -33.875,
                {std::string("quote \" back \\ slash / tab\t nl\n cr\r bell\x07 nul-free"), int64_t{-7}, 12.0, false, Value{},
                 std::string("東京 Brücke 😀")}),
        feature(3, 0.1 + 0.2, 1e-300,
                {std::string(""), std::numeric_limits<int64_t>::max(), 1e300, Value{}, std::string("2023-12-31"), Value{}}),
        feature(4, 179.99999999999997, -89.99999999999999,
                {Value{}, std::numeric_limits<int64_t>::min(), -0.0, true, Value{}, std::string("y")}),
        // NaN counts as null; a feature whose values stop early leaves the
        // other fields unset.
        feature(5, 7.0, 46.0, {std::string("short"), Value{}, nan}),
        feature(6, 1.0 / 3.0, 2.0 / 3.0, {std::string(10000, 'z'), int64_t{0}, 5e-324, false, Value{}, std::string("z")}),
    };
    return set;
}

std::string written(const FeatureSet &set)
{
    std::string text;
    EXPECT_TRUE(writePointsGeoJson(set, [&text](std::string_view piece) {
        text += piece;
        return true;
    }));
    return text;
}

// The set GDAL's reader makes of the text, as a session reads it.
FeatureSet readBack(const std::string &text)
{
    ImportResult result = importText(text, "layer.geojson", true);
    EXPECT_TRUE(result.error().empty()) << result.error();
    EXPECT_EQ(result.valueOrDefault().size(), 1u);
    return result.valueOrDefault().empty() ? FeatureSet{} : std::move(result.value()->front());
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameValue(const Value &a, const Value &b)
{
    if (isNull(a) || isNull(b))
        return isNull(a) && isNull(b);
    if (a.index() != b.index())
        return false;
    if (const double *d = std::get_if<double>(&a))
        return sameBits(*d, std::get<double>(b));
    return a == b;
}

// What a reading of the set should give: nulls where the set has none of a
// field's value (a NaN or a value past the feature's end), per field.
void expectSameFeatures(const FeatureSet &expected, const FeatureSet &actual, bool exactCoordinates)
{
    ASSERT_EQ(actual.fields.size(), expected.fields.size());
    for (std::size_t i = 0; i < expected.fields.size(); ++i) {
        SCOPED_TRACE(expected.fields[i].name);
        EXPECT_EQ(actual.fields[i].name, expected.fields[i].name);
        // Dates are kept as text by the reader; the session's field list
        // makes them dates again.
        const FieldType wanted = expected.fields[i].type == FieldType::Date ? FieldType::Text : expected.fields[i].type;
        EXPECT_EQ(actual.fields[i].type, wanted);
    }
    ASSERT_EQ(actual.features.size(), expected.features.size());
    for (std::size_t f = 0; f < expected.features.size(); ++f) {
        SCOPED_TRACE("feature " + std::to_string(f));
        const Coord &want = expected.features[f].geometry.parts.at(0).at(0);
        const Coord &got = actual.features[f].geometry.parts.at(0).at(0);
        if (exactCoordinates) {
            EXPECT_TRUE(sameBits(got.lon, want.lon)) << got.lon << " " << want.lon;
            EXPECT_TRUE(sameBits(got.lat, want.lat)) << got.lat << " " << want.lat;
        } else {
            EXPECT_NEAR(got.lon, want.lon, 1e-12);
            EXPECT_NEAR(got.lat, want.lat, 1e-12);
        }
        EXPECT_TRUE(std::isnan(got.alt));
        for (std::size_t i = 0; i < expected.fields.size(); ++i) {
            const Value want = i < expected.features[f].values.size() ? expected.features[f].values[i] : Value{};
            const Value got = i < actual.features[f].values.size() ? actual.features[f].values[i] : Value{};
            EXPECT_TRUE(sameValue(got, want))
                << expected.fields[i].name << ": " << valueToText(got) << " / " << valueToText(want);
        }
    }
}

} // namespace

TEST(GeoJsonPoints, ReadsBackAsTheSameSet)
{
    const FeatureSet set = awkwardSet();
    ASSERT_TRUE(isPlainPointSet(set));
    const FeatureSet back = readBack(written(set));
    expectSameFeatures(set, back, true);
}

// GDAL's own writer and this one give the same set once read: a reader of
// either text cannot tell which wrote it.
TEST(GeoJsonPoints, ReadsLikeGdalsOwnText)
{
    const FeatureSet set = awkwardSet();
    const FeatureSet ours = readBack(written(set));
    const FeatureSet gdals = readBack(featureSetToGeoJson(set));
    expectSameFeatures(gdals, ours, false);
    ASSERT_EQ(ours.features.size(), gdals.features.size());
    for (std::size_t f = 0; f < ours.features.size(); ++f)
        EXPECT_EQ(ours.features[f].id, gdals.features[f].id) << f;
}

TEST(GeoJsonPoints, PiecesAndStopping)
{
    FeatureSet set;
    set.name = "many";
    set.kind = GeometryKind::Point;
    set.fields = {{"name", FieldType::Text}};
    for (int i = 0; i < 60000; ++i)
        set.features.push_back(feature(i + 1, i * 0.001, i * 0.0005, {std::string("point number ") + std::to_string(i)}));
    int pieces = 0;
    std::string text;
    ASSERT_TRUE(writePointsGeoJson(set, [&](std::string_view piece) {
        ++pieces;
        text += piece;
        return true;
    }));
    EXPECT_GT(pieces, 1) << "a large set reaches the sink in pieces";
    expectSameFeatures(set, readBack(text), true);

    int calls = 0;
    EXPECT_FALSE(writePointsGeoJson(set, [&calls](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2) << "nothing is written after the sink said stop";
}

// Sets the writer leaves to GDAL: what it could not write as GDAL's writer
// would (altitudes, several or no points, a value of another type than its
// field's, text that is not UTF-8) and anything but points.
TEST(GeoJsonPoints, OtherSetsAreLeftToGdal)
{
    struct Case {
        const char *what;
        void (*spoil)(FeatureSet &);
    };
    const Case cases[] = {
        {"an altitude", [](FeatureSet &s) { s.features[1].geometry.parts[0][0].alt = 12.5; }},
        {"two points in one feature",
         [](FeatureSet &s) {
             s.features[0].geometry.parts[0].push_back({1.0, 2.0});
         }},
        {"no point", [](FeatureSet &s) { s.features[2].geometry.parts[0].clear(); }},
        {"no geometry", [](FeatureSet &s) { s.features[2].geometry = Geometry{}; }},
        {"an infinite coordinate", [](FeatureSet &s) { s.features[0].geometry.parts[0][0].lon = INFINITY; }},
        {"a number in a text field", [](FeatureSet &s) { s.features[0].values[0] = int64_t{5}; }},
        {"a text in a number field", [](FeatureSet &s) { s.features[0].values[1] = std::string("5"); }},
        {"a real in a whole-number field", [](FeatureSet &s) { s.features[0].values[1] = 2.5; }},
        {"a yes/no in a real field", [](FeatureSet &s) { s.features[0].values[2] = true; }},
        {"invalid UTF-8 in a value",
         [](FeatureSet &s) {
             s.features[3].values[5] = std::string("a\xff"
                                                   "b");
         }},
        {"a surrogate in a value", [](FeatureSet &s) { s.features[3].values[5] = std::string("\xed\xa0\x80"); }},
        {"invalid UTF-8 in a field name", [](FeatureSet &s) { s.fields[0].name = "n\xc3"; }},
        {"invalid UTF-8 in the set's name", [](FeatureSet &s) { s.name = "\xc0\xaf"; }},
        {"lines", [](FeatureSet &s) { s.kind = GeometryKind::Line; }},
        {"no features", [](FeatureSet &s) { s.features.clear(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FeatureSet set = awkwardSet();
        c.spoil(set);
        EXPECT_FALSE(isPlainPointSet(set));
        bool called = false;
        EXPECT_FALSE(writePointsGeoJson(set, [&called](std::string_view) { return called = true; }));
        EXPECT_FALSE(called);
    }
}

TEST(GeoJsonPoints, StrictUtf8)
{
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"Brücke 東京 😀", true},
        {"\xf4\x8f\xbf\xbf", true}, // U+10FFFF
        {"\xef\xbf\xbd", true},     // U+FFFD
        {"\xff", false},
        {"\x80", false},             // a continuation byte alone
        {"\xc3", false},             // cut short
        {"\xe6\x9d", false},         // cut short
        {"\xc0\x80", false},         // overlong NUL
        {"\xe0\x80\xaf", false},     // overlong
        {"\xf0\x82\x82\xac", false}, // overlong
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
        {"a\xc3(b", false},          // a bad continuation
    };
    for (const auto &c : cases)
        EXPECT_EQ(isStrictUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}
