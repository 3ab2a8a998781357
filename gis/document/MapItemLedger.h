#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace vesk::app {

// The program's memory of its shared map items: a change hash and time per
// sync id, tombstones of deleted items and each item's extra fields. One
// process-wide object, loaded from the settings on first use and written
// back part by part.
struct MapItemLedger {
    struct Entry {
        std::string hash;
        int64_t time = 0;
    };

    bool loaded = false;
    std::map<std::string, Entry> entries;       // "items/ledger"
    std::map<std::string, int64_t> tombstones;  // "items/tombstones"
    std::map<std::string, uint64_t> locations;  // not stored
    std::map<std::string, std::string> extras;  // "items/extras"
    bool entriesChanged = false;
    bool tombstonesChanged = false;
    bool extrasChanged = false;
    int busy = 0;
};

// How long a tombstone is kept: 120 days.
inline constexpr int64_t tombstoneLifetimeMs = 10'368'000'000;

// The process-wide ledger; the first call loads it.
MapItemLedger &mapItemLedger();
// Writes every changed part to its settings key and clears its mark.
void saveMapItemLedger();

// The id's extras as a JSON object; an empty object when there are none or
// they are not an object.
nlohmann::json mapItemExtras(const std::string &id);
// Stores the id's extras as compact JSON text and saves the ledger; empty
// extras (null, an empty object or array) remove the id's entry.
void setMapItemExtras(const std::string &id, const nlohmann::json &extras);

} // namespace vesk::app
