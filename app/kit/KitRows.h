#pragma once

// The widget makers every pane is built from, so captions, hints, values and
// section headers look alike: each sets the interface or monospace font and
// the "role" property the style sheet selects on, never a colour. Every
// maker returns a widget without a parent; the caller's layout takes it.

#include <QFont>
#include <QString>

class QAction;
class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

// The program's monospace font at a pixel size and a weight (100 to 900).
QFont monoFont(int pixelSize, int weight);

namespace vesk::app {

QLabel *makeCaptionLabel(const QString &text);
QLabel *makeHintLabel(const QString &text);
QLabel *makeValueLabel(const QString &text);
// A header row: the title upper-cased, then the trailing widget (if any) at
// its own size at the right end.
QWidget *makeSectionRow(const QString &title, QWidget *trailing = nullptr);
// A caption and an empty value label in grid row `row`, which then counts on
// by one; the value label is handed back to be filled later.
void addCaptionValueRow(QGridLayout *grid, int &row, const QString &caption, QLabel *&value);
// A push button whose click triggers the action.
QPushButton *makeActionButton(QAction *action, const QString &text, bool primary);

} // namespace vesk::app
