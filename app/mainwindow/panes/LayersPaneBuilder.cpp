// The contents page: the basemap picker, the GIS workbench's list of the
// document's layers, and the overlay toggles over the window's own actions
// (the panel keeps no state of its own).
#include "app/mainwindow/panes/PaneBuilders.h"

#include "app/kit/LayersPanel.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/TerrainTintRows.h"
#include "app/mainwindow/owners/ArchiveSources.h"
#include "app/mainwindow/panes/LayerIcons.h"
#include "app/mainwindow/panes/MapStylingWiring.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/workbench/GisLayerList.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"

#include "app/globe/GlobeView.h"

#include <QAction>
#include <QSettings>

#include <cmath>
#include <cstddef>

namespace vesk::app::mainwindow {

namespace {

// An opacity slider under a tint's row: it starts at the stored value (the
// default when none) times 100, rounded half away from zero, and each move
// stores the new value through the window's gate and hands it to the globe.
void addTintOpacityRow(MainWindow *window, kit::LayersPanel *panel, QAction *action, const QString &key, double fallback,
                       void (vesk::app::globe::GlobeView::*apply)(double))
{
    const double stored = QSettings().value(key, fallback).toDouble();
    const int start = int(std::lround(std::clamp(std::isfinite(stored) ? stored : fallback, 0.0, 1.0) * 100.0));
    panel->addOpacityRow(action, start, [window, key, apply](int v) {
        window->storeSetting(key, v / 100.0);
        (window->globe()->*apply)(v / 100.0);
    });
}

// A row shown only while its action is checked.
void addRowWhileChecked(kit::LayersPanel *panel, QAction *action, QWidget *row)
{
    row->setVisible(action->isChecked());
    QObject::connect(action, &QAction::toggled, row, &QWidget::setVisible);
    panel->addRow(row);
}

void addTerrainAnalysisRows(MainWindow *window, kit::LayersPanel *panel)
{
    QAction *slopeAngle = window->action(QObject::tr("Slope &Angle"));
    QAction *slopeAspect = window->action(QObject::tr("Slope As&pect"));
    QAction *sunShade = window->action(QObject::tr("Sun && &Shade"));
    QAction *bands = window->action(QObject::tr("Custom &Terrain Coloring"));
    if (!slopeAngle || !slopeAspect || !sunShade || !bands)
        return;
    panel->addSection(QObject::tr("Terrain analysis"));
    panel->addToggleRow(QObject::tr("Slope angle"), slopeAngle, QObject::tr("How steep the ground is, on the avalanche ramp"),
                        QStringLiteral("change_history"));
    addTintOpacityRow(window, panel, slopeAngle, QStringLiteral("overlays/slopeAngleOpacity"), 0.5,
                      &globe::GlobeView::setSlopeAngleOpacity);
    panel->addToggleRow(QObject::tr("Slope aspect"), slopeAspect, QObject::tr("Which way the ground faces"),
                        QStringLiteral("explore"));
    addTintOpacityRow(window, panel, slopeAspect, QStringLiteral("overlays/slopeAspectOpacity"), 0.5,
                      &globe::GlobeView::setSlopeAspectOpacity);
    panel->addToggleRow(QObject::tr("Sun && shade"), sunShade,
                        QObject::tr("Where the sun falls and where the terrain shades it, at a time you choose"),
                        QStringLiteral("sunny"));
    addTintOpacityRow(window, panel, sunShade, QStringLiteral("overlays/sunShadeOpacity"), 0.55,
                      &globe::GlobeView::setSunShadeOpacity);
    addRowWhileChecked(panel, sunShade, window->terrainTintRows()->makeSunShadeRow(panel));
    panel->addToggleRow(QObject::tr("Custom terrain coloring"), bands,
                        QObject::tr("Your own color bands by elevation, slope or aspect"), QStringLiteral("gradient"));
    addTintOpacityRow(window, panel, bands, QStringLiteral("overlays/terrainBandsOpacity"), 0.6,
                      &globe::GlobeView::setTerrainBandsOpacity);
    addRowWhileChecked(panel, bands, window->terrainTintRows()->makeTerrainBandsRow(panel));
}

// Switch rows over the window's actions, each found by its text.
using ActionRow = SwitchRowText;

constexpr ActionRow kGridRows[] = {
    {"Lat/Lon graticule", "Lat/Lon &Graticule", "Ctrl+G", "grid_on"},
    {"UTM / MGRS grid", "&UTM / MGRS Grid", "Ctrl+U", "grid_4x4"},
};
constexpr ActionRow kFeatureRows[] = {
    {"Buildings", "3D &Buildings", "OpenFreeMap's buildings at their heights, within 5 km of the camera", "apartment"},
    {"Trees", "3D &Trees", "Trees in OpenStreetMap's woods, within about 3 km of the camera", "forest"},
};
constexpr ActionRow kSceneRows[] = {
    {"Sky", "S&ky", "An atmosphere, the sun and the stars over a tilted view", "partly_cloudy_day"},
};

// A section and its rows; an action the window lacks leaves its row out.
template <std::size_t N>
void addActionSection(MainWindow *window, kit::LayersPanel *panel, const QString &title, const ActionRow (&rows)[N])
{
    panel->addSection(title);
    for (const ActionRow &row : rows)
        if (QAction *action = window->action(QObject::tr(row.key)))
            panel->addToggleRow(QObject::tr(row.label), action, QObject::tr(row.toolTip), QString::fromLatin1(row.icon));
}

} // namespace

kit::LayersPanel *buildLayersPanel(MainWindow *window, QWidget *parent)
{
    auto *panel = new kit::LayersPanel(parent);
    panel->addSection(QObject::tr("Basemap"), window->action(QObject::tr("Open &Offline Map\u2026")));
    panel->addBasemapPicker([window] { window->showSidePage(window->shell().basemapsPage); });
    // The workbench's contents list, as a plain row; the panel owns it from
    // here on. Its row menu and double-click reach the workbench through the
    // hooks the workbench set.
    if (workbench::GisWorkbench *workbench = window->workbench(); workbench && workbench->panes().layerList) {
        panel->addSection(QObject::tr("Layers"), workbench->actions().addDataAction);
        panel->addRow(workbench->panes().layerList);
    }
    // The style tweaks' switches; no section without a catalogue.
    if (MapStylingWiring *styling = window->mapStyling())
        styling->addSection(panel);
    addActionSection(window, panel, QObject::tr("Overlays"), kGridRows);
    if (ReferenceOverlaysWiring *reference = window->referenceOverlays())
        reference->addRows(panel);
    addActionSection(window, panel, QObject::tr("3D features"), kFeatureRows);
    addTerrainAnalysisRows(window, panel);
    // The online terrain, with the terrain archives opened over it below.
    panel->addSection(QObject::tr("Elevation"), window->action(QObject::tr("Open &Terrain Archive\u2026")));
    panel->addTerrainRow(QStringLiteral("Mapterhorn"), QObject::tr("Online  \u00b7  global terrain"));
    panel->addSection(QObject::tr("3D Tiles"), window->action(QObject::tr("Add &3D Tiles\u2026")));
    panel->addTilesetGroup();
    addActionSection(window, panel, QObject::tr("Scene"), kSceneRows);
    ArchiveSources *archives = window->archives();
    QObject::connect(panel, &kit::LayersPanel::archiveRemoveRequested, window,
                     [archives](const QString &path) { archives->removeArchive(path); });
    QObject::connect(window->globe(), &globe::GlobeView::mapClicked, window, &MainWindow::showAddressMenu);
    return panel;
}

} // namespace vesk::app::mainwindow
