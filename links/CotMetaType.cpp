#include "links/CotMetaType.h"

namespace vesk::links {

void registerCotMetaType()
{
    qRegisterMetaType<vesk::cot::Event>("vesk::cot::Event");
}

} // namespace vesk::links
