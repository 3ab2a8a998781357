/*
 * Draws pictograms from small drawing programs kept in a JSON file. iconPrograms() reads the file
 * once, poiIconId() and paintVectorIcon() look ids up in that catalogue, and paintIconProgram()
 * interprets a program's operations each time it is drawn. Programs use a box of 44 by 44 units,
 * which the painter scales to the wanted size. Wrong or absent data leads to defaults, skipped
 * operations or an empty catalogue rather than an error.
 */
#include "gis/document/VectorIcons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::gis::document {

namespace {

constexpr double pi = 3.141592653589793;
// Icon files are small; anything larger is not one.
constexpr qint64 maxIconFileBytes = 64 * 1024 * 1024;

// The file beside the executable wins over the second folder. When neither exists the path is
// returned all the same, and readIconFile() turns it into an empty catalogue.
QString iconProgramsPath()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/poi-icons.json"));
    if (QFileInfo::exists(beside))
        return beside;
#ifdef VESK_SECOND_DATA_DIR
    return QDir(QStringLiteral(VESK_SECOND_DATA_DIR)).filePath(QStringLiteral("poi-icons.json"));
#else
    return beside;
#endif
}

// Box units beyond this lie far outside any picture; larger numbers in an
// icon file are held to it, so a hostile program cannot make the painter
// walk an astronomically long path or build a gigantic font.
constexpr double maxUnits = 4096.0;

// Only a JSON number counts: 10000 gives 4096, while the string "12" gives `missing`, which is
// returned without being clamped.
double number(const QJsonObject &o, const char *key, double missing)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? std::clamp(v.toDouble(), -maxUnits, maxUnits) : missing;
}

// "@ink" stands for the program's own colour, so one change of ink recolours every operation that
// uses it. "rgba(20, 30, 40, 0.5)" is cut to "20, 30, 40, 0.5" and split into four numbers, the
// first three being channels from 0 to 255 and the last an alpha from 0 to 1. With any other count
// of numbers the text goes to QColor::fromString() like a plain colour name.
QColor iconColour(const QString &text, const QString &ink)
{
    if (text == QLatin1String("@ink"))
        return QColor::fromString(ink);
    if (text.startsWith(QLatin1String("rgba("))) {
        const QString inner = text.mid(5, text.size() - 6);
        QStringList numbers;
        QString current;
        for (const QChar c : inner) {
            // isDigit() also accepts the digits of other scripts, so the second test keeps only
            // ASCII ones.
            if (c.isDigit() && c.unicode() < 128)
                current += c;
            else if (c == QLatin1Char('.'))
                current += c;
            else if (!current.isEmpty()) {
                numbers << current;
                current.clear();
            }
        }
        // The last number has no separator after it to push it into the list.
        if (!current.isEmpty())
            numbers << current;
        if (numbers.size() == 4) {
            const auto channel = [](const QString &text) { return int(std::clamp(text.toDouble(), 0.0, 255.0)); };
            QColor colour(channel(numbers[0]), channel(numbers[1]), channel(numbers[2]));
            colour.setAlphaF(float(std::clamp(numbers[3].toDouble(), 0.0, 1.0)));
            return colour;
        }
    }
    return QColor::fromString(text);
}

// Segments are added in file order, since lines and curves start where the previous segment ended.
// A missing coordinate counts as 0 and an unknown segment is skipped.
QPainterPath iconPath(const QJsonArray &segments)
{
    QPainterPath path;
    for (const QJsonValue &value : segments) {
        const QJsonObject s = value.toObject();
        const QString op = s.value(QLatin1String("op")).toString();
        if (op == QLatin1String("move")) {
            path.moveTo(number(s, "x", 0), number(s, "y", 0));
        } else if (op == QLatin1String("line")) {
            path.lineTo(number(s, "x", 0), number(s, "y", 0));
        } else if (op == QLatin1String("cubic")) {
            path.cubicTo(number(s, "x1", 0), number(s, "y1", 0), number(s, "x2", 0), number(s, "y2", 0), number(s, "x", 0),
                         number(s, "y", 0));
        } else if (op == QLatin1String("arc")) {
            const double cx = number(s, "cx", 0), cy = number(s, "cy", 0), r = number(s, "r", 0);
            const double from = number(s, "from", 0), to = number(s, "to", 0);
            // The file gives angles in radians that grow clockwise on screen, while arcTo() takes
            // degrees that grow counter-clockwise, hence the two minus signs. From 0 to pi/2
            // becomes start 0 and sweep -90, which runs from the right of the circle to its
            // bottom.
            path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), -from * 180.0 / pi, -(to - from) * 180.0 / pi);
        } else if (op == QLatin1String("circle")) {
            const double r = number(s, "r", 0);
            path.addEllipse(QPointF(number(s, "cx", 0), number(s, "cy", 0)), r, r);
        } else if (op == QLatin1String("ellipse")) {
            path.addEllipse(QPointF(number(s, "cx", 0), number(s, "cy", 0)), number(s, "rx", 0), number(s, "ry", 0));
        } else if (op == QLatin1String("close")) {
            path.closeSubpath();
        }
    }
    return path;
}

// A pen style by its name in the icon programs; `fallback` for any other.
template <class Style, std::size_t N>
Style styleNamed(const QString &text, const std::pair<const char *, Style> (&names)[N], Style fallback)
{
    for (const auto &[name, style] : names) {
        if (text == QLatin1String(name))
            return style;
    }
    return fallback;
}

// Round is not listed in either table because it is the fallback: a stroke that names no cap or
// join, or an unknown one, is drawn round.
constexpr std::pair<const char *, Qt::PenCapStyle> kCaps[] = {{"butt", Qt::FlatCap}, {"square", Qt::SquareCap}};
constexpr std::pair<const char *, Qt::PenJoinStyle> kJoins[] = {{"miter", Qt::MiterJoin}, {"bevel", Qt::BevelJoin}};

Qt::PenCapStyle capOf(const QString &text) { return styleNamed(text, kCaps, Qt::RoundCap); }

Qt::PenJoinStyle joinOf(const QString &text) { return styleNamed(text, kJoins, Qt::RoundJoin); }

} // namespace

// Each failure takes the same way out: an unopened, oversized or unparsable file leaves `root`
// empty, so the box reads as 0 and the catalogue stays empty.
IconCatalogue readIconFile(const QString &path)
{
    IconCatalogue catalogue;
    QFile file(path);
    QJsonObject root;
    if (file.open(QIODevice::ReadOnly) && file.size() <= maxIconFileBytes)
        root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonValue box = root.value(QLatin1String("box"));
    // The fraction is dropped before the comparison, so 44.9 passes and 43.9 does not.
    const double boxSize = box.isDouble() ? std::trunc(box.toDouble()) : 0.0;
    // The painting code has 44 and its half, 22, written in, so programs for another box size
    // would come out misplaced.
    if (boxSize != 44.0)
        return catalogue;
    const QJsonObject icons = root.value(QLatin1String("icons")).toObject();
    for (auto it = icons.begin(); it != icons.end(); ++it) {
        const QJsonObject program = it.value().toObject();
        catalogue.insert(it.key(), IconProgram{program.value(QLatin1String("color")).toString(),
                                               program.value(QLatin1String("ops")).toArray()});
    }
    return catalogue;
}

// The path depends on the application's folder, so the first call must come after the application
// object is made. Later changes to the file are not seen until the next start.
const IconCatalogue &iconPrograms()
{
    static const IconCatalogue catalogue = readIconFile(iconProgramsPath());
    return catalogue;
}

QImage paintIconProgram(const IconProgram &program, double scale)
{
    // A scale of 1.5 gives 66 pixels. A scale of 0.01 rounds to 0 pixels, which makes a null
    // image, and that is returned before a painter is opened on it.
    const int side = int(std::lround(scale * 44.0));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    // Operations are painted in file order, later ones over earlier ones. The painter keeps its
    // pen and brush between them, so each kind sets what it needs: without NoPen, a fill after a
    // stroke would get an outline.
    for (const QJsonValue &value : program.ops) {
        const QJsonObject op = value.toObject();
        const QString kind = op.value(QLatin1String("op")).toString();
        const QColor colour = iconColour(op.value(QLatin1String("color")).toString(), program.ink);
        if (kind == QLatin1String("fill")) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawPath(iconPath(op.value(QLatin1String("path")).toArray()));
        } else if (kind == QLatin1String("stroke")) {
            // The width is in box units and grows with the scale, except that Qt draws a pen of
            // width 0 as one pixel at every scale.
            QPen pen(colour, std::clamp(number(op, "lineWidth", 1.0), 0.0, 512.0), Qt::SolidLine,
                     capOf(op.value(QLatin1String("lineCap")).toString()),
                     joinOf(op.value(QLatin1String("lineJoin")).toString()));
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(iconPath(op.value(QLatin1String("path")).toArray()));
        } else if (kind == QLatin1String("text")) {
            QFont font = QGuiApplication::font();
            // Qt accepts only pixel sizes above 0, hence the lower bound. The size is in box units
            // as well, since the painter is already scaled.
            font.setPixelSize(std::clamp(int(std::lround(number(op, "size", 12.0))), 1, 512));
            font.setWeight(op.value(QLatin1String("bold")).toBool() ? QFont::Bold : QFont::Normal);
            painter.setFont(font);
            painter.setPen(colour);
            const double x = number(op, "x", 0.0);
            const double y = number(op, "y", 0.0);
            // The rectangle is centred on (x, y), so the text is too. At (22, 22) it covers
            // exactly the whole box.
            painter.drawText(QRectF(x - 22.0, y - 22.0, 44.0, 44.0), Qt::AlignCenter, op.value(QLatin1String("text")).toString());
        }
    }
    painter.end();
    return image;
}

// Checking the catalogue here means that a non-empty result is an id paintVectorIcon() will find.
QString poiIconId(const QString &kind)
{
    if (kind.isEmpty())
        return {};
    const QString id = QStringLiteral("kq-ico-") + kind;
    return iconPrograms().contains(id) ? id : QString();
}

QImage paintVectorIcon(const QString &id, double scale)
{
    // Written as a negated test so that NaN is turned away too; `scale <= 0.0` would let it
    // through.
    if (!(scale > 0.0))
        return {};
    const IconCatalogue &catalogue = iconPrograms();
    const auto found = catalogue.constFind(id);
    if (found == catalogue.constEnd())
        return {};
    return paintIconProgram(*found, scale);
}

} // namespace vesk::gis::document
