// Boundary-line restyling of vector basemap styles.
#include "style/StyleTweaks.h"
#include "style/VectorStyle.h"

#include <gtest/gtest.h>
#include "tests/support/ResultReading.h"

namespace vesk::style {
namespace {

using nlohmann::json;

// Wraps one layer in a minimal style and returns it after the edit. Broken JSON in a test's layer
// comes back unchanged from applyStyleTweaks and then makes json::parse throw here.
json restyled(const std::string &layer, bool hide)
{
    const std::string style = R"({"version": 8, "layers": [)" + layer + "]}";
    return json::parse(applyStyleTweaks(style, hide)).at("layers").at(0);
}

TEST(StyleTweaks, InputThatIsNotAnEditableStyleComesBackUnchanged)
{
    // Unparsable text, a top level that is not an object and layers that are missing or not an
    // array all count. The padded text keeps its outer spaces, so the input is returned as it came
    // and not written out again.
    for (const char *text :
         {"not json", "[]", "  {\"version\": 8}  ", R"({"layers": {"a": 1}})", "", "5", R"({"layers": [] } trailing)"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(applyStyleTweaks(text, true), text);
    }
    // The brackets balance, so only the nesting depth keeps this from being processed; a rewritten
    // style would have lost the space after the colon.
    std::string deep = R"({"layers": )" + std::string(400, '[') + std::string(400, ']') + "}";
    EXPECT_EQ(applyStyleTweaks(deep, true), deep);
}

TEST(StyleTweaks, StylesWithoutBoundariesAreReserialised)
{
    const std::string text = R"({ "version" : 8, "layers" : [ {"type": "line", "id": "road"} ], "name": "x" })";
    // Having a layers array is enough for the style to be written out again, with sorted keys and
    // no spaces. A changed text therefore does not mean that a layer was edited.
    EXPECT_EQ(applyStyleTweaks(text, true), R"({"layers":[{"id":"road","type":"line"}],"name":"x","version":8})");
}

TEST(StyleTweaks, CasingOfANationalBorder)
{
    const json layer = restyled(R"({"id": "admin-casing", "type": "line", "source-layer": "boundaries",
        "filter": ["==", "admin_level", 2],
        "paint": {"line-color": "#f00", "line-opacity": 0.3, "line-width": 9, "line-dasharray": [1, 1],
                  "line-blur": 2, "line-offset": 1}})",
                                false);
    // Colour and width are replaced, and the old opacity, dashes and blur are removed although a
    // class 0 casing sets none of them; line-offset survives. The json delimiter is needed because
    // the )" after 0.4 would end a plain raw string.
    const json expected = json::parse(R"json({"line-color": "rgba(0, 0, 0, 0.4)", "line-width": 4.0, "line-offset": 1})json");
    EXPECT_EQ(layer.at("paint"), expected);
    EXPECT_FALSE(layer.contains("layout"));
}

TEST(StyleTweaks, WhichLayersAreEdited)
{
    struct Case {
        const char *layer;
        bool edited;
    };
    // To be edited, a layer must have type line and a source-layer of exactly boundaries or
    // boundary. An id may be missing but must be a string if present, and one starting with "kq-"
    // is left alone, while plain "kq" is not exempt. A layout that is not an object also rules the
    // layer out.
    const Case cases[] = {
        {R"({"id": "b", "type": "line", "source-layer": "boundaries"})", true},
        {R"({"id": "b", "type": "line", "source-layer": "boundary"})", true},
        {R"({"type": "line", "source-layer": "boundary"})", true},
        {R"({"id": "kq-borders", "type": "line", "source-layer": "boundaries"})", false},
        {R"({"id": "kq", "type": "line", "source-layer": "boundaries"})", true},
        {R"({"id": "b", "type": "fill", "source-layer": "boundaries"})", false},
        {R"({"id": "b", "source-layer": "boundaries"})", false},
        {R"({"id": "b", "type": "line", "source-layer": "transportation"})", false},
        {R"({"id": "b", "type": "line", "source-layer": "Boundaries"})", false},
        {R"({"id": 5, "type": "line", "source-layer": "boundaries"})", false},
        {R"({"id": "b", "type": ["line"], "source-layer": "boundaries"})", false},
        {R"({"id": "b", "type": "line", "source-layer": 1})", false},
        {R"({"id": "b", "type": "line", "source-layer": "boundaries", "layout": "x"})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        const json before = json::parse(c.layer);
        const json after = restyled(c.layer, true);
        EXPECT_EQ(after != before, c.edited) << after.dump();
    }
    const json notAnObject = json::parse(applyStyleTweaks(R"({"layers": ["x", 1]})", true));
    EXPECT_EQ(notAnObject.at("layers"), json::parse(R"(["x", 1])"));
}

TEST(StyleTweaks, CasingIsFoundInAnyLetterCase)
{
    // Either word, casing or outline, marks a casing wherever it stands in the id.
    for (const char *id : {"admin-OUTLINE", "CaSiNg-2", "boundary_outline", "x-casing-y"}) {
        SCOPED_TRACE(id);
        const json layer = restyled(std::string(R"({"type": "line", "source-layer": "boundaries", "id": ")") + id +
                                        R"(", "filter": ["==", "admin_level", 2]})",
                                    false);
        EXPECT_EQ(layer.at("paint").at("line-color"), "rgba(0, 0, 0, 0.4)");
    }
    const json main = restyled(R"({"type": "line", "source-layer": "boundaries", "id": "admin-line"})", false);
    EXPECT_EQ(main.at("paint").at("line-color"), "#ffffff");
}

TEST(StyleTweaks, HidingMajorBorders)
{
    // The filter stops at level 4, which is class 1, so the layer is hidden. Visibility is added
    // to the existing layout without losing line-join, and the paint is still rewritten.
    const json state = restyled(R"({"id": "state", "type": "line", "source-layer": "boundary",
        "filter": ["<=", ["get", "admin_level"], 4], "layout": {"line-join": "round"}})",
                                true);
    EXPECT_EQ(state.at("layout"), json::parse(R"({"line-join": "round", "visibility": "none"})"));
    EXPECT_EQ(state.at("paint").at("line-width"), 1.8);

    // Class 2 is not a major border: even with hiding on, it gets new paint but no layout.
    const json county = restyled(R"({"id": "county", "type": "line", "source-layer": "boundary",
        "filter": [">=", "admin_level", 6]})",
                                 true);
    EXPECT_FALSE(county.contains("layout"));
    EXPECT_EQ(county.at("paint").at("line-width"), 1.3);

    const json shown = restyled(R"({"id": "country", "type": "line", "source-layer": "boundary",
        "filter": ["==", "admin_level", 2]})",
                                false);
    EXPECT_FALSE(shown.contains("layout"));

    // The style reader then leaves the hidden layers out.
    const std::string style = applyStyleTweaks(R"({"sources": {"v": {"type": "vector"}}, "layers": [
        {"id": "country", "type": "line", "source-layer": "boundaries", "filter": ["==", "admin_level", 2]},
        {"id": "county", "type": "line", "source-layer": "boundaries", "filter": ["==", "admin_level", 8]}]})",
                                               true);
    std::string error;
    const std::optional<VectorStyle> read = vesk::test::optionalOf(parseVectorStyle(style), error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->layers.size(), 1u);
    EXPECT_EQ(read->layers[0].id, "county");
    // Dashes are stored as multiples of the line width, here 3.5 and 3 divided by 1.3. The doubles
    // are compared exactly, so neither the JSON text nor the reader may round them.
    EXPECT_EQ(read->layers[0].lineDashArray(EvalContext{}), (std::vector<double>{3.5 / 1.3, 3 / 1.3}));
}

TEST(StyleTweaks, PaintThatIsNotAnObjectIsReplaced)
{
    // A string cannot take paint keys, so the whole value is replaced. Levels 3 and 4 give class
    // 1, and without an id the layer is not a casing.
    const json layer = restyled(R"({"type": "line", "source-layer": "boundaries", "paint": "red",
        "filter": ["in", "admin_level", 3, 4]})",
                                false);
    EXPECT_EQ(layer.at("paint"), boundaryLinePaint(1, false));
}

TEST(StyleTweaks, BoundaryClass)
{
    struct Case {
        const char *filter;
        int boundaryClass;
    };
    // The highest number compared with admin_level decides: up to 2 gives 0, up to 4 gives 1 and
    // above that 2, so levels 2 and 8 together give 2. Comparisons on other fields do not count,
    // as with disputed and 5. Class 2 is also the fallback when no level is recognised, as for
    // match, the string "2", a get with an extra argument or a filter that is not an array.
    const Case cases[] = {
        {R"(["==", "admin_level", 2])", 0},
        {R"(["==", ["get", "admin_level"], 2])", 0},
        {R"(["in", "admin_level", 3, 4])", 1},
        {R"(["all", ["==", "admin_level", 2], ["==", "maritime", 0]])", 0},
        {R"(["<=", ["get", "admin_level"], 4])", 1},
        {R"([">=", "admin_level", 6])", 2},
        {R"(["match", ["get", "admin_level"], [2], true, false])", 2},
        {R"(["==", "admin_level", "2"])", 2},
        {R"(["in", "admin_level", 2, 8])", 2},
        {R"(["any", ["all", ["==", "admin_level", 4.5]], ["==", "admin_level", 1]])", 2},
        {R"(["all", ["==", "admin_level", 2], ["!=", "disputed", 5]])", 0},
        {R"(["==", ["get", "admin_level", "x"], 2])", 2},
        {R"(["==", "admin_level", -1])", 0},
        {R"({"admin_level": 2})", 2},
        {R"(null)", 2},
        {R"(2)", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(boundaryClass(json::parse(c.filter)), c.boundaryClass);
    }
}

TEST(StyleTweaks, BoundaryLinePaint)
{
    struct Case {
        int boundaryClass;
        bool casing;
        const char *paint;
    };
    // A line and its casing share the same dash lengths, divided by their different widths, so the
    // two patterns line up when drawn over each other. For class 1, 5 / 1.8 is about 2.78 and 5 /
    // 3.6 about 1.39, and both draw a dash 5 long. Class 0 is solid. Casings have no line-opacity;
    // the 0.4 in their colour makes them translucent.
    const Case cases[] = {
        {0, false, R"({"line-color": "#ffffff", "line-opacity": 0.95, "line-width": 2.0})"},
        {0, true, R"json({"line-color": "rgba(0, 0, 0, 0.4)", "line-width": 4.0})json"},
        {1, false, R"({"line-color": "#ffffff", "line-opacity": 0.9, "line-width": 1.8,
                       "line-dasharray": [2.7777777777777777, 2.2222222222222223]})"},
        {1, true, R"json({"line-color": "rgba(0, 0, 0, 0.4)", "line-width": 3.6,
                      "line-dasharray": [1.3888888888888888, 1.1111111111111112]})json"},
        {2, false, R"({"line-color": "#ffffff", "line-opacity": 0.8, "line-width": 1.3,
                       "line-dasharray": [2.6923076923076925, 2.3076923076923075]})"},
        {2, true, R"json({"line-color": "rgba(0, 0, 0, 0.4)", "line-width": 2.9,
                      "line-dasharray": [1.206896551724138, 1.0344827586206897]})json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.boundaryClass) + (c.casing ? " casing" : " line"));
        const json paint = boundaryLinePaint(c.boundaryClass, c.casing);
        const json expected = json::parse(c.paint);
        // Equal sizes plus the check that each expected key is present rule out extra keys.
        ASSERT_EQ(paint.size(), expected.size()) << paint.dump();
        for (const auto &[key, value] : expected.items()) {
            ASSERT_TRUE(paint.contains(key)) << key;
            if (value.is_array()) {
                ASSERT_EQ(paint.at(key).size(), value.size());
                for (std::size_t i = 0; i < value.size(); ++i)
                    EXPECT_NEAR(paint.at(key)[i].get<double>(), value[i].get<double>(), 1e-12);
            } else if (value.is_number()) {
                EXPECT_NEAR(paint.at(key).get<double>(), value.get<double>(), 1e-12);
            } else {
                EXPECT_EQ(paint.at(key), value);
            }
        }
    }
}

} // namespace
} // namespace vesk::style
