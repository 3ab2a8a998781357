#pragma once

// Where the window tells the user of events away from their attention: the
// notification list under the command row's bell, toasts over the map while
// the window is active, and the system tray icon with its balloons and its
// team-status tooltip. GUI thread only.

#include "app/mainwindow/WindowForward.h"

#include <QObject>
#include <QString>

#include <functional>

namespace vesk::app::mainwindow {

// What the notifications are shown over. Every member is set and outlives
// the owner: `window` is the window they are about (and the tray's menu
// brings it back or closes it), `toastHost` holds the toasts.
struct NotificationParts {
    QWidget *window = nullptr;
    QWidget *toastHost = nullptr;
    vesk::app::kit::CommandBar *commandBar = nullptr;
};

class NotificationsOwner final : public QObject {
    Q_OBJECT
public:
    // Throws std::invalid_argument without any of the parts. The tray icon
    // is made on the next turn of the event loop (or by the first
    // notification while the window is inactive).
    NotificationsOwner(NotificationParts parts, QObject *parent);

    // Always listed under the bell; a toast over the map while the window
    // is active, else a tray balloon where the system has one.
    void notify(const QString &title, const QString &text, std::function<void()> action);
    // Keeps the team status for the tray icon's tooltip: "VESK Dididovevov
    // running", then the status when it is not empty, joined by " · ".
    void setTrayStatus(const QString &text);
    vesk::app::kit::NotificationCenter *center() const { return m_center; }

private:
    void buildTray();

    NotificationParts m_parts;
    vesk::app::kit::NotificationCenter *m_center = nullptr;
    vesk::app::kit::NotificationPanel *m_panel = nullptr;
    vesk::app::kit::ToastStack *m_toasts = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QString m_trayStatus;
};

} // namespace vesk::app::mainwindow
