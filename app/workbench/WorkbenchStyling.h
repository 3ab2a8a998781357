#pragma once

// Layer styling of the GIS workbench: style commands, the on-map legend and
// its action, the layer menu and what its entries do, and the ribbon groups
// and application-menu entries made of the workbench's actions.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include "app/workbench/WorkbenchPart.h"

namespace vesk::app::workbench {

class WorkbenchStyling : public WorkbenchPart {
    Q_OBJECT
public:
    using WorkbenchPart::WorkbenchPart;

    bool styleActiveLayer(const QString &command);

    QAction *buildMapLegendAction();
    QAction *mapLegendAction() const { return m_mapLegendAction; }
    void refreshMapLegend();

    // The layer's context menu, made for that layer only: "Zoom to Layer" to
    // "Remove"; entries that need features (selection, table, labels,
    // export) only for feature layers. Null for an unknown id; the caller
    // owns the menu and its entries go with it.
    QMenu *makeLayerMenu(std::uint64_t layerId, QWidget *parent = nullptr);
    // Pops that menu up at a global position; it deletes itself once closed.
    void showLayerMenu(std::uint64_t layerId, const QPoint &globalPos);
    // Frames the layer's raster extent, the bounds of its selected features
    // (selectedOnly) or of all its features; nothing for an unknown id or
    // empty bounds.
    void zoomToLayer(std::uint64_t layerId, bool selectedOnly);
    void selectAll(std::uint64_t layerId);
    void showLayerTable(std::uint64_t layerId);
    void showLayerSymbology(std::uint64_t layerId);
    // Sets the layer's label field (empty: no labels) and announces the
    // style, also when the field was set already; nothing for an unknown id.
    void setLabelField(std::uint64_t layerId, const QString &field);
    // Asks for a new name ("Rename Layer" / "Name", the current name given);
    // the document trims it and ignores a blank one. Nothing for an unknown id.
    void renameLayer(std::uint64_t layerId);
    void restartEditVertices();

    // The ribbon groups and application-menu entries of the workbench; each
    // filler adds its groups to the ribbon's last tab. Buttons are the
    // workbench's actions.
    void fillFieldRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillDrawRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillBearingsRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillRescueRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillAnalysisRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillDataRibbon(vesk::app::kit::Ribbon *ribbon);
    void fillApplicationMenu(QMenu *menu);

private:
    // Points the pane at the layer and hands it to the host's `place` for
    // it; `missing` on the status line when the workbench has no such pane.
    template <class Pane>
    void showLayerPane(Pane *pane, void (Pane::*showLayer)(std::uint64_t), std::uint64_t layerId,
                       const std::function<void(QWidget *)> &place, const QString &missing);
    // Made by buildMapLegendAction, a child of the workbench.
    QAction *m_mapLegendAction = nullptr;
};

} // namespace vesk::app::workbench
