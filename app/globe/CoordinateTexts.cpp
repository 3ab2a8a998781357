/*
 * Builds display strings for coordinates: a latitude and longitude pair with five decimals, and a
 * translated message that quotes input text which could not be read.
 */
#include "app/globe/CoordinateTexts.h"

#include <QCoreApplication>

namespace vesk::app::globe {

QString latLonText(double lat, double lon)
{
    return QStringLiteral("%1°, %2°").arg(QString::number(lat, 'f', 5), QString::number(lon, 'f', 5));
}

QString coordinateErrorText(const QString &text)
{
    return QCoreApplication::translate("vesk::app",
                                       "\"%1\" is not a coordinate this can read — decimal degrees, DMS, UTM or MGRS.")
        .arg(text.trimmed());
}

} // namespace vesk::app::globe
