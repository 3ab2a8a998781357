#pragma once

// The printed map page: a title band, the globe's current picture cropped to
// fill the map frame, north arrow and scale bar, an optional legend panel and
// a footer with the centre, the time, the notes and the attribution, written
// as a one-page PDF. And the Print Layout dialog that asks for its settings.

#include <QDateTime>
#include <QImage>
#include <QPageSize>
#include <QString>

#include <functional>

#include "app/globe/GlobeFwd.h"
#include "app/workbench/panes/DocumentFwd.h"

class QDialog;
class QPainter;
class QRectF;
class QWidget;

namespace vesk::app::workbench {

// What the page takes of the globe at the moment of the call.
struct PrintFrame {
    QImage image;          // the last rendered frame, with its device pixel ratio
    double latitude = 0.0; // camera target, degrees
    double longitude = 0.0;
    double heading = 0.0;        // degrees
    double metresPerPixel = 0.0; // ground metres per widget pixel; 0 without ground scale
    bool metric = true;
    QString attribution;
};
// The globe's frame grab, camera, ground scale, units and attribution.
PrintFrame printFrameOf(vesk::app::globe::GlobeView &globe);

// The page size of a paper name: the two Arch sizes by prefix ("Arch C…",
// "Arch D…"), the ISO sizes A0 … A4 and "Tabloid" by the whole name, US
// Letter for anything else. Case-sensitive.
QPageSize paperPageSize(const QString &paper);
// The bar's round length comes from niceScaleLength (app/globe/OnMapControls.h),
// the globe's own scale bar rule.
// "500 m", "2 km", "2000 ft", "2 mi".
QString scaleBarLabel(double metres, bool metric);
// A north arrow in `box` turned by the camera heading, with its "N".
void drawNorthArrow(QPainter &painter, const QRectF &box, double headingDegrees);
// A four-segment scale bar of a round length on a white plate; nothing when
// `metresPerUnit` is not above 0.
void drawScaleBar(QPainter &painter, const QRectF &box, double metresPerUnit, bool metric);

// Writes the page at `path` from the globe's frame: true once the PDF is
// complete, false without a frame (no file is made) or when the file cannot
// be written.
bool paintPrintPage(const QString &path, vesk::app::globe::GlobeView *globe, vesk::gis::document::GisDocument *document,
                    vesk::map::document::GisMap *gisMap, const QString &title, const QString &notes, const QString &paper,
                    bool landscape, bool legend);
// The same from a given frame; `now` is the time in the footer (the current
// time when invalid).
bool paintPrintPage(const QString &path, const PrintFrame &frame, const vesk::gis::document::GisDocument *document,
                    const vesk::map::document::GisMap *gisMap, const QString &title, const QString &notes, const QString &paper,
                    bool landscape, bool legend, const QDateTime &now = QDateTime());

// The proposed file name of a title: only A–Z, a–z, 0–9, space, "_" and "-"
// kept ("map" when nothing is left), then ".pdf".
QString printFileName(const QString &title);

// What the dialog asks through, for tests to answer; empty members take the
// real dialog's exec and the real file dialog.
struct PrintDialogHooks {
    std::function<int(QDialog &)> exec;
    std::function<QString(QWidget *parent, const QString &caption, const QString &start, const QString &filter)> saveFileName;
};

// Shows the Print Layout dialog on `parent`; once accepted, stores title,
// paper, orientation and legend, asks for the file and writes the page,
// reporting the outcome through `status`. Cancelling says nothing.
void PrintLayoutDialog(QWidget *parent, vesk::app::globe::GlobeView *globe, vesk::gis::document::GisDocument *document,
                       vesk::map::document::GisMap *gisMap, const std::function<void(const QString &)> &status,
                       const PrintDialogHooks &hooks = {});

} // namespace vesk::app::workbench
