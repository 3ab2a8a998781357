/*
 * Keeps the layers of a map engine in step with a GIS document. Document signals lead to
 * syncLayers for added and removed layers, updateLayer for feature edits, refreshLayer for full
 * rebuilds and applyDisplay for visibility and opacity. The engine pulls features one record at a
 * time, and marker and label images are registered as icons on the way. Label painting has a time
 * budget per event-loop turn: what does not fit is queued, and paintWaitingLabels hands the layer
 * over again later. Each hand-over of features must be followed by carried, which decides what
 * label icons may be released.
 */
#include "map/document/GisMap.h"

#include "base/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>

#include "gis/measures/ColourRamps.h"
#include "gis/measures/FieldStatistics.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/measures/ValueLists.h"
#include "gis/measures/WindBarb.h"
#include "gis/document/MapItemsLayer.h"
#include "gis/document/PinSymbols.h"
#include "map/document/SymbolImages.h"

namespace vesk::map::document {

namespace {

// Tested before each feature, not each part, so the last feature taken may carry the list past
// this number.
constexpr std::size_t maxHighlightParts = 5000;
constexpr int maxLabelsPerLayer = 4000;
constexpr qsizetype maxLabelLength = 80;
// Labels that waited are painted in slices of at most this (or the view's
// budget when smaller), a turn each: whatever else is due in the same turn
// of the event loop (input, a frame, a view's refresh) adds to it.
constexpr qint64 waitingSliceMs = 8;

vesk::map::engine::GeoPoint toGeoPoint(const vesk::gis::Coord &c)
{
    vesk::map::engine::GeoPoint p;
    p.lat = c.lat;
    p.lon = c.lon;
    return p;
}

template <class Lists>
std::vector<std::vector<vesk::map::engine::GeoPoint>> toRings(const Lists &lists)
{
    std::vector<std::vector<vesk::map::engine::GeoPoint>> rings;
    rings.reserve(lists.size());
    for (const auto &list : lists) {
        std::vector<vesk::map::engine::GeoPoint> ring;
        ring.reserve(list.size());
        for (const vesk::gis::Coord &c : list)
            ring.push_back(toGeoPoint(c));
        rings.push_back(std::move(ring));
    }
    return rings;
}

// Null for a negative index, which is how an unset or unknown field is passed, and for a feature
// with fewer values than the set has fields.
const vesk::gis::Value *valueAt(const vesk::gis::Feature &feature, int field)
{
    if (field < 0 || std::size_t(field) >= feature.values.size())
        return nullptr;
    return &feature.values[std::size_t(field)];
}

QString valueText(const vesk::gis::Feature &feature, int field, int digits = -1)
{
    const vesk::gis::Value *value = valueAt(feature, field);
    return value ? QString::fromStdString(vesk::gis::valueToText(*value, digits)) : QString();
}

int fieldIndexOf(const vesk::gis::FeatureSet &set, const QString &name)
{
    return name.isEmpty() ? -1 : set.fieldIndex(name.toStdString());
}

// The first characters of a label, never splitting a surrogate pair.
QString cutLabel(const QString &text)
{
    const QStringView view(text);
    return text.left(qsizetype(vesk::base::utf16PrefixLength({view.utf16(), std::size_t(view.size())}, maxLabelLength)));
}

bool isVectorLayer(const vesk::gis::document::GisLayer &layer) { return !layer.service && !layer.raster; }

} // namespace

// Kinds are 0 for points, 1 for lines and 2 for polygons. Points and lines put their lists into
// one engine part, while each polygon gets its own, so a feature of three polygons gives three.
// Another kind gives an empty list, on which recordBody leaves the feature out.
std::vector<vesk::map::engine::FeaturePart> geometryParts(const vesk::gis::Geometry &geometry)
{
    std::vector<vesk::map::engine::FeaturePart> parts;
    switch (geometry.kind) {
    case vesk::gis::GeometryKind::Point: parts.push_back({0, toRings(geometry.parts)}); break;
    case vesk::gis::GeometryKind::Line: parts.push_back({1, toRings(geometry.parts)}); break;
    case vesk::gis::GeometryKind::Polygon:
        for (const auto &polygon : geometry.polygons)
            parts.push_back({2, toRings(polygon)});
        break;
    default: break;
    }
    return parts;
}

// view.engine is used without a test, so it must be set and stay alive; the repaint, showInput,
// font and devicePixelRatio callbacks may be empty. Layers already in the document are not drawn
// from here but on the first syncLayers.
GisMap::GisMap(vesk::gis::document::GisDocument *m_document, GisMapView view_, QObject *parent)
    : QObject(parent), document(m_document), view(std::move(view_))
{
    connect(document, &vesk::gis::document::GisDocument::layersChanged, this, [this] { syncLayers(); });
    connect(document, &vesk::gis::document::GisDocument::featuresUpdated, this,
            [this](uint64_t id, const std::vector<std::size_t> &from) { updateLayer(id, from); });
    connect(document, &vesk::gis::document::GisDocument::layerChanged, this, [this](uint64_t id) {
        // updateLayer has already handed over this very change, so the full rebuild is skipped.
        // The mark serves once: the next change without a featuresUpdated before it drops the kept
        // records and goes through all features.
        if (updatedLayer == id) {
            updatedLayer = 0;
        } else {
            keptRecords.erase(id);
            refreshLayer(id);
        }
        updateHighlights();
    });
    connect(document, &vesk::gis::document::GisDocument::styleChanged, this, [this](uint64_t id) {
        // Kept records hold colours, icons and label looks of the old style. They go first,
        // because refreshLayer would hand them over again if it found them.
        keptRecords.erase(id);
        refreshLayer(id);
    });
    connect(document, &vesk::gis::document::GisDocument::displayChanged, this, [this](uint64_t id) { applyDisplay(id); });
    connect(document, &vesk::gis::document::GisDocument::selectionChanged, this, [this](uint64_t) {
        updateHighlights();
        if (input.handling() && view.showInput)
            view.showInput();
    });
    waitingTimer.setSingleShot(true);
    connect(&waitingTimer, &QTimer::timeout, this, [this] { paintWaitingLabels(); });
    owedRepaintTimer.setSingleShot(true);
    connect(&owedRepaintTimer, &QTimer::timeout, this, [this] { repaint(); });
}

void GisMap::syncLayers()
{
    vesk::map::engine::MapFacade *engine = view.engine;
    std::vector<uint64_t> vanished;
    for (const auto &[docId, engineId] : engineLayers) {
        if (!document->layer(docId)) {
            engine->removeLayer(engineId);
            vanished.push_back(docId);
        }
    }
    // The ids were gathered first because erasing from engineLayers inside the loop over it would
    // invalidate the iterator. Calling carried with nothing collected removes the layer's list of
    // label icons, so those no other layer uses count as idle.
    for (const uint64_t docId : vanished) {
        engineLayers.erase(docId);
        keptRecords.erase(docId);
        carried(docId);
    }

    for (const vesk::gis::document::GisLayer *layer : document->layersTopFirst()) {
        if (engineLayers.count(layer->id) > 0)
            continue;
        const std::string name = layer->name.toStdString();
        uint64_t engineId = 0;
        if (layer->service) {
            vesk::map::engine::LayerOptions options;
            options.maxZoom = layer->service->maxZoom;
            options.tileSize = 256;
            options.wmsFormat = "image/png";
            if (layer->service->service == QLatin1String("wms"))
                options.wmsLayers = layer->service->serviceLayers.toStdString();
            engineId = engine->addLayer(vesk::map::engine::LayerKind::Imagery, name, layer->service->url.toStdString(), options);
        } else if (layer->raster) {
            engineId = engine->addImageLayer(name, *layer->raster);
        } else {
            // The class breaks must exist before the records are made, since featureColour answers
            // grey for a classed layer without them.
            document->ensureClassBreaks(layer->id);
            engineId = engine->addFeatureLayer(name, engineFeatures(*layer));
            carried(layer->id);
        }
        if (engineId == 0) {
            labelsCarried.erase(layer->id);
            continue; // refused; the next layersChanged tries again
        }
        engineLayers[layer->id] = engineId;
        engine->setLayerVisible(engineId, layer->visible);
        engine->setLayerOpacity(engineId, layer->opacity);
    }
    orderLayers();
    updateHighlights();
    repaint();
}

// Brings one layer up to date in the engine, from kept records if there are any and otherwise by
// making all records anew. A layer that the engine refused or the document dropped is passed over;
// a service or raster layer gets just its visibility and opacity.
void GisMap::refreshLayer(uint64_t id)
{
    const vesk::gis::document::GisLayer *layer = document->layer(id);
    const auto found = engineLayers.find(id);
    if (!layer || found == engineLayers.end())
        return;
    if (isVectorLayer(*layer)) {
        if (const auto kept = keptRecords.find(id); kept != keptRecords.end()) {
            handOverKept(*layer, found->second, kept->second);
        } else {
            document->ensureClassBreaks(id);
            view.engine->setFeatures(found->second, engineFeatures(*layer));
            carried(id);
        }
    }
    applyDisplay(id);
}

// from holds, for each present feature, its place in the previous list or kNew. With {0, 2, kNew}
// the records of old features 0 and 2 are moved over, a third is made and old feature 1 falls
// away. An old place may appear once at most, as its record is moved out. An early return leaves
// updatedLayer at 0, so the next layerChanged rebuilds the layer whole.
void GisMap::updateLayer(uint64_t id, const std::vector<std::size_t> &from)
{
    updatedLayer = 0;
    const vesk::gis::document::GisLayer *layer = document->layer(id);
    const auto found = engineLayers.find(id);
    // Classed colours may follow the features, and map items are kept
    // whole by the document after the update: those are made again whole.
    if (!layer || found == engineLayers.end() || !isVectorLayer(*layer) || layer->style.renderer == 2 ||
        vesk::gis::document::isMapItemsLayer(*layer))
        return;
    const std::vector<vesk::gis::Feature> &features = layer->features.features;
    auto kept = keptRecords.find(id);
    // Checked in full before anything is moved: a wrong count or a place past the old records
    // makes all records anew instead of reading out of range. The first update of a layer goes the
    // same way, with nothing kept yet.
    const bool fits = kept != keptRecords.end() && from.size() == features.size() &&
                      std::all_of(from.begin(), from.end(), [&](std::size_t was) {
                          return was == vesk::gis::document::FeatureUpdate::kNew || was < kept->second.records.size();
                      });
    KeptRecords next;
    // The kept field places and label looks can be reused because a style change throws the kept
    // records away.
    if (fits)
        next.fields = std::move(kept->second.fields);
    else
        next.fields = recordFieldsOf(*layer);
    next.records.reserve(features.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        const std::size_t was = fits ? from[i] : vesk::gis::document::FeatureUpdate::kNew;
        if (was != vesk::gis::document::FeatureUpdate::kNew)
            next.records.push_back(std::move(kept->second.records[was]));
        else
            next.records.push_back(keptRecord(*layer, features[i], next.fields));
    }
    kept = keptRecords.insert_or_assign(id, std::move(next)).first;
    updatingKept = true;
    handOverKept(*layer, found->second, kept->second);
    updatingKept = false;
    applyDisplay(id);
    // Set last, once the engine has the new features, so that the layerChanged handler may skip
    // them.
    updatedLayer = id;
}

// Makes a feature's record without asking for its label icon, which handOverKept does when the
// label is to be carried. A feature that cannot be drawn still gets an entry with drawn unset:
// records and features must keep the same indexes for the next updateLayer.
GisMap::KeptRecord GisMap::keptRecord(const vesk::gis::document::GisLayer &layer, const vesk::gis::Feature &feature,
                                      RecordFields &fields)
{
    KeptRecord kept;
    kept.drawn = recordBody(layer, feature, fields, kept.record, kept.labelOffset, kept.labelVariant);
    if (!kept.drawn || fields.label < 0)
        return kept;
    const QString text = valueText(feature, fields.label, 6).trimmed();
    if (text.isEmpty())
        return kept;
    if (const auto anchor = vesk::gis::measures::anchorPoint(feature.geometry)) {
        kept.labelled = true;
        kept.labelText = cutLabel(text);
        kept.anchor = toGeoPoint(*anchor);
    }
    return kept;
}

// layer and kept are captured by reference, so the engine has to drain the source before
// setFeatures returns; carried also needs the collected icons by then.
void GisMap::handOverKept(const vesk::gis::document::GisLayer &layer, uint64_t engineId, KeptRecords &kept)
{
    struct Walk {
        std::size_t next = 0;
        int labels = 0;
    };
    auto walk = std::make_shared<Walk>();
    view.engine->setFeatures(engineId,
                             vesk::map::engine::FeatureSource(
                                 [this, &layer, &kept, walk](vesk::map::engine::MapFeature &record) {
                                     while (walk->next < kept.records.size()) {
                                         KeptRecord &entry = kept.records[walk->next++];
                                         if (!entry.drawn)
                                             continue;
                                         // A copy, because the entry is needed again at the next
                                         // hand-over. The label is put on the copy, and the entry
                                         // remembers the icon number alone.
                                         record = entry.record;
                                         // The same features carry labels as when the
                                         // layer is made whole: the first ones in order.
                                         if (entry.labelled && walk->labels < maxLabelsPerLayer) {
                                             // An icon found earlier is reused without building
                                             // its key. A label still waiting stays at -1 and is
                                             // asked for again on the next hand-over.
                                             if (entry.labelIcon < 0)
                                                 entry.labelIcon = labelIcon(layer.id, entry.labelText, layer.style,
                                                                             entry.labelOffset, entry.labelVariant, kept.fields);
                                             if (entry.labelIcon >= 0) {
                                                 record.label = vesk::map::engine::FeatureLabel{entry.anchor, entry.labelIcon};
                                                 carrying.push_back(entry.labelIcon);
                                             }
                                             ++walk->labels;
                                         } else {
                                             // Not carried now, its label may go: it is
                                             // looked up again when carried.
                                             entry.labelIcon = -1;
                                         }
                                         return true;
                                     }
                                     return false;
                                 },
                                 kept.records.size()));
    carried(layer.id);
}

void GisMap::applyDisplay(uint64_t id)
{
    const vesk::gis::document::GisLayer *layer = document->layer(id);
    const auto found = engineLayers.find(id);
    if (!layer || found == engineLayers.end())
        return;
    view.engine->setLayerVisible(found->second, layer->visible);
    view.engine->setLayerOpacity(found->second, layer->opacity);
    updateHighlights();
    repaint();
}

// The engine is given the lowest layer first, the reverse of the document's list: A, B, C from the
// top are passed as C, B, A. Service and raster layers are left out.
void GisMap::orderLayers()
{
    const std::vector<const vesk::gis::document::GisLayer *> topFirst = document->layersTopFirst();
    std::vector<uint64_t> ids;
    for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) {
        const auto found = engineLayers.find((*it)->id);
        if (found != engineLayers.end() && isVectorLayer(**it))
            ids.push_back(found->second);
    }
    view.engine->orderFeatureLayers(ids);
}

void GisMap::updateHighlights()
{
    std::vector<vesk::map::engine::Highlight> highlights;
    for (const vesk::gis::document::GisLayer *layer : document->layersTopFirst()) {
        if (!layer->visible || !isVectorLayer(*layer))
            continue;
        const auto &features = layer->features.features;
        for (const uint64_t index : layer->selection) {
            // Ends the walk of this layer's selection, at a stale index as well as at the limit.
            // Further layers are still visited, but with the list full they add nothing.
            if (index >= features.size() || highlights.size() >= maxHighlightParts)
                break;
            for (vesk::map::engine::FeaturePart &part : geometryParts(features[std::size_t(index)].geometry))
                highlights.push_back({part.kind, std::move(part.rings)});
        }
    }
    view.engine->setHighlights(std::move(highlights));
    repaint();
}

// While input asks for painting to wait, requests are folded into one timer shot. When it fires
// the question is put again, so a paint can be put off more than once.
void GisMap::repaint()
{
    if (!view.repaint)
        return;
    if (input.deferring()) {
        if (!owedRepaintTimer.isActive())
            owedRepaintTimer.start(input.leftMs());
        return;
    }
    view.repaint();
}

double GisMap::pixelRatio() const
{
    const double ratio = view.devicePixelRatio ? view.devicePixelRatio() : 1.0;
    return std::isfinite(ratio) ? std::max(ratio, 1.0) : 1.0;
}

QFont GisMap::labelFont(int pixelSize) const
{
    if (view.font)
        return view.font(pixelSize, 700);
    QFont font;
    font.setPixelSize(std::max(pixelSize, 1));
    font.setWeight(QFont::Bold);
    return font;
}

// Makes records straight from the features as the engine asks for them, without keeping them. The
// layer is read by reference while the engine pulls, and the walk is shared so that a copy of the
// callable goes on from the same place. The size passed along is an upper bound, since features
// without drawable parts are skipped.
vesk::map::engine::FeatureSource GisMap::engineFeatures(const vesk::gis::document::GisLayer &layer)
{
    const vesk::gis::FeatureSet &set = layer.features;
    struct Walk {
        RecordFields fields;
        std::size_t next = 0;
    };
    auto walk = std::make_shared<Walk>();
    walk->fields = recordFieldsOf(layer);
    return vesk::map::engine::FeatureSource(
        [this, &layer, walk](vesk::map::engine::MapFeature &record) {
            const std::vector<vesk::gis::Feature> &features = layer.features.features;
            while (walk->next < features.size()) {
                // Reset for each feature because engineRecord sets only what applies to it; the
                // label of the previous one would otherwise carry over.
                record = {};
                if (engineRecord(layer, features[walk->next++], walk->fields, record))
                    return true;
            }
            return false;
        },
        set.features.size());
}

GisMap::RecordFields GisMap::recordFieldsOf(const vesk::gis::document::GisLayer &layer)
{
    const vesk::gis::FeatureSet &set = layer.features;
    const vesk::gis::document::LayerStyle &style = layer.style;
    RecordFields fields;
    fields.label = fieldIndexOf(set, style.labelField);
    fields.rotation = fieldIndexOf(set, style.rotationField);
    fields.value = fieldIndexOf(set, style.valueField);
    fields.icon = fieldIndexOf(set, style.iconField);
    fields.symbol = set.fieldIndex("symbol");
    fields.mapItems = vesk::gis::document::isMapItemsLayer(layer);
    return fields;
}

// Gives the record and its label in one go. The tests for text, anchor and limit must match those
// of keptRecord and handOverKept, or a layer would change which features are labelled when it
// moves from one path to the other.
bool GisMap::engineRecord(const vesk::gis::document::GisLayer &layer, const vesk::gis::Feature &feature, RecordFields &fields,
                          vesk::map::engine::MapFeature &record)
{
    double labelOffset = -1.0;
    int labelVariant = 0;
    if (!recordBody(layer, feature, fields, record, labelOffset, labelVariant))
        return false;
    const int labelField = fields.label;
    int &labels = fields.labels;
    if (labelField >= 0 && labels < maxLabelsPerLayer) {
        const QString text = valueText(feature, labelField, 6).trimmed();
        if (!text.isEmpty()) {
            if (const auto anchor = vesk::gis::measures::anchorPoint(feature.geometry)) {
                vesk::map::engine::FeatureLabel label;
                label.anchor = toGeoPoint(*anchor);
                // A label waiting for a later turn still counts towards the
                // layer's limit, so the same features carry labels either way.
                label.icon = labelIcon(layer.id, cutLabel(text), layer.style, labelOffset, labelVariant, fields);
                if (label.icon >= 0) {
                    record.label = label;
                    carrying.push_back(label.icon);
                }
                ++labels;
            }
        }
    }
    return true;
}

// Fills the geometry, colours, icon and rotation, and tells at what offset and in which variant a
// label is to be painted; the label itself is left to the caller. Styling follows the kind of the
// set, while the parts follow the feature's own geometry.
bool GisMap::recordBody(const vesk::gis::document::GisLayer &layer, const vesk::gis::Feature &feature, const RecordFields &fields,
                        vesk::map::engine::MapFeature &record, double &labelOffset, int &labelVariant)
{
    const vesk::gis::FeatureSet &set = layer.features;
    const vesk::gis::document::LayerStyle &style = layer.style;
    const int rotationField = fields.rotation;
    const int valueField = fields.value;
    const int iconField = fields.icon;
    const int symbolField = fields.symbol;
    const bool mapItems = fields.mapItems;
    record.parts = geometryParts(feature.geometry);
    if (record.parts.empty())
        return false;
    const QColor colour = featureColour(layer, feature);
    labelOffset = -1.0;
    labelVariant = 0;

    const DrawnColours drawn = drawnColours(style, set.kind, colour);
    switch (set.kind) {
    case vesk::gis::GeometryKind::Point: {
        record.fill.colour = packColour(drawn.fill);
        record.stroke.colour = packColour(drawn.stroke);
        record.fill.size = style.size * 0.5;
        // Size 10 gives 7: half the marker and a gap of 2. Shape 5 has just the gap, as
        // markerIconFor anchors it away from the image's middle.
        if (style.size <= 2.0)
            labelOffset = -1.0;
        else if (style.shape == 5)
            labelOffset = 2.0;
        else
            labelOffset = style.size * 0.5 + 2.0;
        // Just the wind barb, shape 7, draws the value; a missing or non-numeric one counts as 0.
        double value = 0.0;
        if (const vesk::gis::Value *v = valueAt(feature, valueField))
            value = vesk::gis::toNumber(*v).value_or(0.0);
        record.icon = markerIcon(style.shape, drawn.fill, drawn.stroke, style.size, value);

        // Map items replace the marker with a pin of size 16 or more. An unknown or missing symbol
        // becomes pt_dot. For a basic symbol of size 32.5 the label offset is 8 + 2 = 10; other
        // pins use 2.
        if (mapItems) {
            QString symbol = symbolField >= 0 ? valueText(feature, symbolField).trimmed() : QString();
            if (!vesk::gis::document::isKnownPin(symbol))
                symbol = QStringLiteral("pt_dot");
            const double s = std::max(16.0, style.size);
            record.icon = pinIcon(symbol, drawn.fill, s);
            labelOffset = vesk::gis::document::isBasicSymbol(symbol) ? s * 16.0 / 65.0 + 2.0 : 2.0;
        }
        // An icon named by the feature is tried after the marker and the pin, so it wins over
        // both; a name for which namedIcon gives a negative number leaves them in place. Variant 2
        // makes paintLabel add five further sizes.
        if (iconField >= 0) {
            const QString text = valueText(feature, iconField);
            if (!text.isEmpty()) {
                const int named = namedIcon(text);
                if (named >= 0) {
                    record.icon = named;
                    labelOffset = 12.0;
                    labelVariant = 2;
                }
            }
        }
        if (rotationField >= 0) {
            const vesk::gis::Value *v = valueAt(feature, rotationField);
            record.rotation = v ? vesk::gis::toNumber(*v).value_or(0.0) : 0.0;
        }
        break;
    }
    case vesk::gis::GeometryKind::Line:
        record.stroke.colour = packColour(drawn.stroke);
        record.stroke.width = style.width;
        record.fill.colour = packColour(drawn.fill);
        break;
    case vesk::gis::GeometryKind::Polygon:
        record.fill.colour = packColour(drawn.fill);
        record.stroke.colour = packColour(drawn.stroke);
        record.stroke.width = style.width;
        break;
    default: break;
    }
    return true;
}

GisMap::DrawnColours GisMap::drawnColours(const vesk::gis::document::LayerStyle &style, vesk::gis::GeometryKind kind,
                                          const QColor &colour)
{
    switch (kind) {
    case vesk::gis::GeometryKind::Point: return {colour, style.stroke};
    case vesk::gis::GeometryKind::Line: return {QColor(0, 0, 0, 0), colour};
    default: {
        // A classed polygon keeps the style's fill opacity and is outlined
        // in a darker shade of its class colour.
        if (style.renderer == 0)
            return {colour, style.stroke};
        QColor fill = colour;
        fill.setAlpha(style.fill.alpha());
        return {fill, colour.darker(115)};
    }
    }
}

// Renderer 0 uses the style's one colour, 1 looks up a category by exact text, 2 picks from a ramp
// by number and 3 reads the colour from the field itself. A field that is unset or absent from the
// feature gives the base colour, while a value that fits no category, or is not a number under
// renderer 2, gives grey.
QColor GisMap::featureColour(const vesk::gis::document::GisLayer &layer, const vesk::gis::Feature &feature) const
{
    const vesk::gis::document::LayerStyle &style = layer.style;
    const QColor base = layer.features.kind == vesk::gis::GeometryKind::Line ? style.stroke : style.fill;
    const int field = fieldIndexOf(layer.features, style.field);
    if (style.renderer == 0 || field < 0 || feature.values.size() <= std::size_t(field))
        return base;
    const vesk::gis::Value &value = feature.values[std::size_t(field)];
    const QColor grey(128, 128, 128);
    switch (style.renderer) {
    case 1: {
        const QString text = QString::fromStdString(vesk::gis::valueToText(value, -1));
        for (const vesk::gis::document::StyleCategory &category : style.categories) {
            if (category.label == text)
                return category.colour;
        }
        return grey;
    }
    case 2: {
        const auto number = vesk::gis::toNumber(value);
        if (!number || style.breaks.empty())
            return grey;
        const auto colours = vesk::gis::measures::colourRamp(style.ramp.toStdString(), int(style.breaks.size()));
        // The clamp keeps the index inside the ramp whatever classOf answers: with five colours -1
        // becomes 0 and 5 becomes 4. It needs at least one colour, and empty breaks were turned
        // away above.
        const int k = std::clamp(vesk::gis::measures::classOf(*number, style.breaks), 0, int(colours.size()) - 1);
        return QColor(colours[std::size_t(k)].r, colours[std::size_t(k)].g, colours[std::size_t(k)].b);
    }
    case 3: return vesk::gis::document::colourFromText(QString::fromStdString(vesk::gis::valueToText(value, -1)), base);
    default: return base;
    }
}

// Callers look the key up first; adding a known key would overwrite its number and leave the
// earlier icon in the engine with no entry here.
int GisMap::registerIcon(std::map<QString, int> &ids, const QString &key, const vesk::map::engine::MapIcon &icon)
{
    const int id = view.engine->addIcon(icon);
    ids[key] = id;
    return id;
}

int GisMap::registerLabel(const QString &key, const vesk::map::engine::MapIcon &icon)
{
    const int id = registerIcon(labelIds, key, icon);
    // Made now, it counts as carried now: it is idle from here until a
    // layer's records carry it.
    labelUse[id] = {key, handOvers};
    return id;
}

// Closes one hand-over: stamps the icons collected in carrying, stores them as the layer's list
// and empties carrying for the next layer. handOvers serves as a clock for finding the labels
// unused longest.
void GisMap::carried(uint64_t layerId)
{
    ++handOvers;
    std::sort(carrying.begin(), carrying.end());
    carrying.erase(std::unique(carrying.begin(), carrying.end()), carrying.end());
    for (const int id : carrying)
        if (const auto use = labelUse.find(id); use != labelUse.end())
            use->second.lastCarried = handOvers;
    if (carrying.empty())
        labelsCarried.erase(layerId);
    else
        labelsCarried[layerId] = carrying;
    carrying.clear();
    // Comes last because the release spares what labelsCarried lists; run earlier, it could remove
    // icons that this layer has just been given.
    releaseIdleLabels();
}

// Spares the icons some layer carries and, of the rest, the kIdleLabelIcons carried most recently.
// If the limit were 3 with five idle, the two carried longest ago would go.
void GisMap::releaseIdleLabels()
{
    // A label painted for a layer that waits is carried once the layer is
    // handed over again: none goes while any waits.
    if (labelUse.size() <= kIdleLabelIcons || labelsWaiting())
        return;
    std::vector<int> carriedNow;
    for (const auto &[layerId, ids] : labelsCarried)
        carriedNow.insert(carriedNow.end(), ids.begin(), ids.end());
    std::sort(carriedNow.begin(), carriedNow.end());
    std::vector<std::pair<uint64_t, int>> idle; // (last carried, icon)
    for (const auto &[id, use] : labelUse)
        if (!std::binary_search(carriedNow.begin(), carriedNow.end(), id))
            idle.push_back({use.lastCarried, id});
    if (idle.size() <= kIdleLabelIcons)
        return;
    const auto last = idle.end() - std::ptrdiff_t(kIdleLabelIcons);
    std::nth_element(idle.begin(), last, idle.end());
    for (auto it = idle.begin(); it != last; ++it) {
        const auto use = labelUse.find(it->second);
        // The key is read from the labelUse entry, so labelIds has to be cleared before that entry
        // is erased.
        labelIds.erase(use->second.key);
        labelUse.erase(use);
        view.engine->removeIcon(it->second);
    }
}

int GisMap::markerIcon(int shape, const QColor &fill, const QColor &stroke, double size, double value)
{
    // A wind barb is keyed by the speed it draws (0 when calm), not by the
    // value rounded to a whole number: 2.7 (calm) and 3.2 (a half barb)
    // round alike but look different.
    const vesk::gis::measures::WindBarb barb = vesk::gis::measures::windBarbParts(shape == 7 ? value : 0.0);
    // Neighbouring features mostly share their marker: the one asked for
    // last is answered without making its key again.
    if (lastMarker.id >= 0 && lastMarker.shape == shape && lastMarker.fill == fill && lastMarker.stroke == stroke &&
        lastMarker.size == size && lastMarker.speed == barb.speed)
        return lastMarker.id;
    const int id = markerIconFor(shape, fill, stroke, size, barb);
    // The remembered number stays good because marker icons, unlike labels, are not removed from
    // the engine here.
    lastMarker = {shape, fill, stroke, size, barb.speed, id};
    return id;
}

int GisMap::markerIconFor(int shape, const QColor &fill, const QColor &stroke, double size,
                          const vesk::gis::measures::WindBarb &barb)
{
    const QString key =
        QStringLiteral("%1|%2|%3|%4|%5")
            .arg(QString::number(shape), vesk::gis::document::colourToText(fill), vesk::gis::document::colourToText(stroke),
                 QString::number(size, 'f', 1), QString::number(barb.speed));
    if (const auto found = iconIds.find(key); found != iconIds.end())
        return found->second;
    if (shape == 7)
        return registerIcon(iconIds, key, toSpriteImage(windBarbImage(barb.speed, barb.calm, fill, 2.0), 2.0, 0.5, 0.5));
    const QImage image = markerImage(shape, fill, stroke, size, 2.0);
    // Shape 5 is anchored off its middle: an image 40 pixels high at size 10 gives 0.5 + 0.25 =
    // 0.75. The height test avoids dividing by 0 for an empty image.
    const double anchorY = shape == 5 && image.height() > 0 ? 0.5 + size / image.height() : 0.5;
    return registerIcon(iconIds, key, toSpriteImage(image, 2.0, 0.5, anchorY));
}

int GisMap::pinIcon(const QString &name, const QColor &colour, double size)
{
    // Only basic symbols are keyed by colour, so another pin has a single image whatever colour is
    // asked for. The sym prefix keeps these keys apart from marker keys, which start with a
    // number, in the same table.
    const QString key =
        QStringLiteral("sym:%1:%2:%3")
            .arg(name, vesk::gis::document::isBasicSymbol(name) ? colour.name() : QString(), QString::number(size, 'f', 1));
    if (const auto found = iconIds.find(key); found != iconIds.end())
        return found->second;
    const double r = pixelRatio();
    return registerIcon(iconIds, key,
                        toSpriteImage(vesk::gis::document::pinImage(name, colour, r * size / 65.0), r, 0.5,
                                      vesk::gis::document::resolvePin(name)));
}

// Answers with the label's icon, or -1 when it has to wait; the caller then hands the feature over
// without a label. The key is the text plus a look, the style part that is made once per offset
// and variant and kept in fields.
int GisMap::labelIcon(uint64_t layerId, const QString &text, const vesk::gis::document::LayerStyle &style, double offset,
                      int variant, RecordFields &fields)
{
    const std::pair<double, int> lookOf{offset, variant};
    auto look = std::find_if(fields.labelLooks.begin(), fields.labelLooks.end(),
                             [&](const auto &entry) { return entry.first == lookOf; });
    if (look == fields.labelLooks.end()) {
        fields.labelLooks.emplace_back(
            lookOf, QStringLiteral("|%1|%2|%3|%4|%5|%6|%7|%8")
                        .arg(QString::number(style.labelSize), vesk::gis::document::colourToText(style.labelColour),
                             QString::number(style.labelHalo ? 1 : 0), QString::number(style.labelPlate ? 1 : 0),
                             QString::number(offset, 'f', 1), QString::number(variant),
                             style.labelHaloColour.name(QColor::HexArgb), QString::number(style.labelHaloWidth, 'f', 2)));
        look = std::prev(fields.labelLooks.end());
    }
    const QString key = text + look->second;
    if (const auto found = labelIds.find(key); found != labelIds.end())
        return found->second;
    // A layer updated in place paints its new labels a slice a turn, as
    // the waiting ones are: its hand-over comes again and again.
    const qint64 budget = updatingKept ? std::min<qint64>(view.labelBudgetMs, waitingSliceMs) : view.labelBudgetMs;
    // A budget of 0 or less switches waiting off and paints at once. Otherwise a new label waits
    // during a hand-over from paintWaitingLabels, when the turn's share is spent, or while input
    // holds painting back.
    if (view.labelBudgetMs > 0 && (handingOverReady || labelTurnSpentMs() >= budget || input.holding())) {
        // With the queue full the label is not stored, but its layer still waits, so the label is
        // asked for again when the layer is next handed over.
        if (waitingKeys.count(key) == 0 && waitingLabels.size() < kMaxWaitingLabels) {
            waitingKeys.insert(key);
            waitingLabels.push_back({key, text, style, offset, variant});
        }
        if (layersWaiting.empty())
            sinceWaitingRefresh.start();
        layersWaiting.insert(layerId);
        if (!waitingTimer.isActive())
            waitingTimer.start(0);
        return -1;
    }
    // A label still queued may be painted here, in a turn with time left:
    // it no longer waits (its queued entry is passed over when reached).
    waitingKeys.erase(key);
    return registerLabel(key, paintLabel(text, style, offset, variant));
}

vesk::map::engine::MapIcon GisMap::paintLabel(const QString &text, const vesk::gis::document::LayerStyle &style, double offset,
                                              int variant) const
{
    const double r = pixelRatio();
    vesk::map::engine::MapIcon sprite = labelSprite(text, style, r, labelFont(style.labelSize), offset);
    // The first sprite has the style's size. Variant 2 adds five with fixed font sizes, each set
    // off by half its symbol size and 1 more: 7 gives 4.5 and 22 gives 12.
    if (variant == 2) {
        static const int sizes[5] = {7, 8, 9, 10, 11};
        static const double symbolSizes[5] = {7, 10, 15, 19, 22};
        for (int i = 0; i < 5; ++i)
            sprite.variants.push_back(labelSprite(text, style, r, labelFont(sizes[i]), symbolSizes[i] * 0.5 + 1.0));
    }
    return sprite;
}

// Time since the first label of this event-loop turn was asked for, whatever else ran in between.
// The callers share one clock, so several layers handed over in one turn share one budget.
qint64 GisMap::labelTurnSpentMs()
{
    if (!labelTurnOpen) {
        // The turn ends when the event loop next runs its posted work.
        labelTurnOpen = true;
        labelTurn.start();
        QTimer::singleShot(0, this, [this] { labelTurnOpen = false; });
    }
    return labelTurn.elapsed();
}

// Each call that input does not hold back does one of two things: hand over the layers that are
// due, or paint one slice of the queue. It starts its timer again while either is left, so the
// work goes on across turns with room for input between them.
void GisMap::paintWaitingLabels()
{
    if (input.holding()) {
        waitingTimer.start(input.leftMs());
        return;
    }
    // Layers of a few thousand features show their labels as they come; a
    // larger one is handed over once, when no label waits.
    std::vector<uint64_t> due;
    // waitingKeys decides, not the queue, which can still hold entries painted elsewhere in the
    // meantime.
    const bool allPainted = waitingKeys.empty();
    if (allPainted || sinceWaitingRefresh.elapsed() >= kWaitingRefreshMs) {
        // With labels left, just the smaller layers and those gone from the document are due. For
        // a gone one refreshLayer does nothing, and being due clears it from layersWaiting.
        for (const uint64_t id : layersWaiting) {
            const vesk::gis::document::GisLayer *layer = document->layer(id);
            if (allPainted || !layer || layer->features.features.size() <= kProgressiveLabelFeatures)
                due.push_back(id);
        }
        sinceWaitingRefresh.start();
    }
    if (!due.empty()) {
        // A turn of its own: handing a layer over takes a while.
        // Labels asked for anew on the way wait for the slices below
        // rather than lengthen this turn.
        for (const uint64_t id : due)
            layersWaiting.erase(id);
        // The due layers left layersWaiting before this, because labelIcon puts a layer back when
        // it still lacks a label; erasing afterwards would lose that.
        handingOverReady = true;
        for (const uint64_t id : due)
            refreshLayer(id);
        handingOverReady = false;
    } else {
        const qint64 slice = std::min<qint64>(view.labelBudgetMs, waitingSliceMs);
        while (!waitingLabels.empty() && labelTurnSpentMs() < slice) {
            WaitingLabel next = std::move(waitingLabels.front());
            waitingLabels.pop_front();
            waitingKeys.erase(next.key);
            if (labelIds.count(next.key) == 0)
                registerLabel(next.key, paintLabel(next.text, next.style, next.offset, next.variant));
        }
    }
    if (!waitingLabels.empty() || !layersWaiting.empty())
        waitingTimer.start(0);
}

// 0 stands for a layer the engine does not have; syncLayers never stores it, as it is the engine's
// answer for a refused layer.
uint64_t GisMap::engineLayer(uint64_t documentLayerId) const
{
    const auto found = engineLayers.find(documentLayerId);
    return found == engineLayers.end() ? 0 : found->second;
}

} // namespace vesk::map::document
