// The pin documents in the program's resources: their shared template, their
// glyphs, and how pinImage draws them (letters included).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "gis/document/PinSymbols.h"

using namespace vesk::gis::document;

// Readable failure messages for text.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// The outline is symmetric about x = 36, runs from x = 7 to 65, and has its top at y = 4 and its
// tip at y = 84. The template test compares it as text, so even a change of spacing here would
// fail every pin.
const QString teardrop = QStringLiteral("M36 4 C19 4 7 17 7 34 C7 57 36 84 36 84 C36 84 65 57 65 34 C65 17 53 4 36 4 Z");

// The body every pin shares, with an empty glyph group.
QByteArray bodyDocument()
{
    // One arg() call fills all three %1 marks. Strokes lie half on each side of the outline, so
    // the dark one reaches 4 units out and the white one 3. The black fill then covers the inner
    // halves, leaving a 3-unit white rim with a 1-unit dark edge. At the tip that edge reaches y =
    // 84 + 4 = 88, the full height of the document.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"72\" height=\"88\" viewBox=\"0 0 72 88\">"
                          "<path d=\"%1\" fill=\"none\" stroke=\"#0A0A0A\" stroke-width=\"8.0\" stroke-linejoin=\"round\"/>"
                          "<path d=\"%1\" fill=\"none\" stroke=\"#FFFFFF\" stroke-width=\"6.0\" stroke-linejoin=\"round\"/>"
                          "<path d=\"%1\" fill=\"#0A0A0A\"/><g/></svg>")
        .arg(teardrop)
        .toUtf8();
}

// One XML element that owns its children by value, in document order, so a tree can be moved or
// returned whole.
struct Element {
    QString name;
    QXmlStreamAttributes attributes;
    QString text;
    std::vector<Element> children;

    QString attribute(const char *key) const { return attributes.value(QLatin1String(key)).toString(); }
    // attribute() gives empty text for a missing attribute as well as for an empty one; this tells
    // the two apart.
    bool has(const char *key) const { return attributes.hasAttribute(QLatin1String(key)); }
};

// The document as a tree; an empty name when it is not well-formed XML.
Element parseDocument(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    // The elements whose end tag has not come yet, outermost first. Each one moves into its parent
    // when it ends. For an svg holding a path and a g, path is pushed, popped and added to svg,
    // then g likewise, and svg itself leaves the stack empty and becomes the root.
    std::vector<Element> open;
    Element root;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            open.push_back({reader.name().toString(), reader.attributes(), {}, {}});
        } else if (reader.isCharacters() && !reader.isWhitespace() && !open.empty()) {
            // Appended, because the reader may report one text in several runs. The blanks between
            // elements are left out.
            open.back().text += reader.text();
        } else if (reader.isEndElement()) {
            // The reader reports an end only for an element it has started, so the stack is not
            // empty here. The element is moved out before its slot is popped.
            Element done = std::move(open.back());
            open.pop_back();
            if (open.empty())
                root = std::move(done);
            else
                open.back().children.push_back(std::move(done));
        }
    }
    // After an error the partly built tree is thrown away, so a broken document fails the check on
    // the root's name and is not judged by its first half.
    return reader.hasError() ? Element{} : root;
}

// A missing document gives empty bytes, which the template test checks for before it parses.
QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/pins/%1.svg").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<PinEntry> pinEntries()
{
    std::vector<PinEntry> out;
    // The catalogue also lists symbols whose names begin with pt_. Those have no SVG document, so
    // they are left out of every check on documents.
    for (const PinGroup &group : pinCatalog())
        for (const PinEntry &entry : group.entries)
            if (!entry.name.startsWith(QLatin1String("pt_")))
                out.push_back(entry);
    return out;
}

// A document drawn the way pinImage draws it, at one pixel per unit.
QImage rendered(const QByteArray &document)
{
    // Size, format and render hints all matter: these images are compared with pinImage's result
    // pixel for pixel, and a difference in any of them could make equal drawings count as
    // different.
    QImage image(72, 88, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSvgRenderer renderer(document);
    renderer.render(&painter, QRectF(0, 0, 72, 88));
    return image;
}

// Draws the letter the way pinImage is expected to. The font has to be registered beforehand,
// otherwise Qt silently picks another family.
void drawLetter(QImage &image, const QString &letter)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font(QStringLiteral("Atkinson Hyperlegible"));
    font.setWeight(QFont::Bold);
    font.setPixelSize(22);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Centres by the advance width: with an advance of 14 the text starts at 36 - 7 = 29. The y of
    // 40 is the baseline, not the top of the letter.
    const double advance = QFontMetricsF(font).horizontalAdvance(letter);
    painter.drawText(QPointF(36.0 - advance / 2.0, 40.0), letter);
}

// Where two images of the same size differ.
struct Difference {
    int count = 0;
    QRect bounds;
    // Starts true and is only ever cleared, so it also holds when nothing differs. The tests check
    // count alongside it for that reason.
    bool allGreyAndOpaque = true;
    // The average column of the differing pixels. A faint edge pixel weighs as much as a solid
    // one.
    double meanX = 0;
};

Difference differenceOf(const QImage &image, const QImage &base)
{
    Difference d;
    double sumX = 0;
    // Both images are brought to the same format without premultiplied alpha, so the pixel values
    // can be compared whatever format they came in.
    const QImage a = image.convertToFormat(QImage::Format_ARGB32);
    const QImage b = base.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            if (p == b.pixel(x, y))
                continue;
            ++d.count;
            sumX += x;
            // Uniting with the empty starting rectangle gives the pixel's own, so the first
            // difference needs no special case.
            d.bounds |= QRect(x, y, 1, 1);
            // White ink smoothed over a near-black body gives greys, whose channels are equal up
            // to rounding; hence the allowance of 2. A coloured or see-through pixel clears the
            // flag for the whole image.
            if (qAlpha(p) != 255 || std::abs(qRed(p) - qGreen(p)) > 2 || std::abs(qGreen(p) - qBlue(p)) > 2)
                d.allGreyAndOpaque = false;
        }
    d.meanX = d.count > 0 ? sumX / d.count : 0;
    return d;
}

// Checks a glyph element and everything under it: white ink only, strokes of
// the width the pins use, with round ends and corners.
struct Ink {
    // These are SVG's own starting values. A shape that inherits no fill therefore counts as black
    // and fails the white-ink check, just as it would be drawn black.
    QString fill = QStringLiteral("black");
    QString stroke = QStringLiteral("none");
    double width = 1;
    QString cap = QStringLiteral("butt");
    QString join = QStringLiteral("miter");
};

// Follows SVG inheritance: ink is passed by value, so what an element sets reaches its children
// but not its siblings, while shapes is shared and counts over the whole tree. A failed ASSERT
// leaves only the current call, and the caller goes on with the next child.
void checkGlyph(const Element &element, Ink ink, int &shapes)
{
    if (element.has("fill"))
        ink.fill = element.attribute("fill");
    if (element.has("stroke"))
        ink.stroke = element.attribute("stroke");
    if (element.has("stroke-width"))
        ink.width = element.attribute("stroke-width").toDouble();
    if (element.has("stroke-linecap"))
        ink.cap = element.attribute("stroke-linecap");
    if (element.has("stroke-linejoin"))
        ink.join = element.attribute("stroke-linejoin");
    static const std::set<QString> drawable{"path", "circle", "ellipse", "line", "rect", "polyline", "polygon"};
    // A group draws nothing itself, so it passes its ink on and is not counted as a shape.
    if (element.name == QLatin1String("g")) {
        for (const Element &child : element.children)
            checkGlyph(child, ink, shapes);
        return;
    }
    SCOPED_TRACE(element.name.toStdString());
    ASSERT_TRUE(drawable.count(element.name)) << "only plain shapes in a glyph";
    ++shapes;
    EXPECT_TRUE(ink.fill == QLatin1String("none") || ink.fill == QLatin1String("#FFFFFF")) << ink.fill.toStdString();
    EXPECT_TRUE(ink.stroke == QLatin1String("none") || ink.stroke == QLatin1String("#FFFFFF")) << ink.stroke.toStdString();
    EXPECT_FALSE(ink.fill == QLatin1String("none") && ink.stroke == QLatin1String("none")) << "a shape draws nothing";
    if (ink.stroke != QLatin1String("none")) {
        // The width limits apply only where the stroke is all that shows. A filled shape with a
        // stroke skips them but still needs round ends and corners.
        if (ink.fill == QLatin1String("none")) {
            // An outline: its width is what shows. The alert's bar is the widest.
            EXPECT_GE(ink.width, 3.2);
            EXPECT_LE(ink.width, 5.52);
        }
        EXPECT_EQ(ink.cap, "round");
        EXPECT_EQ(ink.join, "round");
    }
}

// The pins whose glyph is a text element, with the letter each must show. Every other pin has to
// be built from shapes.
const std::map<QString, QString> letters{{"label_a", "A"}, {"label_b", "B"}};

} // namespace

TEST(PinDocuments, ResourcesHoldOneDocumentPerPin)
{
    std::set<QString> expected;
    for (const PinEntry &entry : pinEntries())
        expected.insert(entry.name + QStringLiteral(".svg"));
    // The comparison below would still pass if the catalogue and the resources lost the same pin,
    // or if two entries shared a name and merged in the set. The fixed count catches both.
    EXPECT_EQ(expected.size(), 50u);
    const QStringList files = QDir(QStringLiteral(":/pins")).entryList(QDir::Files);
    EXPECT_EQ(std::set<QString>(files.begin(), files.end()), expected) << "no pin missing, no stray file";
}

TEST(PinDocuments, EveryPinFollowsTheTemplate)
{
    for (const PinEntry &entry : pinEntries()) {
        SCOPED_TRACE(entry.name.toStdString());
        const QByteArray bytes = resource(entry.name);
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_TRUE(QSvgRenderer(QStringLiteral(":/pins/%1.svg").arg(entry.name)).isValid());

        const Element svg = parseDocument(bytes);
        ASSERT_EQ(svg.name, "svg") << "well-formed, with an svg root";
        EXPECT_EQ(svg.attribute("width"), "72");
        EXPECT_EQ(svg.attribute("height"), "88");
        EXPECT_EQ(svg.attribute("viewBox"), "0 0 72 88");
        EXPECT_EQ(svg.attribute("aria-label"), entry.label + QStringLiteral(" marker, high visibility"));

        // An ASSERT, since the indexes 0 to 3 used below need all four children.
        ASSERT_EQ(svg.children.size(), 4u) << "three body paths and the glyph group";
        for (int i = 0; i < 3; ++i) {
            const Element &path = svg.children[std::size_t(i)];
            SCOPED_TRACE(i);
            EXPECT_EQ(path.name, "path");
            EXPECT_EQ(path.attribute("d"), teardrop);
        }
        // The paths are painted in this order, each over the one before: dark edge, white rim,
        // black body. Stroke widths are compared as numbers, so "8" and "8.0" both pass, while
        // colours must match as text.
        const Element &outer = svg.children[0];
        EXPECT_EQ(outer.attribute("fill"), "none");
        EXPECT_EQ(outer.attribute("stroke"), "#0A0A0A");
        EXPECT_EQ(outer.attribute("stroke-width").toDouble(), 8.0);
        EXPECT_EQ(outer.attribute("stroke-linejoin"), "round");
        const Element &rim = svg.children[1];
        EXPECT_EQ(rim.attribute("fill"), "none");
        EXPECT_EQ(rim.attribute("stroke"), "#FFFFFF");
        EXPECT_EQ(rim.attribute("stroke-width").toDouble(), 6.0);
        EXPECT_EQ(rim.attribute("stroke-linejoin"), "round");
        const Element &body = svg.children[2];
        EXPECT_EQ(body.attribute("fill"), "#0A0A0A");
        // A stroke on the body would spread past the outline and cover part of the white rim.
        EXPECT_FALSE(body.has("stroke"));

        const Element &glyph = svg.children[3];
        ASSERT_EQ(glyph.name, "g");
        const auto letter = letters.find(entry.name);
        if (letter != letters.end()) {
            ASSERT_EQ(glyph.children.size(), 1u);
            const Element &text = glyph.children[0];
            EXPECT_EQ(text.name, "text");
            // The same centre, baseline and size that drawLetter uses, so the document and the
            // letter drawn from the font agree on where it stands.
            EXPECT_EQ(text.attribute("x"), "36");
            EXPECT_EQ(text.attribute("y"), "40");
            EXPECT_EQ(text.attribute("text-anchor"), "middle");
            EXPECT_EQ(text.attribute("font-size"), "22");
            EXPECT_EQ(text.attribute("fill"), "#FFFFFF");
            EXPECT_EQ(text.text, letter->second);
        } else {
            int shapes = 0;
            // Starts at the group itself, not at its children, so fill and stroke set on the group
            // reach every shape.
            checkGlyph(glyph, Ink{}, shapes);
            EXPECT_GT(shapes, 0);
            EXPECT_FALSE(bytes.contains("<text")) << "only the letter pins carry text";
        }
    }
}

TEST(PinDocuments, TheExampleGlyphsAreDrawnAsGiven)
{
    // Lists only the attributes that matter; others on the same element are not looked at. Values
    // are compared as text, so "8" would not match "8.0". The shapes must be direct children of
    // the glyph group, in this order.
    const struct {
        const char *name;
        std::vector<std::pair<const char *, std::vector<std::pair<const char *, const char *>>>> shapes;
    } cases[] = {
        {"waypoint", {{"circle", {{"cx", "36"}, {"cy", "34"}, {"r", "8"}}}}},
        {"first_aid", {{"path", {{"d", "M26 27 H33 V20 H39 V27 H46 V33 H39 V48 H33 V33 H26 Z"}}}}},
        {"alert",
         {{"line", {{"x1", "36"}, {"y1", "21"}, {"x2", "36"}, {"y2", "39"}, {"stroke-width", "5.52"}}},
          {"circle", {{"cx", "36"}, {"cy", "48"}, {"r", "2.8"}}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Element svg = parseDocument(resource(QString::fromLatin1(c.name)));
        ASSERT_EQ(svg.children.size(), 4u);
        const Element &glyph = svg.children[3];
        ASSERT_EQ(glyph.children.size(), c.shapes.size());
        for (std::size_t i = 0; i < c.shapes.size(); ++i) {
            EXPECT_EQ(glyph.children[i].name, c.shapes[i].first);
            for (const auto &[key, value] : c.shapes[i].second)
                EXPECT_EQ(glyph.children[i].attribute(key), value) << key;
        }
    }
}

TEST(PinDocuments, GlyphsAreWhiteInsideTheHeadAndAllDiffer)
{
    // The bare body is the base for every comparison, so whatever differs from it is the glyph.
    const QImage body = rendered(bodyDocument());
    const QImage dot = pinImage("pt_dot", Qt::red, 1);
    std::map<QByteArray, QString> seen;
    for (const PinEntry &entry : pinEntries()) {
        SCOPED_TRACE(entry.name.toStdString());
        // The red drawing is the reference. Blue and an invalid colour must give the very same
        // pixels.
        const QImage red = pinImage(entry.name, Qt::red, 1);
        EXPECT_EQ(red, pinImage(entry.name, Qt::blue, 1)) << "pins are never recoloured";
        EXPECT_EQ(red, pinImage(entry.name, QColor(), 1));
        EXPECT_NE(red, dot);
        // Four units above the tip at y = 84, well below any glyph, so only the body can make this
        // pixel opaque.
        EXPECT_EQ(qAlpha(red.pixel(36, 80)), 255) << "the body reaches down to the tip";

        const Difference glyph = differenceOf(red, body);
        EXPECT_GT(glyph.count, 60) << "a glyph is drawn on the body";
        EXPECT_TRUE(glyph.allGreyAndOpaque) << "white ink on the opaque black head";
        // The outline runs from x = 7 to 65. QRect's right() is the last column itself, so 60
        // means ink up to x = 61, and the glyph keeps 4 units from the outline's widest points on
        // both sides.
        EXPECT_GE(glyph.bounds.left(), 11);
        EXPECT_LE(glyph.bounds.right(), 60);
        EXPECT_GE(glyph.bounds.top(), 14);
        EXPECT_LE(glyph.bounds.bottom(), 56);
        // Taken through QRectF because QRect's own centre is rounded to whole pixels. Columns 30
        // to 41 give exactly 36, not 35.
        const QPointF middle = QRectF(glyph.bounds).center();
        EXPECT_NEAR(middle.x(), 36, 5);
        EXPECT_NEAR(middle.y(), 35, 6);

        // The byte array copies the pixels, so the key stays good after this image is gone. A row
        // is 72 x 4 = 288 bytes with no padding, so only pixels are compared.
        const QByteArray bits(reinterpret_cast<const char *>(red.constBits()), red.sizeInBytes());
        // emplace keeps the first pin stored under these pixels, so on a clash other names the
        // earlier pin and the message shows which two look alike.
        const auto [other, fresh] = seen.emplace(bits, entry.name);
        EXPECT_TRUE(fresh) << "draws like " << other->second.toStdString();
    }
}

TEST(PinDocuments, PinsScaleWithTheirTipAtTheBottomCentre)
{
    // At 0.5 the image is 36 by 44 and the tip row is 42 - 1 = 41; at 2.0 it is 144 by 176 and the
    // row is 167.
    for (const double scale : {0.5, 2.0}) {
        const QImage image = pinImage("flag", Qt::red, scale);
        EXPECT_EQ(image.size(), QSize(int(std::ceil(72 * scale)), int(std::ceil(88 * scale))));
        // The last pixel row above the tip. Here the pin is narrow, so the middle column must be
        // painted and the column near the left edge must be clear.
        const int tipRow = int(84 * scale) - 1;
        EXPECT_GT(qAlpha(image.pixel(image.width() / 2, tipRow)), 0) << scale;
        EXPECT_EQ(qAlpha(image.pixel(1, tipRow)), 0) << scale;
    }
    // The anchor is a fraction of the image height, about 0.955 and not 1, because the rim takes
    // the last 4 of the 88 units below the tip.
    EXPECT_NEAR(pinAnchorY("flag"), 84.0 / 88.0, 1e-12);
}

TEST(PinDocuments, LetterPinsDrawTheirLetterInTheInterfaceFont)
{
    // Both weights are registered before anything is drawn: the pins use the bold one, and the
    // comparison near the end of the loop needs the regular one.
    ASSERT_GE(QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/AtkinsonHyperlegible-Bold.ttf")), 0);
    ASSERT_GE(QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/AtkinsonHyperlegible-Regular.ttf")), 0);
    const QImage body = rendered(bodyDocument());
    std::vector<QImage> images;
    for (const auto &[name, letter] : letters) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray document = resource(name);
        const qsizetype start = document.indexOf("<text");
        const qsizetype end = document.indexOf("</text>");
        ASSERT_GE(start, 0);
        ASSERT_GT(end, start);
        QByteArray stripped = document;
        // end is where the closing tag begins, so its 7 characters are added to remove it as well;
        // sizeof counts the terminating zero, hence the - 1.
        stripped.remove(start, end + qsizetype(sizeof("</text>") - 1) - start);

        // Builds the expected picture in two steps, the document without its text and then the
        // letter from the font. Checking the first step against the bare body keeps an error in
        // the document apart from one in the letter.
        QImage expected = rendered(stripped);
        EXPECT_EQ(expected, body) << "without its text the document is the bare body";
        drawLetter(expected, letter);
        // What would come out if the text element were left in and the letter drawn over it. It
        // must differ from the body first, or the later check that pinImage avoids this result
        // would prove nothing.
        QImage withOwnText = rendered(document);
        ASSERT_NE(withOwnText, body) << "the document's text would show if it were drawn";
        drawLetter(withOwnText, letter);

        const QImage image = pinImage(name, Qt::red, 1);
        EXPECT_EQ(image, expected);
        EXPECT_NE(image, withOwnText) << "the document's own text element is not drawn";

        // Bold, centred on x = 36, standing on the baseline at y = 40.
        const Difference ink = differenceOf(image, body);
        EXPECT_GT(ink.count, 60);
        EXPECT_TRUE(ink.allGreyAndOpaque);
        // The tolerance is needed because the advance width is centred, not the ink, and a letter
        // such as B does not fill its width evenly.
        EXPECT_NEAR(ink.meanX, 36, 1.5);
        EXPECT_GE(ink.bounds.bottom(), 38);
        // With the baseline at y = 40 the last full row of ink is 39; one row either way allows
        // for smoothing.
        EXPECT_LE(ink.bounds.bottom(), 40);
        EXPECT_LE(ink.bounds.top(), 26) << "22 pixels tall capitals";
        QImage regular = body;
        {
            // The inner block ends the painter before the image is read. Painting makes regular a
            // copy of its own, so body stays unchanged for the next letter.
            QPainter painter(&regular);
            painter.setRenderHint(QPainter::Antialiasing);
            QFont font(QStringLiteral("Atkinson Hyperlegible"));
            font.setPixelSize(22);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(QPointF(36.0 - QFontMetricsF(font).horizontalAdvance(letter) / 2.0, 40.0), letter);
        }
        // Same letter, size and position in normal weight, so thicker strokes are what makes the
        // count larger.
        EXPECT_GT(ink.count, differenceOf(regular, body).count) << "the letter is bold";
        images.push_back(image);
    }
    // The map is walked in key order, so the first image is A and the second is B.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_NE(images[0], images[1]) << "A and B";
}
