#pragma once

#include "map/engine/facade/LayerRegistry.h"
#include "map/engine/facade/MapFacade.h"
#include "map/tiles/tileset/Tileset.h"

#include <glm/vec3.hpp>

#include <map>
#include <memory>
#include <mutex>

namespace vesk::map {

// The engine behind the facade. This build keeps the engine's state (layers,
// icons, camera, map graphics, messages) and clears the globe's frame; tile
// streaming and the renderer plug in behind the same operations.
class CesiumMap final : public MapFacade {
public:
    // `services` are the engine's outside services; the process's (built on
    // first use) when null.
    explicit CesiumMap(std::shared_ptr<const engine::EngineServices> services = nullptr);
    ~CesiumMap() override;

    void initializeGL(GlResolver resolver) override;
    void resize(int32_t width, int32_t height, double pixelRatio) override;
    void render(uint32_t framebuffer) override;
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
    uint64_t addFeatureLayer(const std::string &name, std::vector<MapFeature> features) override;
    void setFeatures(uint64_t layerId, std::vector<MapFeature> features) override;
    void orderFeatureLayers(const std::vector<uint64_t> &layerIds) override;
    void setHighlights(std::vector<Highlight> highlights) override;
    void setSketch(std::optional<Sketch> sketch) override;
    void setGraphics(std::vector<Graphic> graphics) override;
    void setAreaOutline(std::optional<std::vector<GeoPoint>> outline) override;
    std::optional<ScreenPoint> toScreen(const GeoPoint &point) override;
    std::vector<GridLabel> gridLabels() override;
    Camera camera() override;
    void setCamera(const Camera &camera, int32_t flight) override;
    uint64_t addLayer(LayerKind kind, const std::string &name, const std::string &source,
                      const LayerOptions &options) override;
    void removeLayer(uint64_t layerId) override;
    void setLayerOpacity(uint64_t layerId, double opacity) override;
    void setLayerVisible(uint64_t layerId, bool shown) override;
    ElevationAnswer queryElevation(const GeoPoint &point) override;
    HeightGrid heightGrid(double south, double west, double north, double east, int32_t n,
                          double resolution) override;
    std::vector<double> sampleHeights(const std::vector<GeoPoint> &points, double resolution) override;
    std::optional<GeoPoint> pick(double x, double y) override;
    int32_t pendingLoads() override;
    std::vector<std::string> credits() override;
    void setMessageHandler(MessageHandler handler) override;

    // The GUI-thread path of a message: the handler when set, else stderr.
    void emitMessage(const std::string &text);

    struct Sink {
        std::mutex mutex;
        MessageHandler handler;
    };

    // The options every tileset of this map starts from.
    vesk::tiles::TilesetOptions tilesetOptions() const;
    // The layer registry, for the frame loop and tests.
    const engine::LayerRegistry &layerRegistry() const { return m_registry; }
    // The globe's terrain tileset; null until an elevation layer was added
    // or removed (then rebuilt over every elevation layer's source).
    vesk::tiles::Tileset *terrainTileset() const { return m_terrain.get(); }

private:
    void rebuildTerrain();
    const std::shared_ptr<const engine::EngineServices> &services();

    std::shared_ptr<const engine::EngineServices> m_services;
    engine::LayerRegistry m_registry;
    std::shared_ptr<glm::dvec3> m_cameraPosition = std::make_shared<glm::dvec3>(0.0);
    std::unique_ptr<vesk::tiles::Tileset> m_terrain;
    Camera m_camera;
    std::optional<OwnPosition> m_ownPosition;
    std::optional<Ring> m_viewshedRing;
    std::optional<std::vector<GeoPoint>> m_measureLine;
    std::optional<std::vector<GeoPoint>> m_measureArea;
    std::optional<GeoImage> m_drape;
    std::optional<Sketch> m_sketch;
    std::optional<std::vector<GeoPoint>> m_areaOutline;
    std::vector<Highlight> m_highlights;
    std::vector<Graphic> m_graphics;
    std::vector<MapIcon> m_icons;
    bool m_graticule = false;
    bool m_utmGrid = false;
    bool m_sky = true;
    MessageHandler m_messageHandler;
    std::shared_ptr<Sink> m_sink;
    std::vector<std::string> m_credits;
    int32_t m_width = 1;
    int32_t m_height = 1;
    double m_pixelRatio = 1.0;
    int m_framesOwed = 8;

    struct Gl;
    std::unique_ptr<Gl> m_gl;
};

} // namespace vesk::map
