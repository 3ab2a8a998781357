/*
 * Registers the classified event with Qt's meta-type system for queued signals.
 */
#include "links/CotMetaType.h"

namespace vesk::links {

void registerCotMetaType() { qRegisterMetaType<vesk::links::cot::Event>("vesk::links::cot::Event"); }

} // namespace vesk::links
