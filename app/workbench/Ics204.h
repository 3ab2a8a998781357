#pragma once

// The ICS 204 assignment list: the rows collected from a map's search
// assignments and the landscape A4 PDF they are printed as.

#include "base/Result.h"
#include "gis/document/GisDocumentFwd.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

class QFontMetricsF;

namespace vesk::app::workbench {

// One assignment as a row of the list: assignment, assigned to, resource,
// size, priority, status, radio, transport, work assignment and
// instructions. No cell is empty ("—" stands for nothing).
struct Ics204Row {
    QString cells[9];
};

// "—" (U+2014) for an empty or blank text, else the trimmed text.
QString cellText(const QString &text);

// The assignments of every layer whose name starts with "Assignments", top
// layer first, then in feature order; with a non-empty `period` only those
// whose trimmed "OpPeriod" equals it. Clues of the layers named "Clues" are
// noted on the row of the assignment they name. No limit on the count.
std::vector<Ics204Row> collectAssignmentRows(const vesk::gis::document::GisDocument &document, const QString &period);

struct Ics204Column {
    QString title;
    double share; // of the table's width; the shares add up to 1
};
// The ten columns: "#" and the nine cells of a row.
const std::vector<Ics204Column> &ics204Columns();
// The 1-based number `index + 1` followed by the row's nine cells.
QStringList ics204Cells(const Ics204Row &row, int index);

// The words of `text` (split at spaces, empty pieces dropped) in lines no
// wider than `width` where that can be; a longer word stands alone on its
// line. Always at least one line (empty for a text without words).
QStringList wrapWords(const QString &text, const QFontMetricsF &metrics, double width);

// "ICS204_<period>_<yyyy-MM-dd>.pdf"; "all" for an empty period, and every
// run of characters other than letters, digits, "_", "." and "-" made one "_".
QString ics204FileName(const QString &period, const QDate &date);

// Writes the list as an A4 landscape PDF at `path`, paginated before it is
// drawn so that every footer knows the page count. `period` empty means all
// assignments ("All" in the subtitle). `printed` is the time in the subtitle
// (now when invalid). A failure ("Could not write <path>") when the file
// cannot be painted or cannot be finished.
base::Status writeIcs204Pdf(const std::vector<Ics204Row> &rows, const QString &period, const QString &path,
                            const QDateTime &printed = QDateTime());

} // namespace vesk::app::workbench
