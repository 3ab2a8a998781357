/*
 * Takes the place of the map engine in tests: it draws nothing and instead appends the name of
 * each engine call to `calls`, some with their arguments and the id handed back, in the order they
 * arrive. Image, feature and other layers take their ids from one shared counter through
 * `nextLayer`, which also decides refusals. What the caller hands over for layers, icons,
 * highlights and graphics is kept in containers that a test can read afterwards. Questions put to
 * the engine, such as picking or heights, get empty, zero or false answers.
 */
#include "tests/map/document/RecordingMapFacade.h"

#include <sstream>

namespace vesk::test {

namespace {

// Writes a number the same way whatever the global locale is. A new stream takes on the global
// locale, which might turn 0.5 into "0,5" and blur the commas between arguments, so the classic
// one is set before writing. Default stream formatting drops trailing zeros: 1.0 becomes "1".
std::string number(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

} // namespace

// A name listed in `refuse` gets 0, which the callers treat as failure. The counter does not move
// then, so a refusal leaves no gap in the ids, and removing a layer never frees its id for reuse.
uint64_t RecordingMapFacade::nextLayer(const std::string &name)
{
    if (refuse.count(name) > 0)
        return 0;
    const uint64_t id = m_nextId++;
    liveLayers.insert(id);
    return id;
}

void RecordingMapFacade::initializeGL(vesk::map::engine::GlResolver) { calls.push_back("initializeGL"); }
void RecordingMapFacade::resize(int32_t, int32_t, double) { calls.push_back("resize"); }
void RecordingMapFacade::render(uint32_t) { calls.push_back("render"); }
bool RecordingMapFacade::needsRedraw()
{
    calls.push_back("needsRedraw");
    return false;
}
void RecordingMapFacade::pointer(const vesk::map::engine::PointerEvent &) { calls.push_back("pointer"); }
void RecordingMapFacade::setOwnPosition(std::optional<vesk::map::engine::OwnPosition>) { calls.push_back("setOwnPosition"); }
void RecordingMapFacade::setGridVisible(bool, bool) { calls.push_back("setGridVisible"); }
void RecordingMapFacade::setDrapeImage(std::optional<vesk::map::engine::GeoImage>) { calls.push_back("setDrapeImage"); }
void RecordingMapFacade::setViewshedRing(std::optional<vesk::map::engine::Ring>) { calls.push_back("setViewshedRing"); }
void RecordingMapFacade::setSkyVisible(bool) { calls.push_back("setSkyVisible"); }
void RecordingMapFacade::setMeasureLine(std::optional<std::vector<vesk::map::engine::GeoPoint>>)
{
    calls.push_back("setMeasureLine");
}
void RecordingMapFacade::setMeasureArea(std::optional<std::vector<vesk::map::engine::GeoPoint>>)
{
    calls.push_back("setMeasureArea");
}

uint64_t RecordingMapFacade::addImageLayer(const std::string &name, const vesk::map::engine::GeoImage &image)
{
    const uint64_t id = nextLayer(name);
    if (id != 0)
        images[id] = image;
    // A refused layer is recorded too, ending in "=0", though its image is not stored.
    calls.push_back("addImageLayer(" + name + ")=" + std::to_string(id));
    return id;
}

int32_t RecordingMapFacade::addIcon(const vesk::map::engine::MapIcon &icon)
{
    icons.push_back(icon);
    // The id is the icon's index in `icons`, so the first icon gets 0 and 0 is a valid id here,
    // unlike for layers.
    const int32_t id = int32_t(icons.size() - 1);
    calls.push_back("addIcon=" + std::to_string(id));
    return id;
}

void RecordingMapFacade::removeIcon(int32_t id)
{
    // The icon is only marked as removed. Erasing it from `icons` would shift the later entries
    // and break the match between id and index.
    removedIcons.insert(id);
    calls.push_back("removeIcon=" + std::to_string(id));
}

uint64_t RecordingMapFacade::addFeatureLayer(const std::string &name, std::vector<vesk::map::engine::MapFeature> list)
{
    const uint64_t id = nextLayer(name);
    // The count has to be taken before the list is moved from below.
    calls.push_back("addFeatureLayer(" + name + "," + std::to_string(list.size()) + ")=" + std::to_string(id));
    if (id != 0)
        features[id] = std::move(list);
    return id;
}

void RecordingMapFacade::setFeatures(uint64_t layerId, std::vector<vesk::map::engine::MapFeature> list)
{
    calls.push_back("setFeatures(" + std::to_string(layerId) + "," + std::to_string(list.size()) + ")");
    // Replaces the layer's whole list. The id is not checked against `liveLayers`, so an unknown
    // one gets an entry of its own.
    features[layerId] = std::move(list);
}

void RecordingMapFacade::orderFeatureLayers(const std::vector<uint64_t> &layerIds)
{
    std::string text = "orderFeatureLayers(";
    // The comma goes before every id but the first: 3 and 1 give "orderFeatureLayers(3,1)", an
    // empty list "orderFeatureLayers()".
    for (std::size_t i = 0; i < layerIds.size(); ++i)
        text += (i ? "," : "") + std::to_string(layerIds[i]);
    calls.push_back(text + ")");
}

void RecordingMapFacade::setHighlights(std::vector<vesk::map::engine::Highlight> list)
{
    calls.push_back("setHighlights(" + std::to_string(list.size()) + ")");
    highlights = std::move(list);
}

void RecordingMapFacade::setSketch(std::optional<vesk::map::engine::Sketch>) { calls.push_back("setSketch"); }
void RecordingMapFacade::setGraphics(std::vector<vesk::map::engine::Graphic> list)
{
    calls.push_back("setGraphics(" + std::to_string(list.size()) + ")");
    graphics = std::move(list);
}
void RecordingMapFacade::setAreaOutline(std::optional<std::vector<vesk::map::engine::GeoPoint>>)
{
    calls.push_back("setAreaOutline");
}
std::optional<vesk::map::engine::ScreenPoint> RecordingMapFacade::toScreen(const vesk::map::engine::GeoPoint &)
{
    calls.push_back("toScreen");
    return std::nullopt;
}
std::vector<vesk::map::engine::GridLabel> RecordingMapFacade::gridLabels()
{
    calls.push_back("gridLabels");
    return {};
}
vesk::map::engine::Camera RecordingMapFacade::camera()
{
    calls.push_back("camera");
    return {};
}
void RecordingMapFacade::setCamera(const vesk::map::engine::Camera &, int32_t) { calls.push_back("setCamera"); }

uint64_t RecordingMapFacade::addLayer(vesk::map::engine::LayerKind kind, const std::string &name, const std::string &source,
                                      const vesk::map::engine::LayerOptions &options)
{
    const uint64_t id = nextLayer(name);
    // Options and source are stored only for an accepted layer, so id 0 never becomes a key in
    // either map.
    if (id != 0) {
        layerOptions[id] = options;
        layerSources[id] = source;
    }
    calls.push_back("addLayer(" + std::to_string(int(kind)) + "," + name + ")=" + std::to_string(id));
    return id;
}

void RecordingMapFacade::removeLayer(uint64_t layerId)
{
    // Only the live set shrinks. The features, images, options and source stored under this id
    // stay readable after removal.
    liveLayers.erase(layerId);
    calls.push_back("removeLayer(" + std::to_string(layerId) + ")");
}

void RecordingMapFacade::setLayerOpacity(uint64_t layerId, double opacity)
{
    calls.push_back("setLayerOpacity(" + std::to_string(layerId) + "," + number(opacity) + ")");
}

void RecordingMapFacade::setLayerVisible(uint64_t layerId, bool shown)
{
    calls.push_back("setLayerVisible(" + std::to_string(layerId) + "," + (shown ? "true" : "false") + ")");
}

vesk::map::engine::ElevationAnswer RecordingMapFacade::queryElevation(const vesk::map::engine::GeoPoint &)
{
    calls.push_back("queryElevation");
    return {};
}
vesk::map::engine::HeightGrid RecordingMapFacade::heightGrid(double, double, double, double, int32_t, double)
{
    calls.push_back("heightGrid");
    return {};
}
std::vector<double> RecordingMapFacade::sampleHeights(const std::vector<vesk::map::engine::GeoPoint> &, double)
{
    calls.push_back("sampleHeights");
    return {};
}
std::optional<vesk::map::engine::GeoPoint> RecordingMapFacade::pick(double, double)
{
    calls.push_back("pick");
    return std::nullopt;
}
int32_t RecordingMapFacade::pendingLoads()
{
    calls.push_back("pendingLoads");
    // Code that polls until loading has finished sees it as done at once.
    return 0;
}
std::vector<std::string> RecordingMapFacade::credits()
{
    calls.push_back("credits");
    return {};
}
void RecordingMapFacade::setMessageHandler(vesk::map::engine::MessageHandler) { calls.push_back("setMessageHandler"); }

} // namespace vesk::test
