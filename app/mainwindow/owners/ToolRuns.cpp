/*
 * Opens a tool in the Geoprocessing pane and, when a run is wanted, polls the globe with a
 * repeating timer and starts the tool once the globe reports itself settled. busy() covers first
 * that wait, then the pane's own running state.
 */
#include "app/mainwindow/owners/ToolRuns.h"

#include "geoprocessing/ui/GeoprocessingPane.h"

#include <QTimer>

#include <stdexcept>
#include <utility>

namespace vesk::app::mainwindow {

ToolRuns::ToolRuns(ToolRunParts parts, QObject *parent) : QObject(parent), m_parts(std::move(parts))
{
    if (!m_parts.pane || !m_parts.globeSettled)
        throw std::invalid_argument("ToolRuns needs the Geoprocessing pane and the globe's settled test");
}

void ToolRuns::openTool(const QString &id, bool run)
{
    m_parts.pane->openTool(id);
    if (m_parts.showPage)
        m_parts.showPage();
    if (!run)
        return;
    m_pending = id;
    auto *timer = new QTimer(this);
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (!m_parts.globeSettled())
            return;
        timer->stop();
        timer->deleteLater();
        // From here busy() rests on the pane alone, as the wait is over.
        m_pending.clear();
        m_parts.pane->runTool();
    });
    timer->start();
}

bool ToolRuns::busy() const { return !m_pending.isEmpty() || m_parts.pane->isRunning(); }

} // namespace vesk::app::mainwindow
