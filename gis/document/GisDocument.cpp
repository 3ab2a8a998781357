/*
 * Owns the layers and search periods and carries out changes to them. A method finds its layer by
 * id, alters it in place and then emits signals, so listeners read the new state. Layers are
 * stored bottom to top, and id 0 stands for no layer. Feature edits emit their specific signal
 * first and then finish through featuresChanged or featuresReplaced; layer list changes tell the
 * map item store before layersChanged goes out.
 */
#include "gis/document/GisDocument.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "gis/measures/FieldStatistics.h"
#include "gis/measures/ValueLists.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemStore.h"
#include "gis/document/MapItemsLayer.h"

namespace vesk::gis::document {

GisDocument::GisDocument(QObject *parent, const vesk::base::Clock &clock)
    : QObject(parent), m_clock(clock), m_mapItems(std::make_unique<MapItemStore>(*this))
{}

GisDocument::~GisDocument() = default;

// Puts the layer on top and makes it active. An id set by the caller is overwritten; m_nextId only
// counts up, so the id of a removed layer is not given out again.
uint64_t GisDocument::addLayer(GisLayer layer)
{
    const uint64_t id = m_nextId++;
    layer.id = id;
    // Made unique before the layer joins the list, or it would clash with itself. A second "Roads"
    // becomes "Roads (2)".
    layer.name = uniqueName(layer.name.isEmpty() ? QStringLiteral("Layer") : layer.name);
    layer.features.name = layer.name.toStdString();
    m_layers.push_back(std::make_unique<GisLayer>(std::move(layer)));
    // Works on the stored layer, as the parameter has been moved from by now.
    prepareMapItemsLayer(*m_layers.back());
    m_activeId = id;
    // The store hears of the change before the signals, so their listeners find it already told.
    m_mapItems->layersChanged();
    emit layersChanged();
    emit activeChanged(id);
    return id;
}

void GisDocument::removeLayer(uint64_t id)
{
    const auto found =
        std::find_if(m_layers.begin(), m_layers.end(), [id](const std::unique_ptr<GisLayer> &l) { return l->id == id; });
    if (found == m_layers.end())
        return;
    m_layers.erase(found);
    if (m_activeId == id) {
        // The topmost remaining layer takes over, or 0 when none is left.
        m_activeId = m_layers.empty() ? 0 : m_layers.back()->id;
        emit activeChanged(m_activeId);
    }
    m_mapItems->layersChanged();
    emit layersChanged();
}

void GisDocument::renameLayer(uint64_t id, const QString &name)
{
    GisLayer *target = mutableLayer(id);
    const QString trimmed = name.trimmed();
    // The test for an unchanged name is needed: uniqueName would find the layer's own name taken
    // and turn "Roads" into "Roads (2)".
    if (!target || trimmed.isEmpty() || trimmed == target->name)
        return;
    target->name = uniqueName(trimmed);
    // The feature set carries the layer's name as well; the two are kept equal here and in
    // addLayer.
    target->features.name = target->name.toStdString();
    m_mapItems->layersChanged();
    emit layersChanged();
}

// Positive places move towards the top, negative ones towards the bottom.
void GisDocument::moveLayer(uint64_t id, int places)
{
    const auto found =
        std::find_if(m_layers.begin(), m_layers.end(), [id](const std::unique_ptr<GisLayer> &l) { return l->id == id; });
    if (found == m_layers.end())
        return;
    const long long from = found - m_layers.begin();
    const long long last = static_cast<long long>(m_layers.size()) - 1;
    // Moves past either end stop there: with 3 layers, the top one moved by -5 lands at 0. A move
    // that changes nothing emits nothing.
    const long long to = std::clamp(from + static_cast<long long>(places), 0LL, last);
    if (to == from)
        return;
    // Taken out before the erase, which would otherwise destroy the layer. `to` is the final
    // position: A in A B C D moved by 2 leaves B C D, then goes in at 2, giving B C A D. Pointers
    // to layers stay valid, as only the owning pointers move.
    std::unique_ptr<GisLayer> moving = std::move(*found);
    m_layers.erase(found);
    m_layers.insert(m_layers.begin() + to, std::move(moving));
    m_mapItems->layersChanged();
    emit layersChanged();
}

void GisDocument::setActive(uint64_t id)
{
    // 0 is allowed and means no active layer; an id without a layer is ignored.
    if (id == m_activeId || (id != 0 && !layer(id)))
        return;
    m_activeId = id;
    emit activeChanged(id);
}

void GisDocument::setVisible(uint64_t id, bool on)
{
    GisLayer *target = mutableLayer(id);
    if (!target || target->visible == on)
        return;
    target->visible = on;
    emit displayChanged(id);
}

// Clamps to 0..1, so 1.7 becomes 1 and -0.2 becomes 0. Unlike setVisible, it emits even when the
// value stays the same.
void GisDocument::setOpacity(uint64_t id, double value)
{
    GisLayer *target = mutableLayer(id);
    if (!target)
        return;
    // NaN is not between 0 and 1 either; it reads as fully transparent.
    target->opacity = value >= 0.0 ? std::min(value, 1.0) : 0.0;
    emit displayChanged(id);
}

void GisDocument::setSelection(uint64_t id, std::vector<uint64_t> indices)
{
    GisLayer *target = mutableLayer(id);
    if (!target)
        return;
    // Brings the selection into one form: ascending, without duplicates and within the layer. With
    // 8 features, {7, 2, 2, 9} becomes {2, 7}. Both unique and lower_bound below depend on this
    // sort, and the comparison with the old selection then ignores the order in which features
    // were picked.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    const uint64_t count = target->features.features.size();
    indices.erase(std::lower_bound(indices.begin(), indices.end(), count), indices.end());
    if (indices == target->selection)
        return;
    target->selection = std::move(indices);
    emit selectionChanged(id);
}

void GisDocument::clearSelection()
{
    for (const auto &l : m_layers) {
        // Layers with nothing selected are passed over, so listeners hear only about real changes.
        if (l->selection.empty())
            continue;
        l->selection.clear();
        emit selectionChanged(l->id);
    }
}

// The shared last step of edits that leave existing feature indices valid. The layer is prepared
// and the map item store told before layerChanged, so listeners of that signal come last.
void GisDocument::featuresChanged(GisLayer &target)
{
    prepareMapItemsLayer(target);
    m_mapItems->layerChanged(target.id);
    emit layerChanged(target.id);
}

std::optional<uint64_t> GisDocument::addFeature(uint64_t id, vesk::gis::Feature feature)
{
    GisLayer *target = mutableLayer(id);
    if (!target)
        return std::nullopt;
    // Appended at the end, so the indices held by selections and table rows keep their meaning.
    target->features.features.push_back(std::move(feature));
    const uint64_t index = target->features.features.size() - 1;
    emit featureAdded(id, index);
    featuresChanged(*target);
    return index;
}

bool GisDocument::setGeometry(uint64_t id, uint64_t index, vesk::gis::Geometry geometry)
{
    GisLayer *target = mutableLayer(id);
    if (!target || index >= target->features.features.size())
        return false;
    target->features.features[std::size_t(index)].geometry = std::move(geometry);
    emit geometryChanged(id, index);
    featuresChanged(*target);
    return true;
}

bool GisDocument::setValue(uint64_t id, uint64_t index, int field, vesk::gis::Value value)
{
    GisLayer *target = mutableLayer(id);
    if (!target || index >= target->features.features.size() || field < 0 || std::size_t(field) >= target->features.fields.size())
        return false;
    std::vector<vesk::gis::Value> &values = target->features.features[std::size_t(index)].values;
    // Pads a short value list with nulls up to the field count; without it the write below could
    // fall outside the list. The value is stored as given, so matching it to the field's type is
    // up to the caller.
    values.resize(target->features.fields.size());
    values[std::size_t(field)] = std::move(value);
    emit valuesChanged(id, field);
    featuresChanged(*target);
    return true;
}

// Fills one field by position, value i going to feature i, and creates the field when it is
// absent. `type` counts only for a new field; an existing one keeps its own. Returns the field
// index, or -1 without a layer or a name.
int GisDocument::setFieldValues(uint64_t id, const QString &field, vesk::gis::FieldType type,
                                std::vector<vesk::gis::Value> values)
{
    GisLayer *target = mutableLayer(id);
    if (!target || field.isEmpty())
        return -1;
    vesk::gis::FeatureSet &set = target->features;
    const std::string name = field.toStdString();
    int index = set.fieldIndex(name);
    const bool added = index < 0;
    if (added)
        index = set.addField(name, type);
    // Read after addField, so that the rows below are widened to include a new column.
    const std::size_t fieldCount = set.fields.size();
    // Surplus values are ignored and features beyond the list keep what they had: 2 values for 3
    // features leave the third untouched.
    const std::size_t count = std::min(set.features.size(), values.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<vesk::gis::Value> &row = set.features[i].values;
        row.resize(fieldCount);
        row[std::size_t(index)] = std::move(values[i]);
    }
    // Listeners must learn of the column before they are told that its values changed.
    if (added)
        emit fieldAdded(id, index);
    emit valuesChanged(id, index);
    featuresChanged(*target);
    return index;
}

int GisDocument::addField(uint64_t id, const QString &name, vesk::gis::FieldType type)
{
    GisLayer *target = mutableLayer(id);
    if (!target || name.isEmpty())
        return -1;
    const std::string text = name.toStdString();
    // A field of that name is returned as it is, even when its type differs from the one asked
    // for, and nothing is emitted.
    if (const int found = target->features.fieldIndex(text); found >= 0)
        return found;
    const int index = target->features.addField(text, type);
    emit fieldAdded(id, index);
    featuresChanged(*target);
    return index;
}

void GisDocument::removeFeatures(uint64_t id, std::vector<uint64_t> indices)
{
    GisLayer *target = mutableLayer(id);
    if (!target)
        return;
    // The loop below walks features and indices side by side, which works only in ascending order.
    std::sort(indices.begin(), indices.end());
    std::vector<vesk::gis::Feature> &features = target->features.features;
    std::vector<vesk::gis::Feature> kept;
    // The list may be longer than the features because of duplicates or indices past the end; min
    // keeps the unsigned subtraction from wrapping to a huge size.
    kept.reserve(features.size() - std::min(indices.size(), features.size()));
    std::size_t next = 0;
    for (std::size_t i = 0; i < features.size(); ++i) {
        // Steps over duplicates of indices already passed. Removing {1, 1, 3} from 5 features
        // drops 1, skips its twin at feature 2, drops 3 and keeps 0, 2 and 4.
        while (next < indices.size() && indices[next] < i)
            ++next;
        if (next < indices.size() && indices[next] == i)
            continue;
        kept.push_back(std::move(features[i]));
    }
    features = std::move(kept);
    featuresReplaced(*target, [&] { emit featuresRemoved(id); });
}

void GisDocument::replaceFeatures(uint64_t id, std::vector<vesk::gis::Feature> features)
{
    GisLayer *target = mutableLayer(id);
    if (!target)
        return;
    target->features.features = std::move(features);
    // The empty callable means that no more specific signal goes with a full replacement.
    featuresReplaced(*target, [] {});
}

// Rebuilds the feature list from `from`, which names for each new position an old index or kNew,
// the latter taking the next of update.features. With A, B, C and one new X, {2, kNew, 0} gives C,
// X, A, and B is dropped. All checks come before the first move, so a false return leaves the
// layer as it was.
bool GisDocument::updateFeatures(uint64_t id, FeatureUpdate update)
{
    GisLayer *target = mutableLayer(id);
    if (!target)
        return false;
    std::vector<vesk::gis::Feature> &features = target->features.features;
    std::vector<bool> taken(features.size(), false);
    std::size_t fresh = 0;
    for (const std::size_t index : update.from) {
        if (index == FeatureUpdate::kNew) {
            ++fresh;
            continue;
        }
        // Old features are moved, not copied, so an index named twice would yield an emptied
        // feature the second time.
        if (index >= features.size() || taken[index])
            return false;
        taken[index] = true;
    }
    // The counts must agree exactly: with too few features `made` would run past the end, with too
    // many some would be lost silently.
    if (fresh != update.features.size())
        return false;
    std::vector<vesk::gis::Feature> next;
    next.reserve(update.from.size());
    auto made = update.features.begin();
    for (const std::size_t index : update.from)
        next.push_back(std::move(index == FeatureUpdate::kNew ? *made++ : features[index]));
    // Ids are renumbered from 1 in the new order, for kept and new features alike.
    if (update.numbered)
        for (std::size_t i = 0; i < next.size(); ++i)
            next[i].id = int64_t(i) + 1;
    features = std::move(next);
    // `from` is only read above, so it can still tell listeners where each feature came from.
    featuresReplaced(*target, [&] { emit featuresUpdated(id, update.from); });
    return true;
}

void GisDocument::setItemExtras(uint64_t id, const std::string &syncId, const nlohmann::json &extras)
{
    GisLayer *target = mutableLayer(id);
    if (!target)
        return;
    // The extras are filed under syncId alone; `id` decides which layer is announced, and without
    // that layer nothing is stored.
    setMapItemExtras(syncId, extras);
    emit itemExtrasChanged(id);
    featuresChanged(*target);
}

void GisDocument::setStyle(uint64_t id, LayerStyle style, bool reclassify)
{
    GisLayer *target = mutableLayer(id);
    if (!target)
        return;
    target->style = std::move(style);
    // Done before the signal, so listeners see the new classes.
    if (reclassify)
        target->reclassify();
    emit styleChanged(id);
}

void GisDocument::ensureClassBreaks(uint64_t id)
{
    GisLayer *target = mutableLayer(id);
    if (!target)
        return;
    LayerStyle &style = target->style;
    // Fills in breaks only where they are missing, so existing ones are never overwritten. No
    // signal is emitted.
    if (style.renderer != 2 || !style.breaks.empty() || style.field.isEmpty())
        return;
    const vesk::gis::FeatureSet &set = target->features;
    style.breaks =
        vesk::gis::measures::classBreaks(vesk::gis::measures::numericValues(set, set.fieldIndex(style.field.toStdString())),
                                         std::max(1, style.classes), static_cast<vesk::gis::measures::ClassMethod>(style.method));
}

// The id counter is not reset, so layers added later do not take the ids of the cleared ones.
void GisDocument::clear()
{
    m_layers.clear();
    m_periods.clear();
    emit periodsChanged();
    m_activeId = 0;
    m_mapItems->layersChanged();
    emit layersChanged();
    emit activeChanged(0);
}

// Null for 0 and for unknown ids. Each layer has its own allocation, so the pointer survives
// adding and moving layers, but not the removal of this one.
GisLayer *GisDocument::mutableLayer(uint64_t id)
{
    for (const auto &l : m_layers) {
        if (l->id == id && id != 0)
            return l.get();
    }
    return nullptr;
}

const GisLayer *GisDocument::layer(uint64_t id) const
{
    for (const auto &l : m_layers) {
        if (l->id == id && id != 0)
            return l.get();
    }
    return nullptr;
}

std::vector<const GisLayer *> GisDocument::layers() const
{
    std::vector<const GisLayer *> out;
    out.reserve(m_layers.size());
    for (const auto &l : m_layers)
        out.push_back(l.get());
    return out;
}

std::vector<const GisLayer *> GisDocument::layersTopFirst() const
{
    std::vector<const GisLayer *> out;
    out.reserve(m_layers.size());
    // Reversed because the last layer in storage is the top one.
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it)
        out.push_back(it->get());
    return out;
}

QString GisDocument::uniqueName(const QString &name) const
{
    const auto taken = [this](const QString &candidate) {
        return std::any_of(m_layers.begin(), m_layers.end(),
                           [&candidate](const std::unique_ptr<GisLayer> &l) { return l->name == candidate; });
    };
    if (!taken(name))
        return name;
    // Ends because only finitely many names are taken: with "Roads" and "Roads (2)" present it
    // returns "Roads (3)". Names are compared with letter case.
    for (qint64 n = 2;; ++n) {
        // Both arguments go in through one arg call; in chained calls a "%2" inside the layer's
        // own name would be replaced as well.
        const QString candidate = QStringLiteral("%1 (%2)").arg(name, QString::number(n));
        if (!taken(candidate))
            return candidate;
    }
}

const GisLayer *GisDocument::ensureLayer(const QString &name, vesk::gis::GeometryKind kind,
                                         const std::vector<vesk::gis::Field> &fields, const LayerStyle &style)
{
    // Name, geometry kind and being editable decide the match; the fields and style passed in are
    // used only for a new layer.
    for (const auto &l : m_layers) {
        if (l->editable && l->name == name && l->features.kind == kind)
            return l.get();
    }
    GisLayer created;
    created.name = name;
    created.editable = true;
    created.features.kind = kind;
    created.features.fields = fields;
    created.style = style;
    return layer(addLayer(std::move(created)));
}

// Finds the layer by kind, being editable and having no source, not by its name, so renaming it
// does not lead to a second one. Null when there is none and `create` is false.
const GisLayer *GisDocument::itemsLayer(vesk::gis::GeometryKind kind, bool create)
{
    for (const auto &l : m_layers) {
        if (l->editable && l->features.kind == kind && l->source.isEmpty())
            return l.get();
    }
    return create ? addItemsLayer(kind) : nullptr;
}

GisLayer *GisDocument::addItemsLayer(vesk::gis::GeometryKind kind)
{
    GisLayer created;
    switch (kind) {
    case vesk::gis::GeometryKind::Point: created.name = QStringLiteral("Map Items \u00B7 Points"); break;
    case vesk::gis::GeometryKind::Line: created.name = QStringLiteral("Map Items \u00B7 Lines"); break;
    default: created.name = QStringLiteral("Map Items \u00B7 Areas"); break;
    }
    created.editable = true;
    created.features.kind = kind;
    // The style set below refers to "colour" and "name", so these fields must keep their names.
    for (const char *field : {"name", "description", "colour", "created"})
        created.features.fields.push_back({field, vesk::gis::FieldType::Text});
    // The defaults come first, as the lines below override parts of them.
    created.style = defaultLayerStyle(kind, 0);
    created.style.renderer = 3;
    created.style.field = QStringLiteral("colour");
    created.style.labelField = QStringLiteral("name");
    if (kind == vesk::gis::GeometryKind::Point) {
        created.style.shape = 5;
        created.style.size = 26.0;
    }
    // The local layer was moved into the document, so the stored one is fetched by its new id.
    return mutableLayer(addLayer(std::move(created)));
}

void GisDocument::addPeriod(const QString &name)
{
    static const QColor cycle[8] = {
        QColor(0xEF, 0x44, 0x44), QColor(0x3B, 0x82, 0xF6), QColor(0x22, 0xC5, 0x5E), QColor(0xA8, 0x55, 0xF7),
        QColor(0xF5, 0x9E, 0x0B), QColor(0x06, 0xB6, 0xD4), QColor(0xEC, 0x48, 0x99), QColor(0x84, 0xCC, 0x16),
    };
    // The colour follows from the number of periods so far: the first takes cycle[0], and the
    // ninth, with 8 present, starts over there.
    m_periods.push_back({name, cycle[m_periods.size() % 8]});
    emit periodsChanged();
}

std::optional<QColor> GisDocument::periodColour(const QString &name) const
{
    for (const SearchPeriod &period : m_periods) {
        // With two periods of the same name, the colour of the earlier one is returned.
        if (period.name == name)
            return period.colour;
    }
    return std::nullopt;
}

QString geometryIconName(vesk::gis::GeometryKind kind)
{
    switch (kind) {
    case vesk::gis::GeometryKind::Point: return QStringLiteral("location_on");
    case vesk::gis::GeometryKind::Line: return QStringLiteral("timeline");
    case vesk::gis::GeometryKind::Polygon: return QStringLiteral("pentagon");
    // Any kind other than point, line or polygon gets the table icon.
    default: return QStringLiteral("table");
    }
}

} // namespace vesk::gis::document
