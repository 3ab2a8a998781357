#pragma once

class QString;
class QToolButton;

namespace vesk::ui::kit {

// A small flat button at the end of a row (the style sheet's "rowAction"
// role): a 16 px themed icon, a tool tip, never taking the focus.
QToolButton *makeRowActionButton(const QString &iconName, const QString &toolTip);

} // namespace vesk::ui::kit
