// One-line style commands on the active layer (the start-up option that
// symbolises what was just added uses them too).
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/WorkbenchContext.h"

#include "gis/document/GisDocument.h"

namespace vesk::app::workbench {

// Reads `command` as kind:field:ramp and returns false, with the layer unchanged, for no active
// layer or an unknown kind. "graduated:pop" gives renderer 2, field "pop" and the
// Yellow-Orange-Red ramp.
bool WorkbenchStyling::styleActiveLayer(const QString &command)
{
    const vesk::gis::document::GisLayer *layer = m_document->layer(m_document->activeId());
    if (!layer)
        return false;
    // Empty parts are kept so positions hold: "graduated::Blues" has an empty field and ramp
    // "Blues". value() gives an empty string for a part that is absent.
    const QStringList parts = command.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    const QString kind = parts.value(0).toLower();
    const QString field = parts.value(1);
    const QString ramp = parts.value(2);

    vesk::gis::document::LayerStyle style = layer->style;
    // Returns early so that renderer, field and ramp stay as they were.
    if (kind == QLatin1String("labels")) {
        style.labelField = field;
        m_document->setStyle(layer->id, std::move(style));
        return true;
    }
    if (kind == QLatin1String("graduated")) {
        style.renderer = 2;
        style.ramp = ramp.isEmpty() ? QStringLiteral("Yellow-Orange-Red") : ramp;
    } else if (kind == QLatin1String("categories")) {
        style.renderer = 1;
        style.ramp = ramp.isEmpty() ? QStringLiteral("Categorical") : ramp;
    } else if (kind == QLatin1String("single")) {
        style.renderer = 0;
    } else {
        return false;
    }
    style.field = field;
    m_document->setStyle(layer->id, std::move(style), true);
    return true;
}

} // namespace vesk::app::workbench
