// The Elevation Profile tab: the panel follows the globe's profile signals,
// comes forward when a profile starts, writes each result and failure to the
// log, and lists its figures in the unit system chosen.
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/globe/panes/ProfilePanel.h"
#include "geo/UnitText.h"

#include <QAction>
#include <QTabWidget>

namespace vesk::app::mainwindow {

// metricAction is dereferenced at once and again for each finished profile, so it has to exist
// before this call and outlive the connections made here. The panel is created without a parent;
// the caller places it.
globe::panes::ProfilePanel *AnalysisPanes::buildProfilePanel(QAction *metricAction)
{
    globe::GlobeView *const globeView = m_hooks.globe;
    m_profilePanel = new globe::panes::ProfilePanel;
    m_profilePanel->setObjectName(QStringLiteral("ProfilePanel"));
    // Sets the starting unit order by hand, because toggled fires only on a later change.
    m_profilePanel->setMetricFirst(metricAction->isChecked());
    // Made after the units handler, so the globe's units change first.
    connect(metricAction, &QAction::toggled, m_profilePanel, &globe::panes::ProfilePanel::setMetricFirst);

    connect(globeView, &globe::GlobeView::profileStarted, this, [this](const QString &name) {
        m_profilePanel->showLoading(name);
        m_hooks.showTaskPane(m_profilePanel);
    });
    // The unit is read when the result arrives, so the log line keeps the units of that moment,
    // while the panel follows later toggles.
    connect(globeView, &globe::GlobeView::profileReady, this,
            [this, metricAction](const QString &name, const globe::ProfileSummary &summary) {
                m_profilePanel->showProfile(name, summary);
                const bool metric = metricAction->isChecked();
                const auto distance = [metric](double metres) {
                    return QString::fromStdString(geo::formatDistanceBoth(metres, metric));
                };
                const auto height = [metric](double metres) {
                    return QString::fromStdString(geo::formatHeightBoth(metres, metric));
                };
                // One arg call fills all six places in a single pass, so a profile name that
                // itself contains "%2" is left as it is.
                m_hooks.log(tr("Elevation profile, %1: %2 — gain %3, loss %4, lowest %5, highest %6.")
                                .arg(name, distance(summary.lengthM), height(summary.gainM), height(summary.lossM),
                                     height(summary.minM), height(summary.maxM)));
            });
    connect(globeView, &globe::GlobeView::profileFailed, this, [this](const QString &name, const QString &reason) {
        m_profilePanel->showReason(name, reason);
        m_hooks.log(tr("Elevation profile, %1: %2").arg(name, reason));
    });
    connect(globeView, &globe::GlobeView::profileCleared, this, [this] {
        m_profilePanel->clear();
        // The task pane is dismissed only while this panel is the tab in view, so clearing a
        // profile does not take away another pane.
        if (m_hooks.taskPaneShown(m_profilePanel))
            m_hooks.showTaskPane(nullptr);
    });
    return m_profilePanel;
}

// Needs buildAnalysisOwner to have run, as that makes m_analysis.
globe::panes::ProfilePanel *MainWindow::buildProfilePanel() { return m_analysis->buildProfilePanel(m_menus.metricAction); }

} // namespace vesk::app::mainwindow
