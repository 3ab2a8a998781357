// The images of the map mirror: markers, legend swatches and rows, and the
// named symbols of live markers (drones, TAK contacts, vehicles, pictograms).
#include "map/document/GisMap.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "gis/measures/ColourRamps.h"
#include "gis/measures/FieldStatistics.h"
#include "map/document/SymbolImages.h"

namespace vesk::map::document {

namespace {

// A negative side is clamped to 0, which gives a null image, so callers test isNull() before they
// open a painter. The fill is needed because QImage leaves new pixels uninitialised.
QImage transparentSquare(int side)
{
    QImage image(std::max(side, 0), std::max(side, 0), QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        image.fill(Qt::transparent);
    return image;
}

// A transparent square of `side` pixels painted, antialiased, by `draw` in
// a 24-unit frame; a null image when `side` is not positive.
template <class Draw>
QImage iconImage(int side, Draw &&draw)
{
    QImage image = transparentSquare(side);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale comes from the rounded-up side, so the 24 units span the image exactly: 33 pixels
    // give 1.375 pixels a unit.
    p.scale(side / 24.0, side / 24.0);
    draw(p);
    p.end();
    return image;
}

// The colour after the first ":" of a symbol text, or the fallback.
QColor colourAfterColon(const QString &text, const QColor &fallback)
{
    // Only the first colon splits the text. With no colon, or with text after it that QColor
    // cannot read, the colour stays invalid and the fallback is returned.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QColor colour = colon < 0 ? QColor() : QColor::fromString(text.mid(colon + 1));
    return colour.isValid() ? colour : fallback;
}

// Moves each channel by `fraction` of its distance to the target: 0 towards 255 at 0.45 is 114.75,
// rounded to 115. Alpha is not carried over, so the result is opaque.
QColor mixedTowards(const QColor &c, const QColor &target, double fraction)
{
    const auto mix = [fraction](int a, int b) { return int(std::lround(a + (b - a) * fraction)); };
    return QColor(mix(c.red(), target.red()), mix(c.green(), target.green()), mix(c.blue(), target.blue()));
}

// The part before the colon picks the drawing and the part after it the colour. "uas" is 30
// logical pixels wide and the other heads 22, so at a ratio of 1.5 they take 45 and 33 pixels. A
// head that is neither "uas" nor "uas-home" gets the ring with four ticks.
QImage droneImage(const QString &text, double r)
{
    const QColor colour = colourAfterColon(text, QColor(249, 115, 22));
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString head = colon < 0 ? text : text.left(colon);
    const double d = head == QLatin1String("uas") ? 30.0 : 22.0;
    const int side = int(std::ceil(d * r));
    return iconImage(side, [&](QPainter &p) {
        const QColor black(0, 0, 0);
        if (head == QLatin1String("uas")) {
            // Both arms are drawn in black first and then in the narrower colour, which leaves a
            // black rim of (2.6 - 1.4) / 2 = 0.6 units on each side. Swapping the passes would
            // hide the colour.
            for (const auto &[ink, width] : {std::pair{black, 2.6}, std::pair{colour, 1.4}}) {
                p.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(6, 6), QPointF(18, 18));
                p.drawLine(QPointF(18, 6), QPointF(6, 18));
            }
            QColor rotor = colour;
            rotor.setAlpha(110);
            p.setPen(QPen(black, 1.2));
            p.setBrush(rotor);
            for (const QPointF &c : {QPointF(5.5, 5.5), QPointF(18.5, 5.5), QPointF(5.5, 18.5), QPointF(18.5, 18.5)})
                p.drawEllipse(c, 3.6, 3.6);
            // Only the brush changes here: the arrow and the hub keep the 1.2 black pen set for
            // the rotors, and cover the crossing of the arms.
            p.setBrush(colour);
            const QPointF arrow[4] = {QPointF(12, 2.5), QPointF(15.2, 9.5), QPointF(12, 8.2), QPointF(8.8, 9.5)};
            p.drawPolygon(arrow, 4);
            p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
        } else if (head == QLatin1String("uas-home")) {
            p.setPen(QPen(black, 1.6));
            p.setBrush(colour);
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(8.5, 7.5), QPointF(8.5, 16.5));
            p.drawLine(QPointF(15.5, 7.5), QPointF(15.5, 16.5));
            p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        } else {
            p.setBrush(Qt::NoBrush);
            for (const auto &[ink, width] : {std::pair{black, 3.4}, std::pair{colour, 1.8}}) {
                p.setPen(QPen(ink, width));
                p.drawEllipse(QPointF(12, 12), 7, 7);
            }
            // The ring's line lies at 5 and 19 on each axis, so a tick from 1 to 7 crosses it and
            // ends 2 units inside. Flat caps keep the ends at exactly these coordinates.
            const QLineF ticks[4] = {QLineF(12, 1, 12, 7), QLineF(12, 17, 12, 23), QLineF(1, 12, 7, 12), QLineF(17, 12, 23, 12)};
            for (const QLineF &tick : ticks) {
                for (const auto &[ink, width] : {std::pair{black, 3.4}, std::pair{colour, 1.8}}) {
                    p.setPen(QPen(ink, width, Qt::SolidLine, Qt::FlatCap));
                    p.drawLine(tick);
                }
            }
        }
    });
}

// Draws a shaded ball, 20 logical pixels wide, for texts that namedIcon matches by the prefix
// "tak-ball"; the colour after the colon tints it.
QImage takBallImage(const QString &text, double r)
{
    const QColor colour = colourAfterColon(text, QColor(0, 255, 255));
    const int side = int(std::ceil(20.0 * r));
    return iconImage(side, [&](QPainter &p) {
        // The gradient starts up and left of the disc's centre, so the ball looks lit from there.
        // The farthest point of the disc is about 3.4 + 10 = 13.4 units away, inside the radius of
        // 14.4, so the darkest stop is approached but not reached.
        QRadialGradient gradient(QPointF(10, 9.2), 14.4);
        gradient.setColorAt(0.0, mixedTowards(colour, Qt::white, 0.45));
        gradient.setColorAt(0.6, colour);
        gradient.setColorAt(1.0, mixedTowards(colour, Qt::black, 0.35));
        p.setPen(QPen(Qt::black, 1.8));
        p.setBrush(gradient);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        // The whole text is tested by prefix, so a colour suffix does not matter. This longer name
        // also passes the "tak-ball" test in namedIcon, which is why the bar is decided here.
        if (text.startsWith(QLatin1String("tak-ball-bar"))) {
            p.setPen(QPen(QColor(255, 255, 255, 153), 1.3, Qt::SolidLine, Qt::FlatCap));
            p.drawLine(QPointF(12, 3), QPointF(12, 21));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            // The two black blocks straddle the rim: the disc spans 2 to 22 in height, and they
            // cover 1.6 to 5.2 and 18.8 to 22.4.
            p.drawRect(QRectF(10.7, 1.6, 2.6, 3.6));
            p.drawRect(QRectF(10.7, 18.8, 2.6, 3.6));
        }
    });
}

} // namespace

// Draws one marker centred in a square image. Sizes below 4 are raised to 4, and 2 logical pixels
// are added on each side for the outline: size 10 at ratio 2 gives r = 5 and ceil(14 * 2) = 28
// pixels.
QImage GisMap::markerImage(int shape, const QColor &fill, const QColor &stroke, double size, double pixelRatio)
{
    const double r = std::max(size, 4.0) * 0.5;
    const int n = int(std::ceil((2.0 * r + 4.0) * pixelRatio));
    QImage image = transparentSquare(n);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixelRatio, pixelRatio);
    // The centre is taken from the rounded pixel count, not from r, so the shape stays in the
    // middle at fractional ratios: size 10 at 1.25 gives 18 pixels and a centre of 7.2, not 7.
    const double c = n / pixelRatio * 0.5;
    p.translate(c, c);
    const QColor outline = stroke.alpha() == 0 ? QColor(0, 0, 0, 0) : stroke;
    p.setPen(QPen(outline, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(fill);
    p.drawPath(shapePath(shape, r));
    // Shape 5 has a round head centred at -0.38 r with radius 0.62 r in shapePath. The dot shares
    // that centre and has 0.38 of that radius, so both places must change together.
    if (shape == 5) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawEllipse(QPointF(0, -0.38 * r), 0.62 * r * 0.38, 0.62 * r * 0.38);
    }
    p.end();
    return image;
}

// Paints a sample of the layer's style at two pixels per logical unit. Once the device pixel ratio
// is set, the painter works in logical units, so all coordinates below run from 0 to `side`. Kinds
// without a case leave the image transparent.
QImage GisMap::legendSwatch(const SwatchStyle &style, vesk::gis::GeometryKind kind, int side)
{
    QImage image = transparentSquare(2 * side);
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(2.0);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(2, 2, side - 4, side - 4);
    switch (kind) {
    case vesk::gis::GeometryKind::Point: {
        // Large markers are capped to fit. With side 20 the cap is 18, and markerImage adds its
        // margin to make 22 logical units, so 1 unit is cut on each side; a circle of radius 9
        // with its 0.8 of outline still fits within 10.
        const double s = std::min(style.size, double(side - 2));
        const QImage marker = markerImage(style.shape, style.fill, style.stroke, s, 2.0);
        // The marker was drawn at ratio 2 but carries no device pixel ratio, so its pixel size is
        // halved to get the logical size, and its pixels map one to one onto the swatch.
        const QSizeF target(marker.width() / 2.0, marker.height() / 2.0);
        p.drawImage(QRectF(box.center() - QPointF(target.width() / 2.0, target.height() / 2.0), target), marker);
        break;
    }
    case vesk::gis::GeometryKind::Line: {
        const double w = box.width();
        const double h = box.height();
        QPainterPath curve;
        curve.moveTo(box.left(), box.bottom() - h / 4.0);
        curve.cubicTo(QPointF(box.left() + 0.35 * w, box.top()), QPointF(box.left() + 0.6 * w, box.bottom()),
                      QPointF(box.right(), box.top() + h / 4.0));
        // The width is held between 1 and 5 so that a hairline stays visible and a thick line does
        // not fill the swatch; polygon outlines below stop at 3.
        p.setPen(QPen(style.stroke, std::clamp(style.width, 1.0, 5.0), Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(curve);
        break;
    }
    case vesk::gis::GeometryKind::Polygon:
        p.setPen(QPen(style.stroke, std::clamp(style.width, 1.0, 3.0), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.setBrush(style.fill);
        p.drawRoundedRect(box, 2, 2);
        break;
    default: break;
    }
    p.end();
    return image;
}

// Builds the legend rows for the layer's renderer: 0 gives one row for the layer, 1 a row per
// category, 2 a row per class break and 3 a row per colour found on the features. Any other
// renderer gives no rows.
std::vector<GisMap::LegendEntry> GisMap::legendEntries(const vesk::gis::document::GisLayer &layer) const
{
    const vesk::gis::document::LayerStyle &style = layer.style;
    const vesk::gis::GeometryKind kind = layer.features.kind;
    std::vector<LegendEntry> rows;
    // Each row's base colour passes through drawnColours, which yields the fill and stroke for
    // this kind of geometry, so the cases below choose only a label and one colour.
    const auto addLegendEntry = [&](const QString &label, const QColor &colour) {
        const DrawnColours drawn = drawnColours(style, kind, colour);
        LegendEntry entry;
        entry.label = label;
        entry.kind = int32_t(kind);
        entry.shape = style.shape;
        entry.fill = drawn.fill;
        entry.stroke = drawn.stroke;
        rows.push_back(entry);
    };

    switch (style.renderer) {
    case 0: addLegendEntry(layer.name, kind == vesk::gis::GeometryKind::Line ? style.stroke : style.fill); break;
    case 3: {
        // Colours read from a field: one row per colour the features are
        // drawn in, named by the field's text that gives it.
        std::vector<std::pair<QString, QColor>> found;
        const int field = layer.features.fieldIndex(style.field.toStdString());
        for (const vesk::gis::Feature &feature : layer.features.features) {
            const QColor colour = featureColour(layer, feature);
            // Rows are told apart by colour, not by text: if two field values give the same
            // colour, only the first one met names the row.
            const auto same = [&](const std::pair<QString, QColor> &seen) { return seen.second == colour; };
            if (std::any_of(found.begin(), found.end(), same))
                continue;
            QString text;
            // A missing field has a negative index and a feature may hold fewer values than there
            // are fields; both leave the text empty, and the row reads "(no value)".
            if (field >= 0 && std::size_t(field) < feature.values.size())
                text = QString::fromStdString(vesk::gis::valueToText(feature.values[std::size_t(field)], -1)).trimmed();
            found.emplace_back(text.isEmpty() ? QStringLiteral("(no value)") : text, colour);
            // The scan ends once the row limit is reached, so colours first met on later features
            // get no row. It also bounds the linear search above.
            if (found.size() == kMaxFieldColourRows)
                break;
        }
        if (found.empty()) {
            addLegendEntry(layer.name, kind == vesk::gis::GeometryKind::Line ? style.stroke : style.fill);
        } else if (found.size() == 1) {
            // A single colour tells nothing apart, so its row carries the layer's name instead of
            // a field value.
            addLegendEntry(layer.name, found.front().second);
        } else {
            for (const auto &[label, colour] : found)
                addLegendEntry(label, colour);
        }
        break;
    }
    case 1:
        for (const vesk::gis::document::StyleCategory &category : style.categories)
            addLegendEntry(category.label.isEmpty() ? QStringLiteral("(no value)") : category.label, category.colour);
        break;
    case 2: {
        // One colour is requested per break, and the loop indexes `colours` by break, so the ramp
        // must return at least that many.
        const auto colours = vesk::gis::measures::colourRamp(style.ramp.toStdString(), int(style.breaks.size()));
        const vesk::gis::measures::FieldStats stats =
            vesk::gis::measures::fieldStatistics(layer.features, layer.features.fieldIndex(style.field.toStdString()), nullptr);
        // Breaks are upper bounds, so the first class needs the field's minimum as its lower end,
        // or 0 when there is none. A minimum of 2 with breaks 10 and 20 gives the rows 2 to 10 and
        // 10 to 20.
        double lower = stats.min.value_or(0.0);
        for (std::size_t i = 0; i < style.breaks.size(); ++i) {
            const double upper = style.breaks[i];
            const vesk::gis::measures::Rgb c = colours[i];
            addLegendEntry(QStringLiteral("%1 \u2013 %2").arg(lower, 0, 'g', 6).arg(upper, 0, 'g', 6), QColor(c.r, c.g, c.b));
            lower = upper;
        }
        break;
    }
    default: break;
    }
    return rows;
}

// Returns the icon id for a symbol text, drawing and registering it on first use. The whole text
// is the key, so each colour of a symbol is an icon of its own. A text that cannot be drawn
// returns -1 and is not remembered, so the next call tries again.
int GisMap::namedIcon(const QString &text)
{
    if (const auto found = iconIds.find(text); found != iconIds.end())
        return found->second;
    const double r = pixelRatio();
    vesk::map::engine::MapIcon sprite;
    if (text.startsWith(QLatin1String("uas"))) {
        sprite = toSpriteImage(droneImage(text, r), r, 0.5, 0.5);
    } else if (text.startsWith(QLatin1String("tak-ball"))) {
        sprite = toSpriteImage(takBallImage(text, r), r, 0.5, 0.5);
    } else if (text.startsWith(QLatin1String("vehicle-"))) {
        sprite = toSpriteImage(vehicleImage(text, 26.0, r), r, 0.5, 0.5);
    } else {
        std::optional<vesk::map::engine::MapIcon> drawn = iconProgramSprite(text, r, 22.0);
        if (!drawn)
            return -1;
        sprite = std::move(*drawn);
        sprite.sizeMode = 1;
        // The same icon is also painted at several logical sizes, smallest first, instead of only
        // being scaled from the 22 one. A size that fails to paint is left out.
        for (const double s : {7.0, 10.0, 15.0, 19.0, 22.0}) {
            if (std::optional<vesk::map::engine::MapIcon> variant = iconProgramSprite(text, r, s))
                sprite.variants.push_back(std::move(*variant));
        }
    }
    return registerIcon(iconIds, text, sprite);
}

} // namespace vesk::map::document
