#pragma once

// The row action the connected-clients and devices pages share: flying the
// map to the selected row's "lat" and "lon" (degrees); a row without a
// position (missing, not numbers, or exactly 0, 0) is not flown to.

#include "app/server/ui/ServerHooks.h"
#include "app/server/ui/ServerListPage.h"

namespace vesk::app::server::ui {

ServerRowAction zoomAction(const ServerHooks &hooks);

} // namespace vesk::app::server::ui
