#include "app/workbench/panes/PaneColumn.h"

#include "ui/kit/Icons.h"

#include <QFrame>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace vesk::app::workbench::panes {

QToolButton *makeRowActionButton(const QString &iconName, const QString &toolTip)
{
    auto *button = new QToolButton;
    button->setProperty("role", QStringLiteral("rowAction"));
    button->setIcon(vesk::ui::kit::themedIcon(iconName));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

PaneColumn makePaneColumn(QWidget *pane)
{
    auto *outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    return {scroll, column};
}

} // namespace vesk::app::workbench::panes
