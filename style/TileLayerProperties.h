#pragma once

// The bridge from decoded vector tile layers to style expressions: a layer's
// key table interned and its value table converted once, so that every
// feature of the layer is evaluated through indices, without building a
// property map or comparing names per feature.

#include "style/Expression.h"
#include "style/VectorTileDecoder.h"

#include <vector>

namespace vesk::style {

// A tile value as an expression value: text, number or boolean.
Value valueFromTile(const vesk::style::TileValue &value);

class TileLayerProperties {
public:
    // Takes `layer`'s tables; the layer must outlive the answers of
    // feature() and stay unchanged while they are used. Buffers are reused
    // from layer to layer.
    void assign(const vesk::style::DecodedLayer &layer);

    // The properties of one of the assigned layer's features.
    IndexedProperties feature(const vesk::style::DecodedLayer::Feature &feature) const
    {
        return IndexedProperties{m_keys.data(), m_values.data(), m_tags + 2 * std::size_t{feature.firstTag}, feature.tagCount};
    }

private:
    std::vector<PropertyKey> m_keys;
    std::vector<Value> m_values;
    const std::uint32_t *m_tags = nullptr;
};

} // namespace vesk::style
