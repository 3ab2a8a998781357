/*
 * Turns raw metric values and millisecond spans into the short texts shown to the pilot. The
 * functions are independent and keep no state beyond one shared locale, which fixes the number
 * format whatever language the system uses. Distances and grid references are left to the geo
 * formatters.
 */
#include "uas/ui/UasTexts.h"

#include "geo/CoordinateFormat.h"
#include "geo/UnitText.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace vesk::uas::ui {

namespace {
// The C locale prints a decimal point and no digit grouping, so 12000 stays "12000".
const QLocale &c()
{
    static const QLocale locale = QLocale::c();
    return locale;
}
} // namespace

QString uasAltitudeText(double metres, bool metric)
{
    // Rounding is done first and takes halves away from zero, so 2.5 m prints as "3 m".
    if (metric)
        return QStringLiteral("%1 m").arg(c().toString(std::round(metres), 'f', 0));
    return QStringLiteral("%1 ft").arg(c().toString(std::round(metres / 0.3048), 'f', 0));
}

QString uasSpeedText(double metresPerSecond, bool metric)
{
    if (metric)
        return QStringLiteral("%1 m/s").arg(c().toString(metresPerSecond, 'f', 1));
    return QStringLiteral("%1 mph").arg(c().toString(metresPerSecond * 2.2369362921, 'f', 1));
}

QString uasHeadingText(double degrees)
{
    // Rounding comes before the wrap, so 359.6 becomes 360 and then 0, not "360". Adding 360 turns
    // -1 into 359; values below -360 are still negative here and are lifted on the next line.
    const double wrapped = std::fmod(std::round(degrees) + 360, 360.0);
    return QStringLiteral("%1\u00b0").arg(c().toString(wrapped < 0 ? wrapped + 360 : wrapped, 'g', 6));
}

QString uasDistanceText(double metres, bool metric) { return QString::fromStdString(vesk::geo::formatDistance(metres, metric)); }

QString uasPositionText(double lat, double lon)
{
    return QStringLiteral("%1, %2\n%3")
        .arg(c().toString(lat, 'f', 6), c().toString(lon, 'f', 6), QString::fromStdString(vesk::geo::formatMgrs(lat, lon)));
}

QString uasFlightTimeText(qint64 elapsedMs)
{
    if (elapsedMs < 0)
        return QStringLiteral("\u2014");
    // 125999 ms gives 2 whole minutes and 125 - 120 = 5 seconds, shown as "2:05".
    const qint64 minutes = elapsedMs / 60000;
    const qint64 seconds = elapsedMs / 1000 - minutes * 60;
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString uasLastSeenText(qint64 ageMs)
{
    const qint64 seconds = std::max<qint64>(0, ageMs) / 1000;
    if (seconds < 60)
        return QStringLiteral("last seen %1 s ago").arg(seconds);
    // Division cuts, so 119 s still reads as 1 min and 7199 s as 1 h.
    if (seconds < 3600)
        return QStringLiteral("last seen %1 min ago").arg(seconds / 60);
    return QStringLiteral("last seen %1 h ago").arg(seconds / 3600);
}

} // namespace vesk::uas::ui
