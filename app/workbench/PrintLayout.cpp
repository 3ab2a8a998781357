/*
 * Prints the current map view to a one-page PDF with title, north arrow, scale bar, optional
 * legend and a footer. PrintLayoutDialog collects the choices, stores them and calls
 * paintPrintPage, which takes a PrintFrame from the globe and hands it to the overload that
 * paints. That overload needs only the frame, not the globe, so a page can be painted from any
 * picture with its position, heading and scale. Lengths on the page are written in millimetres and
 * converted to the writer's units, and the blocks are placed from one another, so changing one
 * height shifts those below it.
 */
#include "app/workbench/PrintLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QSettings>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

#include "app/globe/GlobeView.h"
#include "app/globe/OnMapControls.h"
#include "ui/kit/Icons.h"
#include "geo/CoordinateFormat.h"
#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"

namespace vesk::app::workbench {

namespace {

// One swatch line of the legend. `kind` holds a GeometryKind as a number and is cast back when
// painted; an empty label prints the swatch alone.
struct PrintLegendRow {
    QString label;
    QColor stroke;
    QColor fill;
    int kind = 0;
    int shape = 0;
};

// legendBlocks gives each block at least one row, so a layer name is not left without a swatch.
struct PrintLegendBlock {
    QString name;
    std::vector<PrintLegendRow> rows;
};

// Follows the layer order from the top down, so when the legend runs out of room the lowest layers
// are the ones left out.
std::vector<PrintLegendBlock> legendBlocks(const vesk::gis::document::GisDocument &document,
                                           const vesk::map::document::GisMap *gisMap)
{
    std::vector<PrintLegendBlock> blocks;
    for (const vesk::gis::document::GisLayer *layer : document.layersTopFirst()) {
        if (!layer->visible || layer->features.kind == vesk::gis::GeometryKind::None)
            continue;
        PrintLegendBlock block{layer->name, {}};
        // Entries are asked for only when the layer has a renderer other than 0, is neither raster
        // nor service, and there is a map to ask.
        if (layer->style.renderer != 0 && !layer->raster && !layer->service && gisMap)
            for (const vesk::map::document::GisMap::LegendEntry &entry : gisMap->legendEntries(*layer))
                block.rows.push_back({entry.label, entry.stroke, entry.fill, entry.kind, entry.shape});
        // Layers without entries, including those whose renderer returned none, get one unlabelled
        // row in the layer's own style.
        if (block.rows.empty())
            block.rows.push_back(
                {QString(), layer->style.stroke, layer->style.fill, int(layer->features.kind), layer->style.shape});
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// The size is in page units, not points, so text scales with the millimetre layout: 7.5 mm at 300
// dpi is 88.58 and becomes 88. The lower limit of 1 is there because Qt does not accept a pixel
// size of zero or less.
QFont pageFont(double pixels, int weight)
{
    QFont font(QStringLiteral("Atkinson Hyperlegible"));
    font.setPixelSize(std::max(1, int(pixels)));
    font.setWeight(QFont::Weight(weight));
    return font;
}

// These texts are shown in the dialog, stored in the settings and matched by paperPageSize, so a
// changed name has to be changed there too, and stored choices of the old name are no longer
// found.
const QStringList &paperNames()
{
    static const QStringList names{QStringLiteral("Letter"),
                                   QStringLiteral("A4"),
                                   QStringLiteral("Tabloid"),
                                   QStringLiteral("A3"),
                                   QStringLiteral("Arch C (18 \u00d7 24 in)"),
                                   QStringLiteral("Arch D (24 \u00d7 36 in)"),
                                   QStringLiteral("A2"),
                                   QStringLiteral("A1"),
                                   QStringLiteral("A0")};
    return names;
}

} // namespace

// Picture, position, heading and scale are read together, so the arrow and scale bar describe the
// picture that is printed.
PrintFrame printFrameOf(globe::GlobeView &globe)
{
    PrintFrame frame;
    frame.image = globe.grabImage();
    frame.latitude = globe.latitude();
    frame.longitude = globe.longitude();
    frame.heading = globe.heading();
    frame.metresPerPixel = globe.metresPerPixel();
    frame.metric = globe.metric();
    frame.attribution = globe.attributionText();
    return frame;
}

QPageSize paperPageSize(const QString &paper)
{
    // The Arch names carry their size in the text, so only the start is compared; the others have
    // to match whole.
    if (paper.startsWith(QLatin1String("Arch C")))
        return QPageSize(QPageSize::ArchC);
    if (paper.startsWith(QLatin1String("Arch D")))
        return QPageSize(QPageSize::ArchD);
    static const std::pair<const char *, QPageSize::PageSizeId> exact[] = {
        {"A2", QPageSize::A2}, {"A1", QPageSize::A1}, {"A0", QPageSize::A0},
        {"A3", QPageSize::A3}, {"A4", QPageSize::A4}, {"Tabloid", QPageSize::Tabloid},
    };
    for (const auto &[name, id] : exact)
        if (paper == QLatin1String(name))
            return QPageSize(id);
    // "Letter" itself ends up here, as does a name that is not known.
    return QPageSize(QPageSize::Letter);
}

// The 'g' format drops trailing zeros: 2500 m gives "2.5 km" and 5000 m gives "5 km". Feet are
// rounded to hide the remainder of the conversion from metres, so 152.4 m reads "500 ft".
QString scaleBarLabel(double metres, bool metric)
{
    if (metric) {
        if (metres >= 1000.0)
            return QStringLiteral("%1 km").arg(metres / 1000.0, 0, 'g', -1);
        return QStringLiteral("%1 m").arg(metres, 0, 'g', -1);
    }
    const double feet = metres / 0.3048;
    if (feet >= 5280.0)
        return QStringLiteral("%1 mi").arg(feet / 5280.0, 0, 'g', -1);
    return QStringLiteral("%1 ft").arg(std::round(feet), 0, 'g', -1);
}

void drawNorthArrow(QPainter &painter, const QRectF &box, double headingDegrees)
{
    painter.save();
    painter.translate(box.center());
    // The painter turns clockwise for positive angles, so the heading is negated: with a heading
    // of 90° the arrow points to the left of the page.
    painter.rotate(-headingDegrees);
    // All parts are multiples of h, measured from the box centre. The "N" sits between 1.1 h and
    // 2.1 h above it, which reaches past the top of the box, so the caller has to leave room
    // there.
    const double h = 0.42 * std::min(box.width(), box.height());
    painter.setPen(QPen(Qt::black, 0.05 * h, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The two halves share the edge from the tip to the notch at 0.3 h; one is filled black and
    // the other white.
    QPainterPath left;
    left.moveTo(0, -h);
    left.lineTo(-0.45 * h, 0.6 * h);
    left.lineTo(0, 0.3 * h);
    left.closeSubpath();
    QPainterPath right;
    right.moveTo(0, -h);
    right.lineTo(0.45 * h, 0.6 * h);
    right.lineTo(0, 0.3 * h);
    right.closeSubpath();
    painter.setBrush(Qt::black);
    painter.drawPath(left);
    painter.setBrush(Qt::white);
    painter.drawPath(right);
    // Only the weight changes; the size of the "N" is that of the font the caller set.
    QFont bold = painter.font();
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(-h, -2.1 * h, 2.0 * h, h), Qt::AlignCenter, QStringLiteral("N"));
    painter.restore();
}

// `metresPerUnit` is ground metres per painter unit, and the box width sets how much ground the
// bar is chosen for. The bar starts at the left edge and stands on the bottom of the box, with its
// labels above.
void drawScaleBar(QPainter &painter, const QRectF &box, double metresPerUnit, bool metric)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(metresPerUnit > 0.0) || !std::isfinite(metresPerUnit))
        return;
    const double ground = box.width() * metresPerUnit;
    double length = 0.0;
    if (metric) {
        length = globe::niceScaleLength(ground);
    } else {
        const double feet = ground / 0.3048;
        // The round length is looked for in the unit that will be printed and then turned back
        // into metres. For 3000 m of ground, 9842.5 ft is over a mile, so niceScaleLength is given
        // 1.864 miles.
        length = feet >= 5280.0 ? globe::niceScaleLength(feet / 5280.0) * 5280.0 * 0.3048 : globe::niceScaleLength(feet) * 0.3048;
    }
    if (!(length > 0.0))
        return;
    // b is the bar's length in painter units, t its thickness and p the padding of the backing. In
    // a box 8 mm high, t is 2.24 mm and p is 1.6 mm.
    const double b = length / metresPerUnit;
    const double t = 0.28 * box.height();
    const double p = 0.2 * box.height();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 215));
    // The backing runs 0.8 of the box height further to the right than the padding needs, because
    // the end label is centred on the bar's end and hangs over it.
    painter.drawRoundedRect(QRectF(box.left() - p, box.top() - p / 2.0, 0.8 * box.height() + 2.0 * p + b, box.height() + p), p,
                            p);
    // Four equal parts, black first, so each colour change marks a quarter of the length. The
    // outline drawn afterwards keeps the white parts visible on the white backing.
    for (int i = 0; i < 4; ++i)
        painter.fillRect(QRectF(box.left() + i * b / 4.0, box.bottom() - t, b / 4.0, t), i % 2 ? Qt::white : Qt::black);
    painter.setPen(QPen(Qt::black, 0.08 * t, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(box.left(), box.bottom() - t, b, t));
    painter.drawText(QRectF(box.left(), box.top(), 2.0 * b, box.height() - t), Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("0"));
    // This rectangle is two box widths wide and starts one box width before the bar's end, which
    // puts its centre exactly on that end.
    painter.drawText(QRectF(box.left() + b - box.width(), box.top(), 2.0 * box.width(), box.height() - t),
                     Qt::AlignHCenter | Qt::AlignBottom, scaleBarLabel(length, metric));
    painter.restore();
}

bool paintPrintPage(const QString &path, globe::GlobeView *globe, vesk::gis::document::GisDocument *document,
                    vesk::map::document::GisMap *gisMap, const QString &title, const QString &notes, const QString &paper,
                    bool landscape, bool legend)
{
    if (!globe)
        return false;
    return paintPrintPage(path, printFrameOf(*globe), document, gisMap, title, notes, paper, landscape, legend);
}

bool paintPrintPage(const QString &path, const PrintFrame &frame, const vesk::gis::document::GisDocument *document,
                    const vesk::map::document::GisMap *gisMap, const QString &title, const QString &notes, const QString &paper,
                    bool landscape, bool legend, const QDateTime &now)
{
    // Checked before the writer is made, so without a picture the file at `path` is not touched.
    if (frame.image.isNull())
        return false;
    QPdfWriter writer(path);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("QUORVALE"));
    // Width, height and every millimetre below depend on the resolution and page layout, so both
    // are set before painting begins.
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(paperPageSize(paper), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                     QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
    QPainter painter(&writer);
    // The painter does not become active when the file cannot be opened for writing.
    if (!painter.isActive())
        return false;
    const double d = writer.resolution() / 25.4;
    const auto mm = [d](double millimetres) { return millimetres * d; };
    // Width and height cover the area inside the margins, with the origin at its corner. A4
    // landscape with 10 mm margins leaves 277 × 190 mm.
    const QRectF P(0, 0, writer.width(), writer.height());
    const QFont titleFont = pageFont(mm(7.5), 700);
    const QFont headingFont = pageFont(mm(2.8), 400);
    const QFont boldHeading = pageFont(mm(2.8), 700);
    const QFont smallFont = pageFont(mm(2.2), 400);

    const QRectF T(P.left(), P.top(), P.width(), mm(11));
    painter.setFont(titleFont);
    painter.setPen(Qt::black);
    painter.drawText(T, Qt::AlignLeft | Qt::AlignVCenter, title);

    std::vector<PrintLegendBlock> blocks;
    if (legend && document)
        blocks = legendBlocks(*document, gisMap);
    const double legendWidth = blocks.empty() ? 0.0 : mm(55);
    // The map gets what the other parts leave: 32 mm of height go to the title, the footer and the
    // gaps, and 59 mm of width to a legend when there is one. On A4 landscape with a legend that
    // makes 218 × 158 mm.
    const QRectF M(P.left(), T.bottom() + mm(2), P.width() - legendWidth - (legendWidth > 0 ? mm(4) : 0.0),
                   P.height() - mm(11) - mm(2) - mm(16) - mm(3));

    // The picture covers the frame, cropped equally where it overflows.
    const double ratio = frame.image.devicePixelRatio() > 0 ? frame.image.devicePixelRatio() : 1.0;
    QImage image = frame.image;
    // From here the picture is measured in its real pixels; the screen ratio was read beforehand
    // because the scale bar needs it.
    image.setDevicePixelRatio(1.0);
    const QSizeF s = QSizeF(image.size()).scaled(M.size(), Qt::KeepAspectRatioByExpanding);
    const double k = s.width() / image.width();
    // k is page units per image pixel, so dividing by it brings the overflow back to pixels. A
    // 1000 × 500 picture on a 2000 × 2000 frame is scaled to 4000 × 2000, k is 4, and the source
    // starts at x = 250 and is 500 wide.
    const QRectF source((s.width() - M.width()) / 2.0 / k, (s.height() - M.height()) / 2.0 / k, M.width() / k, M.height() / k);
    painter.drawImage(M, image, source);
    painter.setPen(QPen(Qt::black, mm(0.35), Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // The border comes after the picture, which would otherwise cover the inner half of the line.
    painter.drawRect(M);

    const QRectF plate(M.right() - mm(16), M.top() + mm(3), mm(13), mm(17));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 215));
    painter.drawRoundedRect(plate, mm(1.5), mm(1.5));
    painter.setFont(headingFont);
    // The box starts 4 mm below the top of the plate to make room for the "N", which is drawn
    // above it.
    drawNorthArrow(painter, plate.adjusted(0, mm(4), 0, 0), frame.heading);

    painter.setFont(smallFont);
    painter.setPen(Qt::black);
    const QRectF B(M.left() + mm(4), M.bottom() - mm(12), mm(45), mm(8));
    // The frame's scale is per screen pixel; dividing by the ratio makes it per image pixel and by
    // k per page unit. With 10 m, a ratio of 2 and k of 4, one page unit is 1.25 m.
    drawScaleBar(painter, B, frame.metresPerPixel / ratio / k, frame.metric);

    if (!blocks.empty()) {
        const QRectF R(M.right() + mm(4), M.top(), mm(55), M.height());
        painter.setPen(QPen(Qt::black, mm(0.25), Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(R);
        painter.setFont(boldHeading);
        painter.drawText(QRectF(R.left() + mm(3), R.top() + mm(3), R.width() - mm(6), mm(5)), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Legend"));
        double y = R.top() + mm(10);
        for (const PrintLegendBlock &block : blocks) {
            // A block is begun only while at least 8 mm remain for its name and a first row.
            if (y > R.bottom() - mm(8))
                break;
            painter.setFont(boldHeading);
            painter.setPen(Qt::black);
            const QString name = painter.fontMetrics().elidedText(block.name, Qt::ElideRight, int(R.width() - mm(6)));
            painter.drawText(QRectF(R.left() + mm(3), y, R.width() - mm(6), mm(4.5)), Qt::AlignLeft | Qt::AlignVCenter, name);
            painter.setFont(smallFont);
            y += mm(5);
            for (const PrintLegendRow &row : block.rows) {
                // This leaves only the inner loop, but the 2 mm added after it push y past the 8
                // mm limit, so the next block is not begun either.
                if (y > R.bottom() - mm(6))
                    break;
                const auto kind = vesk::gis::GeometryKind(row.kind);
                const vesk::map::document::SwatchStyle swatch{row.stroke, 2.0, row.fill, 10.0, row.shape};
                const QImage picture =
                    vesk::map::document::GisMap::legendSwatch(swatch, kind, kind == vesk::gis::GeometryKind::Point ? 14 : 64);
                painter.drawImage(QRectF(R.left() + mm(4), y, mm(5), mm(5)), picture);
                if (!row.label.isEmpty()) {
                    // The label starts 11 mm in and keeps 4 mm free on the right, hence the 15 mm
                    // taken off.
                    const QString label = painter.fontMetrics().elidedText(row.label, Qt::ElideRight, int(R.width() - mm(15)));
                    painter.drawText(QRectF(R.left() + mm(11), y, R.width() - mm(15), mm(5)), Qt::AlignLeft | Qt::AlignVCenter,
                                     label);
                }
                y += mm(6.2);
            }
            y += mm(2);
        }
    }

    const QRectF F(P.left(), M.bottom() + mm(3), P.width(), mm(16));
    const QString centre = QStringLiteral("Center %1°, %2°   UTM %3   MGRS %4")
                               .arg(frame.latitude, 0, 'f', 5)
                               .arg(frame.longitude, 0, 'f', 5)
                               .arg(QString::fromStdString(vesk::geo::formatUtm(frame.latitude, frame.longitude)),
                                    QString::fromStdString(vesk::geo::formatMgrs(frame.latitude, frame.longitude)));
    // An invalid `now` stands for the current time; a valid one gives the page a fixed date.
    const QString date = (now.isValid() ? now : QDateTime::currentDateTime()).toString(QStringLiteral("yyyy-MM-dd HH:mm t"));
    painter.setPen(Qt::black);
    painter.setFont(headingFont);
    painter.drawText(QRectF(F.left(), F.top(), 0.7 * F.width(), mm(5)), Qt::AlignLeft | Qt::AlignVCenter, centre);
    painter.drawText(QRectF(F.left() + 0.5 * F.width(), F.top(), 0.5 * F.width(), mm(5)), Qt::AlignRight | Qt::AlignVCenter,
                     date);
    painter.setFont(smallFont);
    painter.setPen(QColor(60, 60, 60));
    QString text = notes.trimmed();
    const QString attribution = frame.attribution.trimmed();
    // The attribution goes on a line of its own under the notes, without an empty line before it
    // when there are no notes.
    if (!attribution.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + attribution;
    painter.drawText(QRectF(F.left(), F.top() + mm(5.5), F.width(), mm(10.5)), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     text);
    // Ended here rather than by the destructor, so that the result can be returned.
    return painter.end();
}

// Keeps ASCII letters, digits, spaces, "_" and "-", so "Site 4/B: north" becomes "Site 4B
// north.pdf". A title with none of these gives "map.pdf".
QString printFileName(const QString &title)
{
    QString kept;
    for (const QChar c : title.trimmed()) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u' ' || u == u'_' ||
            u == u'-')
            kept += c;
    }
    return (kept.isEmpty() ? QStringLiteral("map") : kept) + QStringLiteral(".pdf");
}

// Runs both dialogs and the painting before it returns. `status` is called without a check, so it
// has to hold a function; the hooks may be empty, and Qt's own dialogs are then used.
void PrintLayoutDialog(QWidget *parent, globe::GlobeView *globe, vesk::gis::document::GisDocument *document,
                       vesk::map::document::GisMap *gisMap, const std::function<void(const QString &)> &status,
                       const PrintDialogHooks &hooks)
{
    QSettings settings;
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Print Layout"));
    dialog.setMinimumWidth(420);
    auto *layout = new QVBoxLayout(&dialog);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    auto *title = new QLineEdit(settings.value(QStringLiteral("print/title"), QStringLiteral("Map")).toString());
    title->setObjectName(QStringLiteral("title"));
    form->addRow(QObject::tr("Title"), title);
    auto *paper = new QComboBox;
    paper->setObjectName(QStringLiteral("paper"));
    paper->addItems(paperNames());
    // A stored text that is not in the list leaves the combo box on its first entry.
    paper->setCurrentText(settings.value(QStringLiteral("print/paper"), QStringLiteral("Letter")).toString());
    form->addRow(QObject::tr("Paper"), paper);
    auto *orientation = new QComboBox;
    orientation->setObjectName(QStringLiteral("orientation"));
    // Not translated, because the text is stored in the settings; the order matters too, as index
    // 0 is read as landscape below.
    orientation->addItems({QStringLiteral("Landscape"), QStringLiteral("Portrait")});
    orientation->setCurrentText(settings.value(QStringLiteral("print/orientation"), QStringLiteral("Landscape")).toString());
    form->addRow(QObject::tr("Orientation"), orientation);
    auto *legend = new QCheckBox(QObject::tr("Include a legend of the visible layers"));
    legend->setObjectName(QStringLiteral("legend"));
    legend->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("legend_toggle")));
    legend->setChecked(settings.value(QStringLiteral("print/legend"), true).toBool());
    form->addRow(legend);
    auto *notes = new QPlainTextEdit;
    notes->setObjectName(QStringLiteral("notes"));
    notes->setPlaceholderText(QObject::tr("Notes printed under the map"));
    notes->setFixedHeight(70);
    form->addRow(QObject::tr("Notes"), notes);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    const int result = hooks.exec ? hooks.exec(dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return;
    // Stored before the file is chosen, so the choices are kept even if the save dialog is
    // cancelled. The notes are not stored.
    settings.setValue(QStringLiteral("print/title"), title->text());
    settings.setValue(QStringLiteral("print/paper"), paper->currentText());
    settings.setValue(QStringLiteral("print/orientation"), orientation->currentText());
    settings.setValue(QStringLiteral("print/legend"), legend->isChecked());

    const QString start = QDir::home().filePath(printFileName(title->text()));
    const QString caption = QObject::tr("Save Layout");
    const QString filter = QObject::tr("PDF document (*.pdf)");
    const QString path = hooks.saveFileName ? hooks.saveFileName(parent, caption, start, filter)
                                            : QFileDialog::getSaveFileName(parent, caption, start, filter);
    if (path.isEmpty())
        return;
    // The globe's picture is taken only now, after both dialogs, so the page shows the view as it
    // is at this moment.
    const bool written = paintPrintPage(path, globe, document, gisMap, title->text(), notes->toPlainText(), paper->currentText(),
                                        orientation->currentIndex() == 0, legend->isChecked());
    status(written ? QObject::tr("Saved the layout to %1").arg(QDir::toNativeSeparators(path))
                   : QObject::tr("The layout could not be saved."));
}

} // namespace vesk::app::workbench
