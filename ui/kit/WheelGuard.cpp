#include "ui/kit/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>
#include <QWidget>

namespace vesk::ui::kit {

WheelGuard::WheelGuard(QObject *parent) : QObject(parent) {}

bool WheelGuard::guards(const QWidget *widget)
{
    return qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QComboBox *>(widget) ||
           qobject_cast<const QAbstractSlider *>(widget);
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !guards(widget))
        return false;
    if (type == QEvent::Polish) {
        // Keyboard and click still focus the input; the wheel does not.
        if (widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (widget->hasFocus())
        return false;
    // A scroll bar is a slider whose wheel is the scrolling itself.
    if (widget->inherits("QScrollBar"))
        return false;
    // Handed up the chain as Qt hands an ignored wheel: each ancestor in
    // turn until one takes it (the scroll area) or the window is reached.
    auto *wheel = static_cast<QWheelEvent *>(event);
    QPointF at = wheel->position();
    QWidget *from = widget;
    while (!from->isWindow() && from->parentWidget()) {
        QWidget *up = from->parentWidget();
        at = from->mapTo(up, at);
        from = up;
        if (guards(up))
            continue;
        QWheelEvent passed(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                           wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
        passed.ignore();
        QApplication::sendEvent(up, &passed);
        if (passed.isAccepted())
            break;
    }
    return true;
}

} // namespace vesk::ui::kit
