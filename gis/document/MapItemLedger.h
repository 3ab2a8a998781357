#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/NonCopyable.h"
#include "base/Clock.h"

namespace vesk::gis::document {

// The program's memory of its shared map items: a change hash and time per
// sync id, tombstones of deleted items and each item's extra fields, and
// (not stored) the layer each listed item was last seen on. One
// process-wide object, like the settings it mirrors, loaded on first use and
// written back part by part: each part is written only when an operation
// changed it. The ledger reads no clock: operations that need the time are
// handed it. GUI thread only.
//
// Saves are encoded and written by the settings writer's thread from a copy
// of the parts that it keeps itself: each save hands it the changes made
// since the one before, so the work a save leaves on this thread grows with
// those changes, not with the ledger. The changes waiting for a save are
// bounded by the size of their part (past that, the part is handed over
// whole).
class MapItemLedger {
public:
    struct Entry {
        std::string hash;
        int64_t time = 0;
    };

    // Reads the stored parts ("items/ledger", "items/extras",
    // "items/tombstones") in place of what it held; tombstones as old as the
    // lifetime at `nowMs` or older are dropped and the stored list is marked
    // for rewriting.
    void load(int64_t nowMs);
    bool loaded() const { return m_loaded; }
    // Forgets everything and marks every part changed, so the next save
    // writes empty parts.
    void clear();

    const std::map<std::string, Entry> &entries() const { return m_entries; }
    // The id's entry; null when it has none.
    const Entry *entry(const std::string &id) const;
    void setEntry(const std::string &id, Entry entry);
    void eraseEntry(const std::string &id);

    const std::map<std::string, int64_t> &tombstones() const { return m_tombstones; }
    std::optional<int64_t> tombstone(const std::string &id) const;
    // The id's tombstone at `time`, unless it has a later one.
    void addTombstone(const std::string &id, int64_t time);
    // Whether the id had a tombstone.
    bool eraseTombstone(const std::string &id);

    // The layer an item was last listed or applied on (not stored).
    const std::map<std::string, uint64_t> &locations() const { return m_locations; }
    void setLocation(const std::string &id, uint64_t layerId) { m_locations[id] = layerId; }
    void eraseLocation(const std::string &id) { m_locations.erase(id); }

    const std::map<std::string, std::string> &extras() const { return m_extras; }
    // The id's extras as stored (compact JSON text); null when none.
    const std::string *extrasText(const std::string &id) const;
    void setExtrasText(const std::string &id, std::string text);
    // Whether the id had extras; the part is marked changed either way.
    bool eraseExtras(const std::string &id);

    bool entriesChanged() const { return m_entriesChanged; }
    bool tombstonesChanged() const { return m_tombstonesChanged; }
    bool extrasChanged() const { return m_extrasChanged; }

    // An apply or delete runs while busy: the listing then turns no vanished
    // item into a tombstone.
    bool busy() const { return m_busy > 0; }
    void beginBusy() { ++m_busy; }
    void endBusy() { --m_busy; }

    // Whether any part changed since it was last saved.
    bool changed() const { return m_entriesChanged || m_tombstonesChanged || m_extrasChanged; }

    MapItemLedger();
    ~MapItemLedger();
    // Not copied (a copy would share the writer's copy of the parts); a
    // ledger moved in takes its own along.
    MapItemLedger(const MapItemLedger &) = delete;
    MapItemLedger &operator=(const MapItemLedger &) = delete;
    MapItemLedger(MapItemLedger &&) = default;
    MapItemLedger &operator=(MapItemLedger &&) = default;

    // Writes every changed part to its settings key and clears its mark;
    // nothing while saves are held (MapItemLedgerBatch). Returns once the
    // parts (and any background save before them) are in the settings.
    void save();
    // As save, but returns at once: the parts are encoded and written by the
    // settings writer's thread (SettingsWriter), so that a ledger of tens of
    // thousands of items does not hold the window.
    void saveInBackground();
    void holdSaves() { ++m_heldSaves; }
    // Ends one hold; the outermost end saves.
    void releaseSaves();
    // Ends one hold without saving: the changes stay marked and the next
    // save writes them.
    void releaseSavesLater() { --m_heldSaves; }

    struct Mirror;

private:
    // The changes of one part since it was last handed to the mirror: the
    // part whole (after a load or clear) and the rows set (a value) or
    // erased (none) since, in order.
    template <class Row>
    struct Journal {
        std::optional<std::map<std::string, Row>> whole;
        std::vector<std::pair<std::string, std::optional<Row>>> changes;
    };
    template <class Row>
    static void note(Journal<Row> &journal, const std::map<std::string, Row> &part, const std::string &id,
                     std::optional<Row> row);
    // Hands every part's changes to the mirror and has the writer write the
    // changed parts; their marks are cleared.
    void handOver();

    bool m_loaded = false;
    std::map<std::string, Entry> m_entries;
    std::map<std::string, int64_t> m_tombstones;
    std::map<std::string, uint64_t> m_locations;
    std::map<std::string, std::string> m_extras;
    bool m_entriesChanged = false;
    bool m_tombstonesChanged = false;
    bool m_extrasChanged = false;
    int m_busy = 0;
    int m_heldSaves = 0;
    Journal<Entry> m_entriesJournal;
    Journal<int64_t> m_tombstonesJournal;
    Journal<std::string> m_extrasJournal;
    std::shared_ptr<Mirror> m_mirror;
};

// How long a tombstone is kept: 120 days.
inline constexpr int64_t tombstoneLifetimeMs = 10'368'000'000;

// The process-wide ledger. The first call loads it, dropping tombstones past
// their lifetime at the clock's time: the document hands in its own clock.
MapItemLedger &mapItemLedger(const vesk::base::Clock &clock = vesk::base::systemClock());
// The process-wide ledger's save.
void saveMapItemLedger();
// The process-wide ledger's saveInBackground.
void saveMapItemLedgerInBackground();

// Holds the ledger's saves back for its life, so that many changes in a
// row (a synchronisation applying thousands of items) write it once, when
// the outermost batch ends. GUI thread only.
class MapItemLedgerBatch : private vesk::base::NonCopyable {
public:
    MapItemLedgerBatch();
    ~MapItemLedgerBatch();
};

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
