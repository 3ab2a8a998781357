#pragma once

// The whole contract between the globe widget and the map engine: plain value
// records and one abstract interface. Nothing here throws; refusals and
// failures reach the caller as one English sentence through the message
// handler, and the operation returns its neutral result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geo/GeoImage.h"
#include "map/engine/EngineFwd.h"

namespace vesk::map::engine {

// One place on the Earth; no height means "on the ground".
struct GeoPoint {
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> height;
};

struct Camera {
    GeoPoint target;
    double range = 12000.0;
    double heading = 0.0;
    double pitch = -90.0;
};

// An RGBA image laid on the ground, rows from the north edge.
using GeoImage = vesk::geo::GeoImage;

struct PointerEvent {
    int32_t kind = 0; // 0 press, 1 release, 2 move, 3 double click, 4 wheel, 5/6/7 gesture begin/update/end
    double x = 0.0;
    double y = 0.0;
    int32_t button = 0;
    int32_t buttons = 0;
    int32_t modifiers = 0;
    double wheelSteps = 0.0;
    double scale = 1.0;
    double rotation = 0.0;
    double tilt = 0.0;
    bool pan = true;
};

enum class LayerKind : int32_t {
    Imagery = 0,
    Elevation = 1,
    Feature = 2,
    SlopeAngle = 3,
    SlopeAspect = 4,
    TerrainShading = 5,
    TerrainColouring = 6,
    Buildings = 7,
    Trees = 8,
    MapService = 9,
    VectorBasemap = 10,
    Tiles3D = 11,
};

struct LayerOptions {
    std::optional<int32_t> maxZoom;
    std::optional<int32_t> minZoom;
    int32_t tileSize = 256;
    std::optional<std::string> elevationEncoding;
    bool colourBlind = false;
    std::optional<double> sunTime;
    std::optional<std::string> terrainBands;
    bool basemap = false;
    std::optional<std::string> accessToken;
    std::optional<std::string> wmsLayers;
    std::string wmsFormat = "image/png";
    std::optional<std::string> serviceLayers;
    std::optional<std::string> serviceDynamicLayers;
    bool serviceIsWms = false;
    std::optional<std::string> stylePath;
    std::optional<std::string> styleJson;
    // The archive at `source` when the caller has opened it already: the
    // layer reads this one and does not open the file again.
    std::shared_ptr<engine::TileArchive> archive;
};

using Rgba = std::array<uint8_t, 4>;

struct OwnPosition {
    GeoPoint position;
    std::optional<double> heading;
    bool secondColouring = false;
};

struct Ring {
    GeoPoint centre;
    double radius = 0.0;
};

struct Sketch {
    int32_t kind = 0; // 0 points only, 1 line, 2 area
    std::vector<GeoPoint> points;
    Rgba colour{0, 0, 0, 255};
    bool vertexMarkers = false;
};

struct Highlight {
    int32_t kind = 0; // 0 points, 2 area, any other value lines
    std::vector<std::vector<GeoPoint>> parts;
};

struct Graphic {
    std::vector<GeoPoint> points;
    Rgba colour{0, 0, 0, 255};
};

struct MapIcon {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels; // RGBA, not premultiplied, rows from the top
    double pixelScale = 1.0;
    double anchorX = 0.5;
    double anchorY = 0.5;
    int32_t sizeMode = 0;
    std::vector<MapIcon> variants;
};

struct FeaturePart {
    int32_t kind = 0; // 0 point, 1 line, 2 polygon
    std::vector<std::vector<GeoPoint>> rings;
};

struct FeatureStroke {
    Rgba colour{0xF9, 0x73, 0x16, 0xFF};
    double width = 2.0;
};

struct FeatureFill {
    Rgba colour{0xF9, 0x73, 0x16, 0x40};
    double size = 5.0;
};

struct FeatureLabel {
    GeoPoint anchor;
    int32_t icon = -1;
};

struct MapFeature {
    std::vector<FeaturePart> parts;
    FeatureStroke stroke;
    FeatureFill fill;
    int32_t icon = -1;
    double rotation = 0.0;
    std::optional<FeatureLabel> label;
};

// Hands a layer's features over one at a time, in drawing order, so that
// no whole list of them need exist: next(feature) fills the next one in
// and answers true, or answers false when none is left. `expected` is how
// many it gives at most (0 when not known), for sizing what is built from
// them. Used only during the call it is handed to.
class FeatureSource {
public:
    using Next = std::function<bool(MapFeature &)>;
    explicit FeatureSource(Next next, std::size_t expected = 0) : m_next(std::move(next)), m_expected(expected) {}
    bool next(MapFeature &feature) const { return m_next && m_next(feature); }
    std::size_t expected() const { return m_expected; }

private:
    Next m_next;
    std::size_t m_expected = 0;
};

// Every feature of a source, in order, as one list.
inline std::vector<MapFeature> collectFeatures(const FeatureSource &source)
{
    std::vector<MapFeature> features;
    features.reserve(source.expected());
    for (MapFeature feature; source.next(feature); feature = {})
        features.push_back(std::move(feature));
    return features;
}

struct GridLabel {
    std::string text;
    double x = 0.0;
    double y = 0.0;
    bool vertical = false;
    bool utm = false;
};

struct ScreenPoint {
    double x = 0.0;
    double y = 0.0;
};

struct ElevationAnswer {
    double height = 0.0;
    bool known = false;
    double metresPerPixel = 0.0;
};

struct HeightGrid {
    int32_t n = 0;
    std::vector<float> heights; // n x n, row 0 at the north, NaN where unknown
};

using MessageHandler = std::function<void(const std::string &)>;
using GlResolver = std::function<void *(const char *)>;

class MapFacade {
public:
    virtual ~MapFacade() = default;
    virtual void initializeGL(GlResolver resolver) = 0;
    virtual void resize(int32_t width, int32_t height, double pixelRatio) = 0;
    virtual void render(uint32_t framebuffer) = 0;
    // The next render draws in full even when its inputs equal the last
    // drawn frame's (the caller's framebuffer no longer holds that picture).
    virtual void drawNextFrameInFull() {}
    // Whether the last render drew into the framebuffer; false when it left
    // the picture of an equal earlier frame as it was.
    virtual bool lastFrameDrawn() const { return true; }
    virtual bool needsRedraw() = 0;
    virtual void pointer(const PointerEvent &event) = 0;
    virtual void setOwnPosition(std::optional<OwnPosition> position) = 0;
    virtual void setGridVisible(bool utm, bool on) = 0;
    virtual void setDrapeImage(std::optional<GeoImage> image) = 0;
    virtual void setViewshedRing(std::optional<Ring> ring) = 0;
    virtual void setSkyVisible(bool on) = 0;
    virtual void setMeasureLine(std::optional<std::vector<GeoPoint>> line) = 0;
    virtual void setMeasureArea(std::optional<std::vector<GeoPoint>> area) = 0;
    virtual uint64_t addImageLayer(const std::string &name, const GeoImage &image) = 0;
    virtual int32_t addIcon(const MapIcon &icon) = 0;
    // Lets go of an icon (its images and their textures) that no feature
    // names any more; its id may be given to a later icon. An id not held
    // is passed over.
    virtual void removeIcon(int32_t id) = 0;
    virtual uint64_t addFeatureLayer(const std::string &name, std::vector<MapFeature> features) = 0;
    virtual void setFeatures(uint64_t layerId, std::vector<MapFeature> features) = 0;
    // The same from a source of features: by default collected into a list
    // for the calls above; an engine that can take them one at a time
    // overrides these.
    virtual uint64_t addFeatureLayer(const std::string &name, const FeatureSource &source)
    {
        return addFeatureLayer(name, collectFeatures(source));
    }
    virtual void setFeatures(uint64_t layerId, const FeatureSource &source) { setFeatures(layerId, collectFeatures(source)); }
    virtual void orderFeatureLayers(const std::vector<uint64_t> &layerIds) = 0;
    virtual void setHighlights(std::vector<Highlight> highlights) = 0;
    virtual void setSketch(std::optional<Sketch> sketch) = 0;
    virtual void setGraphics(std::vector<Graphic> graphics) = 0;
    virtual void setAreaOutline(std::optional<std::vector<GeoPoint>> outline) = 0;
    virtual std::optional<ScreenPoint> toScreen(const GeoPoint &point) = 0;
    virtual std::vector<GridLabel> gridLabels() = 0;
    virtual Camera camera() = 0;
    virtual void setCamera(const Camera &camera, int32_t flight) = 0;
    virtual uint64_t addLayer(LayerKind kind, const std::string &name, const std::string &source,
                              const LayerOptions &options) = 0;
    virtual void removeLayer(uint64_t layerId) = 0;
    virtual void setLayerOpacity(uint64_t layerId, double opacity) = 0;
    virtual void setLayerVisible(uint64_t layerId, bool shown) = 0;
    virtual ElevationAnswer queryElevation(const GeoPoint &point) = 0;
    virtual HeightGrid heightGrid(double south, double west, double north, double east, int32_t n, double resolution) = 0;
    virtual std::vector<double> sampleHeights(const std::vector<GeoPoint> &points, double resolution) = 0;
    virtual std::optional<GeoPoint> pick(double x, double y) = 0;
    // pick for each of several points, in their order; a map may answer them
    // together for less than one call each.
    virtual std::vector<std::optional<GeoPoint>> pickMany(const std::vector<ScreenPoint> &points)
    {
        std::vector<std::optional<GeoPoint>> picked;
        picked.reserve(points.size());
        for (const ScreenPoint &p : points)
            picked.push_back(pick(p.x, p.y));
        return picked;
    }
    virtual int32_t pendingLoads() = 0;
    virtual std::vector<std::string> credits() = 0;
    virtual void setMessageHandler(MessageHandler handler) = 0;
    // A pipeline the map may draw with next, to be drawn once ahead of time
    // so that the driver's work of its first draw is not done in a frame:
    // the call needs a current context of the same driver, made for it on
    // any thread, and touches nothing of the map. Empty when none is due
    // for what the map shows now. Asked on the GL thread, with the map's
    // context current, after a frame.
    virtual std::function<void()> nextWarmUp() { return {}; }
};

struct EngineServices;

// The one engine of the program over its outside services; needs no GL
// context to be made. Throws std::invalid_argument without services.
std::unique_ptr<MapFacade> createCesiumMap(std::shared_ptr<const engine::EngineServices> services);

// The font of map labels (a TrueType or OpenType file, moved in).
void setLabelFont(std::vector<uint8_t> bytes);
// Stops the worker pool of `services`; nothing of the engine over them is
// used after it.
void shutdown(const engine::EngineServices &services);
// Ends the network transfers of `services` for good (file and archive reads
// go on): called as the program closes, before the engines are destroyed,
// so that no close waits on tiles from a network that does not answer.
void abortNetworkTransfers(const engine::EngineServices &services);

} // namespace vesk::map::engine
