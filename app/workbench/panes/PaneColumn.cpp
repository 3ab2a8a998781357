/*
 * Builds the shared scaffold of a side pane: a scroll area filling the pane, with a content widget
 * whose layout is handed back for the caller's sections.
 */
#include "app/workbench/panes/PaneColumn.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace vesk::app::workbench::panes {

PaneColumn makePaneColumn(QWidget *pane)
{
    auto *outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    // setWidget() gives the scroll area ownership of the content.
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    return {scroll, column};
}

} // namespace vesk::app::workbench::panes
