/*
 * Takes the place of the drawing engine behind the MapFacade interface, so the code under test
 * runs unchanged while its requests land in public members. Two records sit side by side: `calls`
 * is the history as text, and the containers hold the data handed over, with layer data keyed by
 * engine layer id and icons by their position. A test fills `refuse` before the map adds its
 * layers, lets the map act, then reads either record. Calling clearCalls between steps leaves only
 * the next step's calls in the history, while ids and state carry on.
 */
#pragma once

// An engine that draws nothing and writes down every call it gets, so tests
// can check exactly what the map mirror asked of it.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "map/engine/facade/MapFacade.h"

namespace vesk::test {

class RecordingMapFacade : public vesk::map::engine::MapFacade {
public:
    // One line per call, e.g. "addFeatureLayer(Roads,2)=1" or "setLayerOpacity(1,0.5)".
    std::vector<std::string> calls;
    // What the last calls handed over.
    std::map<uint64_t, std::vector<vesk::map::engine::MapFeature>> features; // by engine layer id
    // Keyed by engine layer id, like `features`. Reading a missing id with operator[] adds an
    // empty entry, so a test should check the size or use find before it relies on the contents.
    std::map<uint64_t, vesk::map::engine::LayerOptions> layerOptions;
    std::map<uint64_t, std::string> layerSources;
    std::map<uint64_t, vesk::map::engine::GeoImage> images;
    std::vector<vesk::map::engine::Highlight> highlights;
    std::vector<vesk::map::engine::MapIcon> icons; // index = icon id
    // An icon's id is its position in `icons`, so erasing an entry there would shift every later
    // id. That is why ids let go are listed apart.
    std::set<int32_t> removedIcons;                // ids let go (never given again here)
    std::vector<vesk::map::engine::Graphic> graphics;
    std::set<uint64_t> liveLayers;
    // Names of layers the engine refuses (their add returns 0).
    std::set<std::string> refuse;

    // Forgets the calls so far, keeps the state.
    void clearCalls() { calls.clear(); }

    void initializeGL(vesk::map::engine::GlResolver resolver) override;
    void resize(int32_t width, int32_t height, double pixelRatio) override;
    void render(uint32_t framebuffer) override;
    bool needsRedraw() override;
    void pointer(const vesk::map::engine::PointerEvent &event) override;
    void setOwnPosition(std::optional<vesk::map::engine::OwnPosition> position) override;
    void setGridVisible(bool utm, bool on) override;
    void setDrapeImage(std::optional<vesk::map::engine::GeoImage> image) override;
    void setViewshedRing(std::optional<vesk::map::engine::Ring> ring) override;
    void setSkyVisible(bool on) override;
    void setMeasureLine(std::optional<std::vector<vesk::map::engine::GeoPoint>> line) override;
    void setMeasureArea(std::optional<std::vector<vesk::map::engine::GeoPoint>> area) override;
    // As with the other calls that add a layer, the result is the engine layer id, and 0 means the
    // layer was refused.
    uint64_t addImageLayer(const std::string &name, const vesk::map::engine::GeoImage &image) override;
    // The returned id is the index into `icons`, which is how a test gets from a feature's icon
    // number to its pixels.
    int32_t addIcon(const vesk::map::engine::MapIcon &icon) override;
    void removeIcon(int32_t id) override;
    uint64_t addFeatureLayer(const std::string &name, std::vector<vesk::map::engine::MapFeature> features) override;
    void setFeatures(uint64_t layerId, std::vector<vesk::map::engine::MapFeature> features) override;
    void orderFeatureLayers(const std::vector<uint64_t> &layerIds) override;
    void setHighlights(std::vector<vesk::map::engine::Highlight> highlights) override;
    void setSketch(std::optional<vesk::map::engine::Sketch> sketch) override;
    void setGraphics(std::vector<vesk::map::engine::Graphic> graphics) override;
    void setAreaOutline(std::optional<std::vector<vesk::map::engine::GeoPoint>> outline) override;
    std::optional<vesk::map::engine::ScreenPoint> toScreen(const vesk::map::engine::GeoPoint &point) override;
    std::vector<vesk::map::engine::GridLabel> gridLabels() override;
    vesk::map::engine::Camera camera() override;
    void setCamera(const vesk::map::engine::Camera &camera, int32_t flight) override;
    uint64_t addLayer(vesk::map::engine::LayerKind kind, const std::string &name, const std::string &source,
                      const vesk::map::engine::LayerOptions &options) override;
    void removeLayer(uint64_t layerId) override;
    void setLayerOpacity(uint64_t layerId, double opacity) override;
    void setLayerVisible(uint64_t layerId, bool shown) override;
    vesk::map::engine::ElevationAnswer queryElevation(const vesk::map::engine::GeoPoint &point) override;
    vesk::map::engine::HeightGrid heightGrid(double south, double west, double north, double east, int32_t n,
                                             double resolution) override;
    std::vector<double> sampleHeights(const std::vector<vesk::map::engine::GeoPoint> &points, double resolution) override;
    std::optional<vesk::map::engine::GeoPoint> pick(double x, double y) override;
    int32_t pendingLoads() override;
    std::vector<std::string> credits() override;
    void setMessageHandler(vesk::map::engine::MessageHandler handler) override;

private:
    // Takes the name because a refusal goes by layer name, not by id or kind.
    uint64_t nextLayer(const std::string &name);
    // Starts at 1 because 0 is the answer for a refused layer, so no real id can be mistaken for a
    // refusal.
    uint64_t m_nextId = 1;
};

} // namespace vesk::test
