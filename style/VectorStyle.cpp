/*
 * Compiles a style document into the model the painter draws with. readVectorStyleFile only loads
 * the bytes; parseVectorStyle checks the document's shape, reads the vector source, then walks the
 * layers in document order and has makeLayer compile the ones it keeps. A document that is
 * unusable as a whole gives a failure, while a single odd layer or member is skipped or left at
 * its default. Template names are interned along the way, so a style must be read before
 * TileLayerProperties takes in the tile layers it draws, because that class only looks keys up.
 */
#include "style/VectorStyle.h"

#include "base/BoundedJson.h"
#include "base/JsonMembers.h"
#include "style/ExpressionCompiler.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

namespace vesk::style {

using base::jsonStringMember;

namespace {

using nlohmann::json;

// Static, so that objectMember can return a reference that stays valid for its callers.
const json &emptyObject()
{
    static const json empty = json::object();
    return empty;
}

// The member `key` of an object when that member is itself an object;
// otherwise an empty object.
const json &objectMember(const json &value, const char *key)
{
    const auto it = value.find(key);
    if (it == value.end() || !it->is_object())
        return emptyObject();
    return *it;
}

// A JSON number cut toward zero, kept inside the 32-bit range.
std::optional<std::int32_t> zoomNumber(const json &value, const char *key)
{
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number())
        return std::nullopt;
    const double cut = std::trunc(it->get<double>());
    // The limits are tested before the cast, because converting a double outside the 32-bit range
    // is undefined. 14.9 gives 14, and 1e12 gives the largest 32-bit value.
    if (cut <= std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (cut >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(cut);
}

// "minzoom" and "maxzoom" of `object`, each where it is a number.
void readZoomRange(const json &object, std::int32_t &minZoom, std::int32_t &maxZoom)
{
    // A missing zoom leaves the caller's default in place: 0 to 24 for a layer, 0 to 14 for a
    // source.
    if (const auto zoom = zoomNumber(object, "minzoom"))
        minZoom = *zoom;
    if (const auto zoom = zoomNumber(object, "maxzoom"))
        maxZoom = *zoom;
}

// A null result means the key is absent, which is how StyleLayer marks a property that was not
// given.
ExpressionPtr compileMember(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : compileExpression(*it);
}

// Takes one source only. When none is a vector source, sourceId stays empty, and parseVectorStyle
// tests for that.
void readVectorSource(const json &root, VectorStyle &style)
{
    const auto sources = root.find("sources");
    if (sources == root.end() || !sources->is_object())
        return;
    // The JSON library keeps members sorted by name, so of two vector sources "a" and "b" the
    // first is "a", whatever their order in the text.
    for (const auto &[key, source] : sources->items()) {
        if (!source.is_object() || jsonStringMember(source, "type") != "vector")
            continue;
        style.sourceId = key;
        const auto tiles = source.find("tiles");
        if (tiles != source.end() && tiles->is_array()) {
            for (const json &tile : *tiles) {
                if (tile.is_string())
                    style.tiles.push_back(tile.get<std::string>());
            }
        }
        style.url = jsonStringMember(source, "url");
        readZoomRange(source, style.minZoom, style.maxZoom);
        style.attribution = jsonStringMember(source, "attribution");
        return;
    }
}

// Labels placed at points are not kept. The test for "text-field" also guards
// readSymbolProperties, whose at() would throw without that member.
bool isLinePlacedLabel(const json &layout)
{
    const std::string placement = jsonStringMember(layout, "symbol-placement");
    return (placement == "line" || placement == "line-center") && layout.contains("text-field");
}

// A layout keyword as its value; a word not among `names` gives `fallback`.
template <class Enum, std::size_t N>
Enum keywordFrom(const std::string &text, const std::pair<std::string_view, Enum> (&names)[N], Enum fallback)
{
    for (const auto &[name, value] : names) {
        if (text == name)
            return value;
    }
    return fallback;
}

// "butt" is left out here, and "miter" below, because each is the fallback that readLineProperties
// passes.
constexpr std::pair<std::string_view, LineCap> kLineCaps[] = {{"round", LineCap::Round}, {"square", LineCap::Square}};
constexpr std::pair<std::string_view, LineJoin> kLineJoins[] = {{"round", LineJoin::Round}, {"bevel", LineJoin::Bevel}};

// Interns every "{name}" of a text template, so that features whose keys
// are looked up (never added) can answer it.
void internTemplateNames(std::string_view text)
{
    // The search resumes just after the opening brace, not after the closing one, so "{a{b}"
    // interns both "a{b" and "b".
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open + 1);
        // Without a closing brace from here on, no later placeholder can be complete either.
        if (close == std::string_view::npos)
            break;
        internPropertyKey(text.substr(open + 1, close - open - 1));
    }
}

void readSymbolProperties(const json &layout, const json &paint, StyleLayer &layer)
{
    const json &textField = layout.at("text-field");
    // A label has one text source: a string without a brace becomes a constant expression, a
    // string with one is kept as a template while textFieldExpr stays null, and anything else is
    // compiled.
    if (textField.is_string()) {
        const std::string &text = textField.get_ref<const std::string &>();
        if (text.find('{') == std::string::npos)
            layer.textFieldExpr = makeConstant(Value(text));
        else {
            layer.textTemplate = text;
            internTemplateNames(text);
        }
    } else {
        layer.textFieldExpr = compileExpression(textField);
    }
    layer.textSizeExpr = compileMember(layout, "text-size");
    layer.textColourExpr = compileMember(paint, "text-color");
    layer.textOpacityExpr = compileMember(paint, "text-opacity");
    layer.textHaloColourExpr = compileMember(paint, "text-halo-color");
    layer.textHaloWidthExpr = compileMember(paint, "text-halo-width");
}

// Fills and lines share colourExpr and opacityExpr; the layer's type tells which paint members
// they were compiled from.
void readFillProperties(const json &paint, StyleLayer &layer)
{
    layer.colourExpr = compileMember(paint, "fill-color");
    layer.opacityExpr = compileMember(paint, "fill-opacity");
    layer.outlineColourExpr = compileMember(paint, "fill-outline-color");
}

void readLineProperties(const json &layout, const json &paint, StyleLayer &layer)
{
    layer.colourExpr = compileMember(paint, "line-color");
    layer.opacityExpr = compileMember(paint, "line-opacity");
    layer.lineWidthExpr = compileMember(paint, "line-width");
    layer.lineGapWidthExpr = compileMember(paint, "line-gap-width");
    layer.lineDashArrayExpr = compileMember(paint, "line-dasharray");
    // A cap or join that is not a string, such as an expression, keeps the default of the
    // StyleLayer.
    if (const auto cap = layout.find("line-cap"); cap != layout.end() && cap->is_string())
        layer.lineCap = keywordFrom(cap->get<std::string>(), kLineCaps, LineCap::Butt);
    if (const auto join = layout.find("line-join"); join != layout.end() && join->is_string())
        layer.lineJoin = keywordFrom(join->get<std::string>(), kLineJoins, LineJoin::Miter);
}

// `layout` and `paint` must be objects, which objectMember guarantees, and a symbol must have
// passed isLinePlacedLabel first.
StyleLayer makeLayer(const json &object, StyleLayer::Type type, const json &layout, const json &paint)
{
    StyleLayer layer;
    layer.type = type;
    layer.id = jsonStringMember(object, "id");
    layer.sourceLayer = jsonStringMember(object, "source-layer");
    readZoomRange(object, layer.minZoom, layer.maxZoom);
    layer.filter = compileMember(object, "filter");
    switch (type) {
    case StyleLayer::Type::Symbol: readSymbolProperties(layout, paint, layer); break;
    case StyleLayer::Type::Fill: readFillProperties(paint, layer); break;
    case StyleLayer::Type::Line: readLineProperties(layout, paint, layer); break;
    }
    return layer;
}

} // namespace

std::vector<std::string> VectorStyle::sourceLayers() const
{
    // The set both drops repeated names and puts them in order.
    std::set<std::string> names;
    for (const StyleLayer &layer : layers) {
        if (!layer.sourceLayer.empty())
            names.insert(layer.sourceLayer);
    }
    return std::vector<std::string>(names.begin(), names.end());
}

base::Result<VectorStyle> parseVectorStyle(std::string_view text)
{
    using Out = base::Result<VectorStyle>;
    // Owns the tree that root, layers, layout and paint refer into, so it has to live until the
    // last layer is compiled.
    const std::optional<json> parsed = base::parseBoundedJson(text);
    if (!parsed || !parsed->is_object()) {
        return Out::failure("the style is not JSON");
    }
    const json &root = *parsed;
    const auto layers = root.find("layers");
    if (layers == root.end() || !layers->is_array()) {
        return Out::failure("the style names no layers");
    }

    VectorStyle style;
    style.name = jsonStringMember(root, "name");
    readVectorSource(root, style);
    // Tested before the layers, so no expression is compiled for a style without a source.
    if (style.sourceId.empty()) {
        return Out::failure("the style has no vector source");
    }

    for (const json &object : *layers) {
        if (!object.is_object())
            continue;
        const auto typeIt = object.find("type");
        if (typeIt == object.end() || !typeIt->is_string())
            continue;
        const std::string &type = typeIt->get_ref<const std::string &>();
        const json &layout = objectMember(object, "layout");
        const json &paint = objectMember(object, "paint");
        // Hidden layers are dropped for good, backgrounds included. This is also how the boundary
        // lines that applyStyleTweaks hides disappear.
        if (jsonStringMember(layout, "visibility") == "none")
            continue;

        if (type == "background") {
            // Evaluated once, here, with a fixed context and no feature, so the background is one
            // constant colour. A later background layer that has a colour replaces an earlier one.
            if (const auto colour = paint.find("background-color"); colour != paint.end())
                style.background = evaluateColour(compileExpression(*colour), EvalContext{0.0, nullptr, 0}, Colour{});
            continue;
        }
        // Layers of other types, such as raster or circle, match no branch and are left out.
        if (type == "symbol") {
            if (isLinePlacedLabel(layout))
                style.layers.push_back(makeLayer(object, StyleLayer::Type::Symbol, layout, paint));
        } else if (type == "fill") {
            style.layers.push_back(makeLayer(object, StyleLayer::Type::Fill, layout, paint));
        } else if (type == "line") {
            style.layers.push_back(makeLayer(object, StyleLayer::Type::Line, layout, paint));
        }
    }

    // A background alone is enough for success, and so is a single kept layer.
    if (style.layers.empty() && !style.background) {
        return Out::failure("the style draws nothing this renderer can paint");
    }
    return Out::success(std::move(style));
}

base::Result<VectorStyle> readVectorStyleFile(const std::string &path)
{
    using Out = base::Result<VectorStyle>;
    const std::string unreadable = "\"" + path + "\" cannot be read";
    std::error_code code;
    // Some platforms let a directory be opened as a stream, so it is refused first. With the error
    // code the call does not throw, and a missing path goes on to fail at the open below.
    if (std::filesystem::is_directory(path, code)) {
        return Out::failure(unreadable);
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Out::failure(unreadable);
    }
    // The extra parentheses keep this from being read as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return Out::failure(unreadable);
    }
    return parseVectorStyle(bytes);
}

// The type is tested before the source layer, so water counts only for layers that are neither
// fills nor symbols: a line from "water_lines" gives 1, a fill from "ocean" gives 0.
int layerOrderKey(const nlohmann::json &layer)
{
    const std::string type = jsonStringMember(layer, "type");
    if (type == "fill")
        return 0;
    if (type == "symbol")
        return 3;
    const std::string sourceLayer = jsonStringMember(layer, "source-layer");
    if (sourceLayer == "ocean" || sourceLayer == "water_polygons" || sourceLayer == "water_lines")
        return 1;
    return 2;
}

} // namespace vesk::style
