/*
 * Builds a document snapshot in short slices. The caller repeats step() until it returns true and
 * then calls take(), which moves the copied features into the result and reads everything else
 * fresh. The size of a layer's copy is its only progress mark: the copy is a prefix of the source,
 * and the next slice goes on from its end. Change signals lead to restart(), which drops a prefix
 * that may no longer match. Live layers are left out throughout.
 */
#include "gis/document/SlicedSnapshot.h"

#include <algorithm>
#include <utility>

namespace vesk::gis::document {

namespace {

// Features copied between two looks at the clock.
constexpr std::size_t kFeaturesPerLook = 2048;

} // namespace

// Copies member by member, because copying the layer and then clearing it would first duplicate
// all its features. A member added to GisLayer has to be added here too, or snapshots will lack
// it.
GisLayer layerWithoutFeatures(const GisLayer &layer)
{
    GisLayer copy;
    copy.id = layer.id;
    copy.name = layer.name;
    copy.source = layer.source;
    copy.features.name = layer.features.name;
    copy.features.kind = layer.features.kind;
    copy.features.fields = layer.features.fields;
    copy.style = layer.style;
    copy.visible = layer.visible;
    copy.opacity = layer.opacity;
    copy.editable = layer.editable;
    copy.live = layer.live;
    copy.listed = layer.listed;
    copy.selection = layer.selection;
    copy.raster = layer.raster;
    copy.service = layer.service;
    return copy;
}

SlicedSnapshot::SlicedSnapshot(const GisDocument &document, QObject *parent) : QObject(parent), m_document(&document)
{
    // Every operation that changes features announces it with one of these
    // (and with layerChanged after it); removals and replacements shift
    // what was copied, so any of them starts that layer's copy again.
    const auto again = [this](uint64_t id) { restart(id); };
    connect(&document, &GisDocument::layerChanged, this, again);
    connect(&document, &GisDocument::featureAdded, this, [this](uint64_t id, uint64_t) { restart(id); });
    connect(&document, &GisDocument::geometryChanged, this, [this](uint64_t id, uint64_t) { restart(id); });
    connect(&document, &GisDocument::valuesChanged, this, [this](uint64_t id, int) { restart(id); });
    connect(&document, &GisDocument::fieldAdded, this, [this](uint64_t id, int) { restart(id); });
    connect(&document, &GisDocument::featuresRemoved, this, again);
    connect(&document, &GisDocument::itemExtrasChanged, this, again);
}

SlicedSnapshot::~SlicedSnapshot() = default;

// A layer with nothing copied yet has nothing to lose and is not counted. So when one edit sends
// two signals in a row, the second finds the copy empty and adds no second restart.
void SlicedSnapshot::restart(uint64_t id)
{
    const auto it = m_copies.find(id);
    if (it == m_copies.end() || it->second.features.empty())
        return;
    // Freeing a large copy takes long: it is handed on (takeDiscarded).
    m_discarded.push_back(std::exchange(it->second.features, {}));
    ++it->second.restarts;
}

std::vector<std::vector<vesk::gis::Feature>> SlicedSnapshot::takeDiscarded() { return std::exchange(m_discarded, {}); }

// The clock is read after a block, so even a zero budget makes progress. A layer of 5000 features
// goes in blocks of 2048, 2048 and 904, and may be left after either of the first two.
bool SlicedSnapshot::step(std::chrono::microseconds budget)
{
    // True ends the caller's loop when the document is gone; take() then returns an empty
    // snapshot.
    if (!m_document)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (const GisLayer *layer : m_document->layers()) {
        if (layer->live)
            continue;
        LayerCopy &copy = m_copies[layer->id];
        const std::vector<vesk::gis::Feature> &source = layer->features.features;
        // A copy longer than its source cannot be a prefix of it, so it is given up like any other
        // outdated copy.
        if (copy.features.size() > source.size()) {
            m_discarded.push_back(std::exchange(copy.features, {}));
            ++copy.restarts;
        }
        // From the third restart on, the deadline is ignored for this layer. It is finished within
        // this call, so no further change can come between its slices.
        const bool whole = copy.restarts >= kRestartsBeforeWhole;
        // Room for all at once: a growing copy would move what it holds
        // again and again, for long on the GUI thread.
        if (copy.features.capacity() < source.size())
            copy.features.reserve(source.size());
        while (copy.features.size() < source.size()) {
            const std::size_t from = copy.features.size();
            const std::size_t count = std::min(kFeaturesPerLook, source.size() - from);
            copy.features.insert(copy.features.end(), source.begin() + std::ptrdiff_t(from),
                                 source.begin() + std::ptrdiff_t(from + count));
            if (!whole && std::chrono::steady_clock::now() >= deadline && copy.features.size() < source.size())
                return false;
        }
    }
    return true;
}

DocumentSnapshot SlicedSnapshot::take()
{
    DocumentSnapshot out;
    if (!m_document)
        return out;
    const std::vector<const GisLayer *> layers = m_document->layers();
    out.layers.reserve(layers.size());
    for (const GisLayer *layer : layers) {
        if (layer->live)
            continue;
        GisLayer copy = layerWithoutFeatures(*layer);
        const auto it = m_copies.find(layer->id);
        // Equal size is enough to accept a copy, because an announced change has already emptied
        // it. A partly copied layer is copied again in full here, whatever the time it takes.
        if (it != m_copies.end() && it->second.features.size() == layer->features.features.size())
            copy.features.features = std::move(it->second.features);
        else
            copy.features.features = layer->features.features; // not copied yet: now, whole
        out.layers.push_back(std::move(copy));
    }
    out.periods = m_document->periods();
    // This also forgets the restart counts, so a later round of step() calls starts afresh.
    m_copies.clear();
    return out;
}

std::size_t SlicedSnapshot::copiedFeatures() const
{
    std::size_t total = 0;
    for (const auto &[id, copy] : m_copies)
        total += copy.features.size();
    return total;
}

} // namespace vesk::gis::document
