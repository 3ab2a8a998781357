#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gis/document/GisLayer.h"
#include "gis/document/MapItemRecord.h"
#include "gis/document/MapItemStore.h"

namespace vesk::gis::document {

class GisDocument;

// A layer of the user's shared map items: editable, not live, without a
// source path, a raster or a service part, named "Map Items…".
bool isMapItemsLayer(const GisLayer &layer);

// On a map-items layer: adds the "sync_id" field (and "symbol" on point
// layers), gives every feature a sync id unique within the layer and moves
// stored pin icons into "symbol". Returns whether the layer changed; any
// other layer is left untouched. Emits nothing.
bool prepareMapItemsLayer(GisLayer &layer);

// A new sync id: "vq-" and the first 18 characters of a random UUID.
std::string newItemSyncId();

// prepareMapItemsLayer on every Map Items layer, announcing (layerChanged)
// each layer it changed; true when any changed.
bool prepareAllMapItemsLayers(GisDocument &doc);
// The Map Items layers, top layer first.
std::vector<GisLayer *> mapItemsLayers(GisDocument &doc);

// Every item of the Map Items layers (top layer first, features in stored
// order) as a record with its ledger time. Moves the time of an item whose
// content changed to max(now, time + 1), turns an item that vanished from a
// layer that still exists into a tombstone (unless an apply or delete is
// running), and saves the ledger.
std::vector<MapItemEntry> listMapItems(GisDocument &doc);
// What a MapItemListing keeps beside each entry's id, text and time.
struct MapItemListingOptions {
    // Each item's content key, for duplicateIds.
    bool contentKeys = false;
    // Each entry's record; without, the entries' items are null (their
    // texts stay), which spares a caller that needs the texts alone the
    // memory and the freeing of every record.
    bool records = true;
};

// listMapItems a slice at a time, for a caller that answers between slices
// (the account's synchronisation over tens of thousands of items). Each
// step lists features until its time is up, moving ledger times as
// listMapItems does; the step that lists the last feature turns vanished
// items into tombstones (unless an apply or delete is running) and saves
// the ledger. The place reached is kept between steps, so a caller whose
// document changed meanwhile calls restart(). Holds one entry per item,
// with its compact text and, when asked, its content key. GUI thread only.
class MapItemListing {
public:
    explicit MapItemListing(GisDocument &doc, MapItemListingOptions options = {});

    // Lists for about `budget` (to the end when it is zero); whether the
    // listing is complete.
    bool step(std::chrono::microseconds budget);
    bool complete() const { return m_complete; }
    // Starts over from the first feature, at the current time.
    void restart();

    // In listMapItems order: the entries, the compact text of each record
    // (itemCompactText) and, when asked, each mapItemContentKey.
    std::vector<MapItemEntry> &entries() { return m_entries; }
    std::vector<std::string> &texts() { return m_texts; }
    // The ids removeDuplicateMapItems deletes, in its order: of every group
    // of two or more items with the same content key, all but the smallest
    // id. Empty without content keys.
    std::vector<std::string> duplicateIds() const;

private:
    GisDocument &m_doc;
    MapItemListingOptions m_options;
    int64_t m_now = 0;
    std::vector<uint64_t> m_layers;
    std::size_t m_layer = 0;
    std::size_t m_feature = 0;
    bool m_complete = false;
    std::vector<MapItemEntry> m_entries;
    std::vector<std::string> m_texts;
    // Each listed entry's index beside the hash of its id (sorted once the
    // listing is complete), and with content keys the keys one after
    // another in one text, m_keyEnds[i] the end of entry i's: flat, so that
    // a listing of tens of thousands of items is freed in a few blocks.
    std::vector<std::pair<std::size_t, std::size_t>> m_idHashes;
    std::string m_keys;
    std::vector<std::size_t> m_keyEnds;
};

// The first feature, top layer first, whose sync id is `id` (the
// document's MapItemStore).
std::optional<MapItemLocation> findMapItem(GisDocument &doc, const std::string &id);
// The feature's sync id on a Map Items layer; nothing otherwise or when empty.
std::optional<std::string> featureSyncId(const GisLayer &layer, std::size_t index);
// Inserts, updates or moves the item's feature. Refused (false, nothing
// changed): not an object, a bad id, tombstoned at or after its time, a
// known item without a strictly newer time, no readable geometry. A new
// item goes to a Map Items layer of its kind (made when there is none),
// never into another drawn layer.
bool applyMapItem(GisDocument &doc, const nlohmann::json &item);
// applyMapItem on each item in order (a null entry is refused), with one
// ledger save and one change notice per layer changed at the end; whether
// each was applied. With `records`, the compact text of each applied
// item's record as the layers now hold it (as listMapItems would give it;
// empty where refused). Each item is found in the document's MapItemStore,
// so the work grows with the items given.
std::vector<bool> applyMapItems(GisDocument &doc, const std::vector<const nlohmann::json *> &items,
                                std::vector<std::string> *records = nullptr);
// Records a tombstone (at `time`, or now when below 1; an existing newer
// one stays), forgets the ledger entry and extras, and removes the feature;
// true when one was removed.
bool deleteMapItem(GisDocument &doc, const std::string &id, int64_t time);
// deleteMapItem on each (sync id, time) in order: one ledger save and one
// change notice per layer changed; the number of features removed. The
// n-th deletion of an id removes its n-th place (top layer first).
int deleteMapItems(GisDocument &doc, const std::vector<std::pair<std::string, int64_t>> &deletions);
// The listMapItems entry of one sync id (its item as findMapItem finds
// it), with the same ledger update for it, listed at `now`; with `text`,
// the record's compact text. Nothing when no Map Items layer holds it or
// its feature gives no record. No tombstones are made and nothing is saved.
std::optional<MapItemEntry> mapItemEntry(GisDocument &doc, const std::string &id, int64_t now, std::string *text = nullptr);
// mapItemEntry of each of the given sync ids (once each, in order, at the
// document's time) and one ledger save. Work grows with the ids given.
std::vector<MapItemEntry> mapItemEntries(GisDocument &doc, const std::vector<std::string> &ids);
// Deletes all but the smallest id of every group of items with the same
// content key; the number of features removed.
int removeDuplicateMapItems(GisDocument &doc);

// Whether the whole text is 1 to 40 of A-Z, a-z, 0-9, "_" and "-".
bool isValidSymbolName(const std::string &name);

} // namespace vesk::gis::document
