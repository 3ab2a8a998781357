/*
 * Gives the administrative boundary lines of a style document one common look. applyStyleTweaks
 * parses the text, picks the line layers that draw from a boundary source layer, and hands each to
 * restyleBoundaryLayer. That one gets a class from the layer's filter through boundaryClass and
 * swaps in the paint that boundaryLinePaint builds for the class. The changed tree is then written
 * out again as text, so formatting survives only when the input is returned early.
 */
#include "style/StyleTweaks.h"

#include "base/BoundedJson.h"

#include <algorithm>
#include <limits>

namespace vesk::style {

using base::jsonNestingWithin;
using base::kMaxJsonNesting;
using base::parseBoundedJson;

namespace {

using nlohmann::json;

const BoundaryLineStyle &boundaryLineStyle(int boundaryClass)
{
    // The dash lengths are in the same unit as the widths; boundaryLinePaint turns them into
    // multiples of the drawn width.
    static const BoundaryLineStyle kNational{2.0, 1.0, 0.95, {}};
    static const BoundaryLineStyle kState{1.8, 0.9, 0.9, {5.0, 4.0}};
    static const BoundaryLineStyle kOther{1.3, 0.8, 0.8, {3.5, 3.0}};
    switch (boundaryClass) {
    case 0: return kNational;
    case 1: return kState;
    default: return kOther;
    }
}

// Accepts both ways a filter can name the property: the bare string, as in ["==", "admin_level",
// 2], and the expression ["get", "admin_level"].
bool refersToAdminLevel(const json &element)
{
    if (element.is_string())
        return element.get_ref<const std::string &>() == "admin_level";
    return element.is_array() && element.size() == 2 && element[0].is_string() &&
           element[0].get_ref<const std::string &>() == "get" && element[1].is_string() &&
           element[1].get_ref<const std::string &>() == "admin_level";
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the id names a casing or outline line, in any letter case.
bool isCasingId(std::string_view id)
{
    std::string lower(id);
    std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
    return lower.find("outline") != std::string::npos || lower.find("casing") != std::string::npos;
}

// A member that must be a string when present; absence reads as empty text.
bool stringOrAbsent(const json &object, const char *key, std::string &out)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        out.clear();
        return true;
    }
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

void restyleBoundaryLayer(json &layer, bool casing, bool hideMajorBorders)
{
    // A layer without a filter is classed from this null, which holds no level and so gives class
    // 2.
    static const json kNoFilter;
    const auto filter = layer.find("filter");
    const int lineClass = boundaryClass(filter == layer.end() ? kNoFilter : *filter);

    json &paint = layer["paint"];
    if (!paint.is_object())
        paint = json::object();
    // These go first because boundaryLinePaint leaves some out: a casing has no line-opacity and a
    // national line no line-dasharray, so old values would otherwise show through.
    for (const char *key : {"line-color", "line-opacity", "line-width", "line-dasharray", "line-blur"})
        paint.erase(key);
    const json boundaryPaint = boundaryLinePaint(lineClass, casing);
    for (const auto &[key, value] : boundaryPaint.items())
        paint[key] = value;

    // Class 2 lines stay visible. The caller has made sure that "layout" is absent or an object,
    // since indexing another kind by name would throw.
    if (hideMajorBorders && lineClass <= 1)
        layer["layout"]["visibility"] = "none";
}

} // namespace

// Takes the numbers that stand in the same array as a reference to admin_level. In ["all", ["in",
// "admin_level", 3, 4], ["==", "maritime", 9]] the 9 is ignored, the level is 4 and the class is
// 1.
int boundaryClass(const nlohmann::json &filter)
{
    double level = std::numeric_limits<double>::infinity();
    bool found = false;
    // Only arrays are walked; the order of the walk does not change the largest number.
    std::vector<const json *> pending{&filter};
    while (!pending.empty()) {
        const json *current = pending.back();
        pending.pop_back();
        if (!current->is_array())
            continue;
        if (std::any_of(current->begin(), current->end(), refersToAdminLevel)) {
            for (const json &element : *current) {
                if (!element.is_number())
                    continue;
                const double number = element.get<double>();
                // The first number must replace the infinity, which no number exceeds.
                if (!found || number > level)
                    level = number;
                found = true;
            }
        }
        for (const json &element : *current)
            pending.push_back(&element);
    }
    // With no number found the level is still infinite, fails both tests and ends as class 2.
    if (level <= 2.0)
        return 0;
    if (level <= 4.0)
        return 1;
    return 2;
}

nlohmann::json boundaryLinePaint(int boundaryClass, bool casing)
{
    const BoundaryLineStyle &row = boundaryLineStyle(boundaryClass);
    // A casing shows on both sides of the line: a state casing is 1.8 + 2 * 0.9 = 3.6 wide.
    const double width = casing ? row.width + 2.0 * row.casing : row.width;
    json paint = json::object();
    paint["line-color"] = casing ? "rgba(0, 0, 0, 0.4)" : "#ffffff";
    // A casing carries its transparency in the alpha of its colour.
    if (!casing)
        paint["line-opacity"] = row.opacity;
    paint["line-width"] = width;
    if (!row.dashes.empty()) {
        json dashes = json::array();
        // Style dashes count in line widths. A state dash of 5 becomes 5 / 1.8 = 2.78 for the line
        // and 5 / 3.6 = 1.39 for its casing, so both draw dashes of equal length that line up.
        for (const double dash : row.dashes)
            dashes.push_back(dash / width);
        paint["line-dasharray"] = std::move(dashes);
    }
    return paint;
}

std::string applyStyleTweaks(std::string_view styleText, bool hideMajorBorders)
{
    std::optional<json> parsed = parseBoundedJson(styleText);
    if (!parsed || !parsed->is_object())
        return std::string(styleText);
    json &root = *parsed;
    const auto layers = root.find("layers");
    if (layers == root.end() || !layers->is_array())
        return std::string(styleText);

    for (json &layer : *layers) {
        if (!layer.is_object())
            continue;
        std::string type, id, sourceLayer;
        // Layers whose keys have unexpected types are left as they are.
        if (!stringOrAbsent(layer, "type", type) || !stringOrAbsent(layer, "id", id) ||
            !stringOrAbsent(layer, "source-layer", sourceLayer))
            continue;
        if (type != "line" || id.starts_with("kq-") || (sourceLayer != "boundaries" && sourceLayer != "boundary"))
            continue;
        const auto layout = layer.find("layout");
        if (layout != layer.end() && !layout->is_object())
            continue;
        restyleBoundaryLayer(layer, isCasingId(id), hideMajorBorders);
    }
    // Invalid UTF-8 is replaced instead of making dump throw.
    return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace vesk::style
