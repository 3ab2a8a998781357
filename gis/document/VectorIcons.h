#pragma once

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QString>

namespace vesk::gis::document {

// One point-of-interest pictogram: its ink colour and its drawing
// operations, kept as parsed JSON and interpreted at each drawing.
struct IconProgram {
    QString ink;
    QJsonArray ops;
};

using IconCatalogue = QHash<QString, IconProgram>;

// The programs of an icon file ({"box": 44, "icons": {id: program}}); an
// unreadable file, a text that is no JSON object or a box other than 44
// gives an empty catalogue.
IconCatalogue readIconFile(const QString &path);

// The process-wide catalogue, read once from "data/poi-icons.json" beside
// the executable, else from the build's data folder.
const IconCatalogue &iconPrograms();

// One program drawn into a square of round(44 × scale) pixels.
QImage paintIconProgram(const IconProgram &program, double scale);

// The icon id of a point-of-interest kind: "kq-ico-" and the kind when the
// process-wide catalogue holds it; empty for an empty kind or an unknown one.
QString poiIconId(const QString &kind);

// The named pictogram of the process-wide catalogue; a null image when the
// id is unknown or the scale is not above 0.
QImage paintVectorIcon(const QString &id, double scale);

} // namespace vesk::gis::document
