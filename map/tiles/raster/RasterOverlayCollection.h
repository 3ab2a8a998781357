#pragma once

#include "map/tiles/raster/RasterOverlay.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"

#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vesk::map::tiles {

class Ellipsoid;
class IPrepareRendererResources;
class Tile;

// How many screen pixels a tile spans when its geometric error spans
// `screenSpaceError` pixels (as the tileset measures it in the frame the
// tile is drawn): its width and height in metres times `screenSpaceError` /
// geometric error. Its overlay images are made for that size (one texel per
// pixel at an overlay's error of 1), so neighbouring tiles of different
// levels show their images at the same texels per pixel: as sharp, and
// lines as wide. 256 x 256 for a tile without a bounding region or without
// a finite positive geometric error; each side 1 to 65,536.
glm::dvec2 overlayTargetScreenPixels(const Tile &tile, double screenSpaceError, const Ellipsoid &ellipsoid);

// The overlays draped over one tileset, in drawing order (first lowest).
// Each overlay gets its provider when it is added (a failure reaches its
// load-error callback and the overlay shows nothing). Tiles whose bounding
// volume is a region get one mapping per overlay whose provider is ready;
// texture-coordinate set k of a tile belongs to the k-th distinct
// projection of the overlays. Main thread only.
//
// The overlay images of tiles that were not drawn in the last frame (not
// brought up to date by updateTile since the last releaseIdleImages) are
// kept, the most lately drawn first, up to idleImageBytes() (24 MiB by
// default) of their images; beyond that those of the tiles drawn longest
// ago are let go (detached, their textures freed once no tile holds them)
// and made again when the tile is drawn again.
class RasterOverlayCollection {
public:
    // `forEachTile` visits every tile that may hold mappings (used when an
    // overlay is removed).
    RasterOverlayCollection(const CreateRasterOverlayTileProviderParameters &parameters,
                            std::shared_ptr<IPrepareRendererResources> preparer,
                            std::function<void(const std::function<void(Tile &)> &)> forEachTile);
    ~RasterOverlayCollection();
    RasterOverlayCollection(const RasterOverlayCollection &) = delete;
    RasterOverlayCollection &operator=(const RasterOverlayCollection &) = delete;

    void add(std::shared_ptr<RasterOverlay> overlay);
    // Detaches the overlay's images from every tile first.
    void remove(const std::shared_ptr<RasterOverlay> &overlay);
    size_t size() const { return m_entries.size(); }
    const std::shared_ptr<RasterOverlay> &overlayAt(size_t index) const { return m_entries[index]->overlay; }
    // Null while the provider is being made, or when it failed.
    std::shared_ptr<RasterOverlayTileProvider> providerOf(const RasterOverlay &overlay) const;
    // The projection of each texture-coordinate set, in set order.
    const std::vector<Projection> &getProjections() const { return m_projections; }

    // Maps the ready overlays onto a drawn tile and brings its images up to
    // date. `targetScreenPixels`: the tile's size on screen.
    void updateTile(Tile &tile, const glm::dvec2 &targetScreenPixels = {256.0, 256.0});
    // Detaches and drops every mapping of the tile (before its content is
    // freed).
    void detachTile(Tile &tile);
    // Images of drawn tiles still loading, over all overlays.
    int32_t getNumberOfTilesLoading() const;

    // Ends a frame: lets go of the images of tiles not drawn in it beyond
    // the idle bytes (see above). Once a frame, after its tiles were updated.
    void releaseIdleImages();
    static constexpr int64_t kIdleImageBytes = int64_t(24) << 20;
    // The bytes of images kept for tiles not drawn (tests set it; negative
    // keeps them all).
    void setIdleImageBytes(int64_t bytes) { m_idleImageBytes = bytes; }
    int64_t idleImageBytes() const { return m_idleImageBytes; }

private:
    struct Entry {
        std::shared_ptr<RasterOverlay> overlay;
        std::shared_ptr<RasterOverlayTileProvider> provider;
        bool failed = false;
    };
    int32_t projectionIndex(const Projection &projection);

    CreateRasterOverlayTileProviderParameters m_parameters;
    std::shared_ptr<IPrepareRendererResources> m_preparer;
    std::function<void(const std::function<void(Tile &)> &)> m_forEachTile;
    std::vector<std::shared_ptr<Entry>> m_entries;
    std::vector<Projection> m_projections;

    // Tiles holding mappings, the one drawn longest ago first, and the
    // frame each was last drawn in.
    struct Drawn {
        std::list<Tile *>::iterator at;
        uint64_t frame = 0;
    };
    void touch(Tile &tile);
    static int64_t imageBytes(const Tile &tile);
    std::list<Tile *> m_drawnOrder;
    std::unordered_map<const Tile *, Drawn> m_drawn;
    uint64_t m_frame = 1;
    int64_t m_idleImageBytes = kIdleImageBytes;
};

} // namespace vesk::map::tiles
