/*
 * Turns a document's layers and search periods into project JSON and back. A layer takes one of
 * four forms: a service, a raster, features embedded as GeoJSON text, or a reference to a local
 * source file. Writing goes through layerToJson, which gives whole objects, while
 * writeDocumentJson hands out the same content as text in pieces. Reading in GisDocument::fromJson
 * rebuilds the layers, picks the matching feature set and lays the stored style over a default
 * one. Entries whose file is missing or too large can be set aside with their index, and
 * writeDocumentJson puts them back at those places.
 */
#include "gis/document/ProjectJson.h"

#include "base/JsonText.h"
#include "gis/document/ImageBytes.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "gis/GeoJsonPoints.h"
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"
#include "gis/document/GisDocument.h"
#include "gis/document/OfflineGdalScope.h"

namespace vesk::gis::document {

namespace {

// Largest values taken from a project for the numbers that size images or
// class lists; far above anything the program itself sets.
constexpr int maxClassCount = 1000;
// An upper limit only: styleFromJson turns a stored size of 5000 into 1000 and leaves 12 as it is.
constexpr double maxPointSize = 1000.0;
constexpr int maxLabelSize = 256;

// A JSON number without a fraction, as an int; empty for anything else.
std::optional<int> readInteger(const QJsonValue &value)
{
    // A text such as "5" is not converted; callers supply their own default through value_or.
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 2.0 passes as 2, while 2.5 gives nothing instead of being rounded.
    if (!std::isfinite(d) || std::trunc(d) != d)
        return std::nullopt;
    // Converting a double outside the int range is undefined behaviour, so the value is clamped
    // first: 1e12 becomes 2147483647.
    return int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// A value of the wrong JSON type counts as missing, so the text "0.5" also gives the default.
double readNumber(const QJsonValue &value, double missing) { return value.isDouble() ? value.toDouble() : missing; }
bool readBool(const QJsonValue &value, bool missing) { return value.isBool() ? value.toBool() : missing; }

// The type names come from fieldTypeName, which fieldsFromJson compares against, so both
// directions agree on the spelling.
QJsonArray fieldsToJson(const std::vector<vesk::gis::Field> &fields)
{
    QJsonArray array;
    for (const vesk::gis::Field &field : fields) {
        array.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(field.name)},
                                 {QStringLiteral("type"), QString::fromLatin1(vesk::gis::fieldTypeName(field.type))}});
    }
    return array;
}

std::vector<vesk::gis::Field> fieldsFromJson(const QJsonArray &array)
{
    std::vector<vesk::gis::Field> fields;
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        const QString name = object.value(QLatin1String("name")).toString();
        // An element that is not an object has an empty name too and is dropped here.
        if (name.isEmpty())
            continue;
        const QString typeName = object.value(QLatin1String("type")).toString();
        // Text is the fallback and therefore not among the candidates below. A new field type must
        // be added to that list, or it reads back as text.
        vesk::gis::FieldType type = vesk::gis::FieldType::Text;
        for (const auto candidate : {vesk::gis::FieldType::Integer, vesk::gis::FieldType::Double, vesk::gis::FieldType::Boolean,
                                     vesk::gis::FieldType::Date}) {
            if (typeName == QLatin1String(vesk::gis::fieldTypeName(candidate)))
                type = candidate;
        }
        fields.push_back({name.toStdString(), type});
    }
    return fields;
}

// The result is empty when the raster has no size, has too few pixel bytes or cannot be encoded as
// PNG.
QString rasterToBase64(const LayerRaster &raster)
{
    if (raster.width <= 0 || raster.height <= 0)
        return {};
    // The factors are widened before multiplying so that a large raster does not overflow int. A
    // raster of 256 × 256 needs 262144 bytes.
    const std::size_t needed = std::size_t(raster.width) * std::size_t(raster.height) * 4;
    if (raster.pixels.size() < needed)
        return {};
    // This image uses the raster's memory without copying it, which is why the byte count is
    // checked first. Rows are packed, so the stride is exactly four bytes per pixel.
    const QImage image(raster.pixels.data(), raster.width, raster.height, raster.width * 4, QImage::Format_RGBA8888);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return QString::fromLatin1(png.toBase64());
}

std::optional<LayerRaster> rasterFromJson(const QJsonObject &object)
{
    // The size is not stored beside the picture; width and height are taken from the decoded PNG.
    const QByteArray png = QByteArray::fromBase64(object.value(QLatin1String("raster")).toString().toLatin1());
    QImage image;
    if (!image.loadFromData(png, "PNG"))
        return std::nullopt;
    const QJsonValue boundsValue = object.value(QLatin1String("bounds"));
    if (!boundsValue.isArray() || boundsValue.toArray().size() != 4)
        return std::nullopt;
    // The order west, south, east, north is the one layerToJson writes; the positions alone carry
    // the meaning.
    const QJsonArray bounds = boundsValue.toArray();
    // The PNG decoder may choose another pixel format, while rasterToBase64 expects four bytes per
    // pixel in RGBA order.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    LayerRaster raster;
    raster.west = bounds.at(0).toDouble();
    raster.south = bounds.at(1).toDouble();
    raster.east = bounds.at(2).toDouble();
    raster.north = bounds.at(3).toDouble();
    raster.width = image.width();
    raster.height = image.height();
    raster.pixels = rgbaBytes(image);
    raster.units = object.value(QLatin1String("units")).toString();
    raster.ramp = object.value(QLatin1String("ramp")).toString();
    raster.lo = readNumber(object.value(QLatin1String("lo")), 0.0);
    raster.hi = readNumber(object.value(QLatin1String("hi")), 0.0);
    return raster;
}

// The set a vector layer object stands for, chosen among what was imported.
std::optional<vesk::gis::FeatureSet> chooseSet(vesk::gis::ImportResult &result, const std::string &sublayer, int geomType)
{
    if (!result.hasValue())
        return std::nullopt;
    // The chosen set is moved out of the result, so a result can be asked only once.
    auto &sets = *result.value();
    // A matching name wins over the geometry kind. If no set has that name, the choice falls
    // through to geomType.
    if (!sublayer.empty()) {
        for (auto &set : sets) {
            if (set.name == sublayer)
                return std::move(set);
        }
    }
    // Zero sets no condition on the kind, and fromJson also passes it when the number is missing,
    // so the first set is taken.
    if (geomType == 0)
        return sets.empty() ? std::nullopt : std::optional(std::move(sets.front()));
    // With any other number the first set of that kind is taken. There is no fallback to another
    // kind, so the result can be empty although sets were imported.
    for (auto &set : sets) {
        if (int(set.kind) == geomType)
            return std::move(set);
    }
    return std::nullopt;
}

} // namespace

// Judges the text alone without looking at the disk, so a path to a file that does not exist still
// counts as local.
bool isLocalSourcePath(const QString &source)
{
    if (source.contains(QLatin1String("://")))
        return false;
    // Both separators are tested because the prefix can be spelled with either on Windows. Case is
    // ignored, so "/VSICURL/" is caught as well.
    if (source.startsWith(QLatin1String("/vsi"), Qt::CaseInsensitive) ||
        source.startsWith(QLatin1String("\\vsi"), Qt::CaseInsensitive))
        return false;
    return true;
}

// The keys must match those styleFromJson looks up; a new style field needs a line in both
// functions.
QJsonObject styleToJson(const LayerStyle &style)
{
    QJsonArray breaks;
    for (const double b : style.breaks)
        breaks.append(b);
    // A category is stored as a pair of label and colour, read back by position.
    QJsonArray categories;
    for (const StyleCategory &category : style.categories)
        categories.append(QJsonArray{category.label, colourToText(category.colour)});
    return QJsonObject{
        {QStringLiteral("renderer"), QString::fromLatin1(rendererName(style.renderer))},
        {QStringLiteral("stroke"), colourToText(style.stroke)},
        {QStringLiteral("fill"), colourToText(style.fill)},
        {QStringLiteral("width"), style.width},
        {QStringLiteral("size"), style.size},
        {QStringLiteral("shape"), style.shape},
        {QStringLiteral("field"), style.field},
        {QStringLiteral("ramp"), style.ramp},
        {QStringLiteral("method"), style.method},
        {QStringLiteral("classes"), style.classes},
        {QStringLiteral("breaks"), breaks},
        {QStringLiteral("categories"), categories},
        {QStringLiteral("labelField"), style.labelField},
        {QStringLiteral("labelSize"), style.labelSize},
        {QStringLiteral("labelPlate"), style.labelPlate},
        {QStringLiteral("labelColour"), colourToText(style.labelColour)},
        {QStringLiteral("labelHalo"), style.labelHalo},
        {QStringLiteral("rotationField"), style.rotationField},
        {QStringLiteral("valueField"), style.valueField},
    };
}

// Missing keys do not all behave alike. Width, size, ramp, classes, label size and label plate
// keep the value of `base`, while field names, breaks and categories become empty even if `base`
// has some.
LayerStyle styleFromJson(const QJsonObject &object, const LayerStyle &base)
{
    const auto value = [&object](const char *key) { return object.value(QLatin1String(key)); };
    LayerStyle style = base;
    style.renderer = rendererFromName(value("renderer").toString());
    style.stroke = colourFromText(value("stroke").toString(), base.stroke);
    style.fill = colourFromText(value("fill").toString(), base.fill);
    style.width = readNumber(value("width"), base.width);
    style.size = std::min(readNumber(value("size"), base.size), maxPointSize);
    // A missing or fractional shape gives 0, not the shape of `base`. Numbers outside 0 to 7 move
    // to the nearer end, so 9 becomes 7.
    style.shape = std::clamp(readInteger(value("shape")).value_or(0), 0, 7);
    style.field = value("field").toString();
    // The type test keeps a ramp stored as empty text apart from a missing one, since toString
    // gives an empty text for both.
    style.ramp = value("ramp").isString() ? value("ramp").toString() : base.ramp;
    // A missing method reads as 2 whatever `base` holds, and 5 becomes 3.
    style.method = std::clamp(readInteger(value("method")).value_or(2), 0, 3);
    style.classes = std::min(readInteger(value("classes")).value_or(base.classes), maxClassCount);
    style.breaks.clear();
    for (const QJsonValue &b : value("breaks").toArray())
        style.breaks.push_back(b.toDouble());
    style.categories.clear();
    for (const QJsonValue &c : value("categories").toArray()) {
        const QJsonArray pair = c.toArray();
        // QJsonArray::at gives an undefined value past the end, so an entry that is too short
        // yields an empty label instead of an invalid access.
        style.categories.push_back({pair.at(0).toString(), colourFromText(pair.at(1).toString(), QColor(0xa0, 0xa0, 0xa4))});
    }
    style.labelField = value("labelField").toString();
    style.labelSize = std::min(readInteger(value("labelSize")).value_or(base.labelSize), maxLabelSize);
    style.labelPlate = readBool(value("labelPlate"), base.labelPlate);
    style.labelColour = colourFromText(value("labelColour").toString(), base.labelColour);
    // A missing halo reads as true, whatever `base` says.
    style.labelHalo = readBool(value("labelHalo"), true);
    style.rotationField = value("rotationField").toString();
    style.valueField = value("valueField").toString();
    return style;
}

namespace {

// Whether the layer's features are stored in its project object.
bool isEmbedded(const GisLayer &l) { return !l.service && !l.raster && (l.source.isEmpty() || l.editable); }

// The layer's project object. `written` (when not null) is cleared when the
// features of an embedded layer could not be turned into GeoJSON: the
// object then holds the empty text, and the layer would be lost on reading.
// With `withoutFeatures` an embedded layer's object lacks its "geojson" text.
QJsonObject layerToJson(const GisLayer &l, bool *written = nullptr, bool withoutFeatures = false)
{
    // The order of the branches below must stay in step with isEmbedded, which is true exactly
    // when the last branch is taken. writeDocumentJson relies on this when it asks for the object
    // without features and writes the text itself.
    QJsonObject object{
        {QStringLiteral("name"), l.name},
        {QStringLiteral("visible"), l.visible},
        {QStringLiteral("opacity"), l.opacity},
        {QStringLiteral("editable"), l.editable},
        {QStringLiteral("style"), styleToJson(l.style)},
    };
    // The kind is stored as its number, so renumbering GeometryKind would change the meaning of
    // projects already saved.
    const int geomType = int(l.features.kind);
    if (l.service) {
        object.insert(QStringLiteral("service"), l.service->service);
        object.insert(QStringLiteral("url"), l.service->url);
        object.insert(QStringLiteral("serviceLayers"), l.service->serviceLayers);
        object.insert(QStringLiteral("maxZoom"), l.service->maxZoom);
    } else if (l.raster) {
        const LayerRaster &r = *l.raster;
        object.insert(QStringLiteral("raster"), rasterToBase64(r));
        object.insert(QStringLiteral("bounds"), QJsonArray{r.west, r.south, r.east, r.north});
        object.insert(QStringLiteral("units"), r.units);
        object.insert(QStringLiteral("ramp"), r.ramp);
        object.insert(QStringLiteral("lo"), r.lo);
        object.insert(QStringLiteral("hi"), r.hi);
    } else if (!l.source.isEmpty() && !l.editable) {
        // Only the reference is stored and the features are read from the file again. The sublayer
        // name and kind let chooseSet find the same set in a file that holds several.
        object.insert(QStringLiteral("source"), l.source);
        object.insert(QStringLiteral("sublayer"), QString::fromStdString(l.features.name));
        object.insert(QStringLiteral("geomType"), geomType);
    } else {
        // An editable layer comes here even when it has a source. Its features are then stored in
        // the project and the source path is not written.
        if (!withoutFeatures) {
            std::string geojson;
            // Plain point sets use the encoder that writeDocumentJson streams from, so both ways
            // of saving encode them alike.
            if (vesk::gis::isPlainPointSet(l.features)) {
                vesk::gis::writePointsGeoJson(l.features, [&geojson](std::string_view piece) {
                    geojson += piece;
                    return true;
                });
            } else {
                geojson = vesk::gis::featureSetToGeoJson(l.features);
            }
            // The flag only reports the failure; the object still gets its "geojson" key, and the
            // caller decides whether to drop it.
            if (geojson.empty() && written)
                *written = false;
            object.insert(QStringLiteral("geojson"), QString::fromStdString(geojson));
        }
        // Needed even for a layer without features, because fromJson rebuilds the empty layer from
        // this number and the field list.
        object.insert(QStringLiteral("geomType"), geomType);
        // The field list beside: GeoJSON without features carries none, and
        // GeoJSON keeps no field types (a text that looks like a date would
        // come back as a date).
        object.insert(QStringLiteral("fields"), fieldsToJson(l.features.fields));
    }
    return object;
}

QJsonArray periodsToJson(const std::vector<SearchPeriod> &periods)
{
    QJsonArray periodArray;
    for (const SearchPeriod &period : periods)
        periodArray.append(QJsonArray{period.name, colourToText(period.colour)});
    return periodArray;
}

// The sentence for a layer whose features cannot be written.
std::string unwritableLayer(const QString &name)
{
    return QStringLiteral("the features of the layer \"%1\" could not be written").arg(name).toStdString();
}

// The project object of the layers (bottom first) and periods; a failure,
// naming the layer, when a layer cannot be written.
base::Result<QJsonObject> checkedJson(const std::vector<const GisLayer *> &layers, const std::vector<SearchPeriod> &periods)
{
    QJsonArray layerArray;
    for (const GisLayer *l : layers) {
        // The flag is set anew for each layer, and the first failure ends the loop, so a partly
        // filled object is not returned.
        bool written = true;
        layerArray.append(layerToJson(*l, &written));
        if (!written)
            return base::Result<QJsonObject>::failure(unwritableLayer(l->name));
    }
    return base::Result<QJsonObject>::success(
        QJsonObject{{QStringLiteral("layers"), layerArray}, {QStringLiteral("periods"), periodsToJson(periods)}});
}

// The view borrows the bytes, so they must outlive it. A temporary passed straight to a call lasts
// until that call returns, which is enough for out(bytesOf(compact(…))).
std::string_view bytesOf(const QByteArray &bytes) { return {bytes.constData(), std::size_t(bytes.size())}; }

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

} // namespace

base::Status writeDocumentJson(const DocumentSnapshot &snapshot, const std::function<void(QJsonObject &)> &edit,
                               const std::vector<UnavailableLayer> &kept, const TextSink &out)
{
    // A failure can come after pieces have been handed out, so the caller must discard what `out`
    // has received by then.
    const base::Status stopped = base::Status::failure(std::string(documentWritingStopped));
    // The final order: the snapshot's layers, each kept object inserted at
    // its index as far as the entries before it allow.
    struct Entry {
        // Exactly one of the two pointers is set. They borrow from `snapshot` and `kept`, which
        // must stay unchanged during the writing.
        const GisLayer *layer = nullptr;
        const QJsonObject *kept = nullptr;
    };
    std::vector<Entry> entries;
    entries.reserve(snapshot.layers.size() + kept.size());
    for (const GisLayer &l : snapshot.layers)
        entries.push_back({&l, nullptr});
    for (const UnavailableLayer &k : kept) {
        // Each index counts in the list as already extended. With layers A and B and kept objects
        // X at 1 and Y at 3, the list grows to A, X, B and then A, X, B, Y. An index past the end
        // appends.
        const std::size_t at = std::size_t(std::clamp<qsizetype>(k.index, 0, qsizetype(entries.size())));
        entries.insert(entries.begin() + std::ptrdiff_t(at), Entry{nullptr, &k.object});
    }

    if (!out("{\"layers\":["))
        return stopped;
    std::string escaped;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && !out(","))
            return stopped;
        // Kept objects go out as they were read; `edit` is not called for them.
        if (entries[i].kept) {
            if (!out(bytesOf(compact(*entries[i].kept))))
                return stopped;
            continue;
        }
        const GisLayer &l = *entries[i].layer;
        // Only embedded plain point sets are streamed. Other embedded features are encoded whole
        // inside layerToJson.
        const bool streamed = isEmbedded(l) && vesk::gis::isPlainPointSet(l.features);
        bool written = true;
        // For a streamed layer the object has no "geojson" member, so `edit` does not see one, and
        // `written` stays true because encoding comes later.
        QJsonObject object = layerToJson(l, &written, streamed);
        if (!written)
            return base::Status::failure(unwritableLayer(l.name));
        if (edit)
            edit(object);
        const QByteArray rest = compact(object);
        if (!streamed) {
            if (!out(bytesOf(rest)))
                return stopped;
            continue;
        }
        // {"geojson":"…", then the other members of the object.
        if (!out("{\"geojson\":\""))
            return stopped;
        // The GeoJSON is a string value inside the document, so each piece is escaped on its way
        // out: a quote becomes a backslash and a quote. Reusing one buffer keeps memory near the
        // size of a piece.
        const bool encoded = vesk::gis::writePointsGeoJson(l.features, [&](std::string_view piece) {
            escaped.clear();
            base::appendJsonStringBody(escaped, piece);
            return out(escaped);
        });
        if (!encoded)
            return stopped;
        // The opening brace has already been written, so the one in `rest` is cut:
        // {"editable":true,…} continues as "editable":true,…}. The comma is always written, so
        // `edit` must leave at least one member in the object.
        if (!out("\",") || !out(bytesOf(rest).substr(1)))
            return stopped;
    }
    QJsonArray periods = periodsToJson(snapshot.periods);
    const QByteArray periodBytes = QJsonDocument(periods).toJson(QJsonDocument::Compact);
    if (!out("],\"periods\":") || !out(bytesOf(periodBytes)) || !out("}"))
        return stopped;
    return base::Status::success();
}

base::Result<QJsonObject> documentJson(const GisDocument &document)
{
    // The pointers borrow the document's layers for the length of this call. Live layers are left
    // out, so positions in the saved array can differ from those in the document.
    std::vector<const GisLayer *> layers;
    for (const GisLayer *l : document.layers()) {
        if (!l->live)
            layers.push_back(l);
    }
    return checkedJson(layers, document.periods());
}

base::Result<QJsonObject> documentJson(const DocumentSnapshot &snapshot)
{
    // There is no test for live layers here, because GisDocument::snapshot has already left them
    // out.
    std::vector<const GisLayer *> layers;
    for (const GisLayer &l : snapshot.layers)
        layers.push_back(&l);
    return checkedJson(layers, snapshot.periods);
}

QJsonObject GisDocument::toJson() const
{
    // Calls layerToJson without the `written` flag, so unlike documentJson it cannot report a
    // layer that failed to encode.
    QJsonArray layerArray;
    for (const auto &l : m_layers) {
        if (!l->live)
            layerArray.append(layerToJson(*l));
    }
    return QJsonObject{{QStringLiteral("layers"), layerArray}, {QStringLiteral("periods"), periodsToJson(m_periods)}};
}

DocumentSnapshot GisDocument::snapshot() const
{
    DocumentSnapshot copy;
    // The count includes live layers, so it is an upper limit that avoids regrowing while whole
    // layers are copied.
    copy.layers.reserve(m_layers.size());
    for (const auto &l : m_layers) {
        if (!l->live)
            copy.layers.push_back(*l);
    }
    copy.periods = m_periods;
    return copy;
}

QJsonObject DocumentSnapshot::toJson() const
{
    // Gives the same shape as GisDocument::toJson and, like it, reports no encoding failure.
    QJsonArray layerArray;
    for (const GisLayer &l : layers)
        layerArray.append(layerToJson(l));
    return QJsonObject{{QStringLiteral("layers"), layerArray}, {QStringLiteral("periods"), periodsToJson(periods)}};
}

QStringList GisDocument::fromJson(const QJsonObject &object, const QString &baseFolder,
                                  std::vector<UnavailableLayer> *unavailable)
{
    // Collects one sentence per refused layer; a refusal does not stop the layers after it from
    // loading.
    QStringList refused;
    // Periods are replaced, but no layer is removed here: the ones read are added to those the
    // document already has.
    m_periods.clear();
    for (const QJsonValue &element : object.value(QLatin1String("periods")).toArray()) {
        const QJsonArray pair = element.toArray();
        m_periods.push_back({pair.at(0).toString(), colourFromText(pair.at(1).toString(), QColor(0xff, 0, 0))});
    }
    emit periodsChanged();

    // Must live through the whole loop, since its count of refused requests is compared around
    // each file that is opened.
    const OfflineGdalScope offline;
    const QJsonArray layerArray = object.value(QLatin1String("layers")).toArray();
    // The index is the position in the stored array, not in the document. Skipped entries count
    // too, so an index put in `unavailable` is the one writeDocumentJson needs to restore the
    // place.
    for (qsizetype index = 0; index < layerArray.size(); ++index) {
        const QJsonObject o = layerArray.at(index).toObject();
        const auto value = [&o](const char *key) { return o.value(QLatin1String(key)); };
        GisLayer layer;
        layer.name = value("name").toString();
        layer.visible = readBool(value("visible"), true);
        layer.opacity = readNumber(value("opacity"), 1.0);
        layer.editable = readBool(value("editable"), false);
        const int geomType = readInteger(value("geomType")).value_or(0);

        if (o.contains(QLatin1String("service"))) {
            LayerService service;
            service.service = value("service").toString();
            service.url = value("url").toString();
            service.serviceLayers = value("serviceLayers").toString();
            service.maxZoom = readInteger(value("maxZoom")).value_or(19);
            layer.service = std::move(service);
            addLayer(std::move(layer));
            continue;
        }
        if (o.contains(QLatin1String("raster"))) {
            std::optional<LayerRaster> raster = rasterFromJson(o);
            if (!raster)
                continue;
            layer.raster = std::move(raster);
            addLayer(std::move(layer));
            continue;
        }

        vesk::gis::ImportResult imported;
        // Embedded text takes precedence: "source" is not looked at when "geojson" is present.
        const bool embedded = o.contains(QLatin1String("geojson"));
        // Layers written with their field list keep its types: dates are
        // read as the texts they were written as, and become dates again
        // only where the list says so.
        const bool typed = embedded && o.contains(QLatin1String("fields"));
        if (embedded) {
            imported = vesk::gis::importText(value("geojson").toString().toStdString(), "layer.geojson", typed);
        } else {
            const QString stored = value("source").toString();
            if (stored.isEmpty())
                continue; // no data file to read
            QString path = stored;
            // With the base folder "/home/p", the stored "../a.gpkg" becomes "/home/a.gpkg".
            if (QDir::isRelativePath(path))
                path = QDir::cleanPath(QDir(baseFolder).filePath(path));
            const auto refuse = [&] {
                refused << tr("The layer \"%1\" was not loaded: its source %2 is not a file on this computer.")
                               .arg(layer.name.isEmpty() ? QStringLiteral("Layer") : layer.name, stored);
            };
            if (!isLocalSourcePath(stored) || !isLocalSourcePath(path)) {
                refuse();
                continue;
            }
            // A missing file is set aside only when the caller passes a list. Otherwise opening is
            // tried, and an import without a value adds no layer.
            if (unavailable && !QFileInfo::exists(path)) {
                unavailable->push_back({index, o});
                continue;
            }
            // The layer keeps the resolved path, which is also what layerToJson writes later.
            layer.source = path;
            // A local file may still point at the network (a .vrt naming a
            // URL): what asked for it is refused like a network source.
            const int refusedBefore = offline.refusedRequests();
            imported = vesk::gis::openDataFile(QDir::toNativeSeparators(path).toStdString());
            // The count runs on across layers, hence the comparison with its value just before
            // opening. If it goes from 2 to 3, this layer is refused even when the import returned
            // features.
            if (offline.refusedRequests() != refusedBefore) {
                refuse();
                continue;
            }
        }
        // Must come before chooseSet, which gives nothing for a failed import; the layer would
        // then be skipped without a message.
        if (vesk::gis::refusedForSize(imported)) {
            // Too large to hold now: said so, and in a session kept as it was
            // read for the next save, so the layer is not lost.
            refused << tr("The layer \"%1\" was not loaded: %2.")
                           .arg(layer.name.isEmpty() ? QStringLiteral("Layer") : layer.name,
                                QString::fromStdString(imported.error()));
            if (unavailable)
                unavailable->push_back({index, o});
            continue;
        }
        std::optional<vesk::gis::FeatureSet> chosen = chooseSet(imported, value("sublayer").toString().toStdString(), geomType);
        if (!chosen && embedded && o.contains(QLatin1String("fields"))) {
            // A drawn layer saved without features: rebuild it empty.
            vesk::gis::FeatureSet empty;
            // A number outside 0 to 3 is not cast to the enum: 7 gives None.
            empty.kind = geomType >= 0 && geomType <= 3 ? vesk::gis::GeometryKind(geomType) : vesk::gis::GeometryKind::None;
            empty.fields = fieldsFromJson(value("fields").toArray());
            chosen = std::move(empty);
        }
        if (!chosen)
            continue;
        if (typed) {
            const std::vector<vesk::gis::Field> declared = fieldsFromJson(value("fields").toArray());
            for (vesk::gis::Field &field : chosen->fields) {
                for (const vesk::gis::Field &stored : declared) {
                    // Only text fields declared as dates are changed. For other differences the
                    // imported type stays, whatever the list says.
                    if (stored.name == field.name && stored.type == vesk::gis::FieldType::Date &&
                        field.type == vesk::gis::FieldType::Text)
                        field.type = vesk::gis::FieldType::Date;
                }
            }
        }
        layer.features = std::move(*chosen);
        // The features must be moved in first, because the default style depends on their kind. It
        // also depends on how many layers the document holds by now, so loading order matters for
        // values the stored style lacks.
        layer.style = styleFromJson(value("style").toObject(), defaultLayerStyle(layer.features.kind, unsigned(m_layers.size())));
        addLayer(std::move(layer));
    }
    return refused;
}

} // namespace vesk::gis::document
