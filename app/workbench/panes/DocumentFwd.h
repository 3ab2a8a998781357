#pragma once

// The names of the document, its layers and attribute model, and the map
// that draws it, for the workbench's headers that use them without their
// definitions.

#include "gis/document/GisDocumentFwd.h"

namespace vesk::map::document {
class GisMap;
}
