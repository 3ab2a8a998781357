#pragma once

// The texts of the UAS pane for altitudes, speeds, headings, distances and
// positions, in metric or imperial units. Lengths in metres, speeds in
// metres per second, angles in degrees; non-finite values print as Qt does
// ("nan", "inf").

#include <QString>

namespace vesk::uas::ui {

// "30 m"; imperial "98 ft".
QString uasAltitudeText(double metres, bool metric);
// "5.0 m/s"; imperial "11.2 mph".
QString uasSpeedText(double metresPerSecond, bool metric);
// "0°" to "359°".
QString uasHeadingText(double degrees);
// The program's distance text ("999 m", "1.20 km"; "328 ft", "0.75 mi").
QString uasDistanceText(double metres, bool metric);
// "lat, lon\nMGRS", six decimals.
QString uasPositionText(double lat, double lon);
// "mm:ss" with as many minute digits as needed; "—" for a negative span.
QString uasFlightTimeText(qint64 elapsedMs);
// How old a value the aircraft stopped reporting is: "last seen 12 s ago",
// from a minute "last seen 3 min ago", from an hour "last seen 2 h ago"
// (whole units, cut; a negative age counts as 0).
QString uasLastSeenText(qint64 ageMs);

} // namespace vesk::uas::ui
