#include "app/mainwindow/panes/PaneBuilders.h"

#include "app/kit/BasemapPane.h"

#include <QMenu>

namespace vesk::app {

QWidget *buildBasemapsPane(QMenu *basemapMenu) { return new BasemapPane(basemapMenu); }

} // namespace vesk::app
