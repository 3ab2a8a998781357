/*
 * Holds the catalogue of map pins and draws a pin by name into an image. Drawing happens on a
 * canvas of 72 by 88 units that the painter scales to the requested size. Names starting with
 * "pt_" are painted in code in the caller's colour, while the others are rendered from SVG
 * resources that are parsed once and cached. A name outside the catalogue is replaced by the dot
 * before anything is drawn, and the anchor is worked out from the same replacement.
 */
#include "gis/document/PinSymbols.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>

namespace vesk::gis::document {

namespace {

// The middle of the 72 by 88 canvas. Basic symbols are built around it, which is why pinAnchorY
// gives 0.5 for them.
const QPointF centre(36.0, 44.0);

const QString &dotName()
{
    static const QString name = QStringLiteral("pt_dot");
    return name;
}

// Built from pinCatalog() on first use, so a new catalogue entry is known without a second list to
// maintain. pinCatalog() must not call back into this, or the two static initialisations would
// wait on each other.
const std::set<QString> &knownNames()
{
    static const std::set<QString> names = [] {
        std::set<QString> out;
        for (const PinGroup &group : pinCatalog()) {
            for (const PinEntry &entry : group.entries)
                out.insert(entry.name);
        }
        return out;
    }();
    return names;
}

// Returns either the argument itself or the static dot name, so the result must not outlive the
// string passed in.
const QString &resolved(const QString &name) { return isKnownPin(name) ? name : dotName(); }

// Sets both pen and brush, as ring() and strokePath() do, so the helpers can be called in any
// order without inheriting each other's state.
void disc(QPainter &p, double r, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, r, r);
}

QPen roundPen(double width, const QColor &colour)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

// The stroke straddles the radius: r 13 with width 5 covers 10.5 to 15.5 from the centre. A halo
// of width 8 covers 9 to 17 and so shows 1.5 on each side of it.
void ring(QPainter &p, double r, double width, const QColor &colour)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(width, colour));
    p.drawEllipse(centre, r, r);
}

void strokePath(QPainter &p, const QPainterPath &path, double width, const QColor &colour)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(width, colour));
    p.drawPath(path);
}

// A path of separate strokes, each a polyline through its points.
QPainterPath strokes(std::initializer_list<std::initializer_list<QPointF>> lines)
{
    // Every inner list needs at least one point, since the first is read without a check. A list
    // of one only moves the pen and draws no line.
    QPainterPath path;
    for (const std::initializer_list<QPointF> &line : lines) {
        const QPointF *point = line.begin();
        path.moveTo(*point);
        while (++point != line.end())
            path.lineTo(*point);
    }
    return path;
}

// Four strokes, each running from 7 to 20 units from the centre, so they cross the crosshair's
// ring at radius 12 and leave its middle open.
QPainterPath ticks() { return strokes({{{36, 37}, {36, 24}}, {{36, 51}, {36, 64}}, {{29, 44}, {16, 44}}, {{43, 44}, {56, 44}}}); }

// A shaft going up from y 59 and a separate head with its tip at y 28, stroked as one path so that
// the halo goes under both.
QPainterPath arrow() { return strokes({{{36, 59}, {36, 29}}, {{25, 40}, {36, 28}, {47, 40}}}); }

// Paints from back to front: shadow where there is one, then the pale halo, then the colour. Each
// layer is narrower than the one under it, so the halo remains as an outline that keeps the symbol
// readable on any background.
void drawBasicSymbol(QPainter &p, const QString &name, const QColor &colour)
{
    const QColor halo(255, 255, 255, 235);
    const QColor rim(2, 6, 23, 140);
    const QColor shadow(2, 6, 23, 70);
    // Draws the shadow 1.5 units lower; save and restore keep that shift away from the layers
    // painted afterwards.
    const auto shadowPass = [&p](auto draw) {
        p.save();
        p.translate(0.0, 1.5);
        draw();
        p.restore();
    };

    if (name == QLatin1String("pt_ring")) {
        shadowPass([&] { ring(p, 13, 9, shadow); });
        ring(p, 13, 8, halo);
        ring(p, 13, 5, colour);
    } else if (name == QLatin1String("pt_ring_dot")) {
        shadowPass([&] { ring(p, 13, 9, shadow); });
        ring(p, 13, 8, halo);
        ring(p, 13, 4.5, colour);
        disc(p, 6, halo);
        disc(p, 4.5, colour);
    } else if (name == QLatin1String("pt_crosshair")) {
        ring(p, 12, 6, halo);
        ring(p, 12, 3.2, colour);
        // The tick halo goes on after the coloured ring and cuts across it, which sets the ticks
        // apart from the ring where they meet.
        strokePath(p, ticks(), 5.5, halo);
        strokePath(p, ticks(), 3, colour);
    } else if (name == QLatin1String("pt_target")) {
        shadowPass([&] { ring(p, 15, 6.5, shadow); });
        ring(p, 15, 5.5, halo);
        ring(p, 15, 3, colour);
        // The halos leave gaps: the outer ring's reaches in to 12.25, this one spans 5.75 to
        // 11.25, and the inner disc's ends at 4.
        ring(p, 8.5, 5.5, halo);
        ring(p, 8.5, 3, colour);
        disc(p, 4, halo);
        disc(p, 2.6, colour);
    } else if (name.startsWith(QLatin1String("pt_arrow"))) {
        // The prefix test above admits all three arrows, so the last value is for "pt_arrow_bold".
        // The halo is 3.5 wider than the stroke, 1.75 on each side: 4.5 gives 8.
        const double width = name == QLatin1String("pt_arrow_thin") ? 4.5 : name == QLatin1String("pt_arrow") ? 7.0 : 9.5;
        strokePath(p, arrow(), width + 3.5, halo);
        strokePath(p, arrow(), width, colour);
    } else {
        // Draws the dot, and also any name without a branch above, so a new "pt_" entry in the
        // catalogue looks like a dot until it gets its own branch.
        shadowPass([&] { disc(p, 15.5, shadow); });
        disc(p, 15, halo);
        disc(p, 12.5, colour);
        // A thin translucent ring from 11.8 to 13.2, laid over the edge where the colour meets the
        // halo.
        ring(p, 12.5, 1.4, rim);
    }
}

// A parsed pin whose label, if it had one, has been taken out of the SVG so that pinImage can draw
// it in a font of its choice.
struct SvgPin {
    std::unique_ptr<QSvgRenderer> renderer;
    QString text;
};

// The pin of that name, read once per process from the resources; null when
// its document is missing or not valid SVG.
const SvgPin *loadSvgPin(const QString &name)
{
    // Never destroyed: it may outlive the application object.
    static auto *cache = new std::map<QString, SvgPin>();
    // The returned pointers refer to entries in this map; std::map never moves its elements, so
    // they stay valid as more pins are added.
    auto found = cache->find(name);
    if (found == cache->end()) {
        QByteArray document;
        QFile file(QStringLiteral(":/pins/%1.svg").arg(name));
        if (file.open(QIODevice::ReadOnly))
            document = file.readAll();
        QString text = QString::fromUtf8(document);
        SvgPin pin;
        // Matches a text element that holds plain characters only, not one with nested tags. Only
        // the first match is taken out; further text stays in the SVG.
        static const QRegularExpression textElement(QStringLiteral("<text[^>]*>([^<]*)</text>"));
        const QRegularExpressionMatch match = textElement.match(text);
        if (match.hasMatch()) {
            pin.text = match.captured(1).trimmed();
            // The label must leave the document before it is parsed, or it would be drawn twice:
            // by the renderer and again by pinImage.
            text.remove(match.capturedStart(0), match.capturedLength(0));
            document = text.toUtf8();
        }
        pin.renderer = std::make_unique<QSvgRenderer>(document);
        // Stored even when the file could not be opened or parsed, so a bad pin is not read again
        // on every draw.
        found = cache->emplace(name, std::move(pin)).first;
    }
    // Validity is tested on each call because failed pins are in the cache too.
    return found->second.renderer->isValid() ? &found->second : nullptr;
}

} // namespace

// The single source of pin names; groups and entries keep the order written here. A name with the
// "pt_" prefix is drawn in code, and any other name must match an SVG file under :/pins/. The list
// is built once, so references to it stay valid.
const std::vector<PinGroup> &pinCatalog()
{
    static const std::vector<PinGroup> catalog = [] {
        const auto group = [](const char *title, std::initializer_list<std::pair<const char *, const char *>> items) {
            PinGroup g{QString::fromUtf8(title), {}};
            for (const auto &[name, label] : items)
                g.entries.push_back({QString::fromLatin1(name), QString::fromUtf8(label)});
            return g;
        };
        return std::vector<PinGroup>{
            group("Points", {{"pt_dot", "Dot"},
                             {"pt_ring", "Circle"},
                             {"pt_ring_dot", "Circle Dot"},
                             {"pt_crosshair", "Crosshair"},
                             {"pt_target", "Target"},
                             {"pt_arrow_thin", "Arrow"},
                             {"pt_arrow", "Arrow Bold"},
                             {"pt_arrow_bold", "Arrow Heavy"}}),
            group("Navigation", {{"waypoint", "Waypoint"},
                                 {"flag", "Flag"},
                                 {"camp", "Camp"},
                                 {"summit", "Summit"},
                                 {"trailhead", "Trailhead"},
                                 {"viewpoint", "Viewpoint"},
                                 {"signpost", "Signpost"}}),
            group("Hazards", {{"alert", "Alert"},
                              {"hazard", "Hazard"},
                              {"danger_nogo", "No-Go"},
                              {"restricted", "Restricted"},
                              {"cliff_drop", "Cliff"},
                              {"washout", "Washout"}}),
            group("Safety & Facilities", {{"first_aid", "First Aid"},
                                          {"safe_zone", "Safe Zone"},
                                          {"shelter", "Shelter"},
                                          {"ranger_station", "Ranger"},
                                          {"parking", "Parking"},
                                          {"restroom", "Restroom"},
                                          {"fuel_gas", "Fuel"}}),
            group("Water & Fishing", {{"water", "Water"},
                                      {"stream", "Stream"},
                                      {"lake_pond", "Lake"},
                                      {"boat_launch", "Boat Launch"},
                                      {"fishing_spot", "Fishing"},
                                      {"rod_cast", "Casting"},
                                      {"catch_trophy", "Trophy"}}),
            group("Hunting", {{"game_animal", "Game"},
                              {"buck_deer", "Buck"},
                              {"shot_kill", "Harvest"},
                              {"stand_blind", "Stand"},
                              {"trail_camera", "Trail Cam"}}),
            group("Survey & Recon", {{"compass", "Compass"},
                                     {"survey_point", "Survey"},
                                     {"grid_area", "Grid Area"},
                                     {"photo_pin", "Photo"},
                                     {"note_report", "Note"},
                                     {"checklist", "Checklist"},
                                     {"inspection", "Inspection"}}),
            group("Status & POI", {{"person", "Person"},
                                   {"gps_location", "GPS Fix"},
                                   {"star_poi", "POI"},
                                   {"favorite", "Favorite"},
                                   {"visited", "Visited"},
                                   {"unvisited", "Unvisited"},
                                   {"archived", "Archived"}}),
            group("Access & Labels",
                  {{"access_gate", "Gate"}, {"gate_closure", "Gate Closed"}, {"label_a", "Label A"}, {"label_b", "Label B"}}),
        };
    }();
    return catalog;
}

bool isKnownPin(const QString &name) { return knownNames().count(name) > 0; }

// The prefix alone is not enough: a "pt_" name missing from the catalogue gives false.
bool isBasicSymbol(const QString &name) { return name.startsWith(QLatin1String("pt_")) && isKnownPin(name); }

// The anchor's height as a fraction of the image, measured from the top. Basic symbols sit on
// their centre (44 of 88); the others are anchored near the bottom, at 21/22 of the height, which
// is 84 of 88. An unknown name counts as the dot and gives 0.5.
double pinAnchorY(const QString &name) { return isBasicSymbol(resolved(name)) ? 0.5 : 21.0 / 22.0; }

QImage pinImage(const QString &name, const QColor &colour, double scale)
{
    const QString &symbol = resolved(name);
    // NaN and infinity must go before the conversion to int below, which is undefined for them.
    // They and negative scales become 0, which yields a 1 by 1 image.
    if (!std::isfinite(scale) || scale < 0.0)
        scale = 0.0;
    // Rounded up so that the scaled canvas is not cut off: scale 0.3 gives 21.6 by 26.4, so 22 by
    // 27 pixels. The minimum of 1 matters because a QImage with a zero side is null and cannot be
    // painted on.
    const int width = std::max(1, int(std::ceil(72.0 * scale)));
    const int height = std::max(1, int(std::ceil(88.0 * scale)));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without the fill stray pixels would show around
    // the pin.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // From here on, all coordinates, pen widths and the font size are in canvas units, whatever
    // the pixel size.
    painter.scale(scale, scale);
    if (isBasicSymbol(symbol)) {
        // An invalid colour falls back to red. The colour matters only for symbols painted in
        // code; an SVG pin keeps the colours of its document.
        drawBasicSymbol(painter, symbol, colour.isValid() ? colour : QColor(239, 68, 68));
    } else if (const SvgPin *pin = loadSvgPin(symbol)) {
        pin->renderer->render(&painter, QRectF(0, 0, 72, 88));
        if (!pin->text.isEmpty()) {
            QFont font(QStringLiteral("Atkinson Hyperlegible"));
            font.setWeight(QFont::Bold);
            font.setPixelSize(22);
            painter.setFont(font);
            painter.setPen(Qt::white);
            // Centres the label on x 36 by its measured width: an advance of 12 starts it at x 30.
            // The 40 is the text's baseline, not its top.
            const double advance = QFontMetricsF(font).horizontalAdvance(pin->text);
            painter.drawText(QPointF(36.0 - advance / 2.0, 40.0), pin->text);
        }
    } else {
        drawBasicSymbol(painter, dotName(), colour);
    }
    // Ends painting before the image is handed back, since the return statement takes the image
    // before the painter's destructor would run.
    painter.end();
    return image;
}

} // namespace vesk::gis::document
