#pragma once

// The overlays the engine drapes over the globe, made from a layer's
// source. Every overlay asks for one texel per screen pixel. Zooms: the
// maximum is raised to the minimum, then a negative minimum becomes 0.

#include "base/Result.h"
#include "map/engine/archives/TileArchive.h"
#include "map/engine/facade/ImageryFactories.h"
#include "map/engine/facade/LayerRegistry.h"
#include "map/overlays/providers/SourceBreaker.h"
#include "map/tiles/raster/RasterOverlay.h"

#include <functional>
#include <memory>
#include <string>

namespace vesk::map::overlays {

using OverlayPtr = std::shared_ptr<vesk::map::tiles::RasterOverlay>;

// Tiles of an image archive (PNG, JPEG, WebP tiles), over the archive's
// zooms and bounds.
OverlayPtr makeArchiveOverlay(const std::string &name, std::shared_ptr<vesk::map::engine::TileArchive> archive);
// Tiles of a {z}/{x}/{y} template ("{-y}" counts rows from the south,
// "{bbox-epsg-3857}" is the tile's box); a local path becomes a file URL.
// A minimum zoom above 0 serves only levels from it on (4 loads at once, a
// breaker against failing servers); shallower tiles are transparent.
OverlayPtr makeTemplateOverlay(const std::string &name, const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom,
                               int32_t tileSize);
// Bing Maps ("bing:"), Azure Maps ("azure:") and Cesium ion ("ion:")
// sources with the user's key; a failure gives the reason.
base::Result<OverlayPtr> makeKeyedOverlay(const std::string &name, const std::string &source, const std::string &key,
                                          std::function<void(const std::string &)> onError);
// A WMS 1.1.1 (`wms`) or ArcGIS MapServer export service in 256 × 256
// Web Mercator tiles.
OverlayPtr makeServiceOverlay(const std::string &name, const std::string &url, const std::string &layers,
                              const std::string &dynamicLayers, bool wms, int32_t minZoom, int32_t maxZoom);
// One georeferenced image, resampled for each overlay tile.
OverlayPtr makeImageOverlay(const std::string &name, std::shared_ptr<const vesk::map::engine::GeoImage> image);

// Terrain overlays computed from terrarium DEM tiles of a local archive
// or a {z}/{x}/{y} template, over levels up to the DEM's deepest (tiles
// shallower than the minimum zoom are transparent): slope classes, or the
// direction slopes face with `aspect`; sun shading or colouring by bands
// with `options` (the shade overlay takes the archive when one is given).
OverlayPtr makeSlopeOverlay(const std::string &name, std::shared_ptr<vesk::map::engine::TileArchive> archive, int32_t minZoom,
                            int32_t maxZoom, bool aspect, bool colourBlind);
OverlayPtr makeSlopeTemplateOverlay(const std::string &name, const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom,
                                    bool aspect, bool colourBlind);
OverlayPtr makeShadeOverlay(const std::string &name, const std::string &source,
                            std::shared_ptr<vesk::map::engine::TileArchive> archive, int32_t minZoom, int32_t maxZoom,
                            const vesk::map::engine::SlopeOptions &options);

// Vector tiles of a {z}/{x}/{y} template or an archive painted with a
// compiled style into 512-pixel tiles, offered down to level 20 at least
// (deeper tiles are painted from the source's deepest level). Without
// template and archive, the style's TileJSON address names the tiles.
OverlayPtr makeVectorOverlay(const std::string &name, std::shared_ptr<const vesk::style::VectorStyle> style,
                             const std::string &urlTemplate, std::shared_ptr<vesk::map::engine::TileArchive> archive,
                             int32_t minZoom, int32_t maxZoom, double pixelScale);

// These factories as the table of the engine's layer construction, for the
// engine's services (EngineServices::imagery).
vesk::map::engine::ImageryFactories makeImageryFactories();

// For tests: the gated template overlay with its breaker's clock.
OverlayPtr makeGatedTemplateOverlay(const std::string &name, const std::string &urlTemplate, int32_t gateZoom, int32_t maxZoom,
                                    int32_t tileSize, SourceBreaker::Clock clock);

} // namespace vesk::map::overlays
