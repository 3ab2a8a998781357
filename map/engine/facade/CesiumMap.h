#pragma once

#include "map/engine/EngineFwd.h"
#include "map/engine/facade/LayerRegistry.h"
#include "map/engine/facade/MapFacade.h"
#include "map/engine/render/CameraController.h"
#include "map/engine/render/FrameView.h"
#include "map/engine/render/GpuResources.h"
#include "map/engine/render/Sprites.h"
#include "map/engine/terrain/ElevationSource.h"
#include "map/tiles/TilesFwd.h"
#include "map/tiles/tileset/TilesetExternals.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace vesk::map::engine {

// The engine behind the facade: the terrain tileset drawn by the OpenGL
// renderer, the camera and its gestures, height queries, layers and map
// graphics. Every operation but the three height queries runs on the GUI
// thread, which is also the GL thread.
class CesiumMap final : public MapFacade {
public:
    // `services` are the engine's outside services, handed in by whoever
    // makes the engine; null is refused with std::invalid_argument.
    explicit CesiumMap(std::shared_ptr<const engine::EngineServices> services);
    ~CesiumMap() override;

    void initializeGL(GlResolver resolver) override;
    void resize(int32_t width, int32_t height, double pixelRatio) override;
    void render(uint32_t framebuffer) override;
    void drawNextFrameInFull() override { m_drawInFull = true; }
    bool lastFrameDrawn() const override { return m_lastFrameDrawn; }
    bool needsRedraw() override;
    void pointer(const PointerEvent &event) override;
    void setOwnPosition(std::optional<OwnPosition> position) override;
    void setGridVisible(bool utm, bool on) override;
    void setDrapeImage(std::optional<GeoImage> image) override;
    void setViewshedRing(std::optional<Ring> ring) override;
    void setSkyVisible(bool on) override;
    void setMeasureLine(std::optional<std::vector<GeoPoint>> line) override;
    void setMeasureArea(std::optional<std::vector<GeoPoint>> area) override;
    uint64_t addImageLayer(const std::string &name, const GeoImage &image) override;
    int32_t addIcon(const MapIcon &icon) override;
    void removeIcon(int32_t id) override;
    // The icon images the renderer holds (its own symbols among them).
    int iconImagesHeld() const;
    uint64_t addFeatureLayer(const std::string &name, std::vector<MapFeature> features) override;
    void setFeatures(uint64_t layerId, std::vector<MapFeature> features) override;
    uint64_t addFeatureLayer(const std::string &name, const FeatureSource &source) override;
    void setFeatures(uint64_t layerId, const FeatureSource &source) override;
    void orderFeatureLayers(const std::vector<uint64_t> &layerIds) override;
    void setHighlights(std::vector<Highlight> highlights) override;
    void setSketch(std::optional<Sketch> sketch) override;
    void setGraphics(std::vector<Graphic> graphics) override;
    void setAreaOutline(std::optional<std::vector<GeoPoint>> outline) override;
    std::optional<ScreenPoint> toScreen(const GeoPoint &point) override;
    std::vector<GridLabel> gridLabels() override;
    Camera camera() override;
    void setCamera(const Camera &camera, int32_t flight) override;
    uint64_t addLayer(LayerKind kind, const std::string &name, const std::string &source, const LayerOptions &options) override;
    void removeLayer(uint64_t layerId) override;
    void setLayerOpacity(uint64_t layerId, double opacity) override;
    void setLayerVisible(uint64_t layerId, bool shown) override;
    ElevationAnswer queryElevation(const GeoPoint &point) override;
    HeightGrid heightGrid(double south, double west, double north, double east, int32_t n, double resolution) override;
    std::vector<double> sampleHeights(const std::vector<GeoPoint> &points, double resolution) override;
    std::optional<GeoPoint> pick(double x, double y) override;
    std::vector<std::optional<GeoPoint>> pickMany(const std::vector<ScreenPoint> &points) override;
    int32_t pendingLoads() override;
    std::vector<std::string> credits() override;
    void setMessageHandler(MessageHandler handler) override;
    std::function<void()> nextWarmUp() override;

    // The GUI-thread path of a message: the handler when set, else stderr.
    void emitMessage(const std::string &text);

    // The view of the current camera, the eye kept above the drawn ground.
    vesk::map::engine::FrameView frameView() const;
    // Height of the drawn terrain at a place; empty where no drawn tile
    // holds it. GUI thread.
    std::optional<double> groundHeight(double lat, double lon) const;
    // Earth-fixed point of a place on the drawn ground (height 0 where none).
    glm::dvec3 surfacePoint(double lat, double lon) const;
    // GPU byte budget of the tile cache for a card reporting `gpuMemoryBytes`
    // (0: nothing reported).
    static int64_t gpuBudgetFor(int64_t gpuMemoryBytes);
    int64_t gpuBudget() const { return m_gpuBudget; }
    // The most content bytes (the tiles' glTF buffers as loaded, as the
    // tileset counts them) the terrain tile cache keeps: 48 MiB. A terrain
    // tile holds some 1.5 times its counted bytes in all (the driver's copy
    // of its buffers, the positions and indices its model keeps for ray
    // casts, its height grid), so the cache comes to about 75 MiB at most;
    // the tiles the current frame draws stay whatever the bound. The budget
    // rule steers the limit between 32 MiB and this.
    static constexpr int64_t kTerrainCacheBytes = int64_t(48) << 20;
    int framesRendered() const { return m_framesRendered; }
    // The frames whose passes reached the GL; a frame drawn from the inputs
    // of the one before leaves the framebuffer as it is and is not counted.
    int framesDrawn() const { return m_framesDrawn; }
    // How many frames gathered their symbols from the layers and graphics
    // (each drawn frame, while it draws them); the others kept the picture
    // of the last drawn frame.
    int spriteGatherings() const { return m_spriteGatherings; }
    // The options every tileset of this map starts from.
    vesk::map::tiles::TilesetOptions tilesetOptions() const;
    // The layer registry, for the frame loop and tests.
    const engine::LayerRegistry &layerRegistry() const { return m_registry; }
    // The globe's terrain tileset (over every elevation layer's source).
    vesk::map::tiles::Tileset *terrainTileset() const { return m_terrainTileset.get(); }
    // The symbols a frame of this view draws (culled, decluttered, scaled
    // and turned to screen north), in drawing order: each given to `put`
    // as it is made, with no list of them kept; or gathered in a list.
    // Without `withCrowd`, the points of the feature layers are left out
    // (their labels and the rest are not).
    void walkSprites(const vesk::map::engine::FrameView &view,
                     const std::function<void(const vesk::map::engine::SpriteItem &)> &put, bool withCrowd = true);
    // While tiles still load, a frame leaves out the points of the feature
    // layers when they are a crowd not drawn yet (kWaitingCrowd or more in
    // all): the frame that ends the loading draws them again on the tiles
    // it brings, so a pass of them drawn before would be thrown away. They
    // wait kLongestCrowdWait at most from the first frame that left them
    // out, and are drawn then however long loading takes; a still view
    // keeps the picture that left them out while they wait. Once drawn, the
    // same points never wait again (a view moved over loading tiles keeps
    // them). Whether the last drawn frame left them out.
    static constexpr std::size_t kWaitingCrowd = 50'000;
    static constexpr std::chrono::steady_clock::duration kLongestCrowdWait = std::chrono::seconds(2);
    bool crowdLeftOut() const { return m_crowdLeftOut; }
    std::vector<vesk::map::engine::SpriteItem> collectSprites(const vesk::map::engine::FrameView &view);
    // The renderer, for tests of what a frame drew; null never.
    vesk::map::engine::Renderer &renderer() { return *m_renderer; }

    struct Sink {
        std::mutex mutex;
        MessageHandler handler;
    };

private:
    struct PendingAim {
        struct Answer {
            std::mutex mutex;
            std::optional<std::optional<double>> height; // outer: finished
        };
        int64_t serial = 0;
        Camera camera;
        int32_t kind = 0;
        double heightUsed = 0.0;
        std::chrono::steady_clock::time_point start;
        std::shared_ptr<Answer> answer;
        bool retried = false;
    };

    std::shared_ptr<const vesk::map::engine::ElevationStack> currentStack() const;
    void rebuildTerrain();
    void updateTerrain(const vesk::map::engine::FrameView &view, double dt);
    void settlePendingAim();
    std::shared_ptr<PendingAim::Answer> requestAimHeight(double lat, double lon);
    std::optional<glm::dvec3> pickPoint(const vesk::map::engine::FrameView &view, double x, double y) const;
    // The hits of several rays from the eye through these pixels, each as
    // pickPoint finds it.
    std::vector<std::optional<glm::dvec3>> pickPoints(const vesk::map::engine::FrameView &view,
                                                      std::span<const glm::dvec2> pixels) const;
    void applyDrapes();
    void owe()
    {
        m_framesOwed = 8;
        m_drawInFull = true;
    }
    // Everything a frame's passes draw from. A frame whose inputs equal the
    // last drawn frame's would draw the same picture, so it is not drawn.
    struct FrameInputs {
        uint32_t framebuffer = 0;
        vesk::map::engine::FrameView view;
        glm::dvec3 light{0.0};
        bool sky = false;
        std::array<uint32_t, 2> drapes{0, 0};
        std::vector<const vesk::map::engine::GpuTile *> terrain;
        // Every attachment of the drawn tiles, with the texture its raster tile resolved to.
        std::vector<std::tuple<const void *, const void *, uint32_t, int32_t, glm::dvec2, glm::dvec2>> attachments;
        std::vector<std::pair<const void *, vesk::map::engine::OverlayDraw>> overlays; // by key
        std::vector<const vesk::map::engine::GpuTile *> opaqueModels;
        std::vector<std::pair<const vesk::map::engine::GpuTile *, float>> translucentModels;
        std::vector<vesk::map::engine::LineItem> lines;
        // Which state of what the symbols are made from the frame draws: a
        // new number whenever they may have changed since the last drawn
        // frame, that frame's number otherwise (the symbols themselves are
        // made while they are drawn, and no list of them is kept).
        uint64_t symbols = 0;
    };
    static bool sameInputs(const FrameInputs &a, const FrameInputs &b);
    // Whether this frame keeps the last drawn picture while tiles load; and
    // the bookkeeping that ends every frame, drawn or not.
    bool holdsPicture(const vesk::map::engine::FrameView &view, bool busy, bool newIcons,
                      std::chrono::steady_clock::time_point now) const;
    void finishFrame(bool busy);
    // A picture held while loading is drawn again once this many times
    // what drawing the last drawn frame took has passed since it began,
    // and at the latest kLongestHold after that drawing ended.
    static constexpr int kHoldSpans = 4;
    // A frame whose hand-over of loaded content took longer than this
    // draws in the next frame instead (see render).
    static constexpr std::chrono::steady_clock::duration kHandOverSpan = std::chrono::milliseconds(8);
    static constexpr std::chrono::steady_clock::duration kLongestHold = std::chrono::seconds(2);

public:
    // When a picture whose drawing began at `drawnStart` and took `cost`
    // stops being held while tiles load. The hold is counted from the end of
    // the drawing, so a frame that takes longer than kLongestHold (a big
    // point layer on a software renderer, a loaded machine) is still held
    // after it and is not drawn again for every batch of tiles.
    static std::chrono::steady_clock::time_point holdEnd(std::chrono::steady_clock::time_point drawnStart,
                                                         std::chrono::steady_clock::duration cost);

private:
    void uploadPendingIcons();
    void makeSketchIcon();
    std::vector<vesk::map::engine::LineItem> collectLines();
    // Whether a point faces the eye (not behind the Earth's limb).
    static bool facing(const vesk::map::engine::FrameView &view, const glm::dvec3 &point);
    // Whether this frame leaves the crowd of points out (see kWaitingCrowd),
    // and the bookkeeping of a drawn frame that did or did not.
    bool crowdWaits(bool busy, std::chrono::steady_clock::time_point now);
    void crowdDrawn(bool leftOut);
    // The visible feature layers' points as a frame would draw them: each
    // layer's id and where its points are held, and how many in all.
    struct CrowdKey {
        std::vector<std::pair<uint64_t, const void *>> layers;
        std::size_t points = 0;
        bool operator==(const CrowdKey &) const = default;
    };
    CrowdKey crowdKey() const;
    std::optional<CrowdKey> m_crowdDrawn; // the points the last drawn crowd was made of
    std::optional<CrowdKey> m_crowdWaiting;
    std::chrono::steady_clock::time_point m_crowdWaitingSince;
    bool m_crowdLeftOut = false;
    // Imagery overlays (CesiumMapOverlays.cpp).
    void initialiseOverlays();
    void syncOverlays();
    std::unordered_map<const void *, vesk::map::engine::OverlayDraw> overlayTable() const;
    void countOverlayLoads();
    void collectCredits();
    // The program's own features, painted into one overlay over all
    // visible feature layers; a change builds a new overlay that loads
    // beside the drawn one and replaces it once its tiles are ready.
    void rebuildFeatureOverlay();
    void promoteFeatureOverlay();
    // Marks the feature overlay for a rebuild when the layer is a feature layer.
    void touchFeatureLayer(uint64_t layerId);
    // What layer construction may use: the services, the pixel scale and
    // the local-source policy.
    engine::LayerMaking layerMaking() const;
    // Layer tilesets: buildings, trees and 3D Tiles (CesiumMapModels.cpp).
    std::unique_ptr<vesk::map::tiles::Tileset> makeSceneTileset(bool trees, const std::string &source,
                                                                int32_t contentLevel) const;
    void rebuildSceneTilesets();
    std::unique_ptr<vesk::map::tiles::Tileset> makeTiles3dTileset(const std::string &url, int64_t ionAsset,
                                                                  const std::string &token) const;
    void updateLayerTilesets(const vesk::map::engine::FrameView &view, double dt);
    void drawLayerModels(const vesk::map::engine::FrameView &view, const glm::dvec3 &light);

    std::shared_ptr<const engine::EngineServices> m_services;
    std::unique_ptr<vesk::map::engine::Renderer> m_renderer;
    vesk::map::tiles::TilesetExternals m_externals;
    std::unique_ptr<vesk::map::tiles::Tileset> m_terrainTileset;
    mutable std::mutex m_elevationMutex;
    std::shared_ptr<const vesk::map::engine::ElevationStack> m_elevationStack;
    engine::LayerRegistry m_registry;
    std::vector<vesk::map::tiles::Tile *> m_drawnTiles;
    std::vector<const vesk::map::engine::GpuTile *> m_opaqueModels;
    std::vector<std::pair<const vesk::map::engine::GpuTile *, float>> m_translucentModels;
    std::unordered_map<uint64_t, const vesk::map::engine::TerrainTile *> m_tileIndex;
    int m_maxDrawnLevel = 0;
    vesk::map::engine::CameraController m_controller;
    Camera m_cameraOverride;
    bool m_cameraOverrideValid = false;
    int64_t m_interactionSerial = 0;
    int32_t m_pointerHeld = 0;
    std::optional<PendingAim> m_pendingAim;
    std::optional<OwnPosition> m_ownPosition;
    std::optional<Ring> m_viewshedRing;
    std::optional<std::vector<GeoPoint>> m_measureLine;
    std::optional<std::vector<GeoPoint>> m_measureArea;
    std::optional<vesk::map::engine::Drape> m_drapes[2];
    int32_t m_markerIcons[4] = {-1, -1, -1, -1};
    int32_t m_dotIcon = -1;
    int32_t m_ringIcon = -1;
    std::optional<Sketch> m_sketch;
    std::optional<std::vector<GeoPoint>> m_areaOutline;
    std::vector<Highlight> m_highlights;
    std::vector<Graphic> m_graphics;
    // The icon registry: per id its display metrics and renderer indices
    // (-1 until uploaded), and the images still waiting for the renderer.
    struct IconEntry {
        double width = 0.0; // logical pixels
        double height = 0.0;
        double anchorX = 0.5;
        double anchorY = 0.5;
        int32_t sizeMode = 0;
        std::vector<IconEntry> variants;
        bool removed = false;
    };
    struct IconUpload {
        int32_t id = 0;
        int32_t variant = -1; // -1: the base image
        vesk::map::engine::SpriteImage image;
    };
    std::vector<IconEntry> m_iconEntries;
    std::vector<int32_t> m_iconBase;
    std::vector<std::vector<int32_t>> m_iconVariants;
    std::vector<IconUpload> m_iconUploads;
    std::vector<int32_t> m_freeIconIds;       // removed ids, given to the next icons
    std::vector<int32_t> m_iconImageRemovals; // renderer icons to let go at the next frame
    std::map<uint32_t, int32_t> m_sketchIcons;
    bool m_graticule = false;
    bool m_utmGrid = false;
    bool m_sky = true;
    MessageHandler m_messageHandler;
    std::shared_ptr<Sink> m_sink;
    std::vector<std::string> m_credits;
    std::shared_ptr<glm::dvec3> m_cameraPosition;
    int m_framesRendered = 0;
    int m_framesDrawn = 0;
    int m_spriteGatherings = 0;
    uint64_t m_symbolStates = 0;
    FrameInputs m_drawnInputs;
    bool m_drawInFull = true;
    bool m_lastFrameBusy = true;
    bool m_lastFrameDrawn = false;
    bool m_handOverHeld = false; // the last frame left its drawing to this one
    std::chrono::steady_clock::time_point m_lastFrameTime;
    std::chrono::steady_clock::time_point m_drawnFrameStart; // of the last drawn frame
    std::chrono::steady_clock::duration m_drawnFrameCost{0}; // what drawing it took
    int m_framesOwed = 8;
    int64_t m_gpuBudget = 805'306'368;
    bool m_busy = false;
    std::shared_ptr<vesk::map::tiles::RasterOverlay> m_featureOverlay;
    std::shared_ptr<vesk::map::tiles::RasterOverlay> m_pendingFeatureOverlay;
    bool m_featuresDirty = false;
    int m_framesSincePending = 0;
    uint32_t m_loadCount = 0;
    int32_t m_width = 1;
    int32_t m_height = 1;
    double m_pixelRatio = 1.0;
};

} // namespace vesk::map::engine
