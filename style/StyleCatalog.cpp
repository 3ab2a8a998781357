/*
 * Loads a JSON catalogue of optional layer groups and turns a chosen set of them into one style
 * document. Loading keeps the parsed document beside a flat row per entry that has an id. Listings
 * and lookups use the rows, while building goes back to the document, because a row holds only a
 * count of its layers. The same paintability test decides the counts and the layers built, so an
 * entry counted as zero adds nothing to a style.
 */
#include "style/StyleCatalog.h"

#include "base/BoundedJson.h"
#include "base/JsonMembers.h"
#include "base/TableLookup.h"
#include "style/VectorStyle.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace vesk::style {

using base::jsonStringMember;

namespace {

using nlohmann::json;

// Compared with whole string values: a longer text that merely contains it stays as it is.
constexpr std::string_view kSourceToken = "@kq:source";

std::int32_t countPaintableLayers(const json &entry)
{
    const auto layers = entry.find("layers");
    if (layers == entry.end() || !layers->is_array())
        return 0;
    return static_cast<std::int32_t>(std::count_if(layers->begin(), layers->end(), isPaintableLayer));
}

} // namespace

// The pointers lead into `tweaks`, so they hold only while the catalogue lives and that vector is
// not changed.
std::vector<const StyleTweak *> StyleCatalog::paintableTweaks() const
{
    std::vector<const StyleTweak *> paintable;
    for (const StyleTweak &tweak : tweaks) {
        if (tweak.paintableLayers > 0)
            paintable.push_back(&tweak);
    }
    return paintable;
}

const StyleTweak *StyleCatalog::findTweak(std::string_view id) const { return base::findRow(tweaks, &StyleTweak::id, id); }

base::Result<StyleCatalog> loadStyleCatalog(const std::string &path)
{
    // Some platforms let a stream open a directory, so directories are skipped and fall into the
    // same failure as a missing file. The error code overload keeps the check itself from
    // throwing.
    std::error_code code;
    std::ifstream file;
    if (!std::filesystem::is_directory(path, code))
        file.open(path, std::ios::binary);
    if (!file.is_open()) {
        return base::Result<StyleCatalog>::failure("the map styling catalog is not at \"" + path + "\"");
    }

    try {
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad())
            throw std::runtime_error("the file could not be read to its end");
        // Checked on the raw text, before a tree is built, because copying and dumping a json
        // value recurse once per level.
        if (!base::jsonNestingWithin(text))
            throw std::runtime_error("arrays and objects nest deeper than " + std::to_string(base::kMaxJsonNesting) + " levels");
        StyleCatalog catalog;
        // One value is read; whatever follows it is not looked at.
        std::istringstream stream(text);
        // Malformed or empty text throws here, and the catch below turns that into a failure.
        stream >> catalog.document;

        const json &root = catalog.document;
        const auto tweaks = root.is_object() ? root.find("tweaks") : root.end();
        // An empty list is a failure too, but a list whose entries all lack an id still succeeds,
        // with no rows.
        if (!root.is_object() || tweaks == root.end() || !tweaks->is_array() || tweaks->empty()) {
            return base::Result<StyleCatalog>::failure("the map styling catalog names no tweaks");
        }
        for (const json &entry : *tweaks) {
            StyleTweak tweak;
            tweak.id = jsonStringMember(entry, "id");
            tweak.label = jsonStringMember(entry, "label");
            tweak.icon = jsonStringMember(entry, "icon");
            tweak.group = jsonStringMember(entry, "group");
            tweak.core = base::jsonBoolMember(entry, "core");
            tweak.special = jsonStringMember(entry, "special");
            if (entry.is_object())
                tweak.paintableLayers = countPaintableLayers(entry);
            // Rows are not checked for duplicate ids. Two entries sharing one both stay, in
            // document order.
            if (!tweak.id.empty())
                catalog.tweaks.push_back(std::move(tweak));
        }
        return base::Result<StyleCatalog>::success(std::move(catalog));
    } catch (const std::exception &e) {
        return base::Result<StyleCatalog>::failure(std::string("the map styling catalog could not be read: ") + e.what());
    }
}

std::vector<std::string> defaultTweakIds(const StyleCatalog &catalog)
{
    std::vector<std::string> ids;
    for (const StyleTweak &tweak : catalog.tweaks) {
        if (tweak.core && tweak.paintableLayers > 0)
            ids.push_back(tweak.id);
    }
    return ids;
}

// The type alone settles "line" and "fill"; a symbol layer is judged by its layout. Only the
// presence of "text-field" and "icon-image" counts, so even an "icon-image" of null rules the
// layer out.
bool isPaintableLayer(const nlohmann::json &layer)
{
    if (!layer.is_object())
        return false;
    const std::string type = jsonStringMember(layer, "type");
    if (type == "line" || type == "fill")
        return true;
    if (type != "symbol")
        return false;
    const auto layout = layer.find("layout");
    if (layout == layer.end() || !layout->is_object())
        return false;
    return jsonStringMember(*layout, "symbol-placement") == "line" && layout->contains("text-field") &&
           !layout->contains("icon-image");
}

// Object keys are left alone; only values are visited. The stacked pointers stay valid because
// strings are overwritten in place and no container grows or shrinks during the walk. A replaced
// string is not visited again, so a source name equal to the token cannot cause a loop.
void replaceSourceToken(nlohmann::json &value, std::string_view sourceName)
{
    // Walked with an explicit stack, so any depth is safe.
    std::vector<json *> pending{&value};
    while (!pending.empty()) {
        json *current = pending.back();
        pending.pop_back();
        if (current->is_string()) {
            if (current->get_ref<const std::string &>() == kSourceToken)
                *current = std::string(sourceName);
        } else if (current->is_array() || current->is_object()) {
            for (json &child : *current)
                pending.push_back(&child);
        }
    }
}

// Layers are gathered in document order, whatever the order of `ids`, and an id listed twice adds
// its layers once. If two entries share an id, both contribute, although findTweak gives only the
// first.
std::string buildTweakStyle(const nlohmann::json &document, const std::vector<std::string> &ids, std::string_view sourceName,
                            const std::string &tilesTemplate, int maxZoom)
{
    json layers = json::array();
    const auto tweaks = document.is_object() ? document.find("tweaks") : document.end();
    if (document.is_object() && tweaks != document.end() && tweaks->is_array()) {
        for (const json &entry : *tweaks) {
            const std::string id = jsonStringMember(entry, "id");
            // Entries without an id are not part of the catalogue.
            if (id.empty() || std::find(ids.begin(), ids.end(), id) == ids.end())
                continue;
            const auto entryLayers = entry.find("layers");
            if (entryLayers == entry.end() || !entryLayers->is_array())
                continue;
            for (const json &layer : *entryLayers) {
                if (!isPaintableLayer(layer))
                    continue;
                // The token is replaced in a copy, so the document keeps it and can be built again
                // with another source name.
                json copy = layer;
                replaceSourceToken(copy, sourceName);
                layers.push_back(std::move(copy));
            }
        }
    }
    if (layers.empty())
        return std::string();

    // Stable, so layers with equal keys keep their document order.
    std::stable_sort(layers.begin(), layers.end(),
                     [](const json &a, const json &b) { return layerOrderKey(a) < layerOrderKey(b); });

    json source = {{"type", "vector"}, {"tiles", json::array({tilesTemplate})}, {"maxzoom", maxZoom}};
    // nlohmann reads a braced list as an object when each item is a pair starting with a string.
    // The double braces after "sources" therefore give an object with one member, named by
    // `sourceName`.
    json style = {{"version", 8},
                  {"name", "VESK map styling"},
                  {"sources", {{std::string(sourceName), std::move(source)}}},
                  {"layers", std::move(layers)}};
    // Bytes that are not valid UTF-8, which the caller's name or tiles template could bring in,
    // become replacement characters; the default handler would throw.
    return style.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace vesk::style
