#pragma once

// One row of a pane's form grid: the kit's caption in column 0 and its
// field beside it from column 1, across `columnSpan` columns.

class QGridLayout;
class QString;
class QWidget;

namespace vesk::ui::kit {

void addCaptionRow(QGridLayout *grid, int row, const QString &caption, QWidget *field, int columnSpan = 1);

} // namespace vesk::ui::kit
