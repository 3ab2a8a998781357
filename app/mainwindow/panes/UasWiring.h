#pragma once

// The UAS pane in the window: it owns the pane, its video player and the hooks it reaches the
// map, the terrain, the team pane's TAK links and the window's messages
// through, its live layers in the GIS document, its ribbon groups and its
// side-panel page.

#include "app/mainwindow/WindowForward.h"
#include "app/mainwindow/panes/OwnerServices.h"
#include "gis/Geometry.h"
#include "gis/document/LiveItems.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <map>
#include <utility>
#include <vector>

namespace vesk::app::mainwindow {

// The (latitude, longitude) pairs of a finished drawing: a polygon's outer
// ring of its first polygon, a line's first part; without the closing repeat
// when at least three pairs end where they began; empty for anything else.
std::vector<std::pair<double, double>> drawnPath(const vesk::gis::Geometry &geometry);

class UasWiring {
public:
    // Over the window's globe, workbench, team pane, messages and pages.
    explicit UasWiring(OwnerServices services);
    // The pane goes first, while the window's panes it reaches still exist;
    // heights asked for it and not yet delivered are dropped.
    ~UasWiring();

    // Builds the pane (in the parent given: its place in the side panel),
    // its hooks and the video player on the first call; the same pane after.
    vesk::uas::ui::UasPane *pane(QWidget *parent = nullptr);
    // The video player, the task tab "UAS Video" (null before pane()).
    QWidget *videoPage() const;
    // The ribbon's "UAS" groups: Aircraft, Fly, Route and Sensor.
    void addRibbonGroups(vesk::app::kit::Ribbon *ribbon);
    void setPage(int page) { m_page = page; }
    int page() const { return m_page; }
    // Shows the page and opens the link text; false without a pane or when
    // the text opens nothing.
    bool connectLink(const QString &linkText);
    // Shows the video page and plays the address; false without a player.
    bool playVideo(const QString &url);

private:
    // What each live layer holds now: the pane redraws them at every
    // read-out, and a layer handed the same items again is left alone, so
    // the map is not redrawn for nothing.
    struct LinesShown {
        std::vector<vesk::gis::document::LiveLine> lines;
        QColor colour;
        double width = 0;
    };
    bool samePoints(const QString &layer, const std::vector<vesk::gis::document::LivePoint> &points);
    bool sameLines(const QString &layer, const std::vector<vesk::gis::document::LiveLine> &lines, const QColor &colour,
                   double width);

    OwnerServices m_services;
    std::map<QString, std::vector<vesk::gis::document::LivePoint>> m_pointsShown;
    std::map<QString, LinesShown> m_linesShown;
    QPointer<vesk::uas::ui::UasPane> m_pane;
    QPointer<vesk::uas::ui::UasVideo> m_video;
    int m_page = -1;
};

} // namespace vesk::app::mainwindow
