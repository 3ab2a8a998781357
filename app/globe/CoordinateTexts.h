#pragma once

#include <QString>

namespace vesk::app::globe {

// "%1°, %2°" with latitude and longitude in fixed notation, 5 decimals.
QString latLonText(double lat, double lon);

// The status-line message for coordinate text that cannot be read; the text
// is shown trimmed.
QString coordinateErrorText(const QString &text);

} // namespace vesk::app::globe
