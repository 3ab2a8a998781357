#include "app/mainwindow/panes/PaneBuilders.h"

#include "app/kit/BasemapPane.h"

#include <QMenu>

namespace vesk::app::mainwindow {

QWidget *buildBasemapsPane(QMenu *basemapMenu) { return new kit::BasemapPane(basemapMenu); }

} // namespace vesk::app::mainwindow
