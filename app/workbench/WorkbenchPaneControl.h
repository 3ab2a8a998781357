#pragma once

// The workbench's panes: made once where the window places them, wired to
// the document, the globe and the other parts, shown by name through the
// host's side and task panes, and the identify pane's own click tool.

#include <QString>

#include <cstdint>
#include <functional>

#include "app/workbench/WorkbenchPart.h"
#include "map/engine/EngineFwd.h"

namespace vesk::app::workbench {

class WorkbenchPaneControl : public WorkbenchPart {
public:
    WorkbenchPaneControl(WorkbenchContext &context, vesk::gis::document::GisDocument &document);

    // Makes the panes once, each where it stays: the attribute table in
    // `tableParent`, then the side panes (symbology, identify, coordinates,
    // properties, in that order) each in the parent `sidePaneParent` gives
    // (no function or a null parent: made without one). The workbench makes
    // them itself, without parents, unless its host places them; a later
    // call does nothing.
    void placePanes(QWidget *tableParent, const std::function<QWidget *()> &sidePaneParent);
    // Shows the pane of that name ("symbology", "identify", "coordinates",
    // "table") through the host; false for any other name. "identify" also
    // starts the Identify tool.
    bool showPaneByName(const QString &name);
    // Shows the identify pane and installs the Identify tool on the globe:
    // each click selects the nearest feature under it and lists every
    // feature within six pixels in the pane.
    void startIdentify();
    // The Identify tool's work for one clicked point, within `toleranceMetres`.
    void identifyAt(const vesk::map::engine::GeoPoint &point, double toleranceMetres);

private:
    // Frames a feature's box on the globe; unknown ids, indices past the
    // features and features without geometry do nothing.
    void frameFeature(std::uint64_t layerId, std::uint64_t featureIndex);
};

} // namespace vesk::app::workbench
