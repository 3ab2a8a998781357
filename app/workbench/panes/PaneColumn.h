#pragma once

// The body of a side pane of the workbench: a frameless scroll area that
// fills the pane edge to edge and resizes its content to its width, and the
// column the pane lays its sections into (no spacing, 12 px below the last).

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vesk::app::workbench::panes {

struct PaneColumn {
    QScrollArea *scroll = nullptr;
    QVBoxLayout *column = nullptr;
};

// Gives `pane` its layout; the scroll area and the content are its children.
PaneColumn makePaneColumn(QWidget *pane);

} // namespace vesk::app::workbench::panes
