#pragma once

// The overlays' names for headers that use them without their definitions:
// the map keys and the basemap catalogue's entries.

namespace vesk::map::overlays {
struct BasemapSpec;
class MapKeys;
} // namespace vesk::map::overlays
