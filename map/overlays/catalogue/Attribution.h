#pragma once

#include <QString>

namespace vesk::map::overlays {

// A basemap credit (plain text or HTML, any length) reduced to a short
// provider name for a compact on-map credit: a known provider when its
// pattern appears anywhere (the first in the provider table wins, not the
// first in the text), else the first word after a leading "Powered by",
// "Map data" or "Tiles". Empty when nothing usable remains. Only the first
// 4,096 characters of the plain text are searched.
QString cleanAttribution(const QString &text);

} // namespace vesk::map::overlays
