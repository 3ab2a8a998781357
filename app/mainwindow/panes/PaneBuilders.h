#pragma once

#include "app/mainwindow/WindowForward.h"

#include <QList>
#include <QString>

namespace vesk::app::mainwindow {

// Each builder makes its pane in the parent given (the place its page
// keeps it), or without one.

// The contents page: the basemap picker (opening the window's Basemaps
// page), the document's layers, then the switch rows over the window's
// actions and overlays in their sections ("Overlays" with the grids, the
// reference overlays, "3D features", "Terrain analysis", "Elevation",
// "3D Tiles", "Scene").
vesk::app::kit::LayersPanel *buildLayersPanel(MainWindow *window, QWidget *parent = nullptr);

// The Basemaps page: the window's basemap menu as choice buttons.
QWidget *buildBasemapsPane(QMenu *basemapMenu, QWidget *parent = nullptr);

// The Geoprocessing page: the tool pane over the workbench's document, with
// the view's ground box as the area of interest, the workbench's point
// picking, the globe's engine for terrain heights, and results taken into
// the document with their texts on the window's status line and log.
vesk::geoprocessing::ui::GeoprocessingPane *buildGeoprocessingPane(MainWindow *window,
                                                                   vesk::app::workbench::GisWorkbench *workbench,
                                                                   vesk::app::globe::GlobeView *globe, QWidget *parent = nullptr);

// Metres per pixel of a 512-pixel web-map tile pyramid at that latitude and
// (possibly fractional) zoom; the cosine is floored at 1e-6 near the poles.
double groundResolution(double lat, double zoom);

// The globe's view as plugins see it: centre, zoom of 512-pixel tiles
// (0 to 24), bearing in [0, 360), pitch (0 straight down) and the ground box
// (the centre on all four sides when the view shows no ground).
vesk::plugins::PluginMapView pluginMapView(const vesk::app::globe::GlobeView *globe);

} // namespace vesk::app::mainwindow
