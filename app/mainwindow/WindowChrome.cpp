// The window's own title bar on Linux: a frameless window whose command row
// moves it (empty surface) and whose edges resize it, both through the window
// manager (QWindow::startSystemMove / startSystemResize); the tray icon and
// the routing of notifications to the bell, toasts and tray balloons.
#include "app/mainwindow/MainWindow.h"

#include "app/kit/CommandBar.h"
#include "ui/kit/Icons.h"
#include "app/kit/NotificationCenter.h"
#include "app/kit/ToastStack.h"

#include <QApplication>
#include <QGuiApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QWindow>

namespace vesk::app::mainwindow {

Qt::Edges frameEdges(const QPoint &pos, const QSize &size, int band, bool maximized)
{
    Qt::Edges edges;
    if (maximized || band <= 0 || !QRect(QPoint(0, 0), size).contains(pos))
        return edges;
    if (pos.x() < band)
        edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - band)
        edges |= Qt::RightEdge;
    if (pos.y() < band)
        edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - band)
        edges |= Qt::BottomEdge;
    return edges;
}

void MainWindow::enableCustomFrame()
{
    if (qEnvironmentVariableIsSet("VESKGIS_NATIVE_TITLEBAR"))
        return;
    setWindowFlag(Qt::FramelessWindowHint, true);
    m_customFrame = true;
    m_commandBar->setWindowButtonsVisible(true);
    m_commandBar->setMaximized(isMaximized());
    // Presses anywhere in the window may start a resize at its edges.
    qApp->installEventFilter(this);
}

namespace {

Qt::CursorShape resizeCursorShape(Qt::Edges edges)
{
    const bool left = edges & Qt::LeftEdge;
    const bool right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge;
    const bool bottom = edges & Qt::BottomEdge;
    if ((left && top) || (right && bottom))
        return Qt::SizeFDiagCursor;
    if ((right && top) || (left && bottom))
        return Qt::SizeBDiagCursor;
    if (left || right)
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

} // namespace

void MainWindow::updateResizeCursor(const QPoint &globalPos)
{
    const Qt::Edges edges =
        frameEdges(mapFromGlobal(globalPos), size(), kResizeBand, isMaximized() || isFullScreen());
    if (edges == m_resizeCursorEdges)
        return;
    if (!edges) {
        clearResizeCursor();
        return;
    }
    // Over a band the resize cursor wins over whatever the widget below shows.
    if (m_resizeCursorEdges)
        QGuiApplication::changeOverrideCursor(resizeCursorShape(edges));
    else
        QGuiApplication::setOverrideCursor(resizeCursorShape(edges));
    m_resizeCursorEdges = edges;
}

void MainWindow::clearResizeCursor()
{
    if (!m_resizeCursorEdges)
        return;
    m_resizeCursorEdges = {};
    QGuiApplication::restoreOverrideCursor();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The window receives every pointer move, also over widgets that do not
    // track the mouse: there the cursor follows the resize bands.
    if (m_customFrame && watched == windowHandle() && windowHandle()) {
        if (type == QEvent::MouseMove) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->buttons() == Qt::NoButton)
                updateResizeCursor(mouse->globalPosition().toPoint());
        } else if (type == QEvent::Leave || type == QEvent::Hide) {
            clearResizeCursor();
        }
    }
    if (!m_customFrame || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick))
        return QMainWindow::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (!widget || widget->window() != this || mouse->button() != Qt::LeftButton || !windowHandle())
        return QMainWindow::eventFilter(watched, event);
    const QPoint global = mouse->globalPosition().toPoint();
    const bool maximized = isMaximized() || isFullScreen();
    if (type == QEvent::MouseButtonPress) {
        const Qt::Edges edges = frameEdges(mapFromGlobal(global), size(), kResizeBand, maximized);
        if (edges && windowHandle()->startSystemResize(edges))
            return true;
    }
    if (widget == m_commandBar || m_commandBar->isAncestorOf(widget)) {
        if (!m_commandBar->isCaptionPoint(m_commandBar->mapFromGlobal(global)))
            return QMainWindow::eventFilter(watched, event);
        if (type == QEvent::MouseButtonDblClick) {
            maximized ? showNormal() : showMaximized();
            return true;
        }
        if (windowHandle()->startSystemMove())
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::buildTray()
{
    if (m_tray || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    QIcon icon = windowIcon();
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileInfo(QCoreApplication::applicationFilePath()));
    m_tray = new QSystemTrayIcon(icon, this);
    auto *menu = new QMenu(this);
    const auto bringBack = [this] {
        showNormal();
        raise();
        activateWindow();
    };
    connect(menu->addAction(vesk::ui::kit::themedIcon(QStringLiteral("map")), tr("Open VESK Dididovevov")), &QAction::triggered, this,
            bringBack);
    menu->addSeparator();
    connect(menu->addAction(vesk::ui::kit::themedIcon(QStringLiteral("logout")), tr("Quit")), &QAction::triggered, this,
            &QWidget::close);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [bringBack](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            bringBack();
    });
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, bringBack);
    setTrayStatus(m_trayStatus);
    m_tray->show();
}

void MainWindow::notify(const QString &title, const QString &text, std::function<void()> action)
{
    if (m_notifications)
        m_notifications->post(title, text, action);
    if (!isActiveWindow() || isMinimized()) {
        buildTray();
        if (m_tray && QSystemTrayIcon::supportsMessages())
            m_tray->showMessage(title, text, QSystemTrayIcon::Information, 8000);
        return;
    }
    if (m_toasts)
        m_toasts->push(title, text, std::move(action));
}

void MainWindow::setTrayStatus(const QString &text)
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
