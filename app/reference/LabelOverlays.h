#pragma once

// Offline name layers on the map: names of oceans, seas and other waters
// ("oceanNames", live layer "Ocean & sea names") and of populated places
// ("placeNames", live layer "Place names"), both read from one local PMTiles
// archive of vector tiles (tile layers "ocean" and "place"). For the view it
// decodes the 24 tiles nearest the centre, one zoom coarser than the view's,
// collects the labels whose "mz" the view zoom has reached, and thins each
// layer so that labels do not crowd each other on screen. The overlay draws
// nothing itself: it hands its points to the live layers of the workbench.
//
// Limits: those of OverlayArchive; thinning compares each label with every
// label kept before it (quadratic in one layer's labels of the 24 tiles).
// Used on the GUI thread only.

#include "app/globe/GlobeFwd.h"
#include "app/reference/ArchiveOverlay.h"
#include "app/workbench/WorkbenchFwd.h"

#include <QString>

#include <set>
#include <vector>

namespace vesk::app::reference {

// One label found in the tiles, before thinning; smaller priorities are
// placed first.
struct LabelCandidate {
    double priority = 0.0;
    vesk::gis::document::LivePoint point;
};

// Drops every candidate that would overlap a label placed before it (in
// priority order) at `metresPerPixel` and label size `labelSize`; the kept
// points in the order they were placed.
std::vector<vesk::gis::document::LivePoint> declutterLabels(double metresPerPixel, std::vector<LabelCandidate> candidates,
                                                            int labelSize);

// The colour and symbol of an ocean label of class `cls`.
QString oceanLabelColour(const QString &cls);
QString oceanLabelSymbol(const QString &cls);

class LabelOverlays : public ArchiveOverlay {
    Q_OBJECT
public:
    static constexpr int kZoomOffset = -1;
    static constexpr std::size_t kTileLimit = 24;

    LabelOverlays(vesk::app::workbench::GisWorkbench *workbench, vesk::app::globe::GlobeView *globe, QObject *parent);
    // The same over the caller's hooks and archive (tests).
    using ArchiveOverlay::ArchiveOverlay;

    // "data/labels.pmtiles" beside the program when it is there, else in the
    // build's data folder.
    static QString labelArchivePath();

    void setLayerVisible(const QString &key, bool on);
    // Recomputes every visible label layer from the current view.
    void refresh() override;

    const std::set<QString> &visibleLayers() const { return m_visibleLayers; }

private:
    bool isShowing() const override { return !m_visibleLayers.empty(); }

    std::set<QString> m_visibleLayers;
};

} // namespace vesk::app::reference
