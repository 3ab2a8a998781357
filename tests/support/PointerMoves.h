#pragma once

// Moving the pointer over a widget in tests without the display server.
//
// QTest::mouseMove with no button held moves the display's real pointer
// (QCursor::setPos) and waits for the server to report the move back. On a
// display shared with other test programs the pointer can land on another
// program's window, or the report can come late, so the widget never sees
// the move. These helpers deliver the move to the widget itself, at once.

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWidget>

namespace vesk::test {

// Delivers a move with no button held to `widget` at `pos` (widget
// coordinates); returns once the widget has handled it.
inline void movePointer(QWidget *widget, QPoint pos)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    QApplication::sendEvent(widget, &move);
}

} // namespace vesk::test
