#pragma once

#include <string>

#include "gis/document/GisLayer.h"

namespace vesk::app {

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

// Whether the whole text is 1 to 40 of A-Z, a-z, 0-9, "_" and "-".
bool isValidSymbolName(const std::string &name);

} // namespace vesk::app
