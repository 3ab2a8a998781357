#pragma once

// The body of a side pane of the workbench: a frameless scroll area that
// fills the pane edge to edge and resizes its content to its width, and the
// column the pane lays its sections into (no spacing, 12 px below the last);
// and the small flat button at the end of a pane's or list's row.

class QScrollArea;
class QString;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace vesk::app::workbench::panes {

struct PaneColumn {
    QScrollArea *scroll = nullptr;
    QVBoxLayout *column = nullptr;
};

// Gives `pane` its layout; the scroll area and the content are its children.
PaneColumn makePaneColumn(QWidget *pane);

// A flat 16 px icon button of a row (role "rowAction") that takes no focus.
QToolButton *makeRowActionButton(const QString &iconName, const QString &toolTip);

} // namespace vesk::app::workbench::panes
