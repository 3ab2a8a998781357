#pragma once

class QLayout;
class QLayoutItem;

namespace vesk::app::kit {

// Deletes an item taken out of a layout; its widget is hidden at once and
// deleted later, so a widget whose own handler rebuilds the layout lives
// until that handler returns. A null item is ignored.
void discardLayoutItem(QLayoutItem *item);

// Takes every item out of the layout and discards it as above.
void clearLayout(QLayout *layout);

} // namespace vesk::app::kit
