#pragma once

// The document's names for headers that use them without their
// definitions: the document, its layers and attribute model, its map-item
// store, its live items, its sliced copies and the layers a project could
// not open.

namespace vesk::gis::document {
class AttributeModel;
class GisDocument;
class MapItemStore;
struct GisLayer;
struct LiveLine;
class SlicedSnapshot;
struct UnavailableLayer;
} // namespace vesk::gis::document
