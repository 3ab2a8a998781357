/*
 * Keeps a map's layers in a table keyed by id and gives each one a drawing key as it goes in. A
 * layer is built or checked in full first and stored last, so a refused one uses up neither an id
 * nor a place in the order. Feature records are pulled one at a time from a source and split into
 * the records an overlay paints and flat lists of symbols, which store a shared icon and turn once
 * per run. Later calls look a layer up by id and change it in place.
 */
#include "map/engine/facade/LayerRegistry.h"

#include "map/engine/facade/ImageryFactories.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vesk::map::engine {

uint64_t LayerRegistry::insert(Layer &&layer)
{
    const uint64_t id = m_nextLayerId++;
    const int64_t s = m_layerSequence++;
    // Basemaps get keys far below zero, so they sort under the other layers yet keep their own
    // order of insertion. For the third layer s is 2: a basemap gets -999999997, anything else 3.
    // The basemap flag has no effect on a feature layer.
    layer.order = layer.options.basemap && layer.kind != vesk::map::engine::LayerKind::Feature ? s - 999'999'999 : s + 1;
    m_layers.emplace(id, std::move(layer));
    return id;
}

LayerRegistry::Added LayerRegistry::addLayer(vesk::map::engine::LayerKind kind, const std::string &name,
                                             const std::string &source, const vesk::map::engine::LayerOptions &options,
                                             const LayerMaking &making)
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
    // Read before the next line, which moves the layer away.
    added.elevation = layer.elevation != nullptr;
    added.id = insert(std::move(layer));
    return added;
}

LayerRegistry::Added LayerRegistry::addImageLayer(const std::string &name, const vesk::map::engine::GeoImage &image,
                                                  const LayerMaking &making)
{
    Added added;
    // The sides are widened to size_t before they are multiplied, so the product is not formed in
    // a narrower type. A 2 x 3 image needs exactly 24 bytes.
    const bool sized =
        image.width >= 1 && image.height >= 1 && image.pixels.size() == size_t(image.width) * size_t(image.height) * 4u;
    // Strict comparisons also turn down bounds that are NaN, and a box from west 170 to east -170.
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

namespace {

// An icon with no parts at all counts as symbol only. Without an icon the answer is false even
// when every part is a point, so that record is kept for painting.
bool symbolOnly(const vesk::map::engine::MapFeature &feature)
{
    if (feature.icon < 0)
        return false;
    for (const vesk::map::engine::FeaturePart &part : feature.parts)
        if (part.kind != 0)
            return false;
    return true;
}

// Counts what splitOne would add to the points, so its conditions must stay the same as there.
std::size_t symbolPoints(const vesk::map::engine::MapFeature &feature)
{
    std::size_t points = 0;
    if (feature.icon >= 0)
        for (const vesk::map::engine::FeaturePart &part : feature.parts)
            if (part.kind == 0)
                for (const auto &ring : part.rings)
                    points += ring.size();
    return points;
}

// Takes the symbols of one feature and keeps its record when the overlay
// paints it; a feature that keeps none is emptied at once.
void splitOne(vesk::map::engine::MapFeature &feature, FeatureSymbols &symbols,
              std::vector<vesk::map::engine::MapFeature> &painted)
{
    if (feature.icon >= 0)
        for (const vesk::map::engine::FeaturePart &part : feature.parts)
            if (part.kind == 0)
                for (const auto &ring : part.rings)
                    for (const vesk::map::engine::GeoPoint &point : ring)
                        symbols.points.push_back({point.lat, point.lon, feature.rotation, feature.icon});
    // Labels are taken with or without a feature icon, and before the record is moved or emptied
    // below.
    if (feature.label)
        symbols.labels.push_back({feature.label->anchor.lat, feature.label->anchor.lon, feature.label->icon});
    if (!symbolOnly(feature))
        painted.push_back(std::move(feature));
    else
        feature = {}; // its memory goes now, not with the whole list
}

// Gives back what a list grown one entry at a time holds beyond its size
// when that is more than a quarter of it.
template <typename T>
void trim(std::vector<T> &list)
{
    // With 100 entries the limit is 41: a capacity of 128 stays, one of 150 is given back. The
    // fixed 16 spares short lists a reallocation for little gain.
    if (list.capacity() - list.size() > list.size() / 4 + 16)
        list.shrink_to_fit();
}

// A source over a list, moving each feature out of it as it is taken.
vesk::map::engine::FeatureSource movingOut(std::vector<vesk::map::engine::MapFeature> &features)
{
    // The list is held by reference and must outlive the source. The callers here pass their own
    // by-value parameter, which lives until the call returns.
    return vesk::map::engine::FeatureSource(
        [&features, next = std::size_t(0)](vesk::map::engine::MapFeature &feature) mutable {
            if (next == features.size())
                return false;
            feature = std::move(features[next++]);
            return true;
        },
        features.size());
}

} // namespace

void FeatureSymbols::Points::push_back(const Point &point)
{
    // Run::first is 32 bits wide, so a larger index could not be stored in it.
    if (m_positions.size() >= kMost)
        return;
    // A run per change of icon or turn, the turn compared to the bit so
    // that every value (a negative zero, a NaN) comes back as it went in.
    if (m_runs.empty() || m_runs.back().icon != point.icon ||
        std::bit_cast<uint64_t>(m_runs.back().rotation) != std::bit_cast<uint64_t>(point.rotation))
        m_runs.push_back({uint32_t(m_positions.size()), point.icon, point.rotation});
    // Comes after the run is added, because the run takes the size before this push as the index
    // of its first point. Icons 3, 3, 5 with equal turns give runs starting at 0 and 2.
    m_positions.push_back({point.lat, point.lon});
}

void FeatureSymbols::Points::trim()
{
    ::vesk::map::engine::trim(m_positions);
    ::vesk::map::engine::trim(m_runs);
}

FeatureSymbols::Point FeatureSymbols::Points::operator[](std::size_t index) const
{
    // Finds the first run that starts after the index and steps back one. With runs at 0 and 2,
    // index 1 finds the second and steps back to the first. The first run starts at 0, so the step
    // is valid for any index below size().
    const auto run =
        std::upper_bound(m_runs.begin(), m_runs.end(), index, [](std::size_t i, const Run &r) { return i < r.first; }) - 1;
    return {m_positions[index].lat, m_positions[index].lon, run->rotation, run->icon};
}

std::vector<vesk::map::engine::MapFeature> splitFeatures(const vesk::map::engine::FeatureSource &source, FeatureSymbols &symbols)
{
    symbols = {};
    std::vector<vesk::map::engine::MapFeature> painted;
    // The first feature tells what the rest most likely are (a layer's
    // features share a kind): room for as many as the source expects is
    // made in the list that one goes to, and what is left over given back.
    const std::size_t expected = source.expected();
    bool sized = false;
    vesk::map::engine::MapFeature feature;
    while (source.next(feature)) {
        if (!sized && expected > 0) {
            sized = true;
            const std::size_t points = symbolPoints(feature);
            // A first feature with many points is a poor guide to the rest. With 1000 expected, 2
            // points reserve room for 2000, while 50 points reserve nothing and the list grows as
            // needed.
            if (points > 0 && points <= 4)
                symbols.points.reserve(expected * points);
            if (!symbolOnly(feature))
                painted.reserve(expected);
        }
        splitOne(feature, symbols, painted);
        // The record may have been moved from, so the source gets a fresh one and no field carries
        // over to the next feature.
        feature = {};
    }
    symbols.points.trim();
    trim(symbols.labels);
    trim(painted);
    return painted;
}

std::vector<vesk::map::engine::MapFeature> splitFeatures(std::vector<vesk::map::engine::MapFeature> features,
                                                         FeatureSymbols &symbols)
{
    return splitFeatures(movingOut(features), symbols);
}

uint64_t LayerRegistry::addFeatureLayer(const std::string &name, std::vector<vesk::map::engine::MapFeature> features)
{
    return addFeatureLayer(name, movingOut(features));
}

uint64_t LayerRegistry::addFeatureLayer(const std::string &name, const vesk::map::engine::FeatureSource &source)
{
    Layer layer;
    layer.kind = vesk::map::engine::LayerKind::Feature;
    layer.name = name;
    layer.features = splitFeatures(source, layer.symbols);
    return insert(std::move(layer));
}

bool LayerRegistry::removeLayer(uint64_t id, bool *elevation)
{
    const auto found = m_layers.find(id);
    if (found == m_layers.end())
        return false;
    // Must come before the erase, which ends the layer. For an unknown id the caller's flag is
    // left untouched.
    if (elevation)
        *elevation = found->second.elevation != nullptr;
    m_layers.erase(found);
    return true;
}

bool LayerRegistry::setOpacity(uint64_t id, double opacity)
{
    const auto found = m_layers.find(id);
    // NaN is turned away here because clamp would pass it through.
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

bool LayerRegistry::setFeatures(uint64_t id, std::vector<vesk::map::engine::MapFeature> features, bool *painted)
{
    return setFeatures(id, movingOut(features), painted);
}

bool LayerRegistry::setFeatures(uint64_t id, const vesk::map::engine::FeatureSource &source, bool *painted)
{
    const auto found = m_layers.find(id);
    if (found == m_layers.end() || found->second.kind != vesk::map::engine::LayerKind::Feature)
        return false;
    // The new content is gathered apart, so the layer keeps its old content while the source is
    // read.
    FeatureSymbols symbols;
    std::vector<vesk::map::engine::MapFeature> kept = splitFeatures(source, symbols);
    // Looked up again: reading the source may have changed the registry.
    const auto layer = m_layers.find(id);
    if (layer == m_layers.end())
        return false;
    // Needs the old and new lists before the move below. A layer going from a line to markers
    // alone still reports true, since the line has to vanish from the overlay.
    if (painted)
        *painted = !layer->second.features.empty() || !kept.empty();
    layer->second.features = std::move(kept);
    layer->second.symbols = std::move(symbols);
    return true;
}

int LayerRegistry::remakeVectorOverlays(const LayerMaking &making)
{
    int remade = 0;
    for (auto &[id, layer] : m_layers) {
        if (layer.kind != vesk::map::engine::LayerKind::VectorBasemap || !layer.overlay)
            continue;
        // Built in a separate layer so that a failed attempt cannot disturb the live one. Only the
        // overlay is carried over; id, order, opacity and visibility stay.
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
    // With ids 7, 99, 4 and 99 unknown, 7 gets key 1 and 4 gets key 2. An id named twice ends with
    // its later key.
    for (uint64_t id : ids) {
        const auto found = m_layers.find(id);
        if (found != m_layers.end() && found->second.kind == vesk::map::engine::LayerKind::Feature)
            found->second.order = ++index;
    }
}

const Layer *LayerRegistry::find(uint64_t id) const
{
    // The pointer stays valid while other layers come and go, as map entries do not move, and ends
    // with the removal of this layer.
    const auto found = m_layers.find(id);
    return found == m_layers.end() ? nullptr : &found->second;
}

std::shared_ptr<const ElevationStack> LayerRegistry::elevationStack() const
{
    // A new stack per call, so one handed out earlier gains or loses no sources. It is empty, not
    // null, without elevation layers, and hidden layers are included.
    auto stack = std::make_shared<ElevationStack>();
    for (const auto &[id, layer] : m_layers)
        if (layer.elevation)
            stack->sources.push_back(layer.elevation);
    return stack;
}

std::vector<Layer *> LayerRegistry::layersOfKind(vesk::map::engine::LayerKind kind)
{
    // Filled in id order, which need not be the drawing order.
    std::vector<Layer *> out;
    for (auto &[id, layer] : m_layers)
        if (layer.kind == kind)
            out.push_back(&layer);
    return out;
}

} // namespace vesk::map::engine
