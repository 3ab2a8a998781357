// The window's own title bar on Linux: a frameless window whose command row
// moves it (empty surface) and whose edges resize it, both through the window
// manager (QWindow::startSystemMove / startSystemResize); the tray icon and
// the notifications and the tray belong to owners/NotificationsOwner.
#include "app/mainwindow/MainWindow.h"

#include "app/kit/CommandBar.h"
#include "ui/kit/Icons.h"
#include "app/mainwindow/owners/NotificationsOwner.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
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
    m_shell.commandBar->setWindowButtonsVisible(true);
    m_shell.commandBar->setMaximized(isMaximized());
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
    const Qt::Edges edges = frameEdges(mapFromGlobal(globalPos), size(), kResizeBand, isMaximized() || isFullScreen());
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
    if (widget == m_shell.commandBar || m_shell.commandBar->isAncestorOf(widget)) {
        if (!m_shell.commandBar->isCaptionPoint(m_shell.commandBar->mapFromGlobal(global)))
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

void MainWindow::notify(const QString &title, const QString &text, std::function<void()> action)
{
    if (m_notices)
        m_notices->notify(title, text, std::move(action));
}

void MainWindow::setTrayStatus(const QString &text)
{
    if (m_notices)
        m_notices->setTrayStatus(text);
}

} // namespace vesk::app::mainwindow
