#pragma once

class QAction;
class QPushButton;
class QString;

namespace vesk::app::globe::panes {

// The pane's main button: shown as the primary one, with the action's tool
// tip, and triggering the action when clicked. A null action leaves the
// button without tip or effect.
QPushButton *makeActionButton(const QString &text, QAction *action);

} // namespace vesk::app::globe::panes
