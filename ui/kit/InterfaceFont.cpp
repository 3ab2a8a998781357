/*
 * Builds the interface font from a list of families tried in order, so text falls through to the
 * next installed one, with a sans-serif hint when none is present.
 */
#include "ui/kit/InterfaceFont.h"

#include <QStringList>

QFont uiFont(int pixelSize, int weight)
{
    QFont font(QStringLiteral("Atkinson Hyperlegible"));
    font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
    font.setFamilies({QStringLiteral("Atkinson Hyperlegible"), QStringLiteral("Segoe UI Variable Text"),
                      QStringLiteral("Segoe UI"), QStringLiteral("SF Pro Text"), QStringLiteral("Inter"),
                      QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}
