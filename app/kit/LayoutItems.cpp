/*
 * Empties layouts without destroying a widget in the middle of its own event.
 */
#include "app/kit/LayoutItems.h"

#include <QLayout>
#include <QWidget>

namespace vesk::app::kit {

void discardLayoutItem(QLayoutItem *item)
{
    if (!item)
        return;
    if (QWidget *widget = item->widget()) {
        widget->hide();
        widget->deleteLater();
    }
    // Deleting the item does not delete its widget, hence the separate deleteLater.
    delete item;
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0))
        discardLayoutItem(item);
}

} // namespace vesk::app::kit
