/*
 * Builds the read-out font from a list of preferred families; the style hint steers Qt to another
 * monospace font when none of them is installed.
 */
#include "ui/kit/Fonts.h"

#include <QStringList>

namespace vesk::ui::kit {

QFont monoFont(int pixelSize, int weight)
{
    QFont font;
    font.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("JetBrains Mono"),
                      QStringLiteral("SF Mono"), QStringLiteral("DejaVu Sans Mono")});
    font.setStyleHint(QFont::Monospace, QFont::PreferAntialias);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace vesk::ui::kit
