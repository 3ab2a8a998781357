#pragma once

// Box layouts as the panes set them up: the layout, its margins and its
// spacing in one call. `owner` gets the layout when one is given; without
// one the layout is for nesting in another.

#include <QMargins>

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace vesk::ui::kit {

// A column: widgets top to bottom.
QVBoxLayout *makeColumn(QWidget *owner, const QMargins &margins, int spacing);
// A row: widgets left to right.
QHBoxLayout *makeRow(QWidget *owner, const QMargins &margins, int spacing);

} // namespace vesk::ui::kit
