// What a finished drawing becomes: a map item named and described by its
// measure, or a layer of range rings; and the draw colour new items take.
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/FieldTools.h"

#include <QActionGroup>
#include <QDateTime>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSettings>

#include <cmath>

#include "app/globe/GlobeView.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/tools/LineOfSight.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/RangeRings.h"
#include "gis/document/GisDocument.h"

namespace vesk::app::workbench {

namespace {

const char *const kColourKey = "draw/colour";
const char *const kRingsKey = "draw/rings";
// Written in the syntax ringRadii reads, and without a unit: the first entry means 500 m when
// metric units are on and 804.672 m otherwise.
const char *const kDefaultRings = "0.5, 1, 2, 3";
constexpr double kMetresPerMile = 1609.344;

QString distanceText(double metres, bool metric) { return QString::fromStdString(vesk::geo::formatDistance(metres, metric)); }

// The bearing in whole degrees, 0 … 359: 359.5° and above read as 0.
long wholeBearing(double measure)
{
    // fmod keeps the sign of its input, so one full turn is added and the remainder taken again:
    // -90 becomes 270, and 450 becomes 90.
    const double turned = std::fmod(std::fmod(measure, 360.0) + 360.0, 360.0);
    return std::lround(turned) % 360;
}

// The radii typed in the range-rings dialog, in metres: parts separated by
// commas, "." as the decimal point, anything that is no finite number above
// zero left out; order and repeats kept.
std::vector<double> ringRadii(const QString &text, bool metric)
{
    std::vector<double> radii;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        double value = part.trimmed().toDouble(&ok);
        if (!ok)
            value = 0.0;
        if (!std::isfinite(value) || value <= 0.0)
            continue;
        radii.push_back(value * (metric ? 1000.0 : kMetresPerMile));
    }
    return radii;
}

QIcon paletteIcon(const QColor &colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(QPen(QColor(0x2E, 0x35, 0x3B), 1.0, Qt::SolidLine));
    painter.drawEllipse(QRectF(1.5, 1.5, 13.0, 13.0));
    // Painting has to end before the pixmap is handed to the icon, because a pixmap should not be
    // copied while a painter is still active on it.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

WorkbenchDrawing::WorkbenchDrawing(WorkbenchContext &context, vesk::gis::document::GisDocument &document)
    : WorkbenchPart(context, document)
{}

WorkbenchDrawing::~WorkbenchDrawing() = default;

void WorkbenchDrawing::stopLineOfSight() { m_lineOfSight.reset(); }

void WorkbenchDrawing::resetGraphics()
{
    m_graphics.clear();
    if (vesk::map::engine::MapFacade *engine = m_globe->engine())
        engine->setGraphics(m_graphics);
}

const std::vector<DrawPaletteEntry> &WorkbenchDrawing::drawPalette()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::vector<DrawPaletteEntry> palette{
        {QStringLiteral("Orange"), QStringLiteral("#F97316")}, {QStringLiteral("Red"), QStringLiteral("#EF4444")},
        {QStringLiteral("Yellow"), QStringLiteral("#FACC15")}, {QStringLiteral("Green"), QStringLiteral("#22C55E")},
        {QStringLiteral("Cyan"), QStringLiteral("#22D3EE")},   {QStringLiteral("Blue"), QStringLiteral("#3B82F6")},
        {QStringLiteral("Purple"), QStringLiteral("#A855F7")}, {QStringLiteral("Pink"), QStringLiteral("#EC4899")},
        {QStringLiteral("White"), QStringLiteral("#F2F3F5")},  {QStringLiteral("Black"), QStringLiteral("#111111")},
    };
    return palette;
}

QString WorkbenchDrawing::drawColour() { return workbench::drawColour(); }

void WorkbenchDrawing::setDrawColour(const QString &colour)
{
    // The host's own storage takes precedence when it has supplied a function for it; otherwise
    // the colour goes straight to QSettings. finishRangeRings stores its radii the same way.
    if (m_host.storeSetting)
        m_host.storeSetting(QLatin1String(kColourKey), colour);
    else
        QSettings().setValue(QLatin1String(kColourKey), colour);
}

// Builds a menu with one checkable entry per palette colour. The parent owns the menu, and the
// menu owns the group and the actions. The tick is set from the colour stored at this moment, so a
// menu kept open to reuse does not follow a colour set elsewhere. A stored colour outside the
// palette leaves every entry unticked.
QMenu *WorkbenchDrawing::makeDrawColourMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    const QString stored = drawColour();
    for (const DrawPaletteEntry &entry : drawPalette()) {
        QAction *action = menu->addAction(paletteIcon(QColor(entry.colour)), entry.name);
        action->setCheckable(true);
        action->setChecked(entry.colour.compare(stored, Qt::CaseInsensitive) == 0);
        group->addAction(action);
        const QString colour = entry.colour;
        // Using this object as the connection's context breaks the link when it is destroyed, so a
        // menu that lives longer cannot call into it. The colour is captured by value because the
        // loop's local is gone by then.
        connect(action, &QAction::triggered, this, [this, colour] { setDrawColour(colour); });
    }
    return menu;
}

// Picks the layer a new drawing joins: the active layer if it fits, then the first fitting layer
// in the document's order, then whatever addItemsLayer gives. The active layer may come from a
// file, because its source is not checked, while the others must have an empty source.
const vesk::gis::document::GisLayer *WorkbenchDrawing::drawTargetLayer(vesk::gis::GeometryKind kind)
{
    const vesk::gis::document::GisLayer *active = m_document->layer(m_document->activeId());
    if (active && active->editable && !active->live && !active->raster && !active->service && active->features.kind == kind &&
        !isFieldToolLayer(*active))
        return active;
    // The document's item layer of the kind, passing over the field tools'
    // layers, which plain drawings never join.
    for (const vesk::gis::document::GisLayer *layer : m_document->layers())
        if (layer->editable && layer->features.kind == kind && layer->source.isEmpty() && !layer->live && !layer->raster &&
            !layer->service && !isFieldToolLayer(*layer))
            return layer;
    return m_document->addItemsLayer(kind);
}

// Adds one feature to the layer, fills in the text fields that layer has, makes the feature the
// sole selection and opens it in the item pane. The layer pointer is borrowed from the document; a
// null one is ignored.
void WorkbenchDrawing::addDrawnFeature(const vesk::gis::document::GisLayer *layer, vesk::gis::Geometry geometry,
                                       const QString &name, const QString &description, const QString &colour)
{
    if (!layer)
        return;
    const auto &set = layer->features;
    vesk::gis::Feature feature;
    feature.id = set.nextId();
    feature.geometry = std::move(geometry);
    // Values run parallel to the fields, so there must be one slot for each before any is written
    // by index.
    feature.values.resize(set.fields.size());
    const auto put = [&](const char *field, const QString &text) {
        const int i = set.fieldIndex(field);
        // A layer without the field, for example an active layer loaded from a file, simply does
        // not receive that text. Empty texts are skipped too, so the description of a plain point
        // stays unset.
        if (i >= 0 && !text.isEmpty())
            feature.values[std::size_t(i)] = text.toStdString();
    };
    put("name", name);
    put("description", description);
    put("colour", colour);
    put("created", m_ctx.utcNow().toString(Qt::ISODate));
    // The id is copied because addFeature changes the document that owns the layer. From here on
    // the code goes by the id and no longer touches the layer pointer or its feature set.
    const uint64_t layerId = layer->id;
    const std::optional<uint64_t> added = m_document->addFeature(layerId, std::move(feature));
    if (!added)
        return;
    const uint64_t index = *added;
    // Selections are kept per layer, so the others must be emptied for the new feature to be the
    // only one selected. Layers with nothing selected are passed over, which spares needless
    // selection changes.
    for (const vesk::gis::document::GisLayer *other : m_document->layersTopFirst())
        if (other->id != layerId && !other->selection.empty())
            m_document->setSelection(other->id, {});
    // The selection holds positions in the layer's feature list, as exportLayer also reads it, and
    // not feature ids.
    m_document->setSelection(layerId, {index});
    if (m_ctx.panes.itemPane) {
        m_ctx.panes.itemPane->metricUnits = m_globe ? m_globe->metric() : m_metric;
        m_ctx.panes.itemPane->showFeature(layerId, index);
        if (m_host.showSidePane)
            m_host.showSidePane(m_ctx.panes.itemPane);
    }
}

// Routes a finished drawing. The field tools get first refusal, range rings go to their own
// dialog, and everything else becomes a named feature in the target layer. What the measure means
// depends on the kind: a length or radius in metres for lines, circles and sectors, and degrees
// for a bearing line. Points and plain areas do not use it.
void WorkbenchDrawing::drawingFinished(DrawKind kind, vesk::gis::Geometry geometry, double measure)
{
    const QString colour = drawColour();
    const bool metric = m_globe ? m_globe->metric() : m_metric;
    if (m_ctx.parts.fieldTools->finishDrawing(kind, geometry))
        return;
    if (kind == DrawKind::RangeRings) {
        finishRangeRings(geometry, metric);
        return;
    }
    const vesk::gis::document::GisLayer *target = drawTargetLayer(geometry.kind);
    if (!target)
        return;
    // The new feature is counted in, so a layer holding four features names the next one with 5.
    const std::size_t n = target->features.features.size() + 1;
    QString name;
    QString measureText;
    switch (kind) {
    case DrawKind::Point: name = QStringLiteral("Point %1").arg(n); break;
    case DrawKind::Line:
    case DrawKind::FreehandLine:
        name = QStringLiteral("Line %1").arg(n);
        measureText = distanceText(measure, metric);
        break;
    case DrawKind::Circle:
        name = QStringLiteral("Circle %1").arg(n);
        measureText = QStringLiteral("radius %1").arg(distanceText(measure, metric));
        break;
    case DrawKind::Sector:
        name = QStringLiteral("Sector %1").arg(n);
        measureText = QStringLiteral("radius %1").arg(distanceText(measure, metric));
        break;
    case DrawKind::BearingLine: {
        // The name pads the bearing to three digits and the description does not: 45 gives
        // "Bearing 045°" and "45° true". The measure carries the angle here, so the length has to
        // come from the geometry.
        const long b = wholeBearing(measure);
        name = QStringLiteral("Bearing %1°").arg(b, 3, 10, QLatin1Char('0'));
        measureText = QStringLiteral("%1° true, %2").arg(b).arg(distanceText(vesk::gis::measures::lineLength(geometry), metric));
        break;
    }
    default:
        name = QStringLiteral("Area %1").arg(n);
        // The area is worked out from the geometry, which is why the geometry is moved away only
        // after this switch.
        measureText = QString::fromStdString(vesk::geo::formatArea(vesk::gis::measures::polygonArea(geometry), metric));
        break;
    }
    addDrawnFeature(target, std::move(geometry), name, measureText, colour);
    log(QStringLiteral("Drew %1%2").arg(name, measureText.isEmpty() ? QString() : QStringLiteral(" — ") + measureText));
}

void WorkbenchDrawing::finishRangeRings(const vesk::gis::Geometry &geometry, bool metric)
{
    const QString colour = drawColour();
    // Read before the dialog opens so that the previous answer, or the default list, is offered
    // for editing.
    const QString stored = QSettings().value(QLatin1String(kRingsKey), QLatin1String(kDefaultRings)).toString();
    const QString label = metric ? QStringLiteral("Radii in kilometers, separated by commas")
                                 : QStringLiteral("Radii in miles, separated by commas");
    const QString text = m_ctx.dialogs().askText(m_dialogParent, QStringLiteral("Range Rings"), label, stored);
    // Null means cancelled, and nothing is stored or drawn. An accepted text is stored exactly as
    // typed, including parts that ringRadii will leave out.
    if (text.isNull())
        return;
    if (m_host.storeSetting)
        m_host.storeSetting(QLatin1String(kRingsKey), text);
    else
        QSettings().setValue(QLatin1String(kRingsKey), text);

    // The centre is the first coordinate of the first part or, failing that, the first vertex of
    // the first polygon's first ring. Each level is tested for emptiness before front is called,
    // since front on an empty vector is undefined.
    const vesk::gis::Coord *centre = nullptr;
    if (!geometry.parts.empty() && !geometry.parts.front().empty())
        centre = &geometry.parts.front().front();
    else if (!geometry.polygons.empty() && !geometry.polygons.front().empty() && !geometry.polygons.front().front().empty())
        centre = &geometry.polygons.front().front().front();
    if (!centre)
        return;

    vesk::gis::FeatureSet rings =
        vesk::geoprocessing::rangeRings(centre->lon, centre->lat, ringRadii(text, metric), 128, "Range rings");
    const int radius = rings.fieldIndex("radius_m");
    const int labelField = rings.addField("label", vesk::gis::FieldType::Text);
    for (auto &feature : rings.features) {
        // The label field was added after the rings had been made, so each feature needs its value
        // list extended before the label slot can be written.
        feature.values.resize(rings.fields.size());
        const std::optional<double> metres =
            radius >= 0 ? vesk::gis::toNumber(feature.values[std::size_t(radius)]) : std::nullopt;
        feature.values[std::size_t(labelField)] = distanceText(metres.value_or(0.0), metric).toStdString();
    }
    vesk::gis::document::LayerStyle style = vesk::gis::document::defaultLayerStyle(vesk::gis::GeometryKind::Line, 0);
    style.stroke = vesk::gis::document::colourFromText(colour, style.stroke);
    style.width = 2.0;
    // Must match the field name added above, or the rings would lose their distance labels.
    style.labelField = QStringLiteral("label");
    m_ctx.parts.results->addFeatures(std::move(rings), QString(), style);
}

} // namespace vesk::app::workbench
