#pragma once

#include <QColor>
#include <QString>

#include <vector>

#include "gis/Geometry.h"

namespace vesk::gis::document {

// One class of the categories renderer: the value's text and its colour.
struct StyleCategory {
    QString label; // empty for the null value
    QColor colour;
};

// How a layer's features are drawn and labelled.
struct LayerStyle {
    int renderer = 0; // 0 single, 1 categories, 2 graduated, 3 colour from a field
    QColor stroke{0xF9, 0x73, 0x16};
    double width = 2.0;
    QColor fill{0xF9, 0x73, 0x16, 90};
    double size = 10.0;
    int shape = 0; // 0 circle, 1 square, 2 triangle, 3 diamond, 4 star, 5 pin, 6 cross, 7 dot
    QString iconField;
    QString field;
    QString ramp = QStringLiteral("Viridis");
    int method = 2; // 0 equal interval, 1 quantile, 2 natural breaks, 3 standard deviation
    int classes = 5;
    std::vector<double> breaks;
    std::vector<StyleCategory> categories;
    QString labelField;
    int labelSize = 12;
    QColor labelColour{255, 255, 255};
    bool labelHalo = true;
    QColor labelHaloColour{10, 10, 12, 210};
    double labelHaloWidth = 1.5;
    bool labelPlate = false;
    QString rotationField;
    QString valueField;
};

// The style a new layer of that geometry kind gets; `n` (usually the number
// of layers already in the document) picks its colour from a cycle of eight.
LayerStyle defaultLayerStyle(vesk::gis::GeometryKind kind, unsigned n);

// "#rrggbb" for an opaque colour, else "#aarrggbb", in lower case.
QString colourToText(const QColor &colour);
// The trimmed text read as a colour (hex forms, SVG names, "transparent");
// the fallback when it is none.
QColor colourFromText(const QString &text, const QColor &fallback);

// "single", "categories", "graduated", "fieldColour".
const char *rendererName(int kind);
// The exact, case-sensitive names back to their kinds; anything else is 0.
int rendererFromName(const QString &name);

} // namespace vesk::gis::document
