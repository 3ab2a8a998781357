#include "gis/VectorImport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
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
    explicit ImportBudget(const ImportLimits &limits) : m_limits(limits) {}

    bool exceeded() const { return !m_refusal.empty(); }
    const std::string &refusal() const { return m_refusal; }

    // What a text of `size` bytes takes beyond its value.
    static std::size_t textCost(std::size_t size) { return size > Text::kInPlace ? size + 16 : 0; }

    // Whether a text of `size` bytes still fits; when it does not, the
    // import is refused.
    bool fitsText(std::size_t size)
    {
        const std::size_t cost = textCost(size);
        if (cost > m_limits.textBytes - std::min(m_text, m_limits.textBytes)) {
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
        add(cost);
    }
    // Adds what a feature takes besides its texts.
    void add(std::size_t bytes)
    {
        m_total += bytes;
        if (m_text > m_limits.textBytes)
            refuse("attribute text", m_limits.textBytes);
        else if (m_total > m_limits.totalBytes)
            refuse("features and values", m_limits.totalBytes);
    }

private:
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

// Reads one source layer into up to three sets (points, lines, polygons) or
// one table, appended to `result`.
// Stops as soon as `budget` is exceeded; the caller then drops the result.
void importLayer(OGRLayer &layer, const std::string &name, const OGRSpatialReference &target, ImportResult &result,
                 ImportBudget &budget)
{
    const std::string layerName = utf8Text(layer.GetName());
    TransformationPtr transformation;
    if (const OGRSpatialReference *source = layer.GetSpatialRef(); source != nullptr && !source->IsSame(&target)) {
        std::unique_ptr<OGRSpatialReference> clone(source->Clone());
        clone->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        transformation.reset(OGRCreateCoordinateTransformation(clone.get(), &target));
        if (!transformation) {
            result.addWarning("layer \"" + layerName + "\" is in a coordinate system that cannot be converted to WGS84");
            return;
        }
    }

    std::vector<Field> fields;
    OGRFeatureDefn *definition = layer.GetLayerDefn();
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        const OGRFieldDefn *field = definition->GetFieldDefn(i);
        fields.push_back(Field{utf8Text(field->GetNameRef()), fieldTypeOf(field->GetType(), field->GetSubType())});
    }

    FeatureSet sets[4];
    const GeometryKind kinds[4] = {GeometryKind::Point, GeometryKind::Line, GeometryKind::Polygon, GeometryKind::None};
    for (int k = 0; k < 4; ++k) {
        sets[k].name = name;
        sets[k].kind = kinds[k];
        sets[k].fields = fields;
    }
    FeatureSet &table = sets[3];
    // Room for every feature in the set its declared geometry type fills, so
    // that a large layer is not copied each time its list grows. The count
    // comes from the file: a claim past the cap only reserves the cap.
    constexpr GIntBig kMaxReserved = GIntBig(1) << 21;
    int reserved = -1;
    if (const GIntBig count = layer.TestCapability(OLCFastFeatureCount) ? layer.GetFeatureCount(FALSE) : -1; count > 0) {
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
            sets[declared].features.reserve(std::size_t(std::min(count, kMaxReserved)));
            reserved = declared;
        }
    }

    std::size_t leftOut = 0;
    std::size_t unreadable = 0;
    int64_t ordinal = 0;
    layer.ResetReading();
    // A failure that GDAL reports while reading a feature (a truncated or
    // damaged file) means its geometry or values are not what the file meant
    // to hold: such a feature is left out and counted, not imported as a
    // feature without geometry.
    auto next = [&layer] {
        CPLErrorReset();
        return FeaturePtr(layer.GetNextFeature());
    };
    for (FeaturePtr source = next(); source; source = next()) {
        ++ordinal;
        if (CPLGetLastErrorType() >= CE_Failure) {
            ++unreadable;
            continue;
        }
        Feature feature;
        feature.values.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size() && !budget.exceeded(); ++i)
            feature.values.push_back(readFieldValue(*source, static_cast<int>(i), fields[i].type, budget));
        if (budget.exceeded())
            return;
        const GIntBig fid = source->GetFID();
        feature.id = fid == OGRNullFID ? ordinal : static_cast<int64_t>(fid);

        OGRGeometry *geometry = source->GetGeometryRef();
        if (geometry == nullptr || geometry->IsEmpty()) {
            budget.add(featureCost(fields.size(), feature.geometry));
            if (budget.exceeded())
                return;
            table.features.push_back(std::move(feature));
            continue;
        }
        if (transformation && geometry->transform(transformation.get()) != OGRERR_NONE) {
            ++leftOut;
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
            budget.add(featureCost(fields.size(), *byKind[k]));
            if (budget.exceeded())
                return;
            Feature part;
            part.id = feature.id;
            part.values = k == last ? std::move(feature.values) : feature.values;
            part.geometry = std::move(*byKind[k]);
            sets[k].features.push_back(std::move(part));
        }
    }
    // Fewer features than the file claimed: the room left over is given back.
    if (reserved >= 0 && sets[reserved].features.capacity() > sets[reserved].features.size() + 1024)
        sets[reserved].features.shrink_to_fit();

    if (unreadable > 0)
        result.addWarning(std::to_string(unreadable) + " features of \"" + layerName + "\" could not be read and were left out");
    if (leftOut > 0)
        result.addWarning(std::to_string(leftOut) + " features of \"" + layerName +
                          "\" could not be placed in WGS84 and were left out");

    const char *suffixes[3] = {" (points)", " (lines)", " (polygons)"};
    int filled = 0;
    for (int k = 0; k < 3; ++k)
        if (!sets[k].features.empty())
            ++filled;
    for (int k = 0; k < 3; ++k) {
        if (sets[k].features.empty())
            continue;
        if (filled > 1)
            sets[k].name += suffixes[k];
        result.value()->push_back(std::move(sets[k]));
    }
    if (filled == 0 && !table.features.empty())
        result.value()->push_back(std::move(table));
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
