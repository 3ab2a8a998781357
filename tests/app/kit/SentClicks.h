#pragma once

// Clicks handed straight to a widget, without the display server, for the
// kit's widget tests.

#include <QApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

namespace vesk::test {

// Presses `button` at `at` and lets it go at `releaseAt` (where it was
// pressed when not given).
inline void sendClick(QWidget *widget, QPoint at = QPoint(5, 5), Qt::MouseButton button = Qt::LeftButton,
                      QPoint releaseAt = QPoint(-1, -1))
{
    if (releaseAt == QPoint(-1, -1))
        releaseAt = at;
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, releaseAt, widget->mapToGlobal(releaseAt), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The second half of a left double click at `at`: Qt sends the double-click
// event in place of the second press.
inline void sendSecondClick(QWidget *widget, QPoint at)
{
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &twice);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

} // namespace vesk::test
