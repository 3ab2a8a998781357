#pragma once

// The overlay factories live in the overlays library, which builds on the
// engine; they reach the engine's layer construction through this table,
// filled once at start-up by vesk::map::engine::registerImageryFactories().

#include "map/engine/archives/TileArchive.h"

#include <functional>
#include <memory>
#include <string>

namespace vesk::tiles {
class RasterOverlay;
}

namespace vesk::map::engine {

struct GeoImage;

struct ImageryFactories {
    using Overlay = std::shared_ptr<vesk::tiles::RasterOverlay>;
    std::function<Overlay(const std::string &name, std::shared_ptr<TileArchive> archive)> archive;
    std::function<Overlay(const std::string &name, const std::string &urlTemplate, int32_t minZoom, int32_t maxZoom, int32_t tileSize)>
        urlTemplate;
    std::function<Overlay(const std::string &name, const std::string &source, const std::string &key,
                          std::function<void(const std::string &)> onError, std::string &error)>
        keyed;
    std::function<Overlay(const std::string &name, const std::string &url, const std::string &layers, const std::string &dynamicLayers,
                          bool wms, int32_t minZoom, int32_t maxZoom)>
        service;
    std::function<Overlay(const std::string &name, std::shared_ptr<const GeoImage> image)> image;
};

// Replaces the table; thread-safe.
void setImageryFactories(ImageryFactories factories);
// A copy of the table; a member is empty until the factories are registered.
ImageryFactories imageryFactories();

} // namespace vesk::map::engine
