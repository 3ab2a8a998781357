#pragma once

class QString;
class QVBoxLayout;
class QWidget;

namespace vesk::ui::kit {

// The column a side-panel page is laid in, set on `page`: no side or top
// margins, 14 px under its last row and no spacing (the page spaces its
// rows itself).
QVBoxLayout *makePaneColumn(QWidget *page);

// A section's heading row, then its hint with the panes' side margins,
// `spaceAfter` px above what follows.
void addHintedSection(QVBoxLayout *column, const QString &title, const QString &hint, int spaceAfter);

} // namespace vesk::ui::kit
