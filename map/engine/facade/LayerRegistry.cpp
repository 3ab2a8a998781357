#include "map/engine/facade/LayerRegistry.h"

#include "map/engine/facade/ImageryFactories.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {

uint64_t LayerRegistry::insert(Layer &&layer)
{
    const uint64_t id = m_nextLayerId++;
    const int64_t s = m_layerSequence++;
    layer.order = layer.options.basemap && layer.kind != vesk::map::engine::LayerKind::Feature ? s - 999'999'999 : s + 1;
    m_layers.emplace(id, std::move(layer));
    return id;
}

LayerRegistry::Added LayerRegistry::addLayer(vesk::map::engine::LayerKind kind, const std::string &name, const std::string &source,
                                             const vesk::map::engine::LayerOptions &options, const LayerMaking &making)
{
    Layer layer;
    layer.kind = kind;
    layer.name = name;
    layer.source = source;
    layer.options = options;
    Added added;
    if (const base::Status made = makeLayer(layer, making); !made.ok()) {
        added.refusal = "Refused layer \"" + name + "\": " + made.error() + ".";
        return added;
    }
    added.elevation = layer.elevation != nullptr;
    added.id = insert(std::move(layer));
    return added;
}

LayerRegistry::Added LayerRegistry::addImageLayer(const std::string &name, const vesk::map::engine::GeoImage &image, const LayerMaking &making)
{
    Added added;
    const bool sized = image.width >= 1 && image.height >= 1 &&
                       image.pixels.size() == size_t(image.width) * size_t(image.height) * 4u;
    const bool boxed = image.east > image.west && image.north > image.south;
    if (!sized || !boxed) {
        added.refusal = "Refused image layer \"" + name + "\": the image is empty or its bounds are not a box.";
        return added;
    }
    Layer layer;
    layer.kind = vesk::map::engine::LayerKind::Imagery;
    layer.name = name;
    layer.image = std::make_shared<const vesk::map::engine::GeoImage>(image);
    // Draped through the image overlay when the services carry one.
    if (const auto &factory = imageryFactoriesOf(*making.services).image)
        layer.overlay = factory(name, layer.image);
    added.id = insert(std::move(layer));
    return added;
}

std::vector<vesk::map::engine::MapFeature> splitFeatures(std::vector<vesk::map::engine::MapFeature> features, FeatureSymbols &symbols)
{
    symbols = {};
    size_t points = 0;
    size_t labels = 0;
    size_t kept = 0;
    const auto symbolOnly = [](const vesk::map::engine::MapFeature &feature) {
        if (feature.icon < 0)
            return false;
        for (const vesk::map::engine::FeaturePart &part : feature.parts)
            if (part.kind != 0)
                return false;
        return true;
    };
    for (const vesk::map::engine::MapFeature &feature : features) {
        if (feature.icon >= 0)
            for (const vesk::map::engine::FeaturePart &part : feature.parts)
                if (part.kind == 0)
                    for (const auto &ring : part.rings)
                        points += ring.size();
        labels += feature.label ? 1 : 0;
        kept += symbolOnly(feature) ? 0 : 1;
    }
    symbols.points.reserve(points);
    symbols.labels.reserve(labels);
    std::vector<vesk::map::engine::MapFeature> painted;
    painted.reserve(kept);
    for (vesk::map::engine::MapFeature &feature : features) {
        if (feature.icon >= 0)
            for (const vesk::map::engine::FeaturePart &part : feature.parts)
                if (part.kind == 0)
                    for (const auto &ring : part.rings)
                        for (const vesk::map::engine::GeoPoint &point : ring)
                            symbols.points.push_back({point.lat, point.lon, feature.rotation, feature.icon});
        if (feature.label)
            symbols.labels.push_back({feature.label->anchor.lat, feature.label->anchor.lon, feature.label->icon});
        if (!symbolOnly(feature))
            painted.push_back(std::move(feature));
        else
            feature = {}; // its memory goes now, not with the whole list
    }
    return painted;
}

uint64_t LayerRegistry::addFeatureLayer(const std::string &name, std::vector<vesk::map::engine::MapFeature> features)
{
    Layer layer;
    layer.kind = vesk::map::engine::LayerKind::Feature;
    layer.name = name;
    layer.features = splitFeatures(std::move(features), layer.symbols);
    return insert(std::move(layer));
}

bool LayerRegistry::removeLayer(uint64_t id, bool *elevation)
{
    const auto found = m_layers.find(id);
    if (found == m_layers.end())
        return false;
    if (elevation)
        *elevation = found->second.elevation != nullptr;
    m_layers.erase(found);
    return true;
}

bool LayerRegistry::setOpacity(uint64_t id, double opacity)
{
    const auto found = m_layers.find(id);
    if (found == m_layers.end() || std::isnan(opacity))
        return false;
    found->second.opacity = std::clamp(opacity, 0.0, 1.0);
    return true;
}

bool LayerRegistry::setVisible(uint64_t id, bool shown)
{
    const auto found = m_layers.find(id);
    if (found == m_layers.end())
        return false;
    found->second.visible = shown;
    return true;
}

bool LayerRegistry::setFeatures(uint64_t id, std::vector<vesk::map::engine::MapFeature> features)
{
    const auto found = m_layers.find(id);
    if (found == m_layers.end() || found->second.kind != vesk::map::engine::LayerKind::Feature)
        return false;
    found->second.features = splitFeatures(std::move(features), found->second.symbols);
    return true;
}

int LayerRegistry::remakeVectorOverlays(const LayerMaking &making)
{
    int remade = 0;
    for (auto &[id, layer] : m_layers) {
        if (layer.kind != vesk::map::engine::LayerKind::VectorBasemap || !layer.overlay)
            continue;
        Layer fresh;
        fresh.kind = layer.kind;
        fresh.name = layer.name;
        fresh.source = layer.source;
        fresh.options = layer.options;
        // A failure keeps the old overlay; its text is dropped.
        if (makeLayer(fresh, making).ok() && fresh.overlay) {
            layer.overlay = std::move(fresh.overlay);
            ++remade;
        }
    }
    return remade;
}

void LayerRegistry::orderFeatureLayers(const std::vector<uint64_t> &ids)
{
    int64_t index = 0;
    for (uint64_t id : ids) {
        const auto found = m_layers.find(id);
        if (found != m_layers.end() && found->second.kind == vesk::map::engine::LayerKind::Feature)
            found->second.order = ++index;
    }
}

const Layer *LayerRegistry::find(uint64_t id) const
{
    const auto found = m_layers.find(id);
    return found == m_layers.end() ? nullptr : &found->second;
}

std::shared_ptr<const ElevationStack> LayerRegistry::elevationStack() const
{
    auto stack = std::make_shared<ElevationStack>();
    for (const auto &[id, layer] : m_layers)
        if (layer.elevation)
            stack->sources.push_back(layer.elevation);
    return stack;
}

std::vector<Layer *> LayerRegistry::layersOfKind(vesk::map::engine::LayerKind kind)
{
    std::vector<Layer *> out;
    for (auto &[id, layer] : m_layers)
        if (layer.kind == kind)
            out.push_back(&layer);
    return out;
}

} // namespace vesk::map::engine
