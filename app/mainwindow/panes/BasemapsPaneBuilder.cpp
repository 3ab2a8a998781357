/*
 * Makes the basemap page as a kit pane over the given basemap menu.
 */
#include "app/mainwindow/panes/PaneBuilders.h"

#include "app/kit/BasemapPane.h"

#include <QMenu>

namespace vesk::app::mainwindow {

QWidget *buildBasemapsPane(QMenu *basemapMenu, QWidget *parent) { return new kit::BasemapPane(basemapMenu, parent); }

} // namespace vesk::app::mainwindow
