#pragma once

// The map-item record: the one JSON object in which a marker, line or area
// of the user's Map Items layers travels everywhere outside the document
// (team links, Team Sync, the account, plugins, the item panes). Keys:
// "id", "type", "name", "desc", "color", "latlng" or "latlngs", "pinIcon",
// "updatedAt" and any extra keys, which are kept in the ledger's extras.
//
// Records are nlohmann JSON values with sorted keys; written compactly
// (itemCompactText) the same content always gives the same bytes, which
// the change hash and the Cursor-on-Target payload rely on. Texts that are
// not valid UTF-8 are repaired (U+FFFD) when a record is written, never
// thrown out of a caller.
//
// Free functions over plain values; GUI thread only where the ledger is
// read (mapItemJson, applyItemValues).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "gis/document/GisLayer.h"

namespace vesk::gis::document {

using json = nlohmann::json;

// One item as listMapItems gives it: its sync id, the layer holding its
// feature, its record (mapItemJson) and its ledger time.
struct MapItemEntry {
    std::string id;
    uint64_t layerId = 0;
    json item;
    int64_t updatedAt = 0;
};

// Keys never kept as extras: "id", "name", "desc", "color", "pinIcon",
// "latlng", "latlngs", "updatedAt", "syncedAt", "photo".
const std::set<std::string> &coreItemKeys();

// The record's type families and id. The plugin host reads stored item
// types by wider lists of its own under the same names in vesk::app, so
// these live in `items`.
namespace items {
// "line", "track", "assignment-line", "bearing", "freedraw", "route".
const std::set<std::string> &lineItemTypes();
// "polygon", "highlight", "assignment-area", "buffer".
const std::set<std::string> &areaItemTypes();
// The "id" member as text: a string as it is, any other value as its
// compact JSON text (42 gives "42"); empty when absent or not an object.
std::string itemIdText(const json &item);
} // namespace items

// A JSON number truncated towards zero to 64 bits, saturating; 0 for
// anything that is no finite number.
int64_t truncatedNumber(const json &value);

// At most 100,000 coordinates are read from one record.
inline constexpr std::size_t kMaxItemCoordinates = 100000;
// The colour an item without a usable one gets.
inline constexpr const char *kDefaultItemColour = "#EF4444";

// Whether the id is 1 to 64 of A-Z, a-z, 0-9, ":", ".", "_" and "-".
bool isValidItemId(const std::string &id);
// "updatedAt" truncated towards zero (saturating); 0 when absent, not a
// number or the item is not an object.
int64_t itemUpdatedAt(const json &item);
// The member's string cut to at most `maxBytes` bytes at a character
// boundary; empty when missing or not a string.
std::string itemStringField(const json &item, const char *key, std::size_t maxBytes);
// "#" and 3 to 8 hexadecimal digits within 16 bytes, else "#EF4444".
std::string itemColourOrDefault(const std::string &colour);

// A coordinate object {"lat": number, "lng": number} within ±90 / ±180;
// strings do not count. Altitude NaN.
std::optional<vesk::gis::Coord> parseLatLng(const json &value);
json latLngJson(const vesk::gis::Coord &coord);

// The field's value as text (valueToText); empty for a bad index.
std::string featureText(const vesk::gis::Feature &feature, int field);
// Stores text in the field, extending the value list with nulls; ignored
// for a negative index.
void setFeatureText(vesk::gis::Feature &feature, int field, const std::string &text);

// The record of one feature of a Map Items layer; `syncIdField` is the
// index of its "sync_id" field. Empty without a sync id or a geometry that
// forms a record. Merges the stored extras of the id.
std::optional<json> mapItemJson(const GisLayer &layer, const vesk::gis::Feature &feature, int syncIdField);
// A copy of the entry's record with "updatedAt" set to the entry's time.
json itemJsonWithTime(const MapItemEntry &entry);
// The key that finds records of equal content: type, name, description,
// colour (lower case) and coordinates in millionths of a degree, joined by
// the byte 0x1F. Times, ids and extras do not take part.
std::string mapItemContentKey(const json &item);
// The compact text of a record (sorted keys, no spaces, UTF-8, invalid
// bytes repaired as U+FFFD).
std::string itemCompactText(const json &item);

// What a record's values make of a feature.
struct ItemValues {
    vesk::gis::Geometry geometry;
    std::string name;
    std::string desc;
    std::string colour;
    std::string symbol; // points only; empty clears
    json extras;        // the members outside coreItemKeys, an object
};
// The record's geometry, texts and extras; nothing when its geometry
// cannot be read (fewer than 2 valid vertices in "latlngs", no valid
// "latlng").
std::optional<ItemValues> itemValues(const json &item);

} // namespace vesk::gis::document
