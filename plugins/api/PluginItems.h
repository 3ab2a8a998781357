#pragma once

// The map items as plugins see them, and the conversions between that form
// and the stored map-item records of the Map Items layers.
//
// A plugin reads `MapItem` objects (toPluginItem) and writes `NewItem`
// objects or patches of them (parsePluginItem). Every check of
// parsePluginItem has a fixed place in a fixed order, so the first problem
// found is the one reported; objects are walked in the byte order of their
// keys. Text limits count bytes of UTF-8. Pure functions, re-entrant.
//
// Limits: names 200 bytes, notes 20,000 bytes, symbols 64 bytes, field
// values 500 bytes, lines and areas 100,000 points.

#include "base/Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::plugins {

// Stored types that read as lines and as areas.
const std::vector<std::string> &lineItemTypes();
const std::vector<std::string> &areaItemTypes();

// The field blocks and their allowed names: "clue" and "sar".
struct ItemFieldBlock {
    std::string name;
    std::vector<std::string> fields;
};
const std::vector<ItemFieldBlock> &itemFieldBlocks();

inline constexpr std::size_t kMaxItemNameBytes = 200;
inline constexpr std::size_t kMaxItemNotesBytes = 20000;
inline constexpr std::size_t kMaxItemSymbolBytes = 64;
inline constexpr std::size_t kMaxItemFieldBytes = 500;
inline constexpr std::size_t kMaxItemPoints = 100000;

// "point", "line", "area" or "circle" of a stored record.
std::string pluginItemKind(const nlohmann::json &record);
// The stored type of a kind ("marker" for anything unknown).
std::string storedItemType(const std::string &kind);
// (latitude, longitude) of {"lat","lng"}, [lat, lon, ...] or {"lat","lon"}.
std::optional<std::pair<double, double>> readLatLng(const nlohmann::json &value);
bool latLonInRange(double lat, double lon);
// The text value of `key` in `object`, else empty.
std::string itemText(const nlohmann::json &object, const char *key);
// Text as it stands, integers in decimal, other numbers as their JSON text.
std::string itemIdText(const nlohmann::json &value);

// The script item of a stored record. Never fails.
nlohmann::json toPluginItem(const nlohmann::json &record);

// The stored record built from a script item (a whole new item when
// `existing` is null, else a patch over it), stamped with `nowMs`; a
// failure when the item is refused.
base::Result<nlohmann::json> parsePluginItem(const nlohmann::json &item, const nlohmann::json *existing, const std::string &id,
                                             std::int64_t nowMs);

// Merges script-side `fields` into the record's "sar" and "clue" blocks;
// empty text when accepted, else the first problem.
std::string validateItemFields(nlohmann::json &record, const nlohmann::json &fields);

} // namespace vesk::plugins
