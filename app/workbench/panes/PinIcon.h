#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace vesk::app::workbench::panes {

// A point symbol as an icon `size` logical pixels high: pinImage at twice
// that resolution (scale 2 × size / 88) with device pixel ratio 2.
QIcon pinIcon(const QString &name, const QColor &colour, int size);

} // namespace vesk::app::workbench::panes
