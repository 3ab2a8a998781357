/*
 * Converts between stored map-item records and the items that plugins read and write. Reading is
 * tolerant: toPluginItem derives a kind from the record and leaves out what it cannot read.
 * Writing is strict: parsePluginItem patches a copy of the stored record, stops at the first
 * problem, and returns the copy only when every check has passed. Both directions share the type
 * lists, the position reader and the table of field blocks, so a change to one of these affects
 * reading and writing together. The stored form names longitude `lng`, whereas plugin items use
 * `lon`.
 */
#include "plugins/api/PluginItems.h"

#include "base/AsciiText.h"

#include <algorithm>
#include <cmath>

namespace vesk::plugins {

using json = nlohmann::json;

namespace {

bool contains(const std::vector<std::string> &list, const std::string &s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

// "#" followed by exactly six hexadecimal digits.
bool isHexColour6(const std::string &s)
{
    // The length test comes first so that the first character and the six after it are known to
    // exist. "#12AB9f" passes, "#FFF" does not.
    if (s.size() != 7 || s[0] != '#')
        return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) { return vesk::base::hexValue(c) >= 0; });
}

json latLngObject(double lat, double lon) { return json{{"lat", lat}, {"lng", lon}}; }

} // namespace

// A type listed here makes a record with `latlngs` a line however many vertices it has.
const std::vector<std::string> &lineItemTypes()
{
    static const std::vector<std::string> types{"line", "polyline", "track",   "route",
                                                "path", "bearing",  "measure", "assignment-line"};
    return types;
}

const std::vector<std::string> &areaItemTypes()
{
    static const std::vector<std::string> types{"polygon",    "rectangle",       "area",         "highlight",
                                                "assignment", "assignment-area", "freehand-area"};
    return types;
}

// Names match by exact case. toPluginItem shows only these names and validateItemFields accepts
// only these, so adding one opens it both ways.
const std::vector<ItemFieldBlock> &itemFieldBlocks()
{
    static const std::vector<ItemFieldBlock> blocks{
        {"clue", {"instructions", "location", "description", "foundBy", "time", "assignmentId"}},
        {"sar", {"Status",    "Priority",    "Resource",   "OpPeriod",       "Assignment",     "Notes",      "Team",
                 "Clue",      "TeamSize",    "AssignedTo", "AcknowledgedBy", "AcknowledgedAt", "Freq1",      "Freq2",
                 "Transport", "PrevEfforts", "PodTerrain", "PodVeg",         "PodResp",        "PreparedBy", "Time"}},
    };
    return blocks;
}

// Missing, non-text and empty values all look alike to callers, which treat them as "not given".
std::string itemText(const json &object, const char *key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::string itemIdText(const json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return value.dump();
    if (value.is_number())
        return value.dump();
    return {};
}

// The type "circle" decides at once; otherwise the `latlngs` array matters before the type does. A
// record of type "line" without that array reads as a point.
std::string pluginItemKind(const json &record)
{
    const std::string t = itemText(record, "type");
    if (t == "circle")
        return "circle";
    if (record.is_object()) {
        auto it = record.find("latlngs");
        if (it != record.end() && it->is_array()) {
            if (contains(lineItemTypes(), t))
                return "line";
            if (contains(areaItemTypes(), t))
                return "area";
            // An unlisted type is judged by its vertex count: two vertices read as a line, three
            // as an area.
            return it->size() < 3 ? "line" : "area";
        }
    }
    return "point";
}

// The types chosen here read back as the same kind through pluginItemKind, provided lines and
// areas have a `latlngs` array and points have none.
std::string storedItemType(const std::string &kind)
{
    if (kind == "line")
        return "line";
    if (kind == "area")
        return "polygon";
    if (kind == "circle")
        return "circle";
    return "marker";
}

// Forms are tried in turn, and one that does not fit falls through to the next: {"lat": 1, "lng":
// "x", "lon": 2} gives (1, 2). Ranges are left to the caller, see latLonInRange.
std::optional<std::pair<double, double>> readLatLng(const json &v)
{
    if (v.is_object()) {
        auto lat = v.find("lat");
        auto lng = v.find("lng");
        if (lat != v.end() && lng != v.end() && lat->is_number() && lng->is_number())
            return std::pair{lat->get<double>(), lng->get<double>()};
    }
    if (v.is_array() && v.size() >= 2 && v[0].is_number() && v[1].is_number())
        return std::pair{v[0].get<double>(), v[1].get<double>()};
    if (v.is_object()) {
        auto lat = v.find("lat");
        auto lon = v.find("lon");
        if (lat != v.end() && lon != v.end() && lat->is_number() && lon->is_number())
            return std::pair{lat->get<double>(), lon->get<double>()};
    }
    return std::nullopt;
}

bool latLonInRange(double lat, double lon)
{
    // The limits themselves are allowed, so latitude 90 and longitude -180 both pass.
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

json toPluginItem(const json &record)
{
    json out = json::object();
    out["id"] = record.is_object() && record.contains("id") ? itemIdText(record["id"]) : std::string();
    const std::string kind = pluginItemKind(record);
    out["kind"] = kind;
    const std::string type = itemText(record, "type");
    // The finer stored type is kept beside the kind, so a plugin sees a track as kind "line" with
    // type "track".
    out["type"] = type.empty() ? storedItemType(kind) : type;
    out["name"] = itemText(record, "name");
    out["notes"] = itemText(record, "desc");
    const std::string colour = itemText(record, "color");
    out["colour"] = colour.empty() ? std::string("#EF4444") : colour;
    const std::string symbol = itemText(record, "pinIcon");
    if (!symbol.empty())
        out["symbol"] = symbol;
    // A record that is not an object still yields a complete basic item of kind "point"; the
    // lookups below need an object.
    if (!record.is_object())
        return out;
    if (kind == "point" || kind == "circle") {
        // `record` is const, and indexing a const JSON object with an absent key is undefined, so
        // each lookup is guarded by `contains`. An unreadable position leaves `lat` and `lon` out
        // of the item.
        if (record.contains("latlng")) {
            if (auto p = readLatLng(record["latlng"])) {
                out["lat"] = p->first;
                out["lon"] = p->second;
            }
        }
        if (kind == "circle" && record.contains("radius") && record["radius"].is_number())
            out["radius"] = record["radius"].get<double>();
    } else {
        json points = json::array();
        auto it = record.find("latlngs");
        // Vertices that cannot be read are skipped, so `points` may be shorter than the stored
        // list, or empty.
        if (it != record.end() && it->is_array())
            for (const json &v : *it)
                if (auto p = readLatLng(v))
                    points.push_back(json::array({p->first, p->second}));
        out["points"] = std::move(points);
    }
    json fields = json::object();
    for (const ItemFieldBlock &block : itemFieldBlocks()) {
        auto it = record.find(block.name);
        if (it == record.end() || !it->is_object())
            continue;
        json kept = json::object();
        // Names outside the block's list stay in the stored record but are not shown to the
        // plugin.
        for (const std::string &name : block.fields) {
            auto f = it->find(name);
            if (f != it->end() && (f->is_string() || f->is_number()))
                kept[name] = *f;
        }
        // Empty blocks are dropped, and `fields` itself appears only if some block kept a value.
        if (!kept.empty())
            fields[block.name] = std::move(kept);
    }
    if (!fields.empty())
        out["fields"] = std::move(fields);
    auto updated = record.find("updatedAt");
    if (updated != record.end() && updated->is_number())
        out["updatedAt"] = *updated;
    return out;
}

// The record is changed block by block, so after a failure it may hold part of the patch. Callers
// must then discard it, as parsePluginItem does with its copy. `record` must be an object.
std::string validateItemFields(json &record, const json &fields)
{
    if (!fields.is_object())
        return "fields must be an object of sar and clue blocks";
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const std::string &key = it.key();
        const ItemFieldBlock *block = nullptr;
        for (const ItemFieldBlock &b : itemFieldBlocks())
            if (b.name == key)
                block = &b;
        if (!block)
            return "fields." + key + " is not a field block; use sar or clue";
        // Null for a whole block removes it from the record.
        if (it->is_null()) {
            record.erase(key);
            continue;
        }
        if (!it->is_object())
            return "fields." + key + " must be an object";
        // The patch goes over the stored block: {"Team": "A", "Notes": "x"} patched with {"Team":
        // null, "Notes": "y"} leaves {"Notes": "y"}. A stored value that is not an object is
        // replaced by a fresh block.
        json merged = record.contains(key) && record[key].is_object() ? record[key] : json::object();
        for (auto f = it->begin(); f != it->end(); ++f) {
            const std::string &name = f.key();
            if (!contains(block->fields, name))
                return "fields." + key + "." + name + " is not a known field";
            if (f->is_null()) {
                merged.erase(name);
            } else if (f->is_number() || (f->is_string() && f->get_ref<const std::string &>().size() <= kMaxItemFieldBytes)) {
                merged[name] = *f;
            } else {
                return "fields." + key + "." + name + " must be text of at most 500 characters, a number or null";
            }
        }
        // A block left without fields is erased, so an empty patch never creates an empty block.
        if (merged.empty())
            record.erase(key);
        else
            record[key] = std::move(merged);
    }
    return {};
}

// All work happens on a copy, so a refusal leaves `existing` as it was. Defaults and time stamps
// come last, after every check.
base::Result<json> parsePluginItem(const json &item, const json *existing, const std::string &id, std::int64_t nowMs)
{
    auto refuse = [](const char *message) { return base::Result<json>::failure(message); };
    if (!item.is_object())
        return refuse("an item must be an object");
    json record = existing && existing->is_object() ? *existing : json::object();
    const std::string oldKind = existing ? pluginItemKind(*existing) : std::string();
    std::string kind = itemText(item, "kind");
    // Without a kind, a patch keeps the kind of the stored record. A new item becomes a line if it
    // has `points`, else a point, so a new area or circle must name its kind.
    if (kind.empty())
        kind = !oldKind.empty() ? oldKind : (item.contains("points") ? "line" : "point");
    if (kind != "point" && kind != "line" && kind != "area" && kind != "circle")
        return refuse("kind must be point, line, area or circle");
    record["id"] = id;
    // The stored type survives while the kind is unchanged: a "track" patched as a line stays a
    // "track", but turned into an area it becomes "polygon".
    if (!(kind == oldKind && record.contains("type") && record["type"].is_string()))
        record["type"] = storedItemType(kind);

    // The text fields: the key a plugin writes, the key stored, the check and
    // the refusal.
    struct TextField {
        const char *key;
        const char *stored;
        bool (*valid)(const std::string &);
        const char *refusal;
    };
    // Table order is checking order, and so decides which refusal is reported when several texts
    // are bad.
    static const TextField kTextFields[] = {
        {"name", "name", [](const std::string &t) { return t.size() <= kMaxItemNameBytes; },
         "name must be text of at most 200 characters"},
        {"notes", "desc", [](const std::string &t) { return t.size() <= kMaxItemNotesBytes; },
         "notes must be text of at most 20000 characters"},
        {"colour", "color", isHexColour6, "colour must look like #RRGGBB"},
        {"symbol", "pinIcon", [](const std::string &t) { return t.size() <= kMaxItemSymbolBytes; },
         "symbol must be a symbol name"},
    };
    for (const TextField &field : kTextFields) {
        // An absent key leaves the stored text alone. Null does not clear it, as it would inside
        // `fields`, but is refused as not being text.
        if (!item.contains(field.key))
            continue;
        const json &v = item[field.key];
        // The type test must come first, because get_ref throws when the value is not a string.
        if (!v.is_string() || !field.valid(v.get_ref<const std::string &>()))
            return refuse(field.refusal);
        record[field.stored] = v;
    }

    if (kind == "line" || kind == "area") {
        const bool hasPoints = item.contains("points");
        if (!hasPoints && record.contains("latlngs")) {
            // The stored vertices stay.
        } else if (hasPoints && item["points"].is_array()) {
            const json &points = item["points"];
            // Every vertex is checked before the count, so a line given as [[95, 10]] is refused
            // for its range, not for having one point.
            for (const json &v : points) {
                auto p = readLatLng(v);
                if (!p || !latLonInRange(p->first, p->second))
                    return refuse("every point must be [lat, lon] in range");
            }
            const std::size_t need = kind == "area" ? 3 : 2;
            if (points.size() < need || points.size() > kMaxItemPoints)
                return refuse(kind == "area" ? "an area needs at least 3 points" : "a line needs at least 2 points");
            json latlngs = json::array();
            // The list is rebuilt in the stored form, so every accepted spelling ends as {"lat",
            // "lng"} and extra array elements are lost. The first pass has shown that each vertex
            // reads, so `p` holds a value here.
            for (const json &v : points) {
                auto p = readLatLng(v);
                latlngs.push_back(latLngObject(p->first, p->second));
            }
            record["latlngs"] = std::move(latlngs);
        } else {
            return refuse("a line or area needs points: [[lat, lon], ...]");
        }
        // A former point or circle loses its position and radius when it becomes a line or area.
        record.erase("latlng");
        record.erase("radius");
    } else {
        // The coordinates change only as a pair: `lat` without `lon` is refused here, and `lon`
        // without `lat` in the last branch. Leaving out both keeps a stored position.
        if (item.contains("lat")) {
            const json &lat = item["lat"];
            const json *lon = item.contains("lon") ? &item["lon"] : nullptr;
            if (!lon || !lat.is_number() || !lon->is_number() || !latLonInRange(lat.get<double>(), lon->get<double>()))
                return refuse("a point needs lat and lon in range");
            record["latlng"] = latLngObject(lat.get<double>(), lon->get<double>());
        } else if (!item.contains("lon") && record.contains("latlng")) {
            // The position stays.
        } else {
            return refuse("a point needs lat and lon in range");
        }
        // A leftover vertex list would make pluginItemKind read a "marker" record as a line or
        // area.
        record.erase("latlngs");
        if (kind == "circle") {
            if (item.contains("radius")) {
                const json &r = item["radius"];
                // Writing the test as "not above 0" also rejects NaN, for which every comparison
                // is false; isfinite then rejects infinity.
                if (!r.is_number() || !(r.get<double>() > 0) || !std::isfinite(r.get<double>()))
                    return refuse("radius must be a number of metres above 0");
                record["radius"] = r.get<double>();
            }
            // A patch may omit the radius if the record has one, but a new circle must bring it.
            if (!record.contains("radius"))
                return refuse("a circle needs a radius in metres");
        } else {
            record.erase("radius");
        }
    }

    if (item.contains("fields")) {
        // Fields are merged into the copy, so a partly applied patch is thrown away with it on
        // failure.
        const std::string problem = validateItemFields(record, item["fields"]);
        if (!problem.empty())
            return base::Result<json>::failure(problem);
    }
    // Missing or non-text values are filled in, so a stored record always has text for name and
    // colour.
    if (!record.contains("name") || !record["name"].is_string())
        record["name"] = "";
    if (!record.contains("color") || !record["color"].is_string())
        record["color"] = "#EF4444";
    if (kind == "point" && (!record.contains("pinIcon") || !record["pinIcon"].is_string()))
        record["pinIcon"] = "pt_dot";
    // The creation time is set once and survives later patches, while `updatedAt` moves with every
    // accepted write.
    if (!record.contains("createdAt"))
        record["createdAt"] = nowMs;
    record["updatedAt"] = nowMs;
    return base::Result<json>::success(std::move(record));
}

} // namespace vesk::plugins
