#include "gis/document/GisDocument.h"

#include <algorithm>

#include "gis/document/MapItemsLayer.h"

namespace vesk::app {

GisDocument::GisDocument(QObject *parent) : QObject(parent) {}

GisDocument::~GisDocument() = default;

uint64_t GisDocument::addLayer(GisLayer layer)
{
    const uint64_t id = m_nextId++;
    layer.id = id;
    layer.name = uniqueName(layer.name.isEmpty() ? QStringLiteral("Layer") : layer.name);
    layer.features.name = layer.name.toStdString();
    m_layers.push_back(std::make_unique<GisLayer>(std::move(layer)));
    prepareMapItemsLayer(*m_layers.back());
    m_activeId = id;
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
        m_activeId = m_layers.empty() ? 0 : m_layers.back()->id;
        emit activeChanged(m_activeId);
    }
    emit layersChanged();
}

void GisDocument::renameLayer(uint64_t id, const QString &name)
{
    GisLayer *target = layer(id);
    const QString trimmed = name.trimmed();
    if (!target || trimmed.isEmpty() || trimmed == target->name)
        return;
    target->name = uniqueName(trimmed);
    target->features.name = target->name.toStdString();
    emit layersChanged();
}

void GisDocument::moveLayer(uint64_t id, int places)
{
    const auto found =
        std::find_if(m_layers.begin(), m_layers.end(), [id](const std::unique_ptr<GisLayer> &l) { return l->id == id; });
    if (found == m_layers.end())
        return;
    const long long from = found - m_layers.begin();
    const long long last = static_cast<long long>(m_layers.size()) - 1;
    const long long to = std::clamp(from + static_cast<long long>(places), 0LL, last);
    if (to == from)
        return;
    std::unique_ptr<GisLayer> moving = std::move(*found);
    m_layers.erase(found);
    m_layers.insert(m_layers.begin() + to, std::move(moving));
    emit layersChanged();
}

void GisDocument::setActive(uint64_t id)
{
    if (id == m_activeId || (id != 0 && !layer(id)))
        return;
    m_activeId = id;
    emit activeChanged(id);
}

void GisDocument::setVisible(uint64_t id, bool on)
{
    GisLayer *target = layer(id);
    if (!target || target->visible == on)
        return;
    target->visible = on;
    emit displayChanged(id);
}

void GisDocument::setOpacity(uint64_t id, double value)
{
    GisLayer *target = layer(id);
    if (!target)
        return;
    // NaN is not between 0 and 1 either; it reads as fully transparent.
    target->opacity = value >= 0.0 ? std::min(value, 1.0) : 0.0;
    emit displayChanged(id);
}

void GisDocument::setSelection(uint64_t id, std::vector<uint64_t> indices)
{
    GisLayer *target = layer(id);
    if (!target)
        return;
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
        if (l->selection.empty())
            continue;
        l->selection.clear();
        emit selectionChanged(l->id);
    }
}

void GisDocument::markChanged(uint64_t id)
{
    if (GisLayer *target = layer(id))
        prepareMapItemsLayer(*target);
    emit layerChanged(id);
}

void GisDocument::notifyStyleChanged(uint64_t id) { emit styleChanged(id); }

void GisDocument::clear()
{
    m_layers.clear();
    periods.clear();
    emit periodsChanged();
    m_activeId = 0;
    emit layersChanged();
    emit activeChanged(0);
}

GisLayer *GisDocument::layer(uint64_t id)
{
    for (const auto &l : m_layers) {
        if (l->id == id && id != 0)
            return l.get();
    }
    return nullptr;
}

const GisLayer *GisDocument::layerConst(uint64_t id) const
{
    for (const auto &l : m_layers) {
        if (l->id == id && id != 0)
            return l.get();
    }
    return nullptr;
}

std::vector<GisLayer *> GisDocument::layersTopFirst()
{
    std::vector<GisLayer *> out;
    out.reserve(m_layers.size());
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it)
        out.push_back(it->get());
    return out;
}

std::vector<const GisLayer *> GisDocument::layersTopFirstConst() const
{
    std::vector<const GisLayer *> out;
    out.reserve(m_layers.size());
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
    for (qint64 n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(name, QString::number(n));
        if (!taken(candidate))
            return candidate;
    }
}

GisLayer *GisDocument::ensureLayer(const QString &name, vesk::gis::GeometryKind kind,
                                   const std::vector<vesk::gis::Field> &fields, const LayerStyle &style)
{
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

GisLayer *GisDocument::itemsLayer(vesk::gis::GeometryKind kind, bool create)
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
    case vesk::gis::GeometryKind::Point:
        created.name = QStringLiteral("Map Items \u00B7 Points");
        break;
    case vesk::gis::GeometryKind::Line:
        created.name = QStringLiteral("Map Items \u00B7 Lines");
        break;
    default:
        created.name = QStringLiteral("Map Items \u00B7 Areas");
        break;
    }
    created.editable = true;
    created.features.kind = kind;
    for (const char *field : {"name", "description", "colour", "created"})
        created.features.fields.push_back({field, vesk::gis::FieldType::Text});
    created.style = defaultLayerStyle(kind, 0);
    created.style.renderer = 3;
    created.style.field = QStringLiteral("colour");
    created.style.labelField = QStringLiteral("name");
    if (kind == vesk::gis::GeometryKind::Point) {
        created.style.shape = 5;
        created.style.size = 26.0;
    }
    return layer(addLayer(std::move(created)));
}

void GisDocument::addPeriod(const QString &name)
{
    static const QColor cycle[8] = {
        QColor(0xEF, 0x44, 0x44), QColor(0x3B, 0x82, 0xF6), QColor(0x22, 0xC5, 0x5E), QColor(0xA8, 0x55, 0xF7),
        QColor(0xF5, 0x9E, 0x0B), QColor(0x06, 0xB6, 0xD4), QColor(0xEC, 0x48, 0x99), QColor(0x84, 0xCC, 0x16),
    };
    periods.push_back({name, cycle[periods.size() % 8]});
    emit periodsChanged();
}

std::optional<QColor> GisDocument::periodColour(const QString &name) const
{
    for (const SearchPeriod &period : periods) {
        if (period.name == name)
            return period.colour;
    }
    return std::nullopt;
}

QString geometryIconName(vesk::gis::GeometryKind kind)
{
    switch (kind) {
    case vesk::gis::GeometryKind::Point:
        return QStringLiteral("location_on");
    case vesk::gis::GeometryKind::Line:
        return QStringLiteral("timeline");
    case vesk::gis::GeometryKind::Polygon:
        return QStringLiteral("pentagon");
    default:
        return QStringLiteral("table");
    }
}

} // namespace vesk::app
