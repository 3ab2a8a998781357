#pragma once

// The GNSS receiver in the window: its four actions, the Receiver page, the
// connect and replay dialogs, and the one routine that shows the link's
// state in the panel, the status bar, the Disconnect action and the
// own-position mark on the globe.

#include "app/mainwindow/WindowForward.h"
#include "base/Clock.h"
#include "map/engine/facade/MapFacade.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace vesk::app::mainwindow {

// What the receiver's owner uses. Every member is set; the globe and the
// workbench outlive the owner.
struct ReceiverWiringHooks {
    // The top-level window: the dialogs' parent and the holder of the
    // window-wide shortcuts.
    QWidget *window = nullptr;
    vesk::app::globe::GlobeView *globe = nullptr;
    // The manual and the computer's own location, for the mark without a fix.
    vesk::app::workbench::GisWorkbench *workbench = nullptr;
    // One of the window's shared actions, found again by its text.
    std::function<QAction *(const QString &text)> makeAction;
    std::function<int(QDialog *dialog)> runDialog;
    // A file to open from `folder`; empty when cancelled.
    std::function<QString(const QString &caption, const QString &folder, const QString &filter)> openFileIn;
    std::function<void(int page)> showSidePage;
    std::function<void(int page)> toggleSidePage;
    std::function<void(const QString &text)> setStatus;
    std::function<void(const QString &key, const QVariant &value)> storeSetting;
    // The receiver link's clock; outlives the owner.
    const vesk::base::Clock *clock = &vesk::base::systemClock();
};

class ReceiverWiring : public QObject {
    Q_OBJECT
public:
    // Makes the link (a child of this owner) and hands it to the workbench.
    ReceiverWiring(ReceiverWiringHooks hooks, QObject *parent);

    vesk::gnss::GnssLink *link() const { return m_link; }
    vesk::gnss::ui::ReceiverPanel *panel() const { return m_panel; }
    int page() const { return m_page; }
    void setPage(int page) { m_page = page; }
    QLabel *statusLabel() const { return m_label; }
    // The status bar's receiver section; a click on it shows the page.
    void setStatusLabel(QLabel *label);
    // The own-position mark last handed to the globe.
    const std::optional<vesk::map::engine::OwnPosition> &ownMark() const { return m_ownMark; }

    // "Receiver Status", "Connect Receiver…", "Replay NMEA Log…" and
    // "Disconnect Receiver"; then the Receiver page over them.
    void buildActions();
    vesk::gnss::ui::ReceiverPanel *buildPanel(QWidget *parent = nullptr);

    // The connect dialog: the port and baud rate, stored, then connected.
    void onConnectReceiver();
    void connectReceiver(const QString &port, int baud);
    // The replay dialog, then the log replayed.
    void onReplayLog();
    // Replays a recorded NMEA log as a connected receiver; on failure the
    // status "Could not replay %1: %2" and false.
    bool replayNmeaLog(const QString &path);
    // The first fix of a connection centres the map.
    void onPosition();
    // The link's state in the panel, the status bar, the Disconnect action
    // and the own-position mark (handed over only when it changed).
    void refresh();

private:
    ReceiverWiringHooks m_hooks;
    vesk::gnss::GnssLink *m_link = nullptr;
    bool m_centredOnFix = false; // the map was centred on a fix of the current connection
    vesk::gnss::ui::ReceiverPanel *m_panel = nullptr;
    QLabel *m_label = nullptr;
    QAction *m_connectAction = nullptr;
    QAction *m_replayAction = nullptr;
    QAction *m_disconnectAction = nullptr;
    std::optional<vesk::map::engine::OwnPosition> m_ownMark;
    int m_page = -1;
};

} // namespace vesk::app::mainwindow
