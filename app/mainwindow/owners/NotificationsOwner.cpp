/*
 * Records each notification in the centre, then picks one further channel by the window's state: a
 * toast when it is active and not minimised, else a tray balloon. The centre's change signal
 * drives the unread number on the bell, and a bell click opens the panel over that same centre.
 * The tray icon is optional: m_tray stays null until buildTray succeeds, so code that uses it
 * checks first.
 */
#include "app/mainwindow/owners/NotificationsOwner.h"

#include "app/kit/CommandBar.h"
#include "app/kit/NotificationCenter.h"
#include "app/kit/NotificationPanel.h"
#include "app/kit/ToastStack.h"
#include "ui/kit/Icons.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <stdexcept>
#include <utility>

namespace vesk::app::mainwindow {

NotificationsOwner::NotificationsOwner(NotificationParts parts, QObject *parent) : QObject(parent), m_parts(parts)
{
    if (!m_parts.window || !m_parts.toastHost || !m_parts.commandBar)
        throw std::invalid_argument("NotificationsOwner needs the window, the toast host and the command bar");
    // With `this` as the context, the delayed call is dropped if the owner is destroyed before the
    // event loop turns.
    QTimer::singleShot(0, this, &NotificationsOwner::buildTray);
    m_center = new kit::NotificationCenter(this);
    m_panel = new kit::NotificationPanel(m_center, m_parts.window);
    m_toasts = new kit::ToastStack(m_parts.toastHost);
    kit::CommandBar *bar = m_parts.commandBar;
    connect(m_center, &kit::NotificationCenter::changed, this, [this, bar] { bar->setUnread(m_center->unreadCount()); });
    connect(bar, &kit::CommandBar::bellClicked, this,
            [this, bar] { m_panel->popUp(bar->findChild<QToolButton *>(QStringLiteral("NotificationBell"))); });
}

void NotificationsOwner::buildTray()
{
    // Repeated calls are expected: an existing icon is kept, and a tray that was not available
    // earlier gets another try at the next notification for an inactive window.
    if (m_tray || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    QWidget *window = m_parts.window;
    QIcon icon = window->windowIcon();
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileInfo(QCoreApplication::applicationFilePath()));
    m_tray = new QSystemTrayIcon(icon, this);
    // Parented to the window because setContextMenu does not take ownership of the menu.
    auto *menu = new QMenu(window);
    const auto bringBack = [window] {
        window->showNormal();
        window->raise();
        window->activateWindow();
    };
    connect(menu->addAction(vesk::ui::kit::themedIcon(QStringLiteral("map")), tr("Open VESK Dididovevov")), &QAction::triggered,
            this, bringBack);
    menu->addSeparator();
    connect(menu->addAction(vesk::ui::kit::themedIcon(QStringLiteral("logout")), tr("Quit")), &QAction::triggered, window,
            &QWidget::close);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [bringBack](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            bringBack();
    });
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, bringBack);
    // Applies a status that was stored before the icon existed.
    setTrayStatus(m_trayStatus);
    m_tray->show();
}

void NotificationsOwner::notify(const QString &title, const QString &text, std::function<void()> action)
{
    // `action` is not moved here, since the toast branch below still needs it.
    m_center->post(title, text, action);
    // A balloon carries no action of its own: clicking it only brings the window back.
    if (!m_parts.window->isActiveWindow() || m_parts.window->isMinimized()) {
        buildTray();
        if (m_tray && QSystemTrayIcon::supportsMessages())
            m_tray->showMessage(title, text, QSystemTrayIcon::Information, 8000);
        return;
    }
    m_toasts->push(title, text, std::move(action));
}

void NotificationsOwner::setTrayStatus(const QString &text)
{
    m_trayStatus = text;
    if (!m_tray)
        return;
    QStringList parts{tr("VESK Dididovevov running")};
    if (!text.isEmpty())
        parts << text;
    m_tray->setToolTip(parts.join(QStringLiteral(" \u00b7 ")));
}

} // namespace vesk::app::mainwindow
