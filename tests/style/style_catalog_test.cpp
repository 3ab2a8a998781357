// The map styling catalogue: loading and its refusals, the tweak queries and
// the style document built from a selection.
#include "style/StyleCatalog.h"
#include "style/VectorStyle.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace vesk::style {
namespace {

using nlohmann::json;

// Eight entries, of which five load: the numeric id, the missing id and the bare string are
// dropped. The borders labels come first, so a build has to reorder them, and "@kq:source" appears
// as a plain value, inside a nested filter and as a key.
const char *kCatalogue = R"({
  "version": 3,
  "tweaks": [
    {"id": "borders", "label": "Borders & lines", "icon": "flag", "group": "Boundaries", "core": true,
     "special": "borders",
     "layers": [
       {"id": "border-labels", "type": "symbol", "source": "@kq:source", "source-layer": "boundary_labels",
        "layout": {"symbol-placement": "line", "text-field": "{name}"}},
       {"id": "border-casing", "type": "line", "source": "@kq:source", "source-layer": "boundaries",
        "filter": ["==", "admin_level", 2]},
       {"id": "border-line", "type": "line", "source": "@kq:source", "source-layer": "boundaries",
        "filter": ["all", ["==", "admin_level", 2], ["!=", "name", "@kq:source"]],
        "metadata": {"@kq:source": "@kq:source"}}
     ]},
    {"id": "water", "label": "Water", "core": "true",
     "layers": [
       {"id": "water-lines", "type": "line", "source-layer": "water_lines"},
       {"id": "water-fill", "type": "fill", "source-layer": "water_polygons"}
     ]},
    {"id": 7, "label": "numeric id", "layers": [{"type": "line"}]},
    {"label": "no id", "layers": [{"type": "line"}]},
    {"id": "icons", "label": "Icons", "core": true,
     "layers": [
       {"type": "symbol", "layout": {"symbol-placement": "line", "text-field": "x", "icon-image": "i"}},
       {"type": "circle"}
     ]},
    {"id": "roads", "label": "Roads", "core": true, "layers": {"type": "line"}},
    "not an object",
    {"id": "paths", "group": 5, "layers": [{"id": "path", "type": "line", "source-layer": "streets"},
                                           {"id": "path-fill", "type": "fill", "source-layer": "streets"}]}
  ]
})";

std::filesystem::path writeCatalogue(const std::string &text)
{
    const std::filesystem::path path = vesk::test::makeTempDir("catalogue") / "style-tweaks.json";
    vesk::test::writeFile(path, text);
    return path;
}

// ASSERT cannot be used in a function that returns a value, so a failed load marks the test failed
// and yields an empty catalog. A caller that indexes into tweaks has to assert the size first.
StyleCatalog loadOk(const std::string &text)
{
    vesk::base::Result<StyleCatalog> loaded = loadStyleCatalog(writeCatalogue(text).string());
    std::optional<StyleCatalog> &catalog = loaded.value();
    EXPECT_TRUE(catalog) << loaded.error();
    return catalog ? std::move(*catalog) : StyleCatalog();
}

std::vector<std::string> ids(const std::vector<const StyleTweak *> &tweaks)
{
    std::vector<std::string> out;
    for (const StyleTweak *tweak : tweaks)
        out.push_back(tweak->id);
    return out;
}

// A layer without an id shows up as "?" instead of being skipped, so the list keeps one entry per
// layer.
std::vector<std::string> layerIds(const json &style)
{
    std::vector<std::string> out;
    for (const json &layer : style.at("layers"))
        out.push_back(layer.value("id", std::string("?")));
    return out;
}

TEST(StyleCatalog, LoadsEntries)
{
    const StyleCatalog catalog = loadOk(kCatalogue);
    ASSERT_EQ(catalog.tweaks.size(), 5u);
    const StyleTweak &borders = catalog.tweaks[0];
    EXPECT_EQ(borders.id, "borders");
    EXPECT_EQ(borders.label, "Borders & lines");
    EXPECT_EQ(borders.icon, "flag");
    EXPECT_EQ(borders.group, "Boundaries");
    EXPECT_TRUE(borders.core);
    EXPECT_EQ(borders.special, "borders");
    // All three count: two lines, plus a symbol layer that is placed along a line, has text and
    // has no icon.
    EXPECT_EQ(borders.paintableLayers, 3);
    EXPECT_FALSE(catalog.tweaks[1].core); // "core": "true" is a string
    EXPECT_EQ(catalog.tweaks[1].paintableLayers, 2);
    EXPECT_EQ(catalog.tweaks[2].id, "icons");
    // The symbol layer carries an icon-image and a circle is not a paintable type, so the count is
    // 0, yet the entry itself still loads.
    EXPECT_EQ(catalog.tweaks[2].paintableLayers, 0);
    EXPECT_EQ(catalog.tweaks[3].id, "roads");
    // Here layers is a single object, not an array. Its type would be paintable, but nothing is
    // counted.
    EXPECT_EQ(catalog.tweaks[3].paintableLayers, 0);
    EXPECT_EQ(catalog.tweaks[4].group, "");
    // The parsed JSON stays available next to the tweaks, because buildTweakStyle takes this
    // document and not the StyleTweak list.
    EXPECT_EQ(catalog.document.at("version"), 3);
}

TEST(StyleCatalog, Queries)
{
    const StyleCatalog catalog = loadOk(kCatalogue);
    EXPECT_EQ(ids(catalog.paintableTweaks()), (std::vector<std::string>{"borders", "water", "paths"}));
    // A default needs both core and something paintable. icons and roads are core but have no
    // paintable layer, water's core is a string, and paths has none, which leaves borders.
    EXPECT_EQ(defaultTweakIds(catalog), (std::vector<std::string>{"borders"}));
    ASSERT_NE(catalog.findTweak("icons"), nullptr);
    EXPECT_EQ(catalog.findTweak("icons")->label, "Icons");
    EXPECT_EQ(catalog.findTweak("Icons"), nullptr);
    EXPECT_EQ(catalog.findTweak(""), nullptr);
    // The entry with the number 7 as its id was dropped at load, so it cannot be found under its
    // text form either.
    EXPECT_EQ(catalog.findTweak("7"), nullptr);
}

TEST(StyleCatalog, Refusals)
{
    const std::filesystem::path missing = vesk::test::makeTempDir("nothing") / "style-tweaks.json";
    const auto absent = loadStyleCatalog(missing.string());
    EXPECT_FALSE(absent.value());
    EXPECT_EQ(absent.error(), "the map styling catalog is not at \"" + missing.string() + "\"");
    // A folder gets the same message as a missing file.
    const auto folder = loadStyleCatalog(missing.parent_path().string());
    EXPECT_FALSE(folder.value());
    EXPECT_EQ(folder.error(), "the map styling catalog is not at \"" + missing.parent_path().string() + "\"");

    // Each of these is valid JSON without a non-empty tweaks array, and they share one message. An
    // empty array is refused like a wrong type, whereas an array with only unusable entries loads,
    // as EntriesWithoutIdsLoadEmpty shows.
    for (const char *text : {"[]", "{}", R"({"tweaks": {}})", R"({"tweaks": []})", R"({"tweaks": "x"})", "5"}) {
        SCOPED_TRACE(text);
        const auto loaded = loadStyleCatalog(writeCatalogue(text).string());
        EXPECT_FALSE(loaded.value());
        EXPECT_EQ(loaded.error(), "the map styling catalog names no tweaks");
    }

    const std::string prefix = "the map styling catalog could not be read: ";
    for (const std::string &text : {std::string(R"({"tweaks": [)"), std::string(""), std::string("{/* c */}"),
                                    std::string(R"({"tweaks": [)") + std::string(500, '[')}) {
        SCOPED_TRACE(text.substr(0, 40));
        const auto loaded = loadStyleCatalog(writeCatalogue(text).string());
        EXPECT_FALSE(loaded.value());
        const std::string &error = loaded.error();
        // rfind from position 0 can match only at the start, so this is a prefix test; the detail
        // after the prefix only has to be non-empty.
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_GT(error.size(), prefix.size());
    }
}

TEST(StyleCatalog, TextAfterTheFirstValueIsNotRead)
{
    // The stray brace would be malformed if it were parsed. applyStyleTweaks differs here: it
    // returns a style with trailing text unchanged.
    const StyleCatalog catalog = loadOk(R"({"tweaks": [{"id": "a", "layers": [{"type": "fill"}]}]} trailing {)");
    EXPECT_EQ(catalog.tweaks.size(), 1u);
}

TEST(StyleCatalog, EntriesWithoutIdsLoadEmpty)
{
    const StyleCatalog catalog = loadOk(R"({"tweaks": [{"label": "x"}, {"id": ""}]})");
    EXPECT_TRUE(catalog.tweaks.empty());
}

TEST(StyleCatalog, PaintableLayers)
{
    struct Case {
        const char *layer;
        bool paintable;
    };
    // A line or fill passes on its type alone. A symbol needs symbol-placement to be exactly
    // "line", a text-field key and no icon-image. The null text-field passes, so the key's
    // presence counts and not its value. Input that is not an object gives false instead of
    // throwing.
    const Case cases[] = {
        {R"({"type": "line"})", true},
        {R"({"type": "fill"})", true},
        {R"({"type": "symbol", "layout": {"symbol-placement": "line", "text-field": "{name}"}})", true},
        {R"({"type": "symbol", "layout": {"symbol-placement": "line", "text-field": null}})", true},
        {R"({"type": "symbol", "layout": {"symbol-placement": "line-center", "text-field": "x"}})", false},
        {R"({"type": "symbol", "layout": {"symbol-placement": "line"}})", false},
        {R"({"type": "symbol", "layout": {"symbol-placement": "line", "text-field": "x", "icon-image": "i"}})", false},
        {R"({"type": "symbol", "layout": "line"})", false},
        {R"({"type": "symbol"})", false},
        {R"({"type": "circle"})", false},
        {R"({"type": "Line"})", false},
        {R"({})", false},
        {R"(["line"])", false},
        {R"("line")", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        EXPECT_EQ(isPaintableLayer(json::parse(c.layer)), c.paintable);
    }
}

TEST(StyleCatalog, ReplaceSourceToken)
{
    json layer = json::parse(R"({"source": "@kq:source", "filter": ["==", "name", "@kq:source"],
        "@kq:source": {"deep": [["@kq:source", "@kq:sourcex"]]}})");
    // The walk reaches strings nested in objects and arrays but replaces only those equal to the
    // whole token, which is why "@kq:sourcex" survives.
    replaceSourceToken(layer, "osm");
    EXPECT_EQ(layer.at("source"), "osm");
    EXPECT_EQ(layer.at("filter")[2], "osm");
    ASSERT_TRUE(layer.contains("@kq:source")); // keys are not touched
    EXPECT_EQ(layer.at("@kq:source").at("deep")[0][0], "osm");
    EXPECT_EQ(layer.at("@kq:source").at("deep")[0][1], "@kq:sourcex");
}

TEST(StyleCatalog, BuildTweakStyle)
{
    const StyleCatalog catalog = loadOk(kCatalogue);
    // water is selected twice and ahead of borders. The repeat adds nothing, giving five layers
    // and not seven, and the order of the ids has no influence on the layer order.
    const std::string text = buildTweakStyle(catalog.document, {"water", "borders", "water"}, "vesk-style-tweaks",
                                             "https://tiles.test/osm/{z}/{x}/{y}", 14);
    ASSERT_FALSE(text.empty());
    const json style = json::parse(text);
    EXPECT_EQ(style.at("version"), 8);
    EXPECT_EQ(style.at("name"), "VESK map styling");
    EXPECT_EQ(style.at("sources"), json::parse(R"({"vesk-style-tweaks": {"type": "vector",
        "tiles": ["https://tiles.test/osm/{z}/{x}/{y}"], "maxzoom": 14}})"));
    // Fills first, then water lines, then other lines in catalogue order, labels last.
    EXPECT_EQ(layerIds(style),
              (std::vector<std::string>{"water-fill", "water-lines", "border-casing", "border-line", "border-labels"}));
    const json &line = style.at("layers")[3];
    EXPECT_EQ(line.at("source"), "vesk-style-tweaks");
    EXPECT_EQ(line.at("filter")[2][2], "vesk-style-tweaks");
    EXPECT_EQ(line.at("metadata").at("@kq:source"), "vesk-style-tweaks");

    // The built text is what the style reader takes.
    std::string error;
    const std::optional<VectorStyle> read = vesk::test::optionalOf(parseVectorStyle(text), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->sourceId, "vesk-style-tweaks");
    EXPECT_EQ(read->maxZoom, 14);
    // The two water layers name no source, and the reader still takes them along with the three
    // border layers.
    EXPECT_EQ(read->layers.size(), 5u);
}

TEST(StyleCatalog, BuiltDocumentIsCompact)
{
    const StyleCatalog catalog = loadOk(R"({"tweaks": [{"id": "a", "layers": [{"type": "line", "id": "Straße"}]}]})");
    // Comparing the whole text pins the format: no spaces, keys in alphabetical order and
    // non-ASCII letters left unescaped. The layer had no source and none is added.
    const std::string text = buildTweakStyle(catalog.document, {"a"}, "src", "t", 9);
    EXPECT_EQ(
        text,
        R"({"layers":[{"id":"Straße","type":"line"}],"name":"VESK map styling","sources":{"src":{"maxzoom":9,"tiles":["t"],"type":"vector"}},"version":8})");
}

TEST(StyleCatalog, CatalogueOrderDecidesAmongEqualKeys)
{
    const StyleCatalog catalog = loadOk(R"({"tweaks": [
        {"id": "A", "layers": [{"id": "a-label", "type": "symbol", "layout": {"symbol-placement": "line", "text-field": "x"}},
                               {"id": "a-line", "type": "line"}]},
        {"id": "B", "layers": [{"id": "b-line", "type": "line"}]}]})");
    // The two lines rank equally, so they stay in catalogue order although B is selected first.
    // a-label precedes both in the catalogue and still moves behind them.
    const json style = json::parse(buildTweakStyle(catalog.document, {"B", "A"}, "s", "t", 14));
    EXPECT_EQ(layerIds(style), (std::vector<std::string>{"a-line", "b-line", "a-label"}));
}

TEST(StyleCatalog, SelectionsThatDrawNothing)
{
    const StyleCatalog catalog = loadOk(kCatalogue);
    // An empty string is how buildTweakStyle reports that there is nothing to draw, so a caller
    // must check for it before parsing.
    EXPECT_EQ(buildTweakStyle(catalog.document, {}, "s", "t", 14), "");
    EXPECT_EQ(buildTweakStyle(catalog.document, {"unknown"}, "s", "t", 14), "");
    EXPECT_EQ(buildTweakStyle(catalog.document, {"icons", "roads"}, "s", "t", 14), "");
    EXPECT_EQ(buildTweakStyle(catalog.document, {""}, "s", "t", 14), "");
    EXPECT_EQ(buildTweakStyle(json::array(), {"borders"}, "s", "t", 14), "");
    EXPECT_EQ(buildTweakStyle(json(), {"borders"}, "s", "t", 14), "");
}

} // namespace
} // namespace vesk::style
