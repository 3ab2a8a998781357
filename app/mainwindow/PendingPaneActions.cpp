// The commands of panes that are not part of this build yet: the UAS pane
// (Team Sync's action is its own, made here in its place). Each has its
// text, icon, ribbon label and tip and sits where the ribbon places it; a
// click only says on the status line that its pane is missing. The panes
// replace these actions with their own when they arrive.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"

#include "app/kit/Ribbon.h"
#include "app/workbench/GisWorkbench.h"

#include <QAction>

namespace vesk::app {

QAction *MainWindow::makePendingAction(const QString &text, const char *iconName, const QString &iconText,
                                       const QString &tip, const char *pane, bool windowAction)
{
    QAction *pending = nullptr;
    if (windowAction) {
        pending = makeAction(text);
        decorateAction(pending, iconName, iconText, tip);
    } else {
        pending = vesk::app::makeAction(this, text, iconName, iconText, tip, QString());
    }
    const QString name = QString::fromLatin1(pane);
    connect(pending, &QAction::triggered, this,
            [this, name] { setStatus(tr("The %1 pane is not part of this build yet.").arg(name)); });
    return pending;
}

void MainWindow::buildPendingPaneActions()
{
    m_teamSync = std::make_unique<TeamSyncWiring>(this);
    m_actions.insert(tr("Team &Sync…"), m_teamSync->makeAction());
    buildChatAction();
    buildTeamAction();
}

void MainWindow::addPendingUasGroups(Ribbon *ribbon)
{
    const struct {
        const char *text;
        const char *iconText;
        const char *icon;
        const char *tip;
    } rows[] = {
        {"&UAS Tool…", "UAS Tool", "drone",
         "Fly a MAVLink aircraft (ArduPilot or PX4): telemetry, flight, routes, what its camera sees, and sharing "
         "with TAK"},
        {"&Connect Aircraft", "Connect", "link", "Connect to the aircraft over UDP, TCP or a telemetry radio"},
        {"&Takeoff", "Takeoff", "flight_takeoff", "Arm and climb to the takeoff altitude"},
        {"&Hold", "Hold", "pause_circle", "Stop and hold position"},
        {"&Go Here", "Go Here", "near_me", "Click the map and the aircraft flies there and holds"},
        {"&Orbit", "Orbit", "motion_photos_on", "Click the map and the aircraft circles that point"},
        {"&Return Home", "Return Home", "home_pin", "Fly back to the launch point"},
        {"&Land", "Land", "flight_land", "Land where the aircraft is"},
        {"Draw &Route", "Draw Route", "route", "Click the waypoints on the map, then finish"},
        {"&Survey Area", "Survey Area", "grid_on", "Draw an area and fill it with search lines spaced by the camera's view"},
        {"Send Ro&ute", "Send Route", "upload", "Load the route into the aircraft"},
        {"S&tart Route", "Start Route", "play_arrow", "Fly the route that is loaded in the aircraft"},
        {"&Look Here", "Look Here", "center_focus_strong",
         "Click the map to point the camera at it; Look Ahead releases it"},
        {"Take &Photo", "Take Photo", "photo_camera", "Ask the aircraft's camera for a photo"},
        {"&Mark Sensor Point", "Mark Point", "add_location_alt", "Drop a map point where the camera is looking"},
        {"Watch &Video", "Watch Video", "videocam", "Play the aircraft's video stream: RTSP, UDP, SRT, RTP or HTTP"},
    };
    if (m_pendingUasActions.isEmpty())
        for (const auto &row : rows)
            m_pendingUasActions << makePendingAction(tr(row.text), row.icon, tr(row.iconText), tr(row.tip), "uas",
                                                     false);
    // Aircraft 0–1, Fly 2–7, Route 8–11, Sensor 12–15.
    const struct {
        const char *caption;
        int first;
        int count;
    } groups[] = {{"Aircraft", 0, 2}, {"Fly", 2, 6}, {"Route", 8, 4}, {"Sensor", 12, 4}};
    for (const auto &g : groups) {
        RibbonGroup *group = ribbon->addGroup(tr(g.caption));
        for (int i = g.first; i < g.first + g.count; ++i)
            group->addButton(m_pendingUasActions.at(i));
    }
}

} // namespace vesk::app
