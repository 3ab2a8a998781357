#pragma once

// The symbolic icon (a name of the kit's icon set) of each data-driven row
// of the layers panel: style tweaks, map-service overlays and
// points-of-interest categories, by exact id; "layers" for any other id.
// The table is built once, on first use from any thread.

#include <QString>

namespace vesk::app::mainwindow {

QString layerIconName(const QString &id);

} // namespace vesk::app::mainwindow
