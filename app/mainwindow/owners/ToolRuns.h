#pragma once

// The command line's tool runs on the Geoprocessing page: a tool opened by
// its id, and with "run" started with its defaults once the globe has
// settled (looked at every 250 ms), so that the run sees the view that was
// asked for. Picture mode waits while a run waits or works. GUI thread only.

#include "app/mainwindow/WindowForward.h"

#include <QObject>
#include <QString>

#include <functional>

namespace vesk::app::mainwindow {

// What a tool run reaches. `pane` and `globeSettled` are set; `pane`
// outlives the owner. `showPage` shows the pane's side page (may be empty).
struct ToolRunParts {
    vesk::geoprocessing::ui::GeoprocessingPane *pane = nullptr;
    std::function<bool()> globeSettled;
    std::function<void()> showPage;
};

class ToolRuns final : public QObject {
    Q_OBJECT
public:
    // Throws std::invalid_argument without the pane or the settled test.
    ToolRuns(ToolRunParts parts, QObject *parent);

    void openTool(const QString &id, bool run);
    // A run is waiting for the globe or working.
    bool busy() const;

private:
    ToolRunParts m_parts;
    QString m_pending; // the tool to run once the globe has settled
};

} // namespace vesk::app::mainwindow
