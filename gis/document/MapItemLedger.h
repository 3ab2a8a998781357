#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::gis::document {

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
    int heldSaves = 0; // MapItemLedgerBatch
};

// How long a tombstone is kept: 120 days.
inline constexpr int64_t tombstoneLifetimeMs = 10'368'000'000;

// The process-wide ledger; the first call loads it.
MapItemLedger &mapItemLedger();
// Writes every changed part to its settings key and clears its mark.
void saveMapItemLedger();

// Holds the ledger's saves back for its life, so that many changes in a
// row (a synchronisation applying thousands of items) write it once, when
// the outermost batch ends. GUI thread only.
class MapItemLedgerBatch {
public:
    MapItemLedgerBatch();
    ~MapItemLedgerBatch();
    MapItemLedgerBatch(const MapItemLedgerBatch &) = delete;
    MapItemLedgerBatch &operator=(const MapItemLedgerBatch &) = delete;
};

// The clock of every map-item timeline rule (tombstone expiry, change and
// deletion times): ms since 1970. The system clock unless a test sets one.
int64_t mapItemNow();
void setMapItemClock(std::function<int64_t()> clock);

// The change hash of a text: 64-bit FNV-1a with the starting value
// 0x14650FB0739D0383 (not the published basis; kept as stored hashes use
// it) and the prime 0x100000001B3, as "<unsigned decimal>:<length>".
std::string itemContentHash(const std::string &text);
// Whether the id has a tombstone at or after `updatedAt`.
bool isTombstoned(const std::string &id, int64_t updatedAt);
// Every tombstone (id, deletion time) in id order.
std::vector<std::pair<std::string, int64_t>> mapItemTombstones();

// The id's extras as a JSON object; an empty object when there are none,
// they are not an object, or they nest deeper than outside JSON may.
nlohmann::json mapItemExtras(const std::string &id);
// Stores the id's extras as compact JSON text and saves the ledger; empty
// extras (null, an empty object or array) remove the id's entry.
void setMapItemExtras(const std::string &id, const nlohmann::json &extras);

} // namespace vesk::gis::document
