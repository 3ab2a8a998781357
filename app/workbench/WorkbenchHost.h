#pragma once

#include "base/Clock.h"
#include "gis/document/LiveHooks.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QWidget;

namespace vesk::app::workbench {

class WorkbenchDialogs;

// The callbacks the main window hands to the GIS workbench. The side and
// task panes and the messages' setStatus and log must be set (notify is
// not used); the two shell-state members and openMapArchive are optional
// and tested before each use; storeSetting is carried along; the clock is
// the machine's unless the window (or a test) hands in its own, and so are
// the dialogs the workbench asks its questions with.
struct WorkbenchHost : vesk::gis::document::MessageHooks {
    std::function<void(QWidget *)> showSidePane;
    std::function<void(QWidget *)> showTaskPane;
    std::function<QJsonObject()> shellState;
    std::function<void(const QJsonObject &)> applyShellState;
    std::function<void(const QString &, const QVariant &)> storeSetting;
    // Opens the map archive at the path and shows it as the basemap, as the
    // window's own opening of an offline map does (listed with the other
    // archives); optional: the globe opens it itself when unset. True when
    // it is shown.
    std::function<bool(const QString &)> openMapArchive;
    // Opens the terrain archive at the path as the window's own opening of
    // one does (its row, its legend); optional, as openMapArchive. True when
    // its heights are on the globe.
    std::function<bool(const QString &)> openTerrainArchive;
    // The time the workbench's parts read (track points, photo and marker
    // names); tests hand in a manual clock. Must outlive the workbench.
    const vesk::base::Clock *clock = &vesk::base::systemClock();
    // Null: the Qt dialogs.
    std::shared_ptr<WorkbenchDialogs> dialogs;
    // The host makes the workbench's panes where they stay, through
    // the workbench's pane control (WorkbenchPaneControl::placePanes); false:
    // the workbench makes them itself.
    bool placesPanes = false;
};

// A line for the status bar or the log through the host; nothing where the
// host has no such callback.
inline void hostStatus(const WorkbenchHost &host, const QString &text)
{
    if (host.setStatus)
        host.setStatus(text);
}
inline void hostLog(const WorkbenchHost &host, const QString &text)
{
    if (host.log)
        host.log(text);
}

} // namespace vesk::app::workbench
