/*
 * Shows catalogue map services on the globe as engine layers and keeps the engine's handle for
 * each shown id in one ordered map. The constructor reads the drawing file once; setLayerVisible
 * then looks an id up in the catalogue, turns its entry into layer options and a source address,
 * and records the handle the engine returns. Removal, layerOf and attributions all go by that
 * record, so an id counts as shown only once the engine has given it a layer.
 */
#include "app/reference/FederalOverlays.h"

#include "app/globe/GlobeView.h"
#include "app/reference/OverlayHooks.h"
#include "base/BoundedJson.h"
#include "map/engine/facade/MapFacade.h"
#include "map/overlays/catalogue/ExtraOverlays.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <string_view>

namespace vesk::app::reference {
namespace {

// A drawing file larger than this is not read (the shipped one is tiny).
constexpr qint64 kMaxDrawingBytes = qint64(4) << 20;

// Catalogue id -> its "dynamicLayers" array as compact JSON. Members that
// are not objects, lack the array or hold an empty one are left out; so is
// everything when the file is missing, too large, nested too deep or not a
// JSON object.
QHash<QString, QString> readDynamicLayers(const QString &path)
{
    QHash<QString, QString> drawings;
    if (path.isEmpty())
        return drawings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDrawingBytes)
        return drawings;
    // One byte more than the limit is asked for, so a file that grew after the size check still
    // shows up as too large instead of being cut off and parsed.
    const QByteArray text = file.read(kMaxDrawingBytes + 1);
    if (text.size() > kMaxDrawingBytes || !base::jsonNestingWithin(std::string_view(text.constData(), std::size_t(text.size()))))
        return drawings;
    const QJsonObject root = QJsonDocument::fromJson(text).object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // Each Qt conversion yields an empty value on a type mismatch, so the one isEmpty test
        // covers a member that is no object, a missing array and an empty one.
        const QJsonArray layers = it.value().toObject().value(QLatin1String("dynamicLayers")).toArray();
        if (!layers.isEmpty())
            drawings.insert(it.key(), QString::fromUtf8(QJsonDocument(layers).toJson(QJsonDocument::Compact)));
    }
    return drawings;
}

bool holdsPlaceholder(const std::string &address)
{
    return address.find("{z}") != std::string::npos || address.find("{bbox-epsg-3857}") != std::string::npos;
}

} // namespace

QString federalDrawingPath() { return shippedDataFile(QStringLiteral("federal-drawing.json")); }

FederalOverlays::FederalOverlays(globe::GlobeView *globe, QObject *parent)
    : FederalOverlays(globe ? globe->engine() : nullptr, globe, federalDrawingPath(), parent)
{}

FederalOverlays::FederalOverlays(vesk::map::engine::MapFacade *engine, QWidget *view, const QString &drawingPath, QObject *parent)
    : QObject(parent), m_engine(engine), m_view(view), m_drawings(readDynamicLayers(drawingPath))
{}

quint64 FederalOverlays::layerOf(const QString &id) const
{
    // 0 can stand for "not shown" because setLayerVisible never records a layer of 0.
    const auto found = m_shownLayers.find(id.toStdString());
    return found == m_shownLayers.end() ? 0 : found->second;
}

void FederalOverlays::setLayerVisible(const QString &id, bool on)
{
    const std::string key = id.toStdString();
    const auto shown = m_shownLayers.find(key);
    if (!on) {
        if (shown == m_shownLayers.end())
            return;
        if (m_engine)
            m_engine->removeLayer(shown->second);
        // Erased only after removeLayer has read the handle through this iterator, and before the
        // signal, so a slot that calls attributions() no longer gets this overlay's line.
        m_shownLayers.erase(shown);
        emit attributionsChanged();
        if (m_view)
            m_view->update();
        return;
    }
    if (shown != m_shownLayers.end())
        return;
    // Looked up before the engine is tested, so an unknown id is reported even when there is no
    // engine.
    const vesk::map::overlays::ExtraOverlay *entry = vesk::map::overlays::findExtraOverlay(key);
    if (!entry) {
        emit message(tr("No map service called \"%1\".").arg(id));
        return;
    }
    if (!m_engine)
        return;
    vesk::map::engine::LayerOptions options;
    options.maxZoom = entry->maxZoom;
    options.minZoom = entry->minZoom;
    options.tileSize = 256;
    options.wmsFormat = "image/png";
    if (!entry->layers.empty())
        options.serviceLayers = entry->layers;
    if (const auto drawing = m_drawings.constFind(id); drawing != m_drawings.constEnd())
        options.serviceDynamicLayers = drawing->toStdString();
    options.serviceIsWms = entry->kind == 1;
    vesk::map::engine::LayerKind kind = vesk::map::engine::LayerKind::MapService;
    std::string source = entry->url;
    // Kind 2 is added as imagery, and a source without a placeholder is taken as a tile root:
    // "tiles" becomes "tiles/{z}/{x}/{y}.png". Other kinds stay map services with their address
    // unchanged.
    if (entry->kind == 2) {
        kind = vesk::map::engine::LayerKind::Imagery;
        if (!holdsPlaceholder(source))
            source += "/{z}/{x}/{y}.png";
    }
    const quint64 layer = m_engine->addLayer(kind, entry->title, source, options);
    // Nothing is recorded or signalled for a refused layer, so a later call with the same id tries
    // again.
    if (layer == 0)
        return;
    m_engine->setLayerOpacity(layer, entry->opacity);
    m_shownLayers.emplace(key, layer);
    emit attributionsChanged();
    if (m_view)
        m_view->update();
}

QStringList FederalOverlays::attributions() const
{
    QStringList lines;
    for (const auto &[id, layer] : m_shownLayers) {
        const vesk::map::overlays::ExtraOverlay *entry = vesk::map::overlays::findExtraOverlay(id);
        if (!entry || entry->attribution.empty())
            continue;
        const QString line = QString::fromStdString(entry->attribution);
        if (!lines.contains(line))
            lines << line;
    }
    return lines;
}

} // namespace vesk::app::reference
