#pragma once

#include "map/tiles/geo/Rectangle.h"
#include "map/tiles/image/ImageAsset.h"
#include "map/tiles/raster/CreditSystem.h"

#include <glm/vec2.hpp>
#include <memory>
#include <vector>

namespace vesk::map::tiles {

class RasterOverlayTileProvider;

// One image of an overlay covering a rectangle of the provider's
// projection, made for a tileset tile that shows `targetScreenPixels`. Made
// and changed on the main thread by its provider; shared by the tiles it
// is attached to. Releases its renderer resources when the last holder
// lets go.
class RasterOverlayTile {
public:
    // Failed: no image will come. Loaded: image decoded and prepared on a
    // worker, waiting for the main thread. Done: drawable.
    enum class LoadState { Failed = -1, Unloaded = 0, Loading = 1, Loaded = 2, Done = 3 };

    RasterOverlayTile(std::shared_ptr<RasterOverlayTileProvider> provider, const glm::dvec2 &targetScreenPixels,
                      const Rectangle &rectangle);
    ~RasterOverlayTile();
    RasterOverlayTile(const RasterOverlayTile &) = delete;
    RasterOverlayTile &operator=(const RasterOverlayTile &) = delete;

    RasterOverlayTileProvider &getTileProvider() const { return *m_provider; }
    const glm::dvec2 &getTargetScreenPixels() const { return m_targetScreenPixels; }
    // The rectangle the image covers; set from the loaded result, which may
    // crop the asked rectangle to the overlay's coverage.
    const Rectangle &getRectangle() const { return m_rectangle; }
    LoadState getState() const { return m_state; }
    // The loaded image. Once the renderer has made its resources from it
    // (getRendererResources() not null), its pixels live there and only the
    // image's size and layout stay here.
    const ImageAsset &getImage() const { return m_image; }
    // Bytes of the loaded image's pixels (width × height × channels × bytes
    // a channel), also after they went to the renderer; 0 before loading.
    int64_t getImageBytes() const { return m_imageBytes; }
    const std::vector<Credit> &getCredits() const { return m_credits; }
    // A deeper tile of the source would show more.
    bool isMoreDetailAvailable() const { return m_moreDetailAvailable; }
    void *getRendererResources() const { return m_mainThreadResources; }

private:
    friend class RasterOverlayTileProvider;

    std::shared_ptr<RasterOverlayTileProvider> m_provider;
    glm::dvec2 m_targetScreenPixels;
    Rectangle m_rectangle;
    LoadState m_state = LoadState::Unloaded;
    ImageAsset m_image;
    int64_t m_imageBytes = 0;
    int64_t m_bytesAsked = 0; // counted against the provider's images in flight while loading
    std::vector<Credit> m_credits;
    bool m_moreDetailAvailable = false;
    void *m_loadThreadResources = nullptr;
    void *m_mainThreadResources = nullptr;
};

} // namespace vesk::map::tiles
