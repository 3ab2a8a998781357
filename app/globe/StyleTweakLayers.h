#pragma once

// Keeps the map styling tweaks the user picked visible: one vector-basemap
// layer of the globe's engine ("VESK map styling") painted with the style
// the catalogue builds from the selection, above every basemap; and tells
// the globe whether the borders tweak is on, so its vector basemaps leave
// their own country and state lines out. The selection lives in the
// setting "styling/tweaks". Without a readable catalogue it does nothing.
// GUI thread only.

#include "style/StyleCatalog.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vesk::app::globe {

class GlobeView;

// The catalogue file: "data/style-tweaks.json" beside the program, else the
// copy in the source tree's data folder.
QString styleTweaksPath();

class StyleTweakLayers : public QObject {
    Q_OBJECT
public:
    StyleTweakLayers(GlobeView *globe, QObject *parent);
    // The same with the catalogue at `cataloguePath` (for tests).
    StyleTweakLayers(GlobeView *globe, const QString &cataloguePath, QObject *parent);

    // The catalogue's paintable tweaks in its order; empty without one.
    std::vector<const vesk::style::StyleTweak *> tweaks() const;
    bool isOn(const QString &id) const;
    // Selects or deselects one tweak of the catalogue, saves the selection
    // and redraws the overlay.
    void setTweak(const QString &id, bool on);
    bool hasCatalogue() const { return m_catalog.has_value(); }
    quint64 overlayLayer() const { return m_layerId; }

public slots:
    void onBasemapChanged(const QString &id);

signals:
    void message(const QString &line);

private:
    void rebuild();
    void saveTweaks();

    GlobeView *m_globe = nullptr;
    std::optional<vesk::style::StyleCatalog> m_catalog;
    QStringList m_enabled;
    QString m_basemapId;
    quint64 m_layerId = 0;
    bool m_failureShown = false;
};

} // namespace vesk::app::globe
