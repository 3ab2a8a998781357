#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QString>

#include <optional>

#include "gis/document/LayerStyle.h"
#include "map/engine/facade/MapFacade.h"

namespace vesk::map::document {

// The engine's colour bytes (R, G, B, A) of a colour, its alpha multiplied
// by `factor` and limited to 0 … 1.
vesk::map::engine::Rgba packColour(const QColor &colour, double factor = 1.0);

// The image as an engine icon: RGBA rows from the top, not premultiplied,
// with the given pixel scale and anchor (fractions from the top left).
vesk::map::engine::MapIcon toSpriteImage(const QImage &image, double pixelScale, double anchorX, double anchorY);

// The outline of a marker shape (0 circle … 7 small dot) for a radius, in
// logical units around the origin, y downwards; other shapes are empty.
QPainterPath shapePath(int shape, double radius);

// A wind barb on a 44-unit canvas (station at its centre, staff pointing
// up), square of int(ratio × 44) pixels; a circle when calm.
QImage windBarbImage(int speed, bool calm, const QColor &colour, double pixelRatio);

// A vehicle seen from above, nose up: "vehicle-<kind>:<colour>" drawn at
// `logicalSize` on the 24-unit canvas.
QImage vehicleImage(const QString &text, double logicalSize, double pixelRatio);
// The outline of a vehicle kind ("jet", "plane", "helicopter", anything
// else a multirotor) on the 24-unit canvas.
QPainterPath vehiclePath(const QString &kind);

// A point-of-interest pictogram as a sprite of `logicalSize` pixels; empty
// when the catalogue cannot draw the name.
std::optional<vesk::map::engine::MapIcon> iconProgramSprite(const QString &name, double pixelRatio, double logicalSize);

// A text label in the style's colours on a halo or a dark plate. `font` is
// the bold interface font at the label's pixel size. An offset of 0 or
// more hangs the label's top that many logical pixels below its position;
// a negative one centres it.
vesk::map::engine::MapIcon labelSprite(const QString &text, const vesk::gis::document::LayerStyle &style, double pixelRatio,
                                       const QFont &font, double offset);

} // namespace vesk::map::document
