#pragma once

// Park and protected-area outlines with their names, offline, from a local
// PMTiles archive of vector tiles ("data/parks.pmtiles"; tile layers "park"
// with polygons and "park_label" with name points, both carrying "name" and
// "cls"). National parks, monuments, lakeshores and recreation areas are
// drawn in one line colour, every other park in another, and each distinct
// name shows once. Like the label overlay it draws nothing itself: for the
// 16 tiles nearest the view centre, at the view's own zoom, it fills three
// live layers of the workbench: "National parks & monuments", "State parks"
// (outlines, no fill) and "Park names".
//
// Limits: those of OverlayArchive; every ring and name of the 16 tiles is
// handed on (nothing is thinned). Used on the GUI thread only.

#include "app/globe/GlobeFwd.h"
#include "app/reference/ArchiveOverlay.h"
#include "app/workbench/WorkbenchFwd.h"

#include <QString>

namespace vesk::app::reference {

// "np", "nm", "nls" and "nra", compared whole and case-sensitively.
bool isNationalParkClass(const QString &cls);

class ParkOverlays : public ArchiveOverlay {
    Q_OBJECT
public:
    static constexpr std::size_t kTileLimit = 16;

    ParkOverlays(vesk::app::workbench::GisWorkbench *workbench, vesk::app::globe::GlobeView *globe, QObject *parent);
    // The same over the caller's hooks and archive (tests).
    using ArchiveOverlay::ArchiveOverlay;

    // "data/parks.pmtiles" beside the program when it is there, else in the
    // build's data folder.
    static QString parkArchivePath();

    // Switches the three park layers on or off together.
    void setLayerVisible(bool on);
    // Recomputes the three layers from the current view.
    void refresh() override;

    bool isEnabled() const { return m_enabled; }

private:
    bool isShowing() const override { return m_enabled; }

    bool m_enabled = false;
};

} // namespace vesk::app::reference
