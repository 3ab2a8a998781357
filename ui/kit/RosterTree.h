#pragma once

#include <QStringList>

class QTreeView;
class QTreeWidget;

namespace vesk::ui::kit {

// A roster of people or devices: one row each, flat, under `headers` (at
// least one), 120 to 220 px tall. The first column takes the width, the
// others their contents. It is made to stay quick with thousands of rows
// redrawn several times a second: every row is one line of text, so the
// view takes the first row's height for all rather than measuring each row
// whenever its text changes, and columns sized to their contents measure
// the rows in view only. Returns a new widget without a parent.
QTreeWidget *makeRosterTree(const QStringList &headers);
// The same shape for a view over a roster model of its own (set before).
void shapeRosterView(QTreeView *view);

} // namespace vesk::ui::kit
