/*
 * Draws the map's symbols and labels with QPainter and packs them as sprites for the map engine.
 * The image functions share one path: a logical size times the pixel ratio gives the pixel size, a
 * transparent image is made, the painter is scaled, and drawing then uses logical or frame units.
 * Outlines come from separate path functions, so a shape can be stroked and filled from the same
 * geometry. toSpriteImage is the last step, adding the scale and anchor to the pixels. Nothing is
 * kept between calls, so caching is left to the caller.
 */
#include "map/document/SymbolImages.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

#include "gis/measures/WindBarb.h"
#include "gis/document/ImageBytes.h"
#include "gis/document/VectorIcons.h"

namespace vesk::map::document {

namespace {

constexpr double pi = 3.141592653589793;

// A width or height of zero or less gives a null image, on which a painter cannot be opened;
// callers must test for it.
QImage transparentImage(int width, int height)
{
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        image.fill(Qt::transparent);
    return image;
}

// Rounds up so that a fractional last pixel is kept: 26 logical pixels at 1.25 are 32.5, so 33.
int pixelsFor(double logical) { return int(std::ceil(logical)); }

// Turns lines, which enclose no area, into a closed outline of the given width, so that they can
// join a path that is filled with a brush.
QPainterPath strokedOutline(const QPainterPath &path, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    return stroker.createStroke(path);
}

} // namespace

// `factor` scales the colour's own alpha, and the product is clamped so that factors above 1
// cannot overflow the byte: alpha 128 with 0.5 gives 64. The colour channels are not multiplied by
// alpha.
vesk::map::engine::Rgba packColour(const QColor &colour, double factor)
{
    const QColor rgb = colour.toRgb();
    const double a = std::clamp(rgb.alphaF() * factor, 0.0, 1.0);
    return {uint8_t(rgb.red()), uint8_t(rgb.green()), uint8_t(rgb.blue()), uint8_t(std::lround(a * 255.0))};
}

// `pixelScale` is the number of image pixels per logical unit, and the anchor is a fraction of the
// image, 0.5 being the middle. A null image gives an icon with scale and anchor but no pixels set.
vesk::map::engine::MapIcon toSpriteImage(const QImage &image, double pixelScale, double anchorX, double anchorY)
{
    vesk::map::engine::MapIcon icon;
    icon.pixelScale = pixelScale;
    icon.anchorX = anchorX;
    icon.anchorY = anchorY;
    if (image.isNull())
        return icon;
    icon.width = image.width();
    icon.height = image.height();
    icon.pixels = vesk::gis::document::rgbaBytes(image);
    return icon;
}

// Outlines are centred on the origin with y pointing down, and `r` is the reach from the centre.
// An unknown shape gives an empty path, which draws nothing.
QPainterPath shapePath(int shape, double r)
{
    QPainterPath path;
    switch (shape) {
    case 0: path.addEllipse(QPointF(0, 0), r, r); break;
    case 1: path.addRect(QRectF(-0.85 * r, -0.85 * r, 1.7 * r, 1.7 * r)); break;
    case 2:
        path.moveTo(0, -r);
        path.lineTo(0.95 * r, 0.75 * r);
        path.lineTo(-0.95 * r, 0.75 * r);
        path.closeSubpath();
        break;
    case 3:
        path.moveTo(0, -r);
        path.lineTo(r, 0);
        path.lineTo(0, r);
        path.lineTo(-r, 0);
        path.closeSubpath();
        break;
    case 4:
        for (int k = 0; k < 10; ++k) {
            // Ten corners 36 degrees apart start at the top, since k = 0 gives -90 degrees and the
            // point (0, -r). Even corners lie at r and odd ones at 0.45 r, making a five-pointed
            // star.
            const double angle = k * pi / 5.0 - pi / 2.0;
            const double distance = k % 2 == 0 ? r : 0.45 * r;
            const QPointF p(std::cos(angle) * distance, std::sin(angle) * distance);
            if (k == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        path.closeSubpath();
        break;
    case 5:
        path.moveTo(0, r);
        path.cubicTo(QPointF(-0.186 * r, 0.45 * r), QPointF(-0.62 * r, -0.05 * r), QPointF(-0.62 * r, -0.38 * r));
        // The head's circle has its centre at (0, -0.38 r) and radius 0.62 r. The arc starts at
        // its left end, exactly where the curve before it stops, and the negative sweep carries it
        // over the top to the right end. If the points differed, arcTo would add a joining line.
        path.arcTo(QRectF(-0.62 * r, -r, 1.24 * r, 1.24 * r), 180.0, -180.0);
        path.cubicTo(QPointF(0.62 * r, -0.05 * r), QPointF(0.186 * r, 0.45 * r), QPointF(0, r));
        path.closeSubpath();
        break;
    case 6: {
        QPainterPath cross;
        cross.addRect(QRectF(-0.32 * r, -r, 0.64 * r, 2 * r));
        cross.addRect(QRectF(-r, -0.32 * r, 2 * r, 0.64 * r));
        // With the winding rule the overlap of the two bars counts as filled, and simplified()
        // merges them into one outline, so a pen draws no lines across the middle.
        cross.setFillRule(Qt::WindingFill);
        path = cross.simplified();
        break;
    }
    case 7: path.addEllipse(QPointF(0, 0), 0.45 * r, 0.45 * r); break;
    default: break;
    }
    return path;
}

// Draws a wind symbol on a canvas of 44 logical units with its station point at (22, 22). `calm`
// overrides the speed and gives a circle; otherwise windBarbParts decides which parts are drawn.
QImage windBarbImage(int speed, bool calm, const QColor &colour, double ratio)
{
    QImage image = transparentImage(int(ratio * 44.0), int(ratio * 44.0));
    if (image.isNull())
        return image;
    const vesk::gis::measures::WindBarb parts =
        calm ? vesk::gis::measures::WindBarb{} : vesk::gis::measures::windBarbParts(speed);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    const auto drawBarb = [&](const QColor &ink, double width) {
        painter.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (calm || parts.calm) {
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QPointF(22, 22), 4.5, 4.5);
            return;
        }
        painter.setBrush(ink);
        // The staff runs from the centre up to y = 6, and the parts are stacked from that tip
        // downwards: pennants, then full barbs, then half barbs.
        painter.drawLine(QPointF(22, 22), QPointF(22, 6));
        // Parts below the canvas are not drawn; y only grows.
        const double offCanvas = 60.0;
        double y = 6.0;
        for (int i = 0; i < parts.pennants && y < offCanvas; ++i) {
            const QPointF triangle[3] = {QPointF(22, y), QPointF(11, y + 4.05), QPointF(22, y + 8.1)};
            painter.drawPolygon(triangle, 3);
            y += 9.45;
        }
        if (parts.pennants > 0) {
            if (parts.barbs == 0 && parts.halfBarbs == 0)
                return;
            // Adds a gap between the last pennant and the first barb: one pennant moves y from 6
            // to 15.45, and the barb starts at 17.45.
            y += 2.0;
        }
        for (int i = 0; i < parts.barbs && y < offCanvas; ++i) {
            painter.drawLine(QPointF(22, y), QPointF(11, y - 3));
            y += 4.5;
        }
        // Half barbs go on from the y the full ones reached and are 6.05 units wide instead of 11.
        // Two full barbs and one half without pennants sit at 6, 10.5 and 15.
        for (int i = 0; i < parts.halfBarbs && y < offCanvas; ++i) {
            painter.drawLine(QPointF(22, y), QPointF(15.95, y - 1.7));
            y += 4.5;
        }
    };
    // The wide translucent black pass must come first: the colour on top is 2 units narrower,
    // which leaves a dark edge of 1 unit on each side.
    drawBarb(QColor(0, 0, 0, 170), 4.0);
    drawBarb(colour, 2.0);
    painter.end();
    return image;
}

// Outlines are laid out in a 24-unit frame with the nose at the top. Any kind other than "jet",
// "plane" or "helicopter" gives the four-rotor drone. The winding rule makes overlapping parts one
// solid shape, where the default odd-even rule would cut holes.
QPainterPath vehiclePath(const QString &kind)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (kind == QLatin1String("jet")) {
        QPainterPath jet;
        jet.setFillRule(Qt::WindingFill);
        jet.moveTo(21, 16);
        jet.lineTo(21, 14);
        jet.lineTo(13, 9);
        jet.lineTo(13, 3.5);
        // Starts at (13, 3.5), where the line before it ends, and goes over the nose to (10, 3.5).
        jet.arcTo(QRectF(10, 2, 3, 3), 0.0, 180.0);
        for (const QPointF &p :
             {QPointF(10, 9), QPointF(2, 14), QPointF(2, 16), QPointF(10, 13.5), QPointF(10, 19), QPointF(8, 20.5),
              QPointF(8, 22), QPointF(11.5, 21), QPointF(15, 22), QPointF(15, 20.5), QPointF(13, 19), QPointF(13, 13.5)})
            jet.lineTo(p);
        jet.closeSubpath();
        // The jet's points run from x = 2 to 21, centred on 11.5; the shift brings the centre to
        // 12. The assignment replaces the whole path, fill rule included, so the rule is set
        // again.
        path = jet.translated(0.5, 0);
        path.setFillRule(Qt::WindingFill);
    } else if (kind == QLatin1String("plane")) {
        path.addEllipse(QRectF(10.35, 2.625, 3.3, 18.75));
        path.addRect(QRectF(1.5, 7.5, 21, 3.15));
        path.addRect(QRectF(7.125, 18.75, 9.75, 2.25));
        path.addRect(QRectF(9, 1.65, 6, 1.05));
    } else if (kind == QLatin1String("helicopter")) {
        path.addEllipse(QRectF(8.55, 4.65, 6.9, 10.2));
        path.addRect(QRectF(11.25, 13.5, 1.5, 8.25));
        path.addRect(QRectF(9, 20.625, 6, 1.35));
        QPainterPath rotor;
        rotor.moveTo(3, 1.125);
        rotor.lineTo(21, 18.375);
        rotor.moveTo(21, 1.125);
        rotor.lineTo(3, 18.375);
        path.addPath(strokedOutline(rotor, 1.35));
    } else {
        QPainterPath arms;
        QPainterPath rotors;
        for (const double dx : {-7.2, 7.2}) {
            for (const double dy : {-7.2, 7.2}) {
                arms.moveTo(12, 12);
                arms.lineTo(12 + dx, 12 + dy);
                // Rotor centres lie at 4.8 and 19.2. With radius 3.6 and half the 1.44 stroke they
                // reach 0.48, just inside the frame.
                rotors.addEllipse(QPointF(12 + dx, 12 + dy), 3.6, 3.6);
            }
        }
        path.addPath(strokedOutline(arms, 1.92));
        path.addPath(strokedOutline(rotors, 1.44));
        QPainterPath body;
        body.moveTo(12, 8.16);
        body.lineTo(14.64, 14.4);
        body.lineTo(9.36, 14.4);
        body.closeSubpath();
        path.addPath(body);
    }
    return path;
}

QImage vehicleImage(const QString &text, double logicalSize, double ratio)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString head = colon < 0 ? text : text.left(colon);
    // Drops the eight characters of "vehicle-", the prefix namedIcon tests before calling, so
    // "vehicle-jet:#00ff00" gives "jet". Other callers must pass the prefix too.
    const QString kind = head.mid(8);
    QColor colour = colon < 0 ? QColor() : QColor::fromString(text.mid(colon + 1));
    if (!colour.isValid())
        colour = QColor(249, 115, 22);
    const int side = pixelsFor(ratio * logicalSize);
    QImage image = transparentImage(side, side);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 24.0, side / 24.0);
    const QPainterPath path = vehiclePath(kind);
    // The outline is stroked before the fill, which then covers its inner half and the lines where
    // parts overlap. Only the outer 0.8 units remain visible.
    painter.setPen(QPen(QColor(0, 0, 0, 220), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(path);
    painter.end();
    return image;
}

std::optional<vesk::map::engine::MapIcon> iconProgramSprite(const QString &name, double ratio, double logicalSize)
{
    // The painting scale is relative to a 44-unit icon, so 22 logical pixels at ratio 2 give 1.0.
    const QImage image = vesk::gis::document::paintVectorIcon(name, logicalSize * ratio / 44.0);
    if (image.isNull())
        return std::nullopt;
    // The scale is taken from the width actually painted, not from `ratio`, so rounding there does
    // not change the logical width: 28 pixels for 22 give about 1.27.
    return toSpriteImage(image, image.width() / logicalSize, 0.5, 0.5);
}

// Sizes the image from the font's metrics plus margins, in whole logical units before the ratio is
// applied. A plate takes precedence over a halo, and the text is painted last so that it lies on
// top of either.
vesk::map::engine::MapIcon labelSprite(const QString &text, const vesk::gis::document::LayerStyle &style, double ratio,
                                       const QFont &font, double offset)
{
    const QFontMetricsF metrics(font);
    const double marginX = style.labelPlate ? 4.0 : 2.0;
    const double marginY = style.labelPlate ? 1.0 : 2.0;
    const double w = std::ceil(metrics.horizontalAdvance(text) + 2.0 * marginX);
    const double h = std::ceil(metrics.height() + 2.0 * marginY);
    QImage image = transparentImage(pixelsFor(ratio * w), pixelsFor(ratio * h));
    if (!image.isNull()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(ratio, ratio);
        painter.setFont(font);
        const QPointF baseline(marginX, metrics.ascent() + marginY);
        if (style.labelPlate) {
            const double t = std::min(h / 2.0, 3.0);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(10, 12, 15, 214));
            painter.drawRoundedRect(QRectF(0, 0, w, h), t, t);
            painter.setPen(QPen(QColor(255, 255, 255, 61), 0.75));
            painter.setBrush(Qt::NoBrush);
            // The border is inset by 0.375, half its 0.75 pen, so the whole line falls inside the
            // plate; the corner radius shrinks by the same amount.
            painter.drawRoundedRect(QRectF(0.375, 0.375, w - 0.75, h - 0.75), t - 0.375, t - 0.375);
        } else if (style.labelHalo) {
            QPainterPath outline;
            outline.addText(baseline, font, text);
            // The pen is centred on the glyph edges, so it takes twice the halo width to show that
            // width outside: a halo of 1.5 needs a pen of 3.
            painter.setPen(QPen(style.labelHaloColour, 2.0 * style.labelHaloWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(outline);
        }
        painter.setPen(style.labelColour);
        painter.drawText(baseline, text);
        painter.end();
    }
    // An offset of zero or more becomes a fraction of the logical height, placing the anchor
    // outside the image or on its edge: 10 over a height of 20 gives -0.5. A negative offset
    // centres the label on its point. The margins keep h above zero.
    const double anchorY = offset >= 0.0 ? -offset / h : 0.5;
    return toSpriteImage(image, ratio, 0.5, anchorY);
}

} // namespace vesk::map::document
