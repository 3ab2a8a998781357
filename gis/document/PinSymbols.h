#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <vector>

namespace vesk::gis::document {

// One point symbol: its name as stored in features and its label.
struct PinEntry {
    QString name;
    QString label;
};

struct PinGroup {
    QString title;
    std::vector<PinEntry> entries;
};

// The point-symbol catalogue in display order: the eight drawn basic
// symbols ("pt_…") first, then the pins drawn from ":/pins/<name>.svg".
const std::vector<PinGroup> &pinCatalog();

// Whether the name is in the catalogue (exact, case-sensitive).
bool isKnownPin(const QString &name);
// A known name beginning with "pt_": drawn in the item's colour.
bool isBasicSymbol(const QString &name);
// The vertical anchor of the symbol's image as a fraction of its height from
// the top: 0.5 for a basic symbol, 21/22 for a pin (its tip). Unknown names
// count as "pt_dot".
double pinAnchorY(const QString &name);
// The same anchor under the name the map mirror uses.
inline double resolvePin(const QString &name) { return pinAnchorY(name); }

// The symbol drawn at `scale` device pixels per design unit (scale 1 gives
// 72 × 88 pixels, at least 1 × 1). The colour serves basic symbols only; an
// invalid one draws #EF4444. Unknown names, and pins whose drawing is
// missing, draw as "pt_dot".
QImage pinImage(const QString &name, const QColor &colour, double scale);

} // namespace vesk::gis::document
