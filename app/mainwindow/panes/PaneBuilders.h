#pragma once

#include <QList>
#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace vesk::app {

class LayersPanel;
class MainWindow;

struct LayerToggle {
    QString title;
    QAction *action = nullptr;
    QString toolTip;
    QString iconName;
};
using LayerToggles = QList<LayerToggle>;

// The contents page: the basemap picker (opening the window's Basemaps page)
// and one toggle row per action, in the order given.
LayersPanel *buildLayersPanel(MainWindow *window, const LayerToggles &toggles);

// The Basemaps page: the window's basemap menu as choice buttons.
QWidget *buildBasemapsPane(QMenu *basemapMenu);

} // namespace vesk::app
