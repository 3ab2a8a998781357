#pragma once

// The symbolic icon (a name of the kit's icon set) of each data-driven row
// of the layers panel: style tweaks, map-service overlays and
// points-of-interest categories, by exact id; "layers" for any other id.
// The table is built once, on first use from any thread.

#include <QString>

namespace vesk::app::mainwindow {

QString layerIconName(const QString &id);

// A switch row of the layers panel as a table writes it: its label, what it
// switches (an overlay id, or the text of one of the window's actions), its
// tool tip and its icon name.
struct SwitchRowText {
    const char *label;
    const char *key;
    const char *toolTip;
    const char *icon;
};

} // namespace vesk::app::mainwindow
