#pragma once

// Lets the Qt links carry a classified Cursor-on-Target event in signals,
// also across queued connections. The codec itself knows nothing of Qt.

#include "links/cot/CotEvent.h"

#include <QMetaType>

Q_DECLARE_METATYPE(vesk::links::cot::Event)

namespace vesk::links {

// Registers the event type (also under the name "vesk::links::cot::Event"); cheap
// to call more than once.
void registerCotMetaType();

} // namespace vesk::links
