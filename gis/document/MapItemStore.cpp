/*
 * Finds map items by sync id through two lazily filled caches: the ids of the Map Items layers
 * from the top down, and for each such layer a hash map from sync id to feature index. A look-up
 * takes the layer order, then asks the layers in turn, filling a dropped map with one walk of the
 * features. Change reports mostly clear flags, so the cost of a change falls on the next look-up
 * that needs the data.
 */
#include "gis/document/MapItemStore.h"

#include "gis/document/GisDocument.h"
#include "gis/document/MapItemRecord.h"
#include "gis/document/MapItemsLayer.h"

namespace vesk::gis::document {

MapItemStore::MapItemStore(GisDocument &doc) : m_doc(doc) {}

const std::vector<uint64_t> &MapItemStore::order()
{
    if (!m_orderBuilt) {
        m_order.clear();
        for (const GisLayer *layer : m_doc.layersTopFirst())
            if (isMapItemsLayer(*layer))
                m_order.push_back(layer->id);
        // Places of layers that left the order go with them.
        std::unordered_map<uint64_t, LayerPlaces> kept;
        for (const uint64_t id : m_order)
            if (auto it = m_layers.find(id); it != m_layers.end())
                kept.emplace(id, std::move(it->second));
        // Maps that were already built are moved across, so after a mere reorder the next look-up
        // walks no features.
        m_layers = std::move(kept);
        m_orderBuilt = true;
    }
    return m_order;
}

MapItemStore::LayerPlaces *MapItemStore::placesOf(GisLayer &layer, int syncField)
{
    if (syncField < 0)
        return nullptr;
    LayerPlaces &places = m_layers[layer.id];
    if (!places.built) {
        places.places.clear();
        const auto &features = layer.features.features;
        places.places.reserve(features.size());
        // The first index of an id stays: with the same id at 3 and 7, try_emplace ignores 7.
        for (std::size_t i = 0; i < features.size(); ++i)
            places.places.try_emplace(featureText(features[i], syncField), i);
        places.built = true;
    }
    return &places;
}

std::optional<MapItemLocation> MapItemStore::placeIn(uint64_t layerId, const std::string &id)
{
    GisLayer *layer = m_doc.mutableLayer(layerId);
    if (!layer || !isMapItemsLayer(*layer))
        return std::nullopt;
    const int syncField = layer->features.fieldIndex("sync_id");
    LayerPlaces *places = placesOf(*layer, syncField);
    if (!places)
        return std::nullopt;
    const auto it = places->places.find(id);
    if (it == places->places.end())
        return std::nullopt;
    const auto &features = layer->features.features;
    if (it->second >= features.size() || featureText(features[it->second], syncField) != id) {
        // Every change is reported, so this does not happen; should one slip
        // by, the layer's places are found again rather than trusted.
        places->built = false;
        // Filling the map again clears it, which leaves the old iterator dangling, hence the
        // second look-up.
        places = placesOf(*layer, syncField);
        const auto again = places->places.find(id);
        if (again == places->places.end())
            return std::nullopt;
        return MapItemLocation{layer, again->second};
    }
    return MapItemLocation{layer, it->second};
}

std::optional<MapItemLocation> MapItemStore::find(const std::string &id)
{
    for (const uint64_t layerId : order())
        if (std::optional<MapItemLocation> place = placeIn(layerId, id))
            return place;
    return std::nullopt;
}

std::vector<MapItemLocation> MapItemStore::places(const std::string &id)
{
    std::vector<MapItemLocation> out;
    for (const uint64_t layerId : order())
        if (std::optional<MapItemLocation> place = placeIn(layerId, id))
            out.push_back(*place);
    return out;
}

MapItemStore::Item MapItemStore::item(const std::string &id)
{
    const MapItemLedger &ledger = mapItemLedger(m_doc.clock());
    return Item{find(id), ledger.entry(id), ledger.tombstone(id), ledger.extrasText(id)};
}

void MapItemStore::added(uint64_t layerId, const std::string &id, std::size_t index)
{
    const auto it = m_layers.find(layerId);
    // A map not yet built is left alone, since the walk that builds it will meet this feature too.
    if (it != m_layers.end() && it->second.built)
        it->second.places.try_emplace(id, index);
}

void MapItemStore::removed(uint64_t layerId) { layerChanged(layerId); }

int64_t MapItemStore::nextFeatureId(GisLayer &layer)
{
    // With a largest id of 7 the first call gives 8 and keeps 9 for the next one. The count does
    // not look at the features again until layerChanged drops it.
    std::optional<int64_t> &next = m_layers[layer.id].nextId;
    if (!next)
        next = layer.features.nextId();
    return (*next)++;
}

void MapItemStore::layerChanged(uint64_t layerId)
{
    const auto it = m_layers.find(layerId);
    if (it != m_layers.end()) {
        it->second.built = false;
        it->second.nextId.reset();
    }
}

// The per-layer maps stay; order() discards the ones whose layer has gone.
void MapItemStore::layersChanged() { m_orderBuilt = false; }

void MapItemStore::invalidate()
{
    m_orderBuilt = false;
    m_order.clear();
    m_layers.clear();
}

} // namespace vesk::gis::document
