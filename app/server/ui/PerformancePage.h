#pragma once

// The refresh period of Performance pages made from now on (5000 ms unless
// set); tests shorten it so they need not wait through it.

namespace vesk::app::server::ui {

void setPerformanceRefreshMs(int ms);

} // namespace vesk::app::server::ui
