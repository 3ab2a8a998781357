/*
 * Makes the row-end tool button; without a focus policy, clicking it leaves the keyboard focus
 * where it was, for example in the list.
 */
#include "ui/kit/RowAction.h"

#include "ui/kit/Icons.h"

#include <QToolButton>

namespace vesk::ui::kit {

QToolButton *makeRowActionButton(const QString &iconName, const QString &toolTip)
{
    auto *button = new QToolButton;
    button->setProperty("role", QStringLiteral("rowAction"));
    button->setIcon(themedIcon(iconName));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace vesk::ui::kit
