#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gis/document/GisLayer.h"
#include "gis/document/MapItemLedger.h"

namespace vesk::gis::document {

class GisDocument;

// Where an item's feature is: its layer and its index in the features.
struct MapItemLocation {
    GisLayer *layer = nullptr;
    std::size_t index = 0;
};

// The document's map items keyed by sync id: for each Map Items layer
// (top layer first) the place of every sync id in it, so that an item is
// found without walking the layers, and beside the place the item's parts
// in the ledger. The document owns one and keeps it true: a change the
// document makes to a layer's features, or to the layers' set, names or
// order, drops what the store knew of that layer (or of the order), and it
// is found again on the next look-up, once per layer; the map-item
// operations that add, move or remove features report what they did
// (added, removed) so that runs of them keep their look-ups at O(1).
//
// Of two features with the same sync id the one in the upper layer wins,
// and within a layer the first in stored order, as a walk of the layers
// would find it. Holds one place per feature of the Map Items layers and
// one next feature id per such layer. GUI thread only.
class MapItemStore {
public:
    explicit MapItemStore(GisDocument &doc);

    // The item's place; nothing when no Map Items layer holds the id.
    std::optional<MapItemLocation> find(const std::string &id);
    // Every place of the id, top layer first (at most one per layer).
    std::vector<MapItemLocation> places(const std::string &id);

    // One item as the store holds it: its place and its ledger parts.
    struct Item {
        std::optional<MapItemLocation> place;
        const MapItemLedger::Entry *entry = nullptr;
        std::optional<int64_t> tombstone;
        const std::string *extras = nullptr;
    };
    Item item(const std::string &id);

    // A feature of `id` appended at `index` of the layer by a map-item
    // operation.
    void added(uint64_t layerId, const std::string &id, std::size_t index);
    // Features were removed from the layer: the places after them moved,
    // and its largest feature id may have gone.
    void removed(uint64_t layerId);
    // The id for a new feature of the layer (its largest id + 1, found once
    // per layer and counted on from there).
    int64_t nextFeatureId(GisLayer &layer);

    // The document changed the layer's features.
    void layerChanged(uint64_t layerId);
    // The document added, removed, renamed or moved layers.
    void layersChanged();
    // Forgets everything; it is found again on the next look-up.
    void invalidate();

private:
    struct LayerPlaces {
        bool built = false;
        std::unordered_map<std::string, std::size_t> places;
        std::optional<int64_t> nextId;
    };
    const std::vector<uint64_t> &order();
    // The layer's places, found again when they were dropped; null when the
    // layer is gone, is no Map Items layer or has no "sync_id" field.
    LayerPlaces *placesOf(GisLayer &layer, int syncField);
    std::optional<MapItemLocation> placeIn(uint64_t layerId, const std::string &id);

    GisDocument &m_doc;
    bool m_orderBuilt = false;
    std::vector<uint64_t> m_order;
    std::unordered_map<uint64_t, LayerPlaces> m_layers;
};

} // namespace vesk::gis::document
