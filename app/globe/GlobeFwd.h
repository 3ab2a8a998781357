#pragma once

// The globe's names for headers that use them without their definitions:
// the view, its pointer interaction and the style tweak layers.

namespace vesk::app::globe {
class GlobeView;
class MapInteraction;
class StyleTweakLayers;
} // namespace vesk::app::globe
