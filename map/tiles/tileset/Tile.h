#pragma once

#include "map/tiles/raster/RasterMappedTo3DTile.h"
#include "map/tiles/tileset/BoundingVolume.h"
#include "map/tiles/tileset/TileID.h"
#include "map/tiles/tileset/TileLoadResult.h"

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <memory>
#include <optional>
#include <span>
#include <tiny_gltf.h>
#include <vector>

namespace vesk::map::tiles {

class TilesetContentLoader;

// Drawable content: a glTF model and what the renderer made of it on the
// main thread.
class TileRenderContent {
public:
    explicit TileRenderContent(tinygltf::Model &&model) : m_model(std::move(model)) {}

    const tinygltf::Model &getModel() const { return m_model; }
    tinygltf::Model &getModel() { return m_model; }
    // The renderer's main-thread resources; null until prepared.
    void *getRenderResources() const { return m_renderResources; }
    void setRenderResources(void *resources) { m_renderResources = resources; }

private:
    tinygltf::Model m_model;
    void *m_renderResources = nullptr;
};

// What a tile holds: unknown (not loaded), empty, or drawable content.
class TileContent {
public:
    TileContent() = default;
    explicit TileContent(TileEmptyContent) : m_kind(Kind::Empty) {}
    explicit TileContent(std::unique_ptr<TileRenderContent> content)
        : m_kind(content ? Kind::Render : Kind::Unknown), m_render(std::move(content))
    {}

    bool isUnknownContent() const { return m_kind == Kind::Unknown; }
    bool isEmptyContent() const { return m_kind == Kind::Empty; }
    bool isRenderContent() const { return m_kind == Kind::Render; }
    const TileRenderContent *getRenderContent() const { return m_render.get(); }
    TileRenderContent *getRenderContent() { return m_render.get(); }

private:
    enum class Kind { Unknown, Empty, Render };
    Kind m_kind = Kind::Unknown;
    std::unique_ptr<TileRenderContent> m_render;
};

// Where a tile stands in its load. Unloading: being released while a
// worker still holds its load. FailedTemporarily: a passing fault, asked
// again later. ContentLoaded: worker work done, waiting for the main
// thread. Done: drawable (or empty). Failed: will never load.
enum class TileLoadState {
    Unloading = -2,
    FailedTemporarily = -1,
    Unloaded = 0,
    ContentLoading = 1,
    ContentLoaded = 2,
    Done = 3,
    Failed = 4
};

// How children refine a tile: Replace draws them instead of it, Add on top
// of it.
enum class TileRefine { Add, Replace };

// One node of a tileset's tree. Tiles are made by loaders (the root, and
// children through TilesetContentLoader::createTileChildren) and owned by
// their parent; the tileset owns the root. Every operation runs on the
// main thread; loaders read a tile only while loadTileContent runs.
class Tile {
public:
    // A tile whose content its loader will load.
    explicit Tile(TilesetContentLoader *loader);
    // A tile that holds nothing to draw and needs no load.
    Tile(TilesetContentLoader *loader, TileEmptyContent);
    Tile(Tile &&other) noexcept;
    Tile &operator=(Tile &&other) noexcept;
    Tile(const Tile &) = delete;
    Tile &operator=(const Tile &) = delete;
    ~Tile();

    Tile *getParent() { return m_parent; }
    const Tile *getParent() const { return m_parent; }
    std::span<Tile> getChildren() { return m_children; }
    std::span<const Tile> getChildren() const { return m_children; }
    // Takes the children of a tile that has none; their parent becomes
    // this tile.
    void createChildTiles(std::vector<Tile> &&children);

    const TileID &getTileID() const { return m_id; }
    void setTileID(const TileID &id) { m_id = id; }
    const BoundingVolume &getBoundingVolume() const { return m_boundingVolume; }
    void setBoundingVolume(const BoundingVolume &volume)
    {
        m_boundingVolume = volume;
        m_boundingBox = boundingBoxOf(volume);
    }
    // boundingBoxOf(getBoundingVolume()), made when the volume is set: the
    // box of a region takes 50 points on the ellipsoid to make, and every
    // selection pass culls and measures each tile it visits by it.
    const OrientedBoundingBox &getBoundingBox() const { return m_boundingBox; }
    // A tighter volume of the content alone, when the tile has one.
    const std::optional<BoundingVolume> &getContentBoundingVolume() const { return m_contentBoundingVolume; }
    void setContentBoundingVolume(const std::optional<BoundingVolume> &volume) { m_contentBoundingVolume = volume; }
    // The tile is only selected while a camera is inside this volume.
    const std::optional<BoundingVolume> &getViewerRequestVolume() const { return m_viewerRequestVolume; }
    void setViewerRequestVolume(const std::optional<BoundingVolume> &volume) { m_viewerRequestVolume = volume; }
    // Metres of error when this tile is drawn in place of its descendants.
    double getGeometricError() const { return m_geometricError; }
    void setGeometricError(double error) { m_geometricError = error; }
    TileRefine getRefine() const { return m_refine; }
    void setRefine(TileRefine refine) { m_refine = refine; }
    // From the content's frame to Earth-fixed metres.
    const glm::dmat4 &getTransform() const { return m_transform; }
    void setTransform(const glm::dmat4 &transform) { m_transform = transform; }
    // A tile whose geometric error says nothing (an external tileset's
    // root): always refined.
    bool getUnconditionallyRefine() const { return m_unconditionallyRefine; }
    void setUnconditionallyRefine(bool on) { m_unconditionallyRefine = on; }

    TileLoadState getState() const { return m_state; }
    const TileContent &getContent() const { return m_content; }
    TileContent &getContent() { return m_content; }
    // Done, and either empty or prepared by the renderer.
    bool isRenderable() const;
    // Done with drawable content.
    bool isRenderContent() const { return m_state == TileLoadState::Done && m_content.isRenderContent(); }
    TilesetContentLoader *getLoader() const { return m_loader; }
    // The bytes the content holds in memory (the glTF buffers and images).
    int64_t computeByteSize() const;
    // The bytes the tileset counts for the content: computeByteSize as it
    // was loaded, before the renderer kept less of it.
    int64_t getCountedBytes() const { return m_byteSize; }
    // The overlays' images on this tile, one per overlay with a ready
    // provider (kept by the tileset's overlay collection).
    std::vector<RasterMappedTo3DTile> &getMappedRasterTiles() { return m_rasterTiles; }
    const std::vector<RasterMappedTo3DTile> &getMappedRasterTiles() const { return m_rasterTiles; }

private:
    friend class Tileset;
    friend struct TilesetInternals;

    void adoptChildren();

    TilesetContentLoader *m_loader = nullptr;

    // What every selection pass reads or writes, kept together at the
    // front: a pass over many tiles then touches few cache lines of each.
    uint64_t m_lastSelectedFrame = 0;
    uint64_t m_lastRenderedFrame = 0;
    uint64_t m_drawnFrame = 0;   // the last frame whose final list holds it
    uint64_t m_refinedFrame = 0; // the last frame whose selection visited the children
    Tile *m_lruPrevious = nullptr;
    Tile *m_lruNext = nullptr;
    double m_geometricError = 0.0;
    int m_lastSelection = 0;
    TileLoadState m_state = TileLoadState::Unloaded;
    TileRefine m_refine = TileRefine::Replace;
    bool m_unconditionallyRefine = false;
    bool m_childrenFailed = false;
    bool m_childrenFromLoader = false; // made by createTileChildren: made again when let go
    bool m_inLru = false;
    std::vector<Tile> m_children;
    TileContent m_content;
    std::vector<RasterMappedTo3DTile> m_rasterTiles;
    BoundingVolume m_boundingVolume = BoundingSphere(glm::dvec3(0.0), 0.0);
    OrientedBoundingBox m_boundingBox = boundingBoxOf(m_boundingVolume);

    Tile *m_parent = nullptr;
    TileID m_id;
    std::optional<BoundingVolume> m_contentBoundingVolume;
    std::optional<BoundingVolume> m_viewerRequestVolume;
    glm::dmat4 m_transform{1.0};

    // Load bookkeeping, owned by the tileset. The finished load waits on
    // the heap: it is large and rare.
    void *m_loadThreadResources = nullptr;
    std::unique_ptr<TileLoadResult> m_pendingResult;
    int64_t m_byteSize = 0;
    uint64_t m_retryFrame = 0;
};

} // namespace vesk::map::tiles
