#pragma once

// The globe's analysis panes in the window: Point Info and Viewshed on
// side-panel pages, the elevation profile among the task tabs, each fed by
// the globe's signals.

#include "app/mainwindow/WindowForward.h"

#include <QObject>
#include <QString>

#include <functional>

namespace vesk::app::mainwindow {

// What the analysis panes use. Every member is set; the globe outlives the owner.
struct AnalysisPaneHooks {
    vesk::app::globe::GlobeView *globe = nullptr;
    std::function<void(int page)> showSidePage;
    // Brings the pane forward among the task tabs (null: hides them).
    std::function<void(QWidget *pane)> showTaskPane;
    // Whether the task tabs are shown with this pane in front.
    std::function<bool(QWidget *pane)> taskPaneShown;
    std::function<void(const QString &text)> log;
    // The globe's viewshed settings stored under their keys.
    std::function<void()> storeViewshedSettings;
};

class AnalysisPanes : public QObject {
    Q_OBJECT
public:
    AnalysisPanes(AnalysisPaneHooks hooks, QObject *parent);

    // The pane over the point-information tool action, fed by the globe's
    // inspected points and ground heights, centring the globe on its point.
    vesk::app::globe::panes::PointInfoPane *buildPointInfoPane(QAction *tool, QWidget *parent = nullptr);
    // The pane over the viewshed tool and clear actions, showing the globe's
    // settings and summary; a change made in it goes to the globe and is stored.
    vesk::app::globe::panes::ViewshedPane *buildViewshedPane(QAction *tool, QAction *clear, QWidget *parent = nullptr);
    // The panel follows the globe's profile signals, comes forward when a
    // profile starts, logs each result and failure, in the units `metric` says.
    vesk::app::globe::panes::ProfilePanel *buildProfilePanel(QAction *metric);

    vesk::app::globe::panes::PointInfoPane *pointInfoPane() const { return m_pointInfoPane; }
    vesk::app::globe::panes::ViewshedPane *viewshedPane() const { return m_viewshedPane; }
    vesk::app::globe::panes::ProfilePanel *profilePanel() const { return m_profilePanel; }
    // The side-panel pages, -1 until placed.
    int pointInfoPage() const { return m_pointInfoPage; }
    int viewshedPage() const { return m_viewshedPage; }
    void setPages(int pointInfo, int viewshed);
    // Each page forward once it is placed; nothing before.
    void showPointInfoPage();
    void showViewshedPage();

private:
    AnalysisPaneHooks m_hooks;
    vesk::app::globe::panes::PointInfoPane *m_pointInfoPane = nullptr;
    vesk::app::globe::panes::ViewshedPane *m_viewshedPane = nullptr;
    vesk::app::globe::panes::ProfilePanel *m_profilePanel = nullptr;
    int m_pointInfoPage = -1;
    int m_viewshedPage = -1;
};

} // namespace vesk::app::mainwindow
