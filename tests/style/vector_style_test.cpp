// Style documents read into the compiled style model: refusals, the chosen
// source, which layers are kept, property accessors and label text.
#include "style/VectorStyle.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vesk::style {
namespace {

using nlohmann::json;

// This is one member of an object, without outer braces; styleWith adds those. The layers in these
// tests mostly name no source and are still kept.
const char *kSource = R"("sources": {"osm": {"type": "vector", "tiles": ["https://tiles.test/{z}/{x}/{y}.pbf"]}})";

// The argument is pasted between the brackets of the array, so it may be empty or hold several
// layers separated by commas.
std::string styleWith(const std::string &layers) { return std::string("{") + kSource + R"(, "layers": [)" + layers + "]}"; }

// The error starts with a marker text to show that a successful parse leaves the caller's string
// alone. On failure an empty style is returned, so the calling test goes on and reports its own
// mismatches.
VectorStyle parseOk(const std::string &text)
{
    std::string error = "untouched";
    std::optional<VectorStyle> style = vesk::test::optionalOf(parseVectorStyle(text), error);
    EXPECT_TRUE(style) << error;
    EXPECT_EQ(error, "untouched");
    return style ? std::move(*style) : VectorStyle();
}

// Returns the message of a parse that has to fail. If it succeeds, the expectation reports that
// and the text returned is empty, which matches none of the expected messages.
std::string refusal(const std::string &text)
{
    std::string error;
    EXPECT_FALSE(vesk::test::optionalOf(parseVectorStyle(text), error));
    return error;
}

// The layer is returned by value because the style it comes from ends with this function. The
// check for emptiness matters because front() on an empty vector is undefined, and EXPECT_EQ does
// not stop the function.
StyleLayer onlyLayer(const std::string &layer)
{
    const VectorStyle style = parseOk(styleWith(layer));
    EXPECT_EQ(style.layers.size(), 1u);
    return style.layers.empty() ? StyleLayer() : style.layers.front();
}

// A depth of 3 gives "[[[]]]". The parentheses in the constructor matter: with braces, the depth
// and the bracket would be read as a list of two characters.
std::string deepArray(int depth)
{
    std::string text(depth, '[');
    text.append(depth, ']');
    return text;
}

TEST(VectorStyle, Refusals)
{
    struct Case {
        std::string text;
        const char *error;
    };
    // The cases follow the order of the checks: JSON, layers, source, then something to draw. So
    // "{}" is refused for its layers although it has no source either. The array of depth 5000 is
    // well formed and yet reported as not JSON, since nesting is bounded. The source type is
    // case-sensitive, and a source with an empty key does not count.
    const Case cases[] = {
        {"", "the style is not JSON"},
        {"[]", "the style is not JSON"},
        {"42", "the style is not JSON"},
        {"{\"layers\": [", "the style is not JSON"},
        {"{\"layers\": []} trailing", "the style is not JSON"},
        {"// comment\n{\"layers\": []}", "the style is not JSON"},
        {"{\"layers\": " + deepArray(5000) + "}", "the style is not JSON"},
        {"{}", "the style names no layers"},
        {"{\"layers\": {}}", "the style names no layers"},
        {R"({"sources": {"osm": {"type": "vector"}}, "layers": "fill"})", "the style names no layers"},
        {R"({"layers": []})", "the style has no vector source"},
        {R"({"sources": {"sat": {"type": "raster", "tiles": ["x"]}}, "layers": []})", "the style has no vector source"},
        {R"({"sources": {"": {"type": "vector"}}, "layers": []})", "the style has no vector source"},
        {R"({"sources": {"osm": {"type": "Vector"}}, "layers": []})", "the style has no vector source"},
        {R"({"sources": ["osm"], "layers": []})", "the style has no vector source"},
        {styleWith(""), "the style draws nothing this renderer can paint"},
        {styleWith(R"({"type": "circle"}, {"type": "symbol", "layout": {"text-field": "x"}}, {"type": "raster"})"),
         "the style draws nothing this renderer can paint"},
        {styleWith(R"({"type": "fill", "layout": {"visibility": "none"}})"), "the style draws nothing this renderer can paint"},
        {styleWith(R"({"type": "background", "paint": {}})"), "the style draws nothing this renderer can paint"},
    };
    for (const Case &c : cases) {
        // Cut to 120 characters so that the nested case does not print ten thousand brackets on a
        // failure.
        SCOPED_TRACE(c.text.substr(0, 120));
        EXPECT_EQ(refusal(c.text), c.error);
    }
}

TEST(VectorStyle, FirstVectorSourceByKey)
{
    // Sources are taken in key order, not document order: "0" comes first but is raster, then "a"
    // is chosen before "b". The number among its tiles is skipped without dropping the rest, and a
    // minzoom of 2.9 is cut to 2.
    const VectorStyle style = parseOk(R"({
        "name": "Test style",
        "sources": {
            "b": {"type": "vector", "tiles": ["b-tiles"]},
            "a": {"type": "vector", "tiles": ["one", 5, "two"], "url": "https://a.test/tiles.json",
                  "minzoom": 2.9, "maxzoom": 15, "attribution": "<a href=\"x\">&copy; A</a>"},
            "0": {"type": "raster"}
        },
        "layers": [{"type": "fill"}]})");
    EXPECT_EQ(style.name, "Test style");
    EXPECT_EQ(style.sourceId, "a");
    EXPECT_EQ(style.tiles, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(style.url, "https://a.test/tiles.json");
    EXPECT_EQ(style.minZoom, 2);
    EXPECT_EQ(style.maxZoom, 15);
    EXPECT_EQ(style.attribution, "<a href=\"x\">&copy; A</a>");

    // A member of the wrong kind counts as missing and does not refuse the style. The text "9" is
    // not converted, so maxzoom stays at its default of 14.
    const VectorStyle defaults =
        parseOk(R"({"name": 7, "sources": {"v": {"type": "vector", "maxzoom": "9", "url": 3}}, "layers": [{"type": "line"}]})");
    EXPECT_EQ(defaults.name, "");
    EXPECT_EQ(defaults.url, "");
    EXPECT_TRUE(defaults.tiles.empty());
    EXPECT_EQ(defaults.minZoom, 0);
    EXPECT_EQ(defaults.maxZoom, 14);
}

TEST(VectorStyle, Background)
{
    // A visible background with a colour is enough for a style to be accepted, even though it is
    // held apart from the layers and leaves that list empty.
    const VectorStyle only = parseOk(styleWith(R"({"type": "background", "paint": {"background-color": "#336699"}})"));
    EXPECT_TRUE(only.layers.empty());
    ASSERT_TRUE(only.background);
    // The last hex pair is 99, or 153, so blue is 153 / 255 = 0.6.
    EXPECT_DOUBLE_EQ(only.background->blue, 0x99 / 255.0);

    // An unreadable colour still makes a background, in opaque black. That differs from a paint
    // without any background-color, which leaves the style with nothing to draw.
    const VectorStyle nonsense = parseOk(styleWith(R"({"type": "background", "paint": {"background-color": "nonsense"}})"));
    ASSERT_TRUE(nonsense.background);
    EXPECT_EQ(nonsense.background->red, 0.0);
    EXPECT_EQ(nonsense.background->alpha, 1.0);

    // The last visible background wins: green replaces red, and the hidden blue one does not
    // count.
    const VectorStyle two = parseOk(styleWith(R"(
        {"type": "background", "paint": {"background-color": "#ff0000"}},
        {"type": "background", "paint": {"background-color": "#00ff00"}},
        {"type": "background", "layout": {"visibility": "none"}, "paint": {"background-color": "#0000ff"}})"));
    ASSERT_TRUE(two.background);
    EXPECT_EQ(two.background->green, 1.0);
    EXPECT_EQ(two.background->blue, 0.0);

    // A background evaluated at zoom 0.
    const VectorStyle zoomed = parseOk(styleWith(R"({"type": "background", "paint": {"background-color":
        ["interpolate", ["linear"], ["zoom"], 0, "#000000", 10, "#ffffff"]}})"));
    EXPECT_EQ(zoomed.background->red, 0.0);
}

TEST(VectorStyle, WhichLayersAreKept)
{
    // Symbol layers are kept only with text and a placement along a line, either "line" or
    // "line-center"; without a placement they count as point labels and are dropped. Entries that
    // are not objects or have no usable type are passed over without refusing the style. A layout
    // of the wrong kind is ignored, so "water" stays.
    const VectorStyle style = parseOk(styleWith(R"(
        "not an object",
        {"id": "no type"},
        {"id": "numeric type", "type": 3},
        {"id": "point labels", "type": "symbol", "layout": {"text-field": "{name}"}},
        {"id": "point placement", "type": "symbol", "layout": {"symbol-placement": "point", "text-field": "{name}"}},
        {"id": "line labels without text", "type": "symbol", "layout": {"symbol-placement": "line"}},
        {"id": "centre labels", "type": "symbol", "layout": {"symbol-placement": "line-center", "text-field": "{name}"}},
        {"id": "road labels", "type": "symbol", "layout": {"symbol-placement": "line", "text-field": ["get", "name"]}},
        {"id": "hidden", "type": "line", "layout": {"visibility": "none"}},
        {"id": "visible", "type": "line", "layout": {"visibility": "visible"}},
        {"id": "other source", "type": "line", "source": "other", "source-layer": "roads"},
        {"id": "water", "type": "fill", "source-layer": "water", "layout": "not an object"},
        {"id": "circles", "type": "circle"},
        {"id": "extrusion", "type": "fill-extrusion"})"));
    std::vector<std::string> ids;
    for (const StyleLayer &layer : style.layers)
        ids.push_back(layer.id);
    // Kept layers stay in document order, and the index checks below depend on that.
    EXPECT_EQ(ids, (std::vector<std::string>{"centre labels", "road labels", "visible", "other source", "water"}));
    EXPECT_EQ(style.layers[0].type, StyleLayer::Type::Symbol);
    EXPECT_EQ(style.layers[2].type, StyleLayer::Type::Line);
    EXPECT_EQ(style.layers[4].type, StyleLayer::Type::Fill);
    // Layers that name no source layer add nothing here. "roads" is listed although its layer
    // names another source, so the source of a layer is not used to filter.
    EXPECT_EQ(style.sourceLayers(), (std::vector<std::string>{"roads", "water"}));
}

TEST(VectorStyle, LayerFields)
{
    struct Case {
        const char *layer;
        int minZoom;
        int maxZoom;
        std::string id;
    };
    // Zooms are cut toward zero, so 3.9 gives 3 and -2.7 gives -2, where rounding down would give
    // -3. Values beyond 32 bits stop at the limits of the type, because converting such a double
    // directly is undefined in C++. Text is not read as a number and leaves the defaults of 0 and
    // 24, and a numeric id becomes empty.
    const Case cases[] = {
        {R"({"type": "fill", "minzoom": 3.9, "maxzoom": 12.5, "id": "a"})", 3, 12, "a"},
        {R"({"type": "fill", "minzoom": "3", "id": 5})", 0, 24, ""},
        {R"({"type": "fill", "minzoom": -2.7})", -2, 24, ""},
        {R"({"type": "fill", "minzoom": 1e20, "maxzoom": -1e20})", std::numeric_limits<std::int32_t>::max(),
         std::numeric_limits<std::int32_t>::min(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        const StyleLayer layer = onlyLayer(c.layer);
        EXPECT_EQ(layer.minZoom, c.minZoom);
        EXPECT_EQ(layer.maxZoom, c.maxZoom);
        EXPECT_EQ(layer.id, c.id);
        // A layer without a filter holds a null pointer, so code that uses the filter directly has
        // to expect one.
        EXPECT_EQ(layer.filter, nullptr);
    }
}

TEST(VectorStyle, CapsAndJoins)
{
    struct Case {
        const char *layout;
        LineCap cap;
        LineJoin join;
    };
    // Names are matched exactly, so "Round" with a capital is unknown. Unknown names, numbers and
    // expressions all fall back to butt and miter; an expression is not evaluated for these two
    // properties.
    const Case cases[] = {
        {R"({})", LineCap::Butt, LineJoin::Miter},
        {R"({"line-cap": "round", "line-join": "round"})", LineCap::Round, LineJoin::Round},
        {R"({"line-cap": "square", "line-join": "bevel"})", LineCap::Square, LineJoin::Bevel},
        {R"({"line-cap": "butt", "line-join": "miter"})", LineCap::Butt, LineJoin::Miter},
        {R"({"line-cap": "triangle", "line-join": "Round"})", LineCap::Butt, LineJoin::Miter},
        {R"({"line-cap": 1, "line-join": ["get", "j"]})", LineCap::Butt, LineJoin::Miter},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        const StyleLayer layer = onlyLayer(std::string(R"({"type": "line", "layout": )") + c.layout + "}");
        EXPECT_EQ(layer.lineCap, c.cap);
        EXPECT_EQ(layer.lineJoin, c.join);
    }
    // Caps and joins belong to line layers only.
    const StyleLayer fill = onlyLayer(R"({"type": "fill", "layout": {"line-cap": "round"}})");
    EXPECT_EQ(fill.lineCap, LineCap::Butt);
}

TEST(VectorStyle, PropertiesCompiledByLayerType)
{
    // The paint mixes in line properties to show that only those of the layer's own type are
    // compiled. The width expression therefore stays null although a width is given.
    const StyleLayer fill = onlyLayer(R"({"type": "fill", "paint": {"fill-color": "#fff", "fill-opacity": 0.5,
        "fill-outline-color": "#000", "line-color": "#f00", "line-width": 3}})");
    EXPECT_NE(fill.colourExpr, nullptr);
    EXPECT_NE(fill.outlineColourExpr, nullptr);
    EXPECT_EQ(fill.lineWidthExpr, nullptr);
    // An empty context is enough here, as the property is a constant that needs neither zoom nor
    // feature.
    EXPECT_EQ(fill.opacity(EvalContext{}), 0.5);

    const StyleLayer line = onlyLayer(R"({"type": "line", "paint": {"line-color": "#00f", "line-opacity": 0.25,
        "line-width": 3, "line-gap-width": 2, "line-dasharray": [2, 1], "fill-color": "#f00"}})");
    // Blue comes from line-color; had the fill-color been taken, red would be 1 and blue 0.
    EXPECT_EQ(line.colour(EvalContext{}).blue, 1.0);
    EXPECT_EQ(line.opacity(EvalContext{}), 0.25);
    EXPECT_EQ(line.lineWidth(EvalContext{}), 3.0);
    EXPECT_EQ(line.lineGapWidth(EvalContext{}), 2.0);
    EXPECT_EQ(line.lineDashArray(EvalContext{}), (std::vector<double>{2, 1}));
    EXPECT_EQ(line.outlineColourExpr, nullptr);

    // The raw string needs its own delimiter because the halo colour ends in a parenthesis
    // followed by a quote, which would close a plain raw string early.
    const StyleLayer label = onlyLayer(R"json({"type": "symbol", "layout": {"symbol-placement": "line",
        "text-field": "{name}", "text-size": 12}, "paint": {"text-color": "#ff0000", "text-opacity": 2,
        "text-halo-color": "rgba(255, 255, 255, 0.5)", "text-halo-width": -2}})json");
    EXPECT_EQ(label.textSize(EvalContext{}), 12.0);
    EXPECT_EQ(label.textColour(EvalContext{}).red, 1.0);
    // An opacity of 2 is limited to 1, and the halo width of -2 below is raised to 0.
    EXPECT_EQ(label.textOpacity(EvalContext{}), 1.0);
    EXPECT_EQ(label.textHaloColour(EvalContext{}).alpha, 0.5);
    EXPECT_EQ(label.textHaloWidth(EvalContext{}), 0.0);
}

TEST(VectorStyle, AccessorDefaultsAndClamps)
{
    // A line layer without any paint is asked for every accessor, the text ones included: each
    // falls back to its default when its expression is null, whatever the layer type.
    const StyleLayer bare = onlyLayer(R"({"type": "line"})");
    const EvalContext context;
    const Colour colour = bare.colour(context);
    EXPECT_EQ(colour.red, 0.0);
    EXPECT_EQ(colour.alpha, 1.0);
    EXPECT_EQ(bare.opacity(context), 1.0);
    EXPECT_EQ(bare.lineWidth(context), 1.0);
    EXPECT_EQ(bare.lineGapWidth(context), 0.0);
    EXPECT_TRUE(bare.lineDashArray(context).empty());
    EXPECT_EQ(bare.textSize(context), 16.0);
    EXPECT_EQ(bare.textColour(context).alpha, 1.0);
    EXPECT_EQ(bare.textOpacity(context), 1.0);
    // The default halo is fully transparent, so a label without halo properties shows none,
    // whereas the text itself defaults to opaque.
    EXPECT_EQ(bare.textHaloColour(context).alpha, 0.0);
    EXPECT_EQ(bare.textHaloWidth(context), 0.0);
    EXPECT_EQ(bare.labelText(context), "");

    const StyleLayer loud = onlyLayer(R"({"type": "fill", "paint": {"fill-opacity": 1.5}})");
    EXPECT_EQ(loud.opacity(context), 1.0);
    const StyleLayer negative = onlyLayer(R"({"type": "fill", "paint": {"fill-opacity": -0.2}})");
    EXPECT_EQ(negative.opacity(context), 0.0);

    // The width is read from the feature, so each context below supplies its own value. The dash
    // pattern is text on purpose: it is not split into numbers and yields an empty list.
    const StyleLayer wide = onlyLayer(R"({"type": "line", "paint": {"line-width": ["get", "w"],
        "line-gap-width": -3, "line-dasharray": "2 1"}})");
    // The map is a named variable because the context keeps only a pointer to it, so it must live
    // until the evaluation is done.
    const PropertyMap infinite{{"w", Value(std::numeric_limits<double>::infinity())}};
    // An infinite width is replaced by the default of 1, whereas the finite -4 below passes
    // through unchanged.
    EXPECT_EQ(wide.lineWidth(EvalContext{0, &infinite, 2}), 1.0);
    const PropertyMap wideFeature{{"w", Value(-4.0)}};
    EXPECT_EQ(wide.lineWidth(EvalContext{0, &wideFeature, 2}), -4.0); // not clamped
    // The gap is not limited either, unlike the halo width, so code that draws with it can receive
    // a negative number.
    EXPECT_EQ(wide.lineGapWidth(context), -3.0);
    EXPECT_TRUE(wide.lineDashArray(context).empty());
}

TEST(VectorStyle, FilterAppliedThroughPassesFilter)
{
    // This is the older filter form, in which "$type" and "class" are bare names and not
    // expressions. "$type" is tested against the geometry type in the context, not against a
    // property.
    const StyleLayer layer =
        onlyLayer(R"({"type": "fill", "filter": ["all", ["==", "$type", "Polygon"], ["in", "class", "park", "wood"]]})");
    const PropertyMap park{{"class", Value("park")}};
    const PropertyMap lake{{"class", Value("lake")}};
    EXPECT_TRUE(passesFilter(layer.filter, EvalContext{10, &park, 3}));
    // Same properties as above but type 2, a line, so only the geometry condition fails; the next
    // check fails only on the class.
    EXPECT_FALSE(passesFilter(layer.filter, EvalContext{10, &park, 2}));
    EXPECT_FALSE(passesFilter(layer.filter, EvalContext{10, &lake, 3}));
}

// The field is pasted in as JSON, so plain text has to bring its own quotes and an expression is
// passed as an array. The properties only need to outlive this call, as the label is returned by
// value.
std::string labelOf(const std::string &textField, const PropertyMap &properties)
{
    const StyleLayer layer =
        onlyLayer(R"({"type": "symbol", "layout": {"symbol-placement": "line", "text-field": )" + textField + "}}");
    return layer.labelText(EvalContext{12, &properties, 2});
}

TEST(VectorStyle, LabelText)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string textField;
        PropertyMap properties;
        std::string label;
    };
    // Templates and expressions write numbers differently. In a template, 1200 is written whole,
    // while 12.5 and the large 1e15 get six decimals. From an expression, the fraction is cut
    // toward zero: 12.7 gives "12", -3.5 gives "-3" and -0.4 gives "0" without a sign. An infinite
    // result gives no label, and neither does a list.
    const Case cases[] = {
        {R"("Main Street")", {}, "Main Street"},
        {R"("#fff")", {}, "#fff"},
        {R"("")", {{"name", Value("x")}}, ""},
        {R"json("{name} ({ref})")json", {{"name", Value("Elm")}}, "Elm ()"},
        {R"("{ele}")", {{"ele", Value(1200.0)}}, "1200"},
        {R"("{ele}")", {{"ele", Value(-7.0)}}, "-7"},
        {R"("{ele}")", {{"ele", Value(12.5)}}, "12.500000"},
        {R"("{ele}")", {{"ele", Value(1e15)}}, "1000000000000000.000000"},
        {R"("{ele}")", {{"ele", Value(true)}}, "1"},
        {R"("{ele}")", {{"ele", Value(Colour{})}}, ""},
        {R"("{ele}")", {{"ele", Value("12.5")}}, "12.5"},
        {R"("{name")", {{"name", Value("Elm")}}, "{name"},
        {R"("{")", {}, "{"},
        {R"("a{}b")", {{"", Value("-")}}, "a-b"},
        {R"("{a{b}")", {{"a{b", Value("x")}}, "x"},
        {R"("{Name}")", {{"name", Value("Elm")}}, ""},
        {R"("{name}")", {{"name", Value("\n  Upper\tRoad  \nLower")}}, "Upper Road"},
        {R"("{name}")", {{"name", Value(" \n\r\n ")}}, ""},
        {R"("{name}")", {{"name", Value("a\x01  b")}}, "a\x01 b"},
        {R"(["get", "ele"])", {{"ele", Value(12.7)}}, "12"},
        {R"(["get", "ele"])", {{"ele", Value(-3.5)}}, "-3"},
        {R"(["get", "ele"])", {{"ele", Value(-0.4)}}, "0"},
        {R"(["get", "ele"])", {{"ele", Value(1e20)}}, "100000000000000000000"},
        {R"(["get", "ele"])", {{"ele", Value(inf)}}, ""},
        {R"(["get", "ele"])", {{"ele", Value(true)}}, "1"},
        {R"(["get", "ele"])", {{"ele", Value("  two  words ")}}, "two words"},
        {R"(["get", "ele"])", {}, ""},
        {R"(["get", "ele"])", {{"ele", Value(ValueList{Value(1.0)})}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.textField);
        // The label is also reduced to its first line that is not blank, with runs of spaces and
        // tabs folded: "Upper\tRoad  " becomes "Upper Road" and "Lower" is dropped. The control
        // character \x01 does not count as whitespace. A brace that is never closed stays as text,
        // and a key runs up to the first closing brace, so "{a{b}" asks for "a{b".
        EXPECT_EQ(labelOf(c.textField, c.properties), c.label);
    }
}

TEST(VectorStyle, TemplateTextWithoutProperties)
{
    // The leading space survives, so expanding a template does not trim. Folding is a separate
    // step, and callers that expand templates directly do not get it.
    EXPECT_EQ(expandTextTemplate("{name} road", EvalContext{}), " road");
    EXPECT_EQ(templatePropertyText(EvalContext{}, "name"), "");
    EXPECT_EQ(foldWhitespace("  a \t b\r\n"), "a b");
}

TEST(VectorStyle, PlainLabelTextIsAStringConstant)
{
    // The text looks like a colour, yet it must stay a string; compiled as a colour constant, it
    // would give no label.
    const StyleLayer layer = onlyLayer(R"({"type": "symbol", "layout": {"symbol-placement": "line", "text-field": "#ff0000"}})");
    EXPECT_TRUE(layer.textTemplate.empty());
    ASSERT_NE(layer.textFieldExpr, nullptr);
    EXPECT_EQ(layer.textFieldExpr->evaluate(EvalContext{}).kind(), Value::Kind::String);
    // A text with a placeholder fills the template and leaves the expression null, the reverse of
    // the case above. Code reading these fields directly has to check which one is set.
    const StyleLayer templated =
        onlyLayer(R"({"type": "symbol", "layout": {"symbol-placement": "line", "text-field": "{ref}"}})");
    EXPECT_EQ(templated.textTemplate, "{ref}");
    EXPECT_EQ(templated.textFieldExpr, nullptr);
}

TEST(VectorStyle, LayerOrderKey)
{
    struct Case {
        const char *layer;
        int key;
    };
    // Among lines, "water_lines", "ocean" and "water_polygons" give 1 but plain "water" gives 2,
    // so the name is not matched by its beginning. The type matters too: a fill on "water_lines"
    // gives 0, and a symbol on "ocean" gives 3. The function takes raw JSON, so entries that are
    // not objects or have members of the wrong kind must get the middle key, 2, without throwing.
    const Case cases[] = {
        {R"({"type": "line", "source-layer": "water_lines"})", 1},
        {R"({"type": "fill", "source-layer": "water_lines"})", 0},
        {R"({"type": "line", "source-layer": "ocean"})", 1},
        {R"({"type": "line", "source-layer": "water_polygons"})", 1},
        {R"({"type": "line", "source-layer": "water"})", 2},
        {R"({"type": "symbol", "source-layer": "ocean"})", 3},
        {R"({"type": "background"})", 2},
        {R"({})", 2},
        {R"({"type": 1, "source-layer": ["ocean"]})", 2},
        {R"([])", 2},
        {R"("fill")", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        EXPECT_EQ(layerOrderKey(json::parse(c.layer)), c.key);
    }
}

TEST(VectorStyle, ReadFromFile)
{
    const std::filesystem::path dir = vesk::test::makeTempDir("styles");
    // The space in the file name checks that the path is used as it stands.
    const std::filesystem::path good = dir / "gut gemacht.json";
    vesk::test::writeFile(good, styleWith(R"({"type": "fill", "id": "land"})"));
    std::string error;
    const std::optional<VectorStyle> style = vesk::test::optionalOf(readVectorStyleFile(good.string()), error);
    ASSERT_TRUE(style) << error;
    // Unlike an index in brackets, at() throws on an empty list, so a lost layer fails the test
    // with an exception.
    EXPECT_EQ(style->layers.at(0).id, "land");

    const std::filesystem::path missing = dir / "missing.json";
    EXPECT_FALSE(vesk::test::optionalOf(readVectorStyleFile(missing.string()), error));
    EXPECT_EQ(error, "\"" + missing.string() + "\" cannot be read");

    // On Linux a directory can be opened for reading and fails only once bytes are read, so
    // checking the opening alone would not give this message.
    EXPECT_FALSE(vesk::test::optionalOf(readVectorStyleFile(dir.string()), error));
    EXPECT_EQ(error, "\"" + dir.string() + "\" cannot be read");

    // An empty file can be read, so it passes the file step and is refused by the parser. The
    // different message tells the two kinds of failure apart.
    const std::filesystem::path empty = dir / "empty.json";
    vesk::test::writeFile(empty, "");
    EXPECT_FALSE(vesk::test::optionalOf(readVectorStyleFile(empty.string()), error));
    EXPECT_EQ(error, "the style is not JSON");
}

} // namespace
} // namespace vesk::style
