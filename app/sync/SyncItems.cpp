// What a receiver keeps of shared items and chat entries, and which of the
// own items changed since they were last sent.
#include "app/sync/SyncCodes.h"
#include "app/sync/SyncSession.h"

#include <algorithm>

namespace vesk::app::sync {

namespace {

// Matching is case-sensitive, so a "status" in a received "sar" object is dropped while "Status"
// is kept.
const std::vector<std::string_view> kSarKeys{"Status", "Priority", "Resource", "OpPeriod", "Assignment", "Notes", "Team", "Clue"};
const std::vector<std::string_view> kClueKeys{"instructions", "location", "description", "foundBy", "time"};
// Each of these fields leaves readPlanItem as a number or as null when it arrives non-null; a
// field that is missing stays missing.
const std::string_view kNumericKeys[] = {"bearing",   "iconSize",  "rings",    "spacing",   "fillOpacity",
                                         "thickness", "b1",        "b2",       "outer",     "inner",
                                         "createdAt", "updatedAt", "syncedAt", "startedAt", "endedAt"};

bool presentNotNull(const JSON &object, std::string_view key)
{
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// A missing key and a null both come back as "", so a caller that must tell null or absent from an
// empty text asks presentNotNull first.
std::string textOf(const JSON &object, std::string_view key)
{
    const auto it = object.find(key);
    return it == object.end() ? std::string() : jsValueText(*it);
}

} // namespace

// The result is a fresh object with just the two coordinates, so an altitude or other extra key is
// lost here. Coordinates go through jsValueNumber, so the text "51.5" is as good as the number
// 51.5.
JSON readSyncPoint(const JSON &value)
{
    if (!value.is_object())
        return nullptr;
    const auto lat = value.find("lat");
    const auto lng = value.find("lng");
    if (lat == value.end() || lng == value.end())
        return nullptr;
    const auto latitude = jsValueNumber(*lat);
    const auto longitude = jsValueNumber(*lng);
    // The bounds are inclusive: 90 and -180 pass, 90.1 does not. No NaN can slip past the
    // comparisons, because jsValueNumber returns finite values only.
    if (!latitude || !longitude || *latitude < -90 || *latitude > 90 || *longitude < -180 || *longitude > 180)
        return nullptr;
    JSON point = JSON::object();
    point["lat"] = *latitude;
    point["lng"] = *longitude;
    return point;
}

// Numbers stay numbers and other values become cut text: {"Status": true, "Priority": 2, "x": 1}
// read with the "sar" keys gives {"Priority": 2, "Status": "true"}. Null means that nothing was
// kept.
JSON pickSyncFields(const JSON &value, const std::vector<std::string_view> &allowed, std::size_t maxBytes)
{
    if (!value.is_object())
        return nullptr;
    JSON out = JSON::object();
    for (const std::string_view key : allowed) {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null())
            continue;
        if (it->is_number())
            out[std::string(key)] = *it;
        else
            out[std::string(key)] = cutBytes(jsValueText(*it), maxBytes);
    }
    if (out.empty())
        return nullptr;
    return out;
}

// Edits the received object in place, so keys not named here pass through untouched. An item is
// refused for three reasons only: it is no object, its id is unusable, or it has no valid point.
// Other bad fields are replaced or nulled.
std::optional<JSON> SyncSession::readPlanItem(JSON item)
{
    if (!item.is_object())
        return std::nullopt;
    std::string id = textOf(item, "id");
    if (!isSyncId(id))
        return std::nullopt;
    // The id is stored back as text, so an item sent with id 12 is known as "12" from here on.
    item["id"] = std::move(id);
    const std::string type = textOf(item, "type");
    item["type"] = isSyncId(type) ? type : std::string("marker");
    item["name"] = presentNotNull(item, "name") ? cutBytes(textOf(item, "name"), 200) : std::string();
    if (presentNotNull(item, "desc"))
        item["desc"] = cutBytes(textOf(item, "desc"), 20000);
    const std::string color = textOf(item, "color");
    item["color"] = isSyncColor(color) ? JSON(color) : JSON(nullptr);
    const auto visible = item.find("visible");
    // Only a real boolean is believed: the text "false" or the number 0 leaves the item visible.
    item["visible"] = visible != item.end() && visible->is_boolean() ? visible->get<bool>() : true;
    // The right side of the assignment is evaluated first, so `contains` looks before
    // `item["sar"]` on the left creates the key. Afterwards the key exists either way, as an
    // object or as null.
    item["sar"] = item.contains("sar") ? pickSyncFields(item["sar"], kSarKeys, 500) : JSON(nullptr);
    item["clue"] = item.contains("clue") ? pickSyncFields(item["clue"], kClueKeys, 500) : JSON(nullptr);
    // A numeric folder id keeps its number type as long as its text form is a valid id; other
    // kinds of value are stored as that text.
    if (presentNotNull(item, "folderId")) {
        JSON &folder = item["folderId"];
        const std::string text = jsValueText(folder);
        if (!isSyncId(text))
            folder = nullptr;
        else if (!folder.is_number())
            folder = text;
    }
    if (presentNotNull(item, "pinIcon")) {
        const std::string text = textOf(item, "pinIcon");
        item["pinIcon"] = isSyncId(text) ? JSON(text) : JSON(nullptr);
    }
    bool hasPoint = false;
    if (presentNotNull(item, "latlng")) {
        JSON &point = item["latlng"];
        // A bad "latlng" becomes null instead of ending the read, since the item may still have
        // usable "latlngs".
        point = readSyncPoint(point);
        hasPoint = !point.is_null();
    }
    if (const auto list = item.find("latlngs"); list != item.end() && list->is_array()) {
        JSON points = JSON::array();
        // The cap counts points as they arrive, not those kept: an invalid point within the first
        // kMaxPoints uses up a place, and later ones are not looked at.
        const std::size_t count = std::min(list->size(), kMaxPoints);
        for (std::size_t i = 0; i < count; ++i) {
            JSON point = readSyncPoint((*list)[i]);
            if (!point.is_null())
                points.push_back(std::move(point));
        }
        if (points.empty()) {
            *list = nullptr;
        } else {
            *list = std::move(points);
            hasPoint = true;
        }
    }
    if (!hasPoint)
        return std::nullopt;
    for (const std::string_view key : kNumericKeys) {
        if (!presentNotNull(item, key))
            continue;
        JSON &field = item[std::string(key)];
        const auto number = jsValueNumber(field);
        // The text "12" becomes 12, while "abc" becomes null rather than costing the whole item.
        field = number ? JSON(*number) : JSON(nullptr);
    }
    if (const auto radii = item.find("customRadii"); radii != item.end() && radii->is_array()) {
        JSON kept = JSON::array();
        // Unreadable entries are left out and the rest close up: [100, "x", "250"] becomes [100,
        // 250]. Here the cap counts the kept values.
        for (const JSON &element : *radii) {
            if (kept.size() == kMaxRadii)
                break;
            if (const auto number = jsValueNumber(element))
                kept.push_back(*number);
        }
        *radii = std::move(kept);
    }
    return item;
}

// Unlike readPlanItem this builds a new object, so unknown keys of the body never reach the event.
std::optional<JSON> SyncSession::readChat(const JSON &body, long long nowMs)
{
    if (!body.is_object())
        return std::nullopt;
    const std::string id = textOf(body, "id");
    if (!isSyncId(id))
        return std::nullopt;
    const auto typeIt = body.find("type");
    const bool audio = typeIt != body.end() && typeIt->is_string() && typeIt->get_ref<const std::string &>() == "audio";
    std::string content = textOf(body, "content");
    if (audio) {
        // A clip that is too long is refused, not cut like a text, because a shortened clip would
        // no longer be the recording that was sent.
        if (content.size() > kMaxAudioBytes || !isBase64Text(content))
            return std::nullopt;
    } else {
        content = cutBytes(content, 4000);
    }
    JSON chat = JSON::object();
    chat["id"] = id;
    chat["type"] = audio ? "audio" : "text";
    chat["content"] = std::move(content);
    const std::string mime = textOf(body, "mimeType");
    chat["mimeType"] = isAudioMime(mime) ? mime : std::string("audio/webm");
    // "Unknown" stands in for a missing or null name; a name sent as "" stays empty.
    chat["name"] = cutBytes(presentNotNull(body, "name") ? textOf(body, "name") : std::string("Unknown"), 48);
    chat["role"] = cutBytes(textOf(body, "role"), 32);
    chat["from"] = cutBytes(textOf(body, "from"), 64);
    chat["via"] = cutBytes(textOf(body, "via"), 16);
    const std::string color = textOf(body, "color");
    chat["color"] = isSyncColor(color) ? color : std::string("#f97316");
    double duration = 0;
    if (const auto it = body.find("duration"); it != body.end())
        if (const auto number = jsValueNumber(*it))
            duration = std::clamp(*number, 0.0, 86400.0);
    chat["duration"] = duration;
    double ts = static_cast<double>(nowMs);
    // A missing, unreadable, zero or negative time leaves the receiver's own time in place. Null
    // reads as 0 and so falls under the same rule.
    if (const auto it = body.find("ts"); it != body.end())
        if (const auto number = jsValueNumber(*it); number && *number > 0)
            ts = *number;
    chat["ts"] = ts;
    return chat;
}

// Items without a non-empty text id are skipped. When two items share an id, the later one in the
// list wins.
std::map<std::string, JSON> syncItemsById(const std::vector<JSON> &items)
{
    std::map<std::string, JSON> out;
    for (const JSON &item : items) {
        if (!item.is_object())
            continue;
        const auto id = item.find("id");
        if (id == item.end() || !id->is_string() || id->get_ref<const std::string &>().empty())
            continue;
        out.insert_or_assign(id->get<std::string>(), item);
    }
    return out;
}

// With previous {a, b} and current {b, c}, where b was edited, `changed` gets b and c whole and
// `removed` gets the id a.
SyncItemChanges diffSyncItems(const std::map<std::string, JSON> &previous, const std::map<std::string, JSON> &current)
{
    SyncItemChanges changes;
    for (const auto &[id, item] : current) {
        const auto before = previous.find(id);
        // This compares the whole JSON value in depth, so a change in any nested field is enough
        // to count the item as changed.
        if (before == previous.end() || before->second != item)
            changes.changed.push_back(item);
    }
    for (const auto &[id, item] : previous)
        if (!current.contains(id))
            changes.removed.push_back(id);
    return changes;
}

} // namespace vesk::app::sync
