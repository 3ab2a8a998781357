/*
 * Draws a named symbol at double resolution and wraps it as an icon; a size of 22 gives scale 0.5.
 */
#include "app/workbench/panes/PinIcon.h"

#include <QImage>
#include <QPixmap>

#include "gis/document/PinSymbols.h"

namespace vesk::app::workbench::panes {

QIcon pinIcon(const QString &name, const QColor &colour, int size)
{
    QImage image = vesk::gis::document::pinImage(name, colour, 2.0 * size / 88.0);
    image.setDevicePixelRatio(2.0);
    return QIcon(QPixmap::fromImage(image));
}

} // namespace vesk::app::workbench::panes
