#pragma once

// The map-service overlays of the built-in catalogue (trails, roads, land
// status, water and hazards, field data, ground cover) on the globe: one
// engine layer per shown catalogue id, taken off again on request, with the
// credit lines the shown ones need. Some ids carry a replacement drawing of
// their service's layers ("dynamicLayers"), read once from the shipped
// "data/federal-drawing.json". Reads and writes no settings. GUI thread
// only.

#include "app/globe/GlobeFwd.h"
#include "map/engine/EngineFwd.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

class QWidget;

namespace vesk::app::reference {

// The drawing file: "data/federal-drawing.json" beside the program, else the
// copy in the source tree's data folder.
QString federalDrawingPath();

class FederalOverlays : public QObject {
    Q_OBJECT
public:
    // Layers go to the globe's engine; the globe is repainted after each
    // change. Neither is owned; the globe must outlive this object.
    FederalOverlays(vesk::app::globe::GlobeView *globe, QObject *parent);
    // The same over any engine, repainting `view` (may be null), with the
    // drawings read from `drawingPath` (for tests).
    FederalOverlays(vesk::map::engine::MapFacade *engine, QWidget *view, const QString &drawingPath, QObject *parent);

    // Shows (one engine layer) or removes the overlay of the catalogue entry
    // with exactly this id. Showing a shown one, or removing one that is not
    // shown, does nothing.
    void setLayerVisible(const QString &id, bool on);
    // The credit lines of the shown overlays, each once, in id order.
    QStringList attributions() const;

    // Catalogue id -> the compact "dynamicLayers" JSON handed to the engine.
    const QHash<QString, QString> &drawings() const { return m_drawings; }
    // The engine layer of a shown overlay; 0 when it is not shown.
    quint64 layerOf(const QString &id) const;

signals:
    void message(const QString &line);
    void attributionsChanged();

private:
    vesk::map::engine::MapFacade *m_engine = nullptr;
    QWidget *m_view = nullptr;
    QHash<QString, QString> m_drawings;
    std::map<std::string, quint64> m_shownLayers; // UTF-8 id -> engine layer, byte order
};

} // namespace vesk::app::reference
