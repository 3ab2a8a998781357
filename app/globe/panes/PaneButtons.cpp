/*
 * Builds a pane's main push button and ties it to an action, whose tool tip is copied just once,
 * when the button is made.
 */
#include "app/globe/panes/PaneButtons.h"

#include <QAction>
#include <QPushButton>

namespace vesk::app::globe::panes {

QPushButton *makeActionButton(const QString &text, QAction *action)
{
    auto *button = new QPushButton(text);
    button->setProperty("role", "primary");
    button->setCursor(Qt::PointingHandCursor);
    if (action) {
        button->setToolTip(action->toolTip());
        QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    }
    return button;
}

} // namespace vesk::app::globe::panes
