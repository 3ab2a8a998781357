/*
 * Watches for polish events and turns on touch scrolling once for each scroll area's viewport,
 * marking the area with a property because a widget can be polished again; the event itself always
 * passes on.
 */
#include "app/shell/TouchScrolling.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScroller>

namespace vesk::app::shell {

TouchScrolling::TouchScrolling(QObject *parent) : QObject(parent) {}

bool TouchScrolling::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Polish)
        return false;
    auto *area = qobject_cast<QAbstractScrollArea *>(watched);
    if (!area || area->property("veskTouchScroll").toBool())
        return false;
    area->setProperty("veskTouchScroll", true);
    QScroller::grabGesture(area->viewport(), QScroller::TouchGesture);
    return false;
}

} // namespace vesk::app::shell
