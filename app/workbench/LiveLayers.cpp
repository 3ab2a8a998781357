/*
 * Keeps named layers in a map document filled with content that its callers supply anew each time.
 * A setter finds the layer by the caller's name or adds it, builds features from the given points,
 * lines or shapes, and hands them to the document; setTiles does the same with a tile service and
 * no features. Two records support this: m_renamed leads from the caller's name to the id of a
 * layer the document named differently, and m_shownPoints holds the points last given to a marker
 * layer, so that setPoints can pass on only what changed. Feature layers get their style when they
 * are added, and later calls replace only the content.
 */
#include "app/workbench/LiveLayers.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <utility>

#include "app/workbench/FieldTools.h"
#include "gis/document/GisDocument.h"

namespace vesk::app::workbench {

namespace {

using vesk::gis::Coord;
using vesk::gis::Feature;
using vesk::gis::GeometryKind;

Coord coordOf(const std::pair<double, double> &lonLat)
{
    // The pair carries only longitude and latitude, so the third value is set to NaN rather than
    // to 0, which would read as a real number.
    return Coord{lonLat.first, lonLat.second, std::numeric_limits<double>::quiet_NaN()};
}

// Writes a text attribute when the field exists and the text is not empty.
void putText(Feature &feature, int field, const QString &text)
{
    // The index goes straight into `values`, so the feature must already be sized to its layer's
    // fields, as blankFeature does. An empty text leaves the value as it was.
    if (field >= 0 && !text.isEmpty())
        feature.values[std::size_t(field)] = text.toStdString();
}

Feature blankFeature(int64_t id, vesk::gis::Geometry geometry, std::size_t fieldCount)
{
    Feature feature;
    feature.id = id;
    feature.geometry = std::move(geometry);
    // Gives the feature one value per field of its layer, which putText and the course in
    // pointFeature rely on when they write by index.
    feature.values.resize(fieldCount);
    return feature;
}

// A new layer of `kind` with the item fields, to be styled and added.
vesk::gis::document::GisLayer newItemLayer(GeometryKind kind, bool listed)
{
    vesk::gis::document::GisLayer layer;
    layer.listed = listed;
    layer.features.kind = kind;
    layer.features.fields = itemLayerFields();
    return layer;
}

// The line through each path of two or more points; no parts when none has.
vesk::gis::Geometry lineGeometry(const std::vector<std::vector<std::pair<double, double>>> &paths)
{
    vesk::gis::Geometry geometry;
    geometry.kind = GeometryKind::Line;
    for (const auto &path : paths) {
        // Paths with a single point or none are dropped. With paths of 3, 1 and 2 points the
        // geometry gets two parts; callers check for no parts and then skip the feature.
        if (path.size() < 2)
            continue;
        std::vector<Coord> part;
        part.reserve(path.size());
        for (const auto &lonLat : path)
            part.push_back(coordOf(lonLat));
        geometry.parts.push_back(std::move(part));
    }
    return geometry;
}

// A marker layer's fields by index, -1 for those it lacks.
struct PointFields {
    int name = -1;
    int description = -1;
    int colour = -1;
    int icon = -1;
    int course = -1;
};

// The marker layer's feature made from `point`, numbered `id`.
Feature pointFeature(const PointFields &fields, std::size_t fieldCount, const vesk::gis::document::LivePoint &point, int64_t id)
{
    Feature feature = blankFeature(id, vesk::gis::makePoint(point.lon, point.lat), fieldCount);
    putText(feature, fields.name, point.label);
    putText(feature, fields.description, point.detail);
    putText(feature, fields.colour, point.colour);
    const QString vehicle = vehicleSymbolClass(point.symbol);
    // A vehicle symbol is rewritten to carry its class and colour: "airplane" with the colour
    // "#ff0000" becomes "vehicle-jet:#ff0000". Other symbols are stored as given, and an empty one
    // writes nothing.
    putText(feature, fields.icon, vehicle.isEmpty() ? point.symbol : QStringLiteral("vehicle-%1:%2").arg(vehicle, point.colour));
    // Without a heading the value stays as blankFeature left it, so a missing course is not stored
    // as 0.
    if (fields.course >= 0 && point.heading)
        feature.values[std::size_t(fields.course)] = *point.heading;
    return feature;
}

} // namespace

QString vehicleSymbolClass(const QString &icon)
{
    // Only whole words match, after trimming and lower-casing: " Helicopter " gives "helicopter",
    // while "helicopters" gives an empty text, which pointFeature takes as "not a vehicle".
    const QString key = icon.trimmed().toLower();
    static const std::pair<const char *, const char *> classes[] = {
        {"flight", "jet"},
        {"aircraft", "jet"},
        {"airplane", "jet"},
        {"local_airport", "jet"},
        {"jet", "jet"},
        {"plane", "plane"},
        {"light_aircraft", "plane"},
        {"prop", "plane"},
        {"helicopter", "helicopter"},
        {"rotorcraft", "helicopter"},
        {"drone", "drone"},
        {"uav", "drone"},
        {"uas", "drone"},
        {"quadcopter", "drone"},
    };
    for (const auto &[word, vehicle] : classes)
        if (key == QLatin1String(word))
            return QString::fromLatin1(vehicle);
    return QString();
}

LiveLayers::LiveLayers(vesk::gis::document::GisDocument &document) : m_document(document) {}

// Only live layers count, so a layer of the user's with the same name is passed over. The name is
// tried first and the renamed id second; that id may belong to a layer removed from the document
// meanwhile, hence the check of the pointer.
const vesk::gis::document::GisLayer *LiveLayers::find(const QString &name) const
{
    for (const vesk::gis::document::GisLayer *layer : m_document.layersTopFirst())
        if (layer->live && layer->name == name)
            return layer;
    const auto renamed = m_renamed.find(name);
    if (renamed != m_renamed.end()) {
        const vesk::gis::document::GisLayer *layer = m_document.layer(renamed->second);
        if (layer && layer->live)
            return layer;
    }
    return nullptr;
}

const vesk::gis::document::GisLayer *LiveLayers::add(const QString &name, vesk::gis::document::GisLayer layer)
{
    layer.name = name;
    layer.live = true;
    layer.editable = false;
    // The document names it uniquely, so a user's layer of the same name
    // keeps its name and content; the caller's name still finds this one.
    const uint64_t id = m_document.addLayer(std::move(layer));
    // Read back by id because the name may have changed on adding. When it did not, an entry left
    // by an earlier layer of this name is erased, so that it cannot lead to an old id.
    const vesk::gis::document::GisLayer *added = m_document.layer(id);
    if (added && added->name != name)
        m_renamed[name] = id;
    else
        m_renamed.erase(name);
    return added;
}

template <typename Make>
const vesk::gis::document::GisLayer *LiveLayers::findOrAdd(const QString &name, bool somethingToShow, Make &&make)
{
    // An existing layer is returned even when there is nothing to show, so the setter can empty
    // it; only the making of a new layer is held back. `make` runs only in that last case, so the
    // style is not built on ordinary updates.
    if (const vesk::gis::document::GisLayer *layer = find(name))
        return layer;
    if (!somethingToShow)
        return nullptr;
    return add(name, make());
}

void LiveLayers::setPoints(const QString &name, const std::vector<vesk::gis::document::LivePoint> &points, bool listed,
                           double size, int labelSize, bool halo)
{
    if (name.isEmpty())
        return;
    const vesk::gis::document::GisLayer *layer = findOrAdd(name, !points.empty(), [&] {
        vesk::gis::document::GisLayer created = newItemLayer(GeometryKind::Point, listed);
        // Looked at once, when the layer is made: if at least one of these first points has a
        // symbol, the layer gets the two extra fields and the style reads icon and rotation from
        // them.
        const bool icons = std::any_of(points.begin(), points.end(),
                                       [](const vesk::gis::document::LivePoint &p) { return !p.symbol.isEmpty(); });
        if (icons) {
            created.features.fields.push_back({"icon", vesk::gis::FieldType::Text});
            created.features.fields.push_back({"course", vesk::gis::FieldType::Double});
        }
        vesk::gis::document::LayerStyle style = itemLayerStyle(GeometryKind::Point, 0);
        style.size = size;
        style.labelSize = labelSize;
        if (halo) {
            style.labelPlate = false;
            style.labelHalo = true;
            style.labelColour = QColor(242, 242, 242);
            style.labelHaloColour = QColor(42, 42, 42);
            style.labelHaloWidth = 1.2;
        }
        if (icons) {
            style.iconField = QStringLiteral("icon");
            style.rotationField = QStringLiteral("course");
        }
        created.style = std::move(style);
        return created;
    });
    if (!layer)
        return;
    const auto &set = layer->features;
    const uint64_t layerId = layer->id;
    // Looked up on the layer itself, since a layer made without symbols has no icon or course
    // field and gives -1 for them.
    const PointFields fields{set.fieldIndex("name"), set.fieldIndex("description"), set.fieldIndex("colour"),
                             set.fieldIndex("icon"), set.fieldIndex("course")};
    // A layer just added gets an empty record here and has no features either, so the sizes agree
    // and its first points go through the update below, all of them as new.
    std::vector<vesk::gis::document::LivePoint> &shown = m_shownPoints[layerId];
    // The record is usable only if it stands for the features the document holds, position by
    // position; a differing count shows that it does not.
    if (shown.size() != set.features.size()) {
        // Filled some other way since: made again whole.
        std::vector<Feature> features;
        features.reserve(points.size());
        // Ids are the positions counted from 1, the same numbering the update below gives its new
        // features.
        int64_t id = 1;
        for (const vesk::gis::document::LivePoint &point : points)
            features.push_back(pointFeature(fields, set.fields.size(), point, id++));
        shown = points;
        m_document.replaceFeatures(layerId, std::move(features));
        return;
    }
    // Each marker finds what it was by its label: most often the marker
    // shown at the same place after the last one found, else through an
    // index of the labels made the first time that fails.
    vesk::gis::document::FeatureUpdate update;
    // `from` gets one entry per point, either the old position of an unchanged marker or kNew, and
    // `features` gets one entry per kNew in the same order. The two must grow together.
    update.numbered = true;
    update.from.reserve(points.size());
    std::vector<bool> taken(shown.size(), false);
    QHash<QString, std::size_t> byLabel;
    bool indexed = false;
    std::size_t next = 0;
    // Shown A, B, C and given B, C, D: B is not at position 0 and is found at 1 through the index,
    // C then matches directly at 2, and D is unknown. If B and C are unchanged, `from` is {1, 2,
    // kNew} and only D's feature is built.
    for (std::size_t at = 0; at < points.size(); ++at) {
        const vesk::gis::document::LivePoint &point = points[at];
        std::size_t was = vesk::gis::document::FeatureUpdate::kNew;
        if (next < shown.size() && !taken[next] && shown[next].label == point.label) {
            was = next;
        } else {
            if (!indexed) {
                byLabel.reserve(shown.size());
                for (std::size_t i = 0; i < shown.size(); ++i)
                    if (!byLabel.contains(shown[i].label))
                        byLabel.insert(shown[i].label, i); // the first of a repeated label
                // Built at most once per call, and not at all when the labels come in the same
                // order as before, so a steady list costs one comparison of labels per marker.
                indexed = true;
            }
            // An old marker is used only once. When the first of a repeated label is already
            // taken, a later one counts as new unless it stood right at `next`.
            if (const auto found = byLabel.find(point.label); found != byLabel.end() && !taken[*found])
                was = *found;
        }
        if (was != vesk::gis::document::FeatureUpdate::kNew) {
            taken[was] = true;
            // Never moves back, so a marker found earlier in the list does not send the following
            // ones over positions already passed.
            next = std::max(next, was + 1);
            // The same label is not enough to keep a feature: a marker that moved or otherwise
            // changed falls through and is built again as new, though its old position stays
            // taken.
            if (shown[was] == point) {
                update.from.push_back(was);
                continue;
            }
        }
        update.from.push_back(vesk::gis::document::FeatureUpdate::kNew);
        update.features.push_back(pointFeature(fields, set.fields.size(), point, int64_t(at) + 1));
    }
    // Must be stored with every update, because the next call compares against it; left out,
    // changed markers would be judged by outdated points.
    shown = points;
    m_document.updateFeatures(layerId, std::move(update));
}

void LiveLayers::setLines(const QString &name, const std::vector<vesk::gis::document::LiveLine> &lines, const QColor &colour,
                          double width, bool listed)
{
    if (name.isEmpty())
        return;
    const vesk::gis::document::GisLayer *layer = findOrAdd(name, !lines.empty(), [&] {
        vesk::gis::document::GisLayer created = newItemLayer(GeometryKind::Line, listed);
        vesk::gis::document::LayerStyle style = vesk::gis::document::defaultLayerStyle(GeometryKind::Line, 0);
        style.stroke = colour;
        style.width = width;
        style.labelField = QStringLiteral("name");
        style.labelSize = 10;
        created.style = std::move(style);
        return created;
    });
    if (!layer)
        return;
    const auto &set = layer->features;
    const int nameField = set.fieldIndex("name");
    std::vector<Feature> features;
    int64_t id = 1;
    for (const vesk::gis::document::LiveLine &line : lines) {
        vesk::gis::Geometry geometry = lineGeometry(line.paths);
        // A line without a drawable path gets no feature and uses up no id, so the ids stay
        // consecutive.
        if (geometry.parts.empty())
            continue;
        Feature feature = blankFeature(id++, std::move(geometry), set.fields.size());
        putText(feature, nameField, line.label);
        features.push_back(std::move(feature));
    }
    // Lines are replaced as a whole on each call, and an empty list therefore clears the layer but
    // keeps it in the document.
    m_document.replaceFeatures(layer->id, std::move(features));
}

void LiveLayers::setShapes(const QString &name, vesk::gis::document::LiveShapeKind kind,
                           const std::vector<vesk::gis::document::LiveShape> &shapes,
                           const vesk::gis::document::LiveShapeStyle &style, bool listed)
{
    if (name.isEmpty())
        return;
    const GeometryKind geometryKind = kind == vesk::gis::document::LiveShapeKind::Points  ? GeometryKind::Point
                                      : kind == vesk::gis::document::LiveShapeKind::Lines ? GeometryKind::Line
                                                                                          : GeometryKind::Polygon;
    // A layer holds one kind of geometry, so a change of kind takes the old layer away and lets
    // findOrAdd make another. If there are no shapes in that call, none is made.
    if (const vesk::gis::document::GisLayer *held = find(name); held && held->features.kind != geometryKind)
        remove(name);
    QColor colour(style.colour.trimmed());
    // A text that is no colour falls back to this orange, which is "#f97316" in the text form
    // below.
    if (!colour.isValid())
        colour = QColor(249, 115, 22);
    const QString colourText = colour.name(QColor::HexRgb).toLower();
    const vesk::gis::document::GisLayer *layer = findOrAdd(name, !shapes.empty(), [&] {
        vesk::gis::document::GisLayer created = newItemLayer(geometryKind, listed);
        vesk::gis::document::LayerStyle layerStyle = itemLayerStyle(geometryKind, 0);
        layerStyle.stroke = kind == vesk::gis::document::LiveShapeKind::Points ? QColor(Qt::black) : colour;
        layerStyle.width = style.lineWidth;
        layerStyle.fill = colour;
        if (kind == vesk::gis::document::LiveShapeKind::Areas)
            layerStyle.fill.setAlphaF(float(std::clamp(style.fillOpacity, 0.0, 1.0)));
        // Sizes outside the range are brought to its ends: 2 becomes 4 and 100 becomes 48.
        if (kind == vesk::gis::document::LiveShapeKind::Points)
            layerStyle.size = std::clamp(style.pointSize, 4.0, 48.0);
        layerStyle.labelSize = 11;
        created.style = std::move(layerStyle);
        return created;
    });
    if (!layer)
        return;
    const auto &set = layer->features;
    const int nameField = set.fieldIndex("name"), descriptionField = set.fieldIndex("description"),
              colourField = set.fieldIndex("colour");
    std::vector<Feature> features;
    int64_t id = 1;
    for (const vesk::gis::document::LiveShape &shape : shapes) {
        vesk::gis::Geometry geometry;
        switch (kind) {
        case vesk::gis::document::LiveShapeKind::Points:
            // `continue` inside the switch goes on with the next shape of the surrounding loop, so
            // a shape that cannot be drawn adds no feature and takes no id.
            if (shape.parts.empty() || shape.parts.front().empty())
                continue;
            // Only the first position of the first part is used; further ones in a Points shape
            // are ignored.
            geometry = vesk::gis::makePoint(shape.parts.front().front().first, shape.parts.front().front().second);
            break;
        case vesk::gis::document::LiveShapeKind::Lines:
            geometry = lineGeometry(shape.parts);
            if (geometry.parts.empty())
                continue;
            break;
        case vesk::gis::document::LiveShapeKind::Areas: {
            geometry.kind = GeometryKind::Polygon;
            std::vector<std::vector<Coord>> rings;
            for (const auto &path : shape.parts) {
                if (path.size() < 3)
                    continue;
                std::vector<Coord> ring;
                for (const auto &lonLat : path)
                    ring.push_back(coordOf(lonLat));
                // Closes the ring by repeating its first point: A, B, C becomes A, B, C, A, while
                // a path that already ends at its start is left alone.
                if (path.back() != path.front())
                    ring.push_back(coordOf(path.front()));
                rings.push_back(std::move(ring));
            }
            if (rings.empty())
                continue;
            // All rings of one shape form a single polygon, in the order in which they were given.
            geometry.polygons.push_back(std::move(rings));
            break;
        }
        }
        Feature feature = blankFeature(id++, std::move(geometry), set.fields.size());
        putText(feature, nameField, shape.name);
        putText(feature, descriptionField, shape.description);
        const QColor own(shape.colour.trimmed());
        // The shape's own colour is stored as it was written when it names a valid colour;
        // otherwise the colour of the style passed in this call stands in for it.
        putText(feature, colourField, own.isValid() && !shape.colour.trimmed().isEmpty() ? shape.colour : colourText);
        features.push_back(std::move(feature));
    }
    m_document.replaceFeatures(layer->id, std::move(features));
}

void LiveLayers::setTiles(const QString &name, const QString &url, int maxZoom, double opacity)
{
    if (name.isEmpty())
        return;
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    if (const vesk::gis::document::GisLayer *layer = find(name)) {
        // With the same address and zoom limit only the opacity is set and the layer stays in
        // place. A change in either of them removes it, and a new layer is added under the same
        // name below.
        if (layer->service && layer->service->url == url && layer->service->maxZoom == maxZoom) {
            m_document.setOpacity(layer->id, clamped);
            return;
        }
        remove(name);
    }
    vesk::gis::document::GisLayer created;
    created.listed = true;
    created.service = vesk::gis::document::LayerService{QStringLiteral("xyz"), url, QString(), maxZoom};
    created.opacity = clamped;
    add(name, std::move(created));
}

void LiveLayers::remove(const QString &name)
{
    if (name.isEmpty())
        return;
    const vesk::gis::document::GisLayer *layer = find(name);
    if (!layer)
        return;
    // The id is copied first because the layer pointer must not be used once the document has
    // removed the layer. The lookup also has to precede the erasing, since a renamed layer is
    // found only through m_renamed.
    const uint64_t id = layer->id;
    m_renamed.erase(name);
    m_shownPoints.erase(id);
    m_document.removeLayer(id);
}

} // namespace vesk::app::workbench
