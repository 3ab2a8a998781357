#pragma once

// The globe's names for headers that use them without their definitions:
// the view, its pointer interaction and the style tweak layers, and the
// parts the view is made of.

namespace vesk::app::globe {
class GlobeView;
class MapInteraction;
class StyleTweakLayers;

class GlobeMeasure;
class GlobeProfile;
class GlobeSources;
class GlobeTints;
class GpsControls;
class GridLabels;
class HeightSampler;
class MapControls;
class MapLegend;
class ReadoutCard;
class ScaleBar;
class ToolPill;
} // namespace vesk::app::globe
