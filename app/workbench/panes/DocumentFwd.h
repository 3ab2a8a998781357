#pragma once

// The names of the document, its layers and attribute model, and the map
// that draws it, for the workbench's headers that use them without their
// definitions.

namespace vesk::gis::document {
class AttributeModel;
class GisDocument;
struct GisLayer;
} // namespace vesk::gis::document
namespace vesk::map::document {
class GisMap;
}
