/*
 * Turns layer features into JSON item records, and records back into geometry and field values.
 * mapItemJson builds a record from a feature and fills it up with the extras the ledger keeps for
 * its id; itemValues goes the other way and returns the members outside the core keys as extras.
 * On that way in, texts are cut to byte limits, colours and symbols are tested, and coordinates
 * out of range are skipped. Other functions give a key for comparing the content of records and
 * the compact text for storing them.
 */
#include "gis/document/MapItemRecord.h"

#include <cmath>
#include <limits>

#include "base/AsciiText.h"
#include "base/Utf8Text.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemsLayer.h"

namespace vesk::gis::document {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// x rounded to the nearest integer, halves away from zero, saturating.
int64_t roundAway(double x)
{
    if (!std::isfinite(x))
        return 0;
    const double r = std::round(x);
    // The int64_t range ends near 9.22e18 and converting a double beyond it is undefined in C++,
    // so the clamp starts a little below. Infinities and NaN have already become 0.
    if (r >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (r <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return int64_t(r);
}

std::string coordinateKeyText(const json &value)
{
    if (!value.is_object())
        return "?";
    const auto lat = value.find("lat");
    const auto lng = value.find("lng");
    if (lat == value.end() || lng == value.end() || !lat->is_number() || !lng->is_number())
        return "?";
    // Rounded to a millionth of a degree, about 11 cm of latitude: 52.1234567 and -1.5 give
    // "52123457,-1500000".
    return std::to_string(roundAway(lat->get<double>() * 1e6)) + "," + std::to_string(roundAway(lng->get<double>() * 1e6));
}

std::string lowerAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

std::string layerFieldText(const GisLayer &layer, const vesk::gis::Feature &feature, const char *name)
{
    return featureText(feature, layer.features.fieldIndex(name));
}

} // namespace

int64_t truncatedNumber(const json &value)
{
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
    }
    if (value.is_number_float()) {
        // Cuts towards zero: 3.9 gives 3 and -3.9 gives -3.
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d))
            return 0;
        if (d >= 9.2e18)
            return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<int64_t>::min();
        return int64_t(d);
    }
    return 0;
}

using vesk::gis::document::items::areaItemTypes;
using vesk::gis::document::items::itemIdText;
using vesk::gis::document::items::lineItemTypes;

const std::set<std::string> &coreItemKeys()
{
    // itemValues keeps these keys out of the extras. "type" is not among them, so it travels in
    // the extras and lets mapItemJson restore a finer type; "syncedAt" and "photo" are, and since
    // itemValues does not read them they are dropped.
    static const std::set<std::string> keys = {"id",     "name",    "desc",      "color",    "pinIcon",
                                               "latlng", "latlngs", "updatedAt", "syncedAt", "photo"};
    return keys;
}

namespace items {

const std::set<std::string> &lineItemTypes()
{
    static const std::set<std::string> types = {"line", "track", "assignment-line", "bearing", "freedraw", "route"};
    return types;
}

const std::set<std::string> &areaItemTypes()
{
    static const std::set<std::string> types = {"polygon", "highlight", "assignment-area", "buffer"};
    return types;
}

std::string itemIdText(const json &item)
{
    if (!item.is_object())
        return {};
    const auto id = item.find("id");
    if (id == item.end())
        return {};
    if (id->is_string())
        return id->get<std::string>();
    // An id that is not a string gives its JSON text: 42 becomes "42" and null becomes "null".
    return itemCompactText(*id);
}

} // namespace items

bool isValidItemId(const std::string &id) { return base::isItemIdText(id); }

int64_t itemUpdatedAt(const json &item)
{
    if (!item.is_object())
        return 0;
    const auto at = item.find("updatedAt");
    return at == item.end() ? 0 : truncatedNumber(*at);
}

std::string itemStringField(const json &item, const char *key, std::size_t maxBytes)
{
    if (!item.is_object())
        return {};
    const auto member = item.find(key);
    if (member == item.end() || !member->is_string())
        return {};
    const std::string &text = member->get_ref<const std::string &>();
    return std::string(vesk::base::utf8Prefix(text, maxBytes));
}

std::string itemColourOrDefault(const std::string &colour)
{
    // For an empty colour this wraps to the largest value, but the test of size() >= 4 refuses the
    // colour anyway. Three to eight hex digits pass: "#abc" and "#11223344" are kept, "red" gives
    // the default.
    const std::size_t digits = colour.size() - 1;
    bool ok = colour.size() <= 16 && colour.size() >= 4 && colour[0] == '#' && digits >= 3 && digits <= 8;
    for (std::size_t i = 1; ok && i < colour.size(); ++i)
        ok = isHexDigit(colour[i]);
    return ok ? colour : std::string(kDefaultItemColour);
}

std::optional<vesk::gis::Coord> parseLatLng(const json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto lat = value.find("lat");
    const auto lng = value.find("lng");
    if (lat == value.end() || lng == value.end() || !lat->is_number() || !lng->is_number())
        return std::nullopt;
    const double la = lat->get<double>();
    const double lo = lng->get<double>();
    // Written as negated range tests so that NaN, which fails such comparisons, is refused; the
    // limits 90 and 180 themselves pass.
    if (!(la >= -90.0 && la <= 90.0) || !(lo >= -180.0 && lo <= 180.0))
        return std::nullopt;
    vesk::gis::Coord coord;
    coord.lat = la;
    coord.lon = lo;
    return coord;
}

json latLngJson(const vesk::gis::Coord &coord)
{
    json out = json::object();
    out["lat"] = double(coord.lat);
    out["lng"] = double(coord.lon);
    return out;
}

std::string featureText(const vesk::gis::Feature &feature, int field)
{
    // A negative index, or a field past the values this feature holds, reads as empty text.
    // setFeatureText grows the values for the second case and ignores the first.
    if (field < 0 || std::size_t(field) >= feature.values.size())
        return {};
    return vesk::gis::valueToText(feature.values[std::size_t(field)], -1);
}

void setFeatureText(vesk::gis::Feature &feature, int field, const std::string &text)
{
    if (field < 0)
        return;
    if (feature.values.size() <= std::size_t(field))
        feature.values.resize(std::size_t(field) + 1);
    feature.values[std::size_t(field)] = text;
}

std::optional<json> mapItemJson(const GisLayer &layer, const vesk::gis::Feature &feature, int syncIdField)
{
    const std::string id = featureText(feature, syncIdField);
    if (id.empty())
        return std::nullopt;
    json item = json::object();
    item["id"] = id;
    item["name"] = layerFieldText(layer, feature, "name");
    const std::string desc = layerFieldText(layer, feature, "description");
    if (!desc.empty())
        item["desc"] = desc;
    const std::string colour = layerFieldText(layer, feature, "colour");
    // A feature without a colour of its own goes out with the layer's stroke colour as lower-case
    // "#rrggbb".
    item["color"] = colour.empty() ? layer.style.stroke.name(QColor::HexRgb).toLower().toStdString() : colour;

    const vesk::gis::Geometry &g = feature.geometry;
    std::string type;
    switch (g.kind) {
    case vesk::gis::GeometryKind::Point: {
        if (g.parts.empty() || g.parts.front().empty())
            return std::nullopt;
        type = "marker";
        item["latlng"] = latLngJson(g.parts.front().front());
        const std::string symbol = layerFieldText(layer, feature, "symbol");
        if (!symbol.empty())
            item["pinIcon"] = symbol;
        break;
    }
    case vesk::gis::GeometryKind::Line: {
        if (g.parts.empty() || g.parts.front().size() < 2)
            return std::nullopt;
        type = "line";
        json points = json::array();
        // Only the first part of a line goes into the record; further parts are left out.
        for (const vesk::gis::Coord &c : g.parts.front())
            points.push_back(latLngJson(c));
        item["latlngs"] = std::move(points);
        break;
    }
    case vesk::gis::GeometryKind::Polygon: {
        if (g.polygons.empty() || g.polygons.front().empty())
            return std::nullopt;
        // A copy, because the closing point is taken off it: A B C A goes out as A B C, and
        // itemValues adds the point again. Further rings and polygons are left out.
        std::vector<vesk::gis::Coord> ring = g.polygons.front().front();
        if (ring.size() > 1 && ring.back().lon == ring.front().lon && ring.back().lat == ring.front().lat)
            ring.pop_back();
        if (ring.size() < 3)
            return std::nullopt;
        type = "polygon";
        json points = json::array();
        for (const vesk::gis::Coord &c : ring)
            points.push_back(latLngJson(c));
        item["latlngs"] = std::move(points);
        break;
    }
    default: return std::nullopt;
    }
    item["type"] = type;

    const json extras = mapItemExtras(id);
    for (const auto &[key, value] : extras.items()) {
        if (key == "type") {
            if (!value.is_string())
                continue;
            const std::string stored = value.get<std::string>();
            const bool isLine = lineItemTypes().count(stored) > 0;
            const bool isArea = areaItemTypes().count(stored) > 0;
            // The stored type is taken only when it fits the geometry: a polygon stored as
            // "buffer" goes out as "buffer", one stored as "route" stays "polygon". A type in
            // neither set fits only a marker.
            if ((type == "line" && isLine) || (type == "polygon" && isArea) || (type == "marker" && !isLine && !isArea))
                item["type"] = stored;
            continue;
        }
        // Extras only fill gaps: a member already taken from the feature, such as its name, wins
        // over a stored one.
        if (!item.contains(key))
            item[key] = value;
    }
    return item;
}

json itemJsonWithTime(const MapItemEntry &entry)
{
    json item = entry.item;
    // An array or a text is returned as it is, since writing a member into it would throw.
    if (item.is_object())
        item["updatedAt"] = entry.updatedAt;
    return item;
}

std::string mapItemContentKey(const json &item)
{
    std::string geometry;
    if (item.is_object() && item.contains("latlng")) {
        geometry = "p" + coordinateKeyText(item["latlng"]);
    } else if (item.is_object() && item.contains("latlngs") && item["latlngs"].is_array()) {
        geometry = "l";
        for (const json &point : item["latlngs"])
            geometry += coordinateKeyText(point) + ";";
    }
    // The separator keeps neighbouring fields apart: name "ab" with description "c" gives another
    // key than "a" with "bc". The id, the time and pinIcon are not in the key, so records that
    // differ only there get the same one.
    const char sep = '\x1F';
    std::string key = itemStringField(item, "type", 64);
    key += sep;
    key += itemStringField(item, "name", 200);
    key += sep;
    key += itemStringField(item, "desc", 20000);
    key += sep;
    key += lowerAscii(itemStringField(item, "color", 16));
    key += sep;
    key += geometry;
    return key;
}

std::string itemCompactText(const json &item) { return item.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<ItemValues> itemValues(const json &item)
{
    if (!item.is_object())
        return std::nullopt;
    ItemValues values;
    const std::string type = itemStringField(item, "type", 64);
    const auto latlngs = item.find("latlngs");
    const auto latlng = item.find("latlng");
    if (latlngs != item.end() && latlngs->is_array() && latlngs->size() >= 2) {
        std::vector<vesk::gis::Coord> coords;
        for (const json &point : *latlngs) {
            // Counts accepted points only, so skipped invalid ones do not use up the limit.
            if (coords.size() >= kMaxItemCoordinates)
                break;
            if (const auto c = parseLatLng(point))
                coords.push_back(*c);
        }
        // Two members are not enough, two valid points are needed; a latlng beside them is not
        // tried instead.
        if (coords.size() < 2)
            return std::nullopt;
        // Two points make a line whatever the type says, as they enclose no area. Three or more
        // with a type outside lineItemTypes, even an unknown one, make a polygon.
        if (lineItemTypes().count(type) > 0 || coords.size() == 2) {
            values.geometry = vesk::gis::makeLine(std::move(coords));
        } else {
            const vesk::gis::Coord first = coords.front();
            // Closes the ring: A B C becomes A B C A.
            coords.push_back(first);
            values.geometry = vesk::gis::makePolygon(std::move(coords));
        }
    } else if (latlng != item.end() && parseLatLng(*latlng)) {
        const vesk::gis::Coord c = *parseLatLng(*latlng);
        // makePoint takes the longitude first, while parseLatLng and the record name the latitude
        // first.
        values.geometry = vesk::gis::makePoint(c.lon, c.lat);
    } else {
        return std::nullopt;
    }
    // The byte limits for name and description match those in mapItemContentKey; if only one side
    // changed, a text cut here could give another key than the full record.
    values.name = itemStringField(item, "name", 200);
    values.desc = itemStringField(item, "desc", 20000);
    values.colour = itemColourOrDefault(itemStringField(item, "color", 16));
    if (values.geometry.kind == vesk::gis::GeometryKind::Point) {
        const std::string pin = itemStringField(item, "pinIcon", 40);
        // A pin that fails the test is lost, since pinIcon is a core key and does not reach the
        // extras either.
        if (isValidSymbolName(pin))
            values.symbol = pin;
    }
    values.extras = json::object();
    for (const auto &[key, value] : item.items()) {
        if (coreItemKeys().count(key) == 0)
            values.extras[key] = value;
    }
    return values;
}

} // namespace vesk::gis::document
