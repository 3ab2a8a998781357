#pragma once

#include <QString>
#include <QToolButton>

#include "ui/kit/Icons.h"

namespace vesk::ui::kit {

// The button beside a coordinate field that takes the point from a click on
// the map: a ribbon-style tool button with the location icon and `toolTip`.
inline QToolButton *makePickButton(const QString &toolTip)
{
    auto *pick = new QToolButton;
    pick->setProperty("role", QStringLiteral("ribbon"));
    pick->setIcon(themedIcon(QStringLiteral("my_location")));
    pick->setToolTip(toolTip);
    pick->setCursor(Qt::PointingHandCursor);
    return pick;
}

} // namespace vesk::ui::kit
