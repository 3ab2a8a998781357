#include "gis/VectorImport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <iterator>
#include <thread>
#include <utility>

#include <cerrno>

#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "gis/FileNames.h"
#include "gis/GdalSetup.h"
#include "gis/GdalHandles.h"
#include "gis/OgrGeometry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::gis {

namespace {

constexpr const char *kNotVector = "not a vector format VESK Dididovevov can read";

// Text taken from a source is held as UTF-8. A source that hands over other
// bytes (a CSV or GeoJSON file saved in a legacy code page) is read as
// Latin-1, which keeps every byte and gives readable text in most cases.
std::string utf8Text(const char *text)
{
    if (text == nullptr)
        return {};
    if (CPLIsUTF8(text, -1))
        return text;
    char *recoded = CPLRecode(text, CPL_ENC_ISO8859_1, CPL_ENC_UTF8);
    std::string result = recoded != nullptr ? recoded : "";
    CPLFree(recoded);
    return result;
}

// The sentence an import refused for its size fails with is these two
// around what it holds too much of and the limit (refusedForSize reads it).
constexpr std::string_view kRefusalStart = "the file holds more ";
constexpr std::string_view kRefusalEnd = " VESK Dididovevov reads from one file; it was not opened";

// The running totals of what an import holds against its limits. The first
// limit crossed is kept as the sentence the import fails with.
class ImportBudget {
public:
    // What the readers of the parts of one layer hold together while they
    // read at once, each through its own budget.
    struct Together {
        std::atomic<std::size_t> text{0};
        std::atomic<std::size_t> total{0};
    };

    explicit ImportBudget(const ImportLimits &limits, Together *together = nullptr) : m_limits(limits), m_together(together) {}

    // Also true once the import was asked to stop.
    bool exceeded() const { return !m_refusal.empty() || stopped(); }
    std::string refusal() const { return m_refusal.empty() && stopped() ? std::string(kImportStopped) : m_refusal; }

    // What a text of `size` bytes takes beyond its value.
    static std::size_t textCost(std::size_t size) { return size > Text::kInPlace ? size + 16 : 0; }

    // Whether a text of `size` bytes still fits; when it does not, the
    // import is refused.
    bool fitsText(std::size_t size)
    {
        const std::size_t cost = textCost(size);
        const std::size_t held = m_together ? m_together->text.load() : m_text;
        if (cost > m_limits.textBytes - std::min(held, m_limits.textBytes)) {
            refuse("attribute text", m_limits.textBytes);
            return false;
        }
        return !exceeded();
    }
    // Adds a text that fitted.
    void addText(std::size_t size)
    {
        const std::size_t cost = textCost(size);
        m_text += cost;
        if (m_together)
            m_together->text += cost;
        add(cost);
    }
    // Adds what a feature takes besides its texts.
    // With readers together, the limits hold for what they all hold: each
    // stops once they hold more together.
    void add(std::size_t bytes)
    {
        m_total += bytes;
        const std::size_t text = m_together ? m_together->text.load() : m_text;
        const std::size_t total = m_together ? (m_together->total += bytes) : m_total;
        if (text > m_limits.textBytes)
            refuse("attribute text", m_limits.textBytes);
        else if (total > m_limits.totalBytes)
            refuse("features and values", m_limits.totalBytes);
    }

    // Limits as large as what is left of these, for the readers of parts
    // whose holdings are added here once they are done.
    ImportLimits limitsLeft() const
    {
        return {m_limits.textBytes - std::min(m_text, m_limits.textBytes),
                m_limits.totalBytes - std::min(m_total, m_limits.totalBytes), m_limits.stop};
    }
    // Adds what such a reader held.
    void addHeld(const ImportBudget &part)
    {
        m_text += part.m_text;
        add(part.m_total);
    }

private:
    bool stopped() const { return m_limits.stop != nullptr && m_limits.stop->load(std::memory_order_relaxed); }
    static std::string sizeText(std::size_t bytes)
    {
        if (bytes >= (std::size_t(1) << 30) && bytes % (std::size_t(1) << 30) == 0)
            return std::to_string(bytes >> 30) + " GB";
        if (bytes >= (std::size_t(1) << 20) && bytes % (std::size_t(1) << 20) == 0)
            return std::to_string(bytes >> 20) + " MB";
        if (bytes >= 1024 && bytes % 1024 == 0)
            return std::to_string(bytes >> 10) + " kB";
        return std::to_string(bytes) + " bytes";
    }
    void refuse(const char *what, std::size_t limit)
    {
        if (m_refusal.empty())
            m_refusal = std::string(kRefusalStart) + what + " than the " + sizeText(limit) + std::string(kRefusalEnd);
    }

    ImportLimits m_limits;
    Together *m_together = nullptr;
    std::size_t m_text = 0;
    std::size_t m_total = 0;
    std::string m_refusal;
};

FieldType fieldTypeOf(OGRFieldType type, OGRFieldSubType subType)
{
    switch (type) {
    case OFTInteger: return subType == OFSTBoolean ? FieldType::Boolean : FieldType::Integer;
    case OFTInteger64: return FieldType::Integer;
    case OFTReal: return FieldType::Double;
    case OFTDate:
    case OFTTime:
    case OFTDateTime: return FieldType::Date;
    default: return FieldType::Text;
    }
}

// A text is measured before it is copied: one that does not fit any more
// gives null and leaves the budget refused.
Value readFieldValue(OGRFeature &feature, int index, FieldType type, ImportBudget &budget)
{
    if (!feature.IsFieldSetAndNotNull(index))
        return std::monostate{};
    switch (type) {
    case FieldType::Integer: return static_cast<int64_t>(feature.GetFieldAsInteger64(index));
    case FieldType::Double: return feature.GetFieldAsDouble(index);
    case FieldType::Boolean: return feature.GetFieldAsInteger(index) != 0;
    default: {
        const char *raw = feature.GetFieldAsString(index);
        if (raw == nullptr || !budget.fitsText(std::strlen(raw)))
            return std::monostate{};
        std::string text = utf8Text(raw);
        if (!budget.fitsText(text.size()))
            return std::monostate{};
        budget.addText(text.size());
        return Text(text);
    }
    }
}

// What a feature's record, values and coordinates take in the model; its
// texts are counted as they are read.
std::size_t featureCost(std::size_t valueCount, const Geometry &geometry)
{
    const std::size_t vertices = geometry.vertexCount();
    return sizeof(Feature) + valueCount * sizeof(Value) + (vertices > 1 ? vertices * sizeof(Coord) : 0);
}

std::string findInZip(const std::string &zipPath, std::initializer_list<std::string_view> extensions)
{
    std::vector<std::string> folders{"/vsizip/" + zipPath};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        char **names = VSIReadDir(folder.c_str());
        for (char **name = names; name != nullptr && *name != nullptr; ++name) {
            const std::string candidate = folder + "/" + *name;
            const std::string ext = fileExtension(*name);
            for (std::string_view wanted : extensions) {
                if (ext == wanted) {
                    CSLDestroy(names);
                    return candidate;
                }
            }
            VSIStatBufL stat;
            if (VSIStatL(candidate.c_str(), &stat) == 0 && (stat.st_mode & 0x4000) != 0)
                folders.push_back(candidate);
        }
        CSLDestroy(names);
    }
    return {};
}

std::string unconvertible(const std::string &layerName)
{
    return "layer \"" + layerName + "\" is in a coordinate system that cannot be converted to WGS84";
}

// What reading a source layer makes: up to three sets (points, lines,
// polygons) and one table, and the features left out.
struct LayerRead {
    FeatureSet sets[4];
    int reserved = -1; // the set room was reserved in, or -1
    std::size_t leftOut = 0;
    std::size_t unreadable = 0;
};

// The layer's coordinate conversion to `target`: none when it is already
// there; false when it cannot be made.
bool transformationOf(OGRLayer &layer, const OGRSpatialReference &target, TransformationPtr &transformation)
{
    if (const OGRSpatialReference *source = layer.GetSpatialRef(); source != nullptr && !source->IsSame(&target)) {
        std::unique_ptr<OGRSpatialReference> clone(source->Clone());
        clone->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        transformation.reset(OGRCreateCoordinateTransformation(clone.get(), &target));
        if (!transformation)
            return false;
    }
    return true;
}

// Sets named `name` with the layer's fields, one a kind.
void startSets(OGRLayer &layer, const std::string &name, LayerRead &read)
{
    std::vector<Field> fields;
    OGRFeatureDefn *definition = layer.GetLayerDefn();
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        const OGRFieldDefn *field = definition->GetFieldDefn(i);
        fields.push_back(Field{utf8Text(field->GetNameRef()), fieldTypeOf(field->GetType(), field->GetSubType())});
    }
    const GeometryKind kinds[4] = {GeometryKind::Point, GeometryKind::Line, GeometryKind::Polygon, GeometryKind::None};
    for (int k = 0; k < 4; ++k) {
        read.sets[k].name = name;
        read.sets[k].kind = kinds[k];
        read.sets[k].fields = fields;
    }
}

// Room for `count` features in the set the layer's declared geometry type
// fills, so that a large layer is not copied each time its list grows. The
// count comes from the file: a claim past the cap only reserves the cap.
void reserveFor(OGRLayer &layer, GIntBig count, LayerRead &read)
{
    constexpr GIntBig kMaxReserved = GIntBig(1) << 21;
    if (count <= 0)
        return;
    int declared = 3;
    switch (wkbFlatten(layer.GetGeomType())) {
    case wkbPoint:
    case wkbMultiPoint: declared = 0; break;
    case wkbLineString:
    case wkbMultiLineString: declared = 1; break;
    case wkbPolygon:
    case wkbMultiPolygon: declared = 2; break;
    case wkbNone: declared = 3; break;
    default: declared = -1; break;
    }
    if (declared >= 0) {
        read.sets[declared].features.reserve(std::size_t(std::min(count, kMaxReserved)));
        read.reserved = declared;
    }
}

// Reads the layer's features from where its reading stands into `read`.
// Stops as soon as `budget` is exceeded; the caller then drops the result.
void readFeatures(OGRLayer &layer, OGRCoordinateTransformation *transformation, LayerRead &read, ImportBudget &budget)
{
    const std::size_t fieldCount = read.sets[0].fields.size();
    FeatureSet &table = read.sets[3];
    int64_t ordinal = 0;
    // A failure that GDAL reports while reading a feature (a truncated or
    // damaged file) means its geometry or values are not what the file meant
    // to hold: such a feature is left out and counted, not imported as a
    // feature without geometry.
    auto next = [&layer] {
        CPLErrorReset();
        return FeaturePtr(layer.GetNextFeature());
    };
    for (FeaturePtr source = next(); source; source = next()) {
        if (budget.exceeded())
            return;
        ++ordinal;
        if (CPLGetLastErrorType() >= CE_Failure) {
            ++read.unreadable;
            continue;
        }
        Feature feature;
        feature.values.reserve(fieldCount);
        for (std::size_t i = 0; i < fieldCount && !budget.exceeded(); ++i)
            feature.values.push_back(readFieldValue(*source, static_cast<int>(i), read.sets[0].fields[i].type, budget));
        if (budget.exceeded())
            return;
        const GIntBig fid = source->GetFID();
        feature.id = fid == OGRNullFID ? ordinal : static_cast<int64_t>(fid);

        OGRGeometry *geometry = source->GetGeometryRef();
        if (geometry == nullptr || geometry->IsEmpty()) {
            budget.add(featureCost(fieldCount, feature.geometry));
            if (budget.exceeded())
                return;
            table.features.push_back(std::move(feature));
            continue;
        }
        if (transformation && geometry->transform(transformation) != OGRERR_NONE) {
            ++read.leftOut;
            continue;
        }
        GeometrySplit split;
        splitOgrGeometry(geometry, split);
        Geometry *byKind[3] = {&split.points, &split.lines, &split.polygons};
        int last = -1;
        for (int k = 0; k < 3; ++k)
            if (!byKind[k]->isEmpty())
                last = k;
        // A feature of one kind (the usual case) keeps its values; one of
        // several kinds gives a copy of them to each kind but the last.
        bool copied = false;
        for (int k = 0; k <= last; ++k) {
            if (byKind[k]->isEmpty())
                continue;
            // The first set's values were counted as they were read; each
            // copy for a further set counts its texts again.
            if (copied)
                for (const Value &value : feature.values)
                    if (const Text *text = std::get_if<Text>(&value))
                        budget.addText(text->size());
            copied = true;
            budget.add(featureCost(fieldCount, *byKind[k]));
            if (budget.exceeded())
                return;
            Feature part;
            part.id = feature.id;
            part.values = k == last ? std::move(feature.values) : feature.values;
            part.geometry = std::move(*byKind[k]);
            read.sets[k].features.push_back(std::move(part));
        }
    }
}

// The warnings of what was left out and the filled sets of a read layer,
// appended to `result`.
void finishLayer(const std::string &layerName, LayerRead &read, ImportResult &result)
{
    // Fewer features than the file claimed: the room left over is given back.
    if (read.reserved >= 0 && read.sets[read.reserved].features.capacity() > read.sets[read.reserved].features.size() + 1024)
        read.sets[read.reserved].features.shrink_to_fit();

    if (read.unreadable > 0)
        result.addWarning(std::to_string(read.unreadable) + " features of \"" + layerName +
                          "\" could not be read and were left out");
    if (read.leftOut > 0)
        result.addWarning(std::to_string(read.leftOut) + " features of \"" + layerName +
                          "\" could not be placed in WGS84 and were left out");

    const char *suffixes[3] = {" (points)", " (lines)", " (polygons)"};
    int filled = 0;
    for (int k = 0; k < 3; ++k)
        if (!read.sets[k].features.empty())
            ++filled;
    for (int k = 0; k < 3; ++k) {
        if (read.sets[k].features.empty())
            continue;
        if (filled > 1)
            read.sets[k].name += suffixes[k];
        result.value()->push_back(std::move(read.sets[k]));
    }
    if (filled == 0 && !read.sets[3].features.empty())
        result.value()->push_back(std::move(read.sets[3]));
}

// Reads one source layer into up to three sets (points, lines, polygons) or
// one table, appended to `result`.
// Stops as soon as `budget` is exceeded; the caller then drops the result.
void importLayer(OGRLayer &layer, const std::string &name, const OGRSpatialReference &target, ImportResult &result,
                 ImportBudget &budget)
{
    const std::string layerName = utf8Text(layer.GetName());
    TransformationPtr transformation;
    if (!transformationOf(layer, target, transformation)) {
        result.addWarning(unconvertible(layerName));
        return;
    }
    LayerRead read;
    startSets(layer, name, read);
    reserveFor(layer, layer.TestCapability(OLCFastFeatureCount) ? layer.GetFeatureCount(FALSE) : -1, read);
    layer.ResetReading();
    readFeatures(layer, transformation.get(), read, budget);
    if (!budget.exceeded())
        finishLayer(layerName, read, result);
}

// A GeoPackage layer of many features is read by several readers at once,
// each over a handle of its own on a band of the FIDs, in FID order; the
// bands are joined in their order, which is the order one reader reads the
// layer in (its rows by FID). How many features make a band at least, and
// the most bands.
constexpr GIntBig kFeaturesPerBand = 60000;
constexpr unsigned kMaxBands = 8;

// An SQL name in double quotes, its quotes doubled: the layer's FID column
// comes from the file.
std::string quotedName(const char *name)
{
    std::string quoted = "\"";
    for (const char *c = name; *c != '\0'; ++c) {
        if (*c == '"')
            quoted += '"';
        quoted += *c;
    }
    return quoted + "\"";
}

// Reads the layer `index` of the GeoPackage `path` (opened with `options`)
// in bands, as importLayer would, into `result`, adding what it holds to
// `budget`. False, with `result` and `budget` untouched, when the layer is
// not one to read so (another format, few features, no FID column) or a
// band could not be read in full (a handle that did not open, a limit
// reached): importLayer then reads it alone.
bool importLayerInBands(GDALDataset &dataset, const std::string &path, char **options, int index, OGRLayer &layer,
                        const std::string &name, const OGRSpatialReference &target, ImportResult &result, ImportBudget &budget)
{
    GDALDriver *driver = dataset.GetDriver();
    const char *fidColumn = layer.GetFIDColumn();
    if (driver == nullptr || std::strcmp(driver->GetDescription(), "GPKG") != 0 || fidColumn == nullptr || *fidColumn == '\0' ||
        !layer.TestCapability(OLCFastFeatureCount))
        return false;
    const GIntBig count = layer.GetFeatureCount(FALSE);
    const unsigned bands = unsigned(std::clamp<GIntBig>(
        std::min<GIntBig>(GIntBig(std::max(1u, std::thread::hardware_concurrency())), count / kFeaturesPerBand), 1, kMaxBands));
    if (bands < 2)
        return false;
    // The FIDs' extent, from the layer's first and last feature by FID.
    GIntBig lowest = 0, highest = 0;
    {
        const std::string column = quotedName(fidColumn);
        const std::string sql = "SELECT MIN(" + column + "), MAX(" + column + ") FROM " + quotedName(layer.GetName());
        OGRLayer *extent = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
        if (extent == nullptr)
            return false;
        FeaturePtr row(extent->GetNextFeature());
        const bool known = row && row->GetFieldCount() == 2 && row->IsFieldSetAndNotNull(0) && row->IsFieldSetAndNotNull(1);
        if (known) {
            lowest = row->GetFieldAsInteger64(0);
            highest = row->GetFieldAsInteger64(1);
        }
        row.reset();
        dataset.ReleaseResultSet(extent);
        if (!known || highest < lowest)
            return false;
    }
    const std::string layerName = utf8Text(layer.GetName());
    const GIntBig span = highest - lowest + 1;
    struct Band {
        LayerRead read;
        ImportBudget budget;
        bool done = false;
        bool convertible = true;
    };
    // The helper readers work under the calling thread's GDAL configuration
    // (its network gate and shapefile index setting among it).
    OptionList callerConfig;
    callerConfig.list = CPLGetThreadLocalConfigOptions();
    ImportBudget::Together together;
    std::vector<Band> parts;
    parts.reserve(bands);
    for (unsigned b = 0; b < bands; ++b)
        parts.push_back(Band{LayerRead{}, ImportBudget(budget.limitsLeft(), &together), false, true});
    const auto readBand = [&](unsigned b) {
        Band &band = parts[b];
        GdalErrorCapture quiet;
        DatasetPtr own(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, options, nullptr));
        OGRLayer *part = own ? own->GetLayer(index) : nullptr;
        if (part == nullptr)
            return;
        TransformationPtr transformation;
        if (!transformationOf(*part, target, transformation)) {
            band.convertible = false;
            return;
        }
        const GIntBig from = lowest + span / bands * b + std::min<GIntBig>(b, span % bands);
        const GIntBig to = lowest + span / bands * (b + 1) + std::min<GIntBig>(b + 1, span % bands);
        const std::string column = quotedName(part->GetFIDColumn());
        const std::string filter = column + " >= " + std::to_string(from) + " AND " + column + " < " + std::to_string(to);
        if (part->SetAttributeFilter(filter.c_str()) != OGRERR_NONE)
            return;
        startSets(*part, name, band.read);
        reserveFor(*part, std::min(count, to - from), band.read);
        part->ResetReading();
        readFeatures(*part, transformation.get(), band.read, band.budget);
        band.done = !band.budget.exceeded();
    };
    {
        std::vector<std::thread> readers;
        for (unsigned b = 1; b < bands; ++b)
            readers.emplace_back([&readBand, &callerConfig, b] {
                CPLSetThreadLocalConfigOptions(callerConfig.list);
                readBand(b);
                CPLSetThreadLocalConfigOptions(nullptr);
            });
        readBand(0);
        for (std::thread &reader : readers)
            reader.join();
    }
    ImportBudget joined = budget;
    // Readers that stopped at a limit held more together than it allows:
    // the layer as a whole holds more still, and is refused at once rather
    // than read again alone up to the same limit.
    if (std::any_of(parts.begin(), parts.end(), [](const Band &band) { return band.budget.exceeded(); })) {
        for (const Band &band : parts)
            joined.addHeld(band.budget);
        if (!joined.exceeded())
            return false;
        budget = joined;
        return true;
    }
    for (Band &band : parts) {
        if (!band.convertible) {
            result.addWarning(unconvertible(layerName));
            return true;
        }
        if (!band.done)
            return false;
        joined.addHeld(band.budget);
        if (joined.exceeded())
            return false;
    }
    LayerRead read;
    startSets(layer, name, read);
    for (int k = 0; k < 4; ++k) {
        std::size_t total = 0;
        for (const Band &band : parts)
            total += band.read.sets[k].features.size();
        std::vector<Feature> &into = read.sets[k].features;
        into.reserve(total);
        for (Band &band : parts) {
            std::vector<Feature> &from = band.read.sets[k].features;
            std::move(from.begin(), from.end(), std::back_inserter(into));
            std::vector<Feature>().swap(from);
        }
    }
    for (const Band &band : parts) {
        read.leftOut += band.read.leftOut;
        read.unreadable += band.read.unreadable;
    }
    budget = joined;
    finishLayer(layerName, read, result);
    return true;
}

std::atomic<unsigned long long> textCounter{0};

} // namespace

ImportResult importVectorFile(const std::string &path, const std::string &defaultName, char **options,
                              const std::string &layerFilter, const ImportLimits &limits)
{
    ensureGdalSetup();
    ImportResult result = ImportResult::success({});
    GdalErrorCapture capture;
    ShapefileIndexGuard shapefileIndex(path);
    DatasetPtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR, nullptr, options, nullptr));
    if (!dataset) {
        return ImportResult::failure(capture.text().empty() ? kNotVector : capture.text());
    }

    OGRSpatialReference target;
    target.importFromEPSG(4326);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    ImportBudget budget(limits);
    const int layerCount = dataset->GetLayerCount();
    for (int i = 0; i < layerCount; ++i) {
        OGRLayer *layer = dataset->GetLayer(i);
        if (layer == nullptr)
            continue;
        if (!layerFilter.empty() && layerFilter != layer->GetName())
            continue;
        const std::string name = (layerCount > 1 || !layerFilter.empty()) ? utf8Text(layer->GetName()) : defaultName;
        if (!importLayerInBands(*dataset, path, options, i, *layer, name, target, result, budget))
            importLayer(*layer, name, target, result, budget);
        if (budget.exceeded()) {
            // Nothing of the file is kept: the sets read so far go with
            // the result.
            return ImportResult::failure(budget.refusal());
        }
    }
    if (result.value()->empty()) {
        result.takeValue();
        result.addError("the file holds no features");
    }
    return result;
}

namespace {

ImportResult openVectorData(const std::string &path, const ImportLimits &limits)
{
    const std::string ext = fileExtension(path);
    const std::string name = fileStem(path);
    std::string toOpen = path;
    OptionList options;
    if (ext == "kmz") {
        toOpen = findInZip(path, {"kml"});
        if (toOpen.empty()) {
            return ImportResult::failure("the KMZ holds no KML document");
        }
        ImportResult result = importVectorFile(toOpen, name, nullptr, "", limits);
        if (result.valueOrDefault().empty() && !refusedForSize(result)) {
            // The main document of a KMZ written by GDAL (and some other tools)
            // only links to layer documents inside the package; GDAL's KMZ
            // reader follows those links.
            ImportResult whole = importVectorFile(path, name, nullptr, "", limits);
            if (refusedForSize(whole))
                return whole;
            if (!whole.valueOrDefault().empty())
                return whole;
        }
        return result;
    } else if (ext == "zip") {
        toOpen = findInZip(path, {"shp", "gpkg", "geojson", "kml", "gpx", "fgb", "gml", "tab"});
        if (toOpen.empty())
            toOpen = "/vsizip/" + path;
    } else if (ext == "csv" || ext == "txt") {
        // GDAL's table reader takes .txt files only when asked for by name.
        if (ext == "txt")
            toOpen = "CSV:" + path;
        options.set("X_POSSIBLE_NAMES", "lon,lng,long,longitude,x,x_lon,easting,*lon*");
        options.set("Y_POSSIBLE_NAMES", "lat,latitude,y,y_lat,northing,*lat*");
        options.set("GEOM_POSSIBLE_NAMES", "wkt,geometry,geom,the_geom");
        options.set("KEEP_GEOM_COLUMNS", "YES");
        options.set("AUTODETECT_TYPE", "YES");
        options.set("EMPTY_STRING_AS_NULL", "YES");
    }
    return importVectorFile(toOpen, name, options.list, "", limits);
}

// The cause, in words, when a local file cannot be opened at all: empty when
// it can be read (or is no plain file this process can look at).
std::string unreadableCause(const std::string &path)
{
    const std::string denied = "VESK Dididovevov may not read this file (permission denied); ask its owner for read "
                               "access, or copy it to a folder of your own and open the copy";
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return errno == EACCES ? denied : std::string(); // a folder on its way may not be entered
    if (!S_ISREG(status.st_mode))
        return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    return errno == EACCES || errno == EPERM ? denied : std::string();
}

// Why a file that no vector driver took is not vector data, when GDAL
// knows it as a raster: a raster whose pixels can be read is sent to where
// rasters open; one whose pixels cannot be read (cut short while copied) is
// called damaged. Empty when GDAL does not know it as a raster either.
std::string rasterCause(const std::string &path)
{
    GdalErrorCapture quiet;
    GDALDriverH driver = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr);
    if (driver == nullptr)
        return {};
    const std::string kind = GDALGetDriverLongName(driver) ? GDALGetDriverLongName(driver) : "raster";
    const std::string damaged = "the file is damaged: it begins as a " + kind +
                                " raster, but its pixels cannot be read where it says they are; it was probably cut "
                                "short while it was copied or downloaded, so copy it again";
    DatasetPtr raster(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!raster || raster->GetRasterCount() < 1 || raster->GetRasterXSize() < 1 || raster->GetRasterYSize() < 1)
        return damaged;
    // The first and the last pixel: a file cut short loses its last blocks.
    GDALRasterBand *band = raster->GetRasterBand(1);
    double pixel = 0.0;
    for (const auto &[x, y] : {std::pair{0, 0}, {raster->GetRasterXSize() - 1, raster->GetRasterYSize() - 1}})
        if (band->RasterIO(GF_Read, x, y, 1, 1, &pixel, 1, 1, GDT_Float64, 0, 0, nullptr) != CE_None)
            return damaged;
    return "this is a " + kind +
           " raster (elevation or imagery), not vector data; Add Data opens vector files, and VESK Dididovevov shows "
           "rasters from map and terrain archives (.pmtiles, .mbtiles) with Open Offline Map… and Open Terrain Archive…";
}

} // namespace

ImportResult openDataFile(const std::string &path, const ImportLimits &limits)
{
    ensureGdalSetup();
    if (std::string cause = unreadableCause(path); !cause.empty())
        return ImportResult::failure(std::move(cause));
    ImportResult result = openVectorData(path, limits);
    if (result.failed() && result.error() == kNotVector)
        if (std::string cause = rasterCause(path); !cause.empty())
            return ImportResult::failure(std::move(cause));
    return result;
}

ImportResult importSource(const std::string &address, const std::string &layerName, const ImportLimits &limits)
{
    ensureGdalSetup();
    return importVectorFile(address, layerName, nullptr, layerName, limits);
}

ImportResult importText(const std::string &text, const std::string &nameHint, bool datesAsText, const ImportLimits &limits)
{
    ensureGdalSetup();
    std::string ext = fileExtension(nameHint);
    if (ext.empty()) {
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        ext = (first != std::string::npos && text[first] == '<') ? "kml" : "geojson";
        if (text.size() > 3 && text.find("<gpx") != std::string::npos)
            ext = "gpx";
    }
    const std::string name = "/vsimem/vesk_text_" + std::to_string(++textCounter) + "." + ext;

    // The memory file reads the text's bytes in place; it is only read.
    auto *bytes = reinterpret_cast<GByte *>(const_cast<char *>(text.data()));
    VSILFILE *file = VSIFileFromMemBuffer(name.c_str(), bytes, static_cast<vsi_l_offset>(text.size()), FALSE);
    if (file == nullptr) {
        return ImportResult::failure("the text could not be read");
    }
    VSIFCloseL(file);
    ImportResult result;
    if (datesAsText && (ext == "geojson" || ext == "json")) {
        OptionList options;
        options.set("DATE_AS_STRING", "YES");
        result = importVectorFile(name, fileStem(name), options.list, "", limits);
    } else {
        result = openDataFile(name, limits);
    }
    VSIUnlink(name.c_str());

    const std::string stem = fileStem(nameHint);
    if (result.hasValue())
        for (FeatureSet &layer : *result.value())
            if (layer.name.size() > 9 && layer.name.rfind("vesk_text_", 0) == 0)
                layer.name = stem.empty() ? "Pasted features" : stem;
    return result;
}

bool refusedForSize(const ImportResult &result)
{
    const std::string &error = result.error();
    return error.starts_with(kRefusalStart) && error.ends_with(kRefusalEnd);
}

base::Result<std::vector<std::string>> listSourceLayers(const std::string &address)
{
    ensureGdalSetup();
    GdalErrorCapture capture;
    ShapefileIndexGuard shapefileIndex(address);
    DatasetPtr dataset(GDALDataset::Open(address.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    if (!dataset) {
        return base::Result<std::vector<std::string>>::failure(
            capture.text().empty() ? "the service did not answer as a vector source" : capture.text());
    }
    std::vector<std::string> names;
    for (int i = 0; i < dataset->GetLayerCount(); ++i)
        if (OGRLayer *layer = dataset->GetLayer(i))
            names.push_back(utf8Text(layer->GetName()));
    return base::Result<std::vector<std::string>>::success(std::move(names));
}

} // namespace vesk::gis
