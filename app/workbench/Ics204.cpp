/*
 * Turns the assignment and clue layers of a map into a printed table. collectAssignmentRows reads
 * the features into rows of nine texts, ics204Cells puts the row number in front, and
 * writeIcs204Pdf wraps the cells with wrapWords, divides the rows into pages and then draws them.
 * The column list, the order of the texts in a row and the numbered cells must agree, since they
 * are matched by position alone. The PDF writer measures and draws with the same font metrics and
 * row height, which keeps the page division true to what is drawn.
 */
#include "app/workbench/Ics204.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <utility>

#include "gis/Value.h"
#include "gis/document/GisDocument.h"
#include "gis/document/SearchAssignments.h"

namespace vesk::app::workbench {

namespace {

// The text of a feature's attribute, empty when the layer has no such field.
QString attribute(const vesk::gis::FeatureSet &set, const vesk::gis::Feature &feature, int field)
{
    // fieldIndex results are passed in unchecked, so a negative index for a missing field ends
    // here, as does a feature holding fewer values than the layer has fields.
    if (field < 0 || std::size_t(field) >= feature.values.size())
        return QString();
    return QString::fromStdString(vesk::gis::valueToText(feature.values[std::size_t(field)]));
}

// Drawing coordinates are dots at this resolution, so 60 is 0.4 inch. The fixed positions and the
// pixel font sizes below all scale with it.
constexpr int kDpi = 150;
constexpr double kLeft = 60.0;
constexpr double kHeaderTop = 150.0;

QFont bodyFont()
{
    QFont font(QStringLiteral("Noto Sans"));
    // A pixel size counts in the same units as the coordinates: 18 at 150 dots per inch is 0.12
    // inch, or 8.64 points.
    font.setPixelSize(18);
    font.setWeight(QFont::Normal);
    return font;
}

// A row after wrapping: for each column the lines of its cell, and in `lines` the largest of those
// line counts, which sets the height of the whole row.
struct PlacedRow {
    int index = 0;
    int lines = 1;
    std::vector<QStringList> cells;
};

} // namespace

QString cellText(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("\u2014") : trimmed;
}

std::vector<Ics204Row> collectAssignmentRows(const vesk::gis::document::GisDocument &document, const QString &period)
{
    const std::vector<const vesk::gis::document::GisLayer *> layers = document.layersTopFirstConst();
    // Clues are gathered before the first assignment is read, because a clue layer may lie above
    // or below the assignment layers. Each pair holds the assignment the clue names and the clue's
    // own name.
    std::vector<std::pair<QString, QString>> clues;
    for (const vesk::gis::document::GisLayer *layer : layers) {
        if (layer->name != QLatin1String("Clues"))
            continue;
        const auto &set = layer->features;
        const int assignmentField = set.fieldIndex("Assignment");
        const int nameField = set.fieldIndex("name");
        for (const auto &feature : set.features)
            clues.emplace_back(attribute(set, feature, assignmentField), attribute(set, feature, nameField));
    }

    std::vector<Ics204Row> rows;
    for (const vesk::gis::document::GisLayer *layer : layers) {
        if (!layer->name.startsWith(QLatin1String("Assignments")))
            continue;
        const auto &set = layer->features;
        // Looked up once per layer, not per feature.
        const auto index = [&set](const char *name) { return set.fieldIndex(name); };
        const int name = index("name"), description = index("description"), resource = index("Resource"),
                  priority = index("Priority"), size = index("TeamSize"), status = index("Status"),
                  assignedTo = index("AssignedTo"), ackBy = index("AcknowledgedBy"), ackAt = index("AcknowledgedAt"),
                  freq1 = index("Freq1"), freq2 = index("Freq2"), transport = index("Transport"), opPeriod = index("OpPeriod");
        for (const auto &feature : set.features) {
            const auto text = [&](int field) { return attribute(set, feature, field).trimmed(); };
            // An assignment without an OpPeriod gives an empty text here, so it is listed only
            // when no period is asked for.
            if (!period.isEmpty() && text(opPeriod) != period)
                continue;
            QStringList notes;
            const QString work = text(description);
            if (!work.isEmpty())
                notes << work;
            const QString assignment = text(name);
            // Unnamed assignments are kept out of the clue search; otherwise they would collect
            // the clues that name no assignment.
            if (!assignment.isEmpty()) {
                QStringList found;
                for (const auto &[clueAssignment, clueName] : clues)
                    if (clueAssignment == assignment)
                        found << (clueName.isEmpty() ? QStringLiteral("Clue") : clueName);
                // Becomes one note after the work description. With the description "Sweep ridge"
                // and two clues, one named "Boot" and one unnamed, the last cell reads "Sweep
                // ridge. Clues: Boot, Clue".
                if (!found.isEmpty())
                    notes << QStringLiteral("Clues: %1").arg(found.join(QStringLiteral(", ")));
            }
            QStringList radio;
            for (const int freq : {freq1, freq2})
                if (!text(freq).isEmpty())
                    radio << text(freq);
            QString statusText =
                vesk::gis::document::assignmentStatusText(text(status), text(assignedTo), text(ackBy), text(ackAt));
            // When the composed status comes out empty, the plain Status attribute is shown
            // instead.
            if (statusText.isEmpty())
                statusText = text(status);
            Ics204Row row;
            // The order is that of ics204Columns without its first column: parts[0] belongs under
            // "Assignment" and parts[8] under the last title. A new column needs changes here, in
            // the size of Ics204Row::cells, in the loop bound and in the column list.
            const QString parts[9] = {assignment,
                                      text(assignedTo),
                                      text(resource),
                                      text(size),
                                      text(priority),
                                      statusText,
                                      radio.join(QStringLiteral(" / ")),
                                      text(transport),
                                      notes.join(QStringLiteral(". "))};
            for (int i = 0; i < 9; ++i)
                row.cells[i] = cellText(parts[i]);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

const std::vector<Ics204Column> &ics204Columns()
{
    // Built once at the first call, so the returned reference stays valid for the rest of the run.
    static const std::vector<Ics204Column> columns{
        {QStringLiteral("#"), 0.03},           {QStringLiteral("Assignment"), 0.13},
        {QStringLiteral("Assigned to"), 0.10}, {QStringLiteral("Resource"), 0.08},
        {QStringLiteral("Size"), 0.04},        {QStringLiteral("Priority"), 0.07},
        {QStringLiteral("Status"), 0.13},      {QStringLiteral("Radio"), 0.10},
        {QStringLiteral("Transport"), 0.08},   {QStringLiteral("Work assignment and instructions"), 0.24},
    };
    return columns;
}

QStringList ics204Cells(const Ics204Row &row, int index)
{
    QStringList cells;
    cells.reserve(10);
    cells << QString::number(index + 1);
    for (const QString &cell : row.cells)
        cells << cell;
    return cells;
}

QStringList wrapWords(const QString &text, const QFontMetricsF &metrics, double width)
{
    QStringList lines;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // The test for a non-empty line lets a word wider than the column start a line without an
        // empty one before it. With a width of 100, a space of 5 and words of 60, 30 and 50, the
        // first two make 95 and share a line; the third would make 150 and starts the next.
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    // The loop stores a line only when the next word does not fit, so the last one is still
    // pending here.
    lines << line;
    return lines;
}

QString ics204FileName(const QString &period, const QDate &date)
{
    const QString name = period.isEmpty() ? QStringLiteral("all") : period;
    QString safe;
    // True while inside a run of replaced characters, so that the run gives one mark: "Day 1 / AM"
    // becomes "Day_1_AM", its three characters " / " turning into a single "_".
    bool inRun = false;
    // Letters, digits and connector marks as a word character is understood,
    // whole code points at a time.
    for (const char32_t c : name.toUcs4()) {
        const bool word = QChar::isLetterOrNumber(c) || QChar::isMark(c) || c == U'_' || c == U'.' || c == U'-';
        if (word) {
            safe += QString::fromUcs4(&c, 1);
            inRun = false;
        } else if (!inRun) {
            safe += QLatin1Char('_');
            inRun = true;
        }
    }
    return QStringLiteral("ICS204_%1_%2.pdf").arg(safe, date.toString(Qt::ISODate));
}

base::Status writeIcs204Pdf(const std::vector<Ics204Row> &rows, const QString &period, const QString &path,
                            const QDateTime &printed)
{
    const auto fail = [&] { return base::Status::failure(QStringLiteral("Could not write %1").arg(path).toStdString()); };
    // The list goes to a temporary file that replaces `path` only once it
    // is complete: a list that could not be finished leaves no file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    QPdfWriter writer(&file);
    // Layout and resolution are set before painting starts and before width() and height() are
    // read, because the page size in dots follows from both.
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    writer.setResolution(kDpi);
    writer.setTitle(QStringLiteral("ICS 204 Assignment List"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        file.cancelWriting();
        return fail();
    }

    const double W = writer.width();
    const double H = writer.height();
    const QFont body = bodyFont();
    QFont header = body;
    header.setWeight(QFont::Bold);
    QFont title = header;
    title.setPixelSize(32);
    // Measured against the writer rather than the screen, so the widths used for wrapping are
    // those of the PDF.
    const QFontMetricsF metrics(body, &writer);
    const double s = metrics.lineSpacing();
    const double ascent = metrics.ascent();
    // The table leaves 60 units free on both sides. On a page about 1754 wide it is about 1634
    // wide, and the first column gets 0.03 of that, about 49.
    const double T = W - 120.0;

    const std::vector<Ics204Column> &columns = ics204Columns();
    // One more edge than there are columns: edges[j] is the left side of column j and the last
    // entry is the right side of the table.
    std::vector<double> edges{kLeft};
    for (const Ics204Column &column : columns)
        edges.push_back(edges.back() + T * column.share);

    const QString when = QLocale().toString(printed.isValid() ? printed : QDateTime::currentDateTime(), QLocale::ShortFormat);

    // Pagination first, so every footer knows the number of pages.
    const double y0 = kHeaderTop + s + 12.0;
    // Keeps two line heights free above the footer's baseline. With H at 1240 and s at 25, rows
    // start at 187 and must end by 1130, so 25 rows of one line (37 each) fit on a page.
    const double limit = H - 60.0 - 2.0 * s;
    // Starts with one page, so an empty list still prints a sheet with title, column heads and
    // footer.
    std::vector<std::vector<PlacedRow>> pages(1);
    double y = y0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PlacedRow placed;
        placed.index = int(i);
        const QStringList cells = ics204Cells(rows[i], int(i));
        for (std::size_t j = 0; j < columns.size(); ++j) {
            // The 12 units taken off are the padding of 6 on the left and right of the text.
            placed.cells.push_back(wrapWords(cells[qsizetype(j)], metrics, T * columns[j].share - 12.0));
            placed.lines = std::max(placed.lines, int(placed.cells.back().size()));
        }
        const double height = placed.lines * s + 12.0;
        // A page gets at least one row, even one taller than the space left, so that such a row
        // does not leave a blank page before it.
        if (!pages.back().empty() && y + height > limit) {
            pages.emplace_back();
            y = y0;
        }
        pages.back().push_back(std::move(placed));
        y += height;
    }

    const QPen rule(QColor(150, 150, 150), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QString subtitle = QStringLiteral("Search period: %1     Assignments: %2     Printed: %3")
                                 .arg(period.isEmpty() ? QStringLiteral("All") : period)
                                 .arg(rows.size())
                                 .arg(when);
    const QString footer = QStringLiteral("Prepared by: ______________________     Approved by: ______________________");
    const int pageCount = int(pages.size());
    for (int p = 0; p < pageCount; ++p) {
        // Beginning the painter already opened the first page, so only later ones are requested.
        if (p > 0 && !writer.newPage()) {
            painter.end();
            file.cancelWriting();
            return fail();
        }
        // Must come first on the page, since it covers whatever was drawn before it.
        painter.fillRect(QRectF(0, 0, W, H), Qt::white);
        painter.setPen(Qt::black);
        painter.setFont(title);
        painter.drawText(QPointF(kLeft, 92), QStringLiteral("ICS 204 \u00b7 Assignment List"));
        painter.setFont(body);
        painter.drawText(QPointF(kLeft, 130), subtitle);
        painter.fillRect(QRectF(kLeft, kHeaderTop, T, s + 12.0), QColor(232, 232, 232));
        painter.setFont(header);
        // 156 is kHeaderTop plus the padding of 6, and adding the ascent turns that top into a
        // baseline; move it together with kHeaderTop.
        for (std::size_t j = 0; j < columns.size(); ++j)
            painter.drawText(QPointF(edges[j] + 6.0, 156.0 + ascent), columns[j].title);

        painter.setFont(body);
        double top = y0;
        for (const PlacedRow &row : pages[std::size_t(p)]) {
            // The same formula as in the pagination above. If the two differed, rows would run
            // past the limit or end short of it.
            const double height = row.lines * s + 12.0;
            painter.setPen(Qt::black);
            for (std::size_t j = 0; j < row.cells.size(); ++j)
                for (qsizetype k = 0; k < row.cells[j].size(); ++k)
                    painter.drawText(QPointF(edges[j] + 6.0, top + 6.0 + ascent + double(k) * s), row.cells[j][k]);
            painter.setPen(rule);
            painter.drawLine(QPointF(kLeft, top + height), QPointF(kLeft + T, top + height));
            top += height;
        }
        const double bottom = pages[std::size_t(p)].empty() ? y0 : top;
        painter.setPen(rule);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(kLeft, kHeaderTop, T, bottom - kHeaderTop));
        // Starts at 1 because the frame already draws the left side of the first column.
        for (std::size_t j = 1; j < columns.size(); ++j)
            painter.drawLine(QPointF(edges[j], kHeaderTop), QPointF(edges[j], bottom));

        painter.setPen(Qt::black);
        painter.drawText(QPointF(kLeft, H - 60.0), footer);
        const QString pageText = QStringLiteral("Page %1 of %2").arg(p + 1).arg(pageCount);
        // Right-aligned by subtracting the text's width. The metrics are those of the body font,
        // which is still set from the rows.
        painter.drawText(QPointF(W - 60.0 - metrics.horizontalAdvance(pageText), H - 60.0), pageText);
    }
    // A file that could not be finished is no list: report it.
    if (!painter.end()) {
        file.cancelWriting();
        return fail();
    }
    // Only here does the finished file take the place of the one at `path`; on the failure paths
    // above an existing file is left as it was.
    if (!file.commit())
        return fail();
    return {};
}

} // namespace vesk::app::workbench
