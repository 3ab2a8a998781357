#include "gis/VectorExport.h"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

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
#include "gis/GeoPackageIndex.h"
#include "gis/OgrGeometry.h"

namespace vesk::gis {

namespace {

const std::map<std::string, std::string> &writerForExtension()
{
    static const std::map<std::string, std::string> writers = {
        {"geojson", "GeoJSON"},
        {"json", "GeoJSON"},
        {"kml", "KML"},
        {"gpx", "GPX"},
        {"shp", "ESRI Shapefile"},
        {"gpkg", "GPKG"},
        {"csv", "CSV"},
        {"fgb", "FlatGeobuf"},
        {"gml", "GML"},
        {"dxf", "DXF"},
        {"sqlite", "SQLite"},
        {"tab", "MapInfo File"},
        {"geojsonl", "GeoJSONSeq"},
    };
    return writers;
}

bool isSingleLayerWriter(const std::string &driver)
{
    return driver == "ESRI Shapefile" || driver == "CSV" || driver == "FlatGeobuf" || driver == "GeoJSON" ||
           driver == "GeoJSONSeq" || driver == "MapInfo File";
}

OGRFieldType ogrFieldTypeOf(FieldType type)
{
    switch (type) {
    case FieldType::Integer: return OFTInteger64;
    case FieldType::Double: return OFTReal;
    case FieldType::Boolean: return OFTInteger;
    default: return OFTString;
    }
}

std::size_t coordinateCount(const Geometry &geometry)
{
    std::size_t count = 0;
    for (const auto &part : geometry.parts)
        count += part.size();
    return count;
}

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> filesIn(const std::string &folder)
{
    std::vector<std::string> names;
    char **list = VSIReadDir(folder.c_str());
    for (char **name = list; name != nullptr && *name != nullptr; ++name) {
        const std::string entry = *name;
        if (entry != "." && entry != "..")
            names.push_back(entry);
    }
    CSLDestroy(list);
    return names;
}

// A private folder beside the target in which the new file is written. It
// lies on the same file system, so the finished files move into place by
// renaming. The folder and whatever is left in it go when it is destroyed.
class StagingFolder {
public:
    explicit StagingFolder(const std::string &target)
    {
        static std::atomic<unsigned long long> counter{0};
        const std::string parent = parentOf(target);
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::string candidate = parent + "/." + fileNameOf(target) + ".vesk-export-" +
                                          std::to_string(static_cast<long long>(getpid())) + "-" + std::to_string(++counter);
            VSIStatBufL stat;
            if (VSIStatL(candidate.c_str(), &stat) == 0)
                continue;
            if (VSIMkdir(candidate.c_str(), 0700) == 0)
                m_path = candidate;
        }
    }
    ~StagingFolder()
    {
        if (!m_path.empty())
            VSIRmdirRecursive(m_path.c_str());
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// The files that make up the dataset now at `path` (all parts of a
// shapefile, a GML file and its schema, …); the path alone when no driver
// recognises it.
std::vector<std::string> datasetFiles(const std::string &path, const std::string &driver)
{
    std::vector<std::string> files;
    const char *const drivers[] = {driver.c_str(), nullptr};
    ShapefileIndexGuard shapefileIndex(path);
    if (GDALDataset *old = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr)) {
        char **list = old->GetFileList();
        for (char **name = list; name != nullptr && *name != nullptr; ++name)
            files.emplace_back(*name);
        CSLDestroy(list);
        GDALClose(old);
    }
    bool hasPath = false;
    for (const std::string &file : files)
        hasPath = hasPath || file == path;
    if (!hasPath)
        files.push_back(path);
    return files;
}

// Moves the finished files from the staging folder into the target's
// folder. The old dataset's files are first moved into a backup folder and
// restored when a move fails, so the user keeps either the old or the new
// dataset.
bool moveIntoPlace(const StagingFolder &staging, const std::string &target, const std::string &driver)
{
    const std::string parent = parentOf(target);
    const std::vector<std::string> fresh = filesIn(staging.path());

    StagingFolder backup(target);
    std::vector<std::pair<std::string, std::string>> movedAway; // original, backup
    VSIStatBufL stat;
    if (VSIStatL(target.c_str(), &stat) == 0) {
        if (!backup.ok())
            return false;
        for (const std::string &file : datasetFiles(target, driver)) {
            if (VSIStatL(file.c_str(), &stat) != 0)
                continue;
            const std::string away = backup.path() + "/" + fileNameOf(file);
            if (VSIRename(file.c_str(), away.c_str()) != 0) {
                for (const auto &[original, saved] : movedAway)
                    VSIRename(saved.c_str(), original.c_str());
                return false;
            }
            movedAway.emplace_back(file, away);
        }
    }

    std::vector<std::string> placed;
    for (const std::string &name : fresh) {
        const std::string from = staging.path() + "/" + name;
        const std::string to = parent + "/" + name;
        if (VSIRename(from.c_str(), to.c_str()) != 0) {
            for (const std::string &file : placed)
                VSIUnlink(file.c_str());
            for (const auto &[original, saved] : movedAway)
                VSIRename(saved.c_str(), original.c_str());
            return false;
        }
        placed.push_back(to);
    }
    return true;
}

// Flushes the file's data to the disk; false when that fails.
bool flushedToDisk(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

std::atomic<unsigned long long> geoJsonCounter{0};

} // namespace

const std::vector<VectorFormat> &vectorDrivers()
{
    static const std::vector<VectorFormat> formats = {
        {"GeoJSON", {"geojson", "json"}, "GeoJSON", true},
        {"KML / KMZ", {"kml", "kmz"}, "KML", true},
        {"GPX", {"gpx"}, "GPX", true},
        {"Shapefile", {"shp", "zip"}, "ESRI Shapefile", true},
        {"GeoPackage", {"gpkg"}, "GPKG", true},
        {"CSV with coordinates", {"csv", "txt"}, "CSV", true},
        {"FlatGeobuf", {"fgb"}, "FlatGeobuf", true},
        {"GML", {"gml"}, "GML", true},
        {"AutoCAD DXF", {"dxf"}, "DXF", true},
        {"MapInfo", {"tab", "mif"}, "MapInfo File", true},
        {"SpatiaLite / SQLite", {"sqlite", "db"}, "SQLite", true},
        {"GeoJSON Lines", {"geojsonl", "geojsons"}, "GeoJSONSeq", true},
        {"Esri File Geodatabase", {"gdb"}, "OpenFileGDB", false},
        {"OpenStreetMap", {"osm", "pbf"}, "OSM", false},
    };
    return formats;
}

base::Status writeLayer(GDALDataset &dataset, const std::string &driver, const FeatureSet &set, const std::string &name,
                        GeoPackageTableBoxes *indexBoxes)
{
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    bool multi = false;
    bool multiPoint = false;
    bool pointAltitude = false;
    for (const Feature &feature : set.features) {
        multi = multi || feature.geometry.parts.size() > 1 || feature.geometry.polygons.size() > 1;
        const std::size_t coordinates = coordinateCount(feature.geometry);
        multiPoint = multiPoint || coordinates > 1;
        if (coordinates == 1)
            for (const auto &part : feature.geometry.parts)
                for (const Coord &c : part)
                    pointAltitude = pointAltitude || !std::isnan(c.alt);
    }

    OGRwkbGeometryType type = wkbNone;
    OGRSpatialReference *srs = &wgs84;
    std::string layerName = name;
    switch (set.kind) {
    case GeometryKind::Point:
        // Several points in one feature (an imported multipoint) need a
        // multipoint layer; GPX waypoints are single points only. Single points
        // carry their altitude, so a set with altitudes gets a 3D layer: writers
        // that hold one dimension per layer refuse 3D points in a 2D layer.
        if (multiPoint && driver != "GPX")
            type = wkbMultiPoint;
        else
            type = pointAltitude ? wkbPoint25D : wkbPoint;
        break;
    case GeometryKind::Line: type = multi ? wkbMultiLineString : wkbLineString; break;
    case GeometryKind::Polygon: type = multi ? wkbMultiPolygon : wkbPolygon; break;
    default:
        type = wkbNone;
        srs = nullptr;
        break;
    }
    if (driver == "GPX") {
        if (set.kind == GeometryKind::Point) {
            layerName = "waypoints";
        } else if (set.kind == GeometryKind::Line) {
            layerName = "tracks";
            type = wkbMultiLineString;
        } else {
            return base::Status::failure("GPX holds waypoints and tracks, not polygons");
        }
    }

    OptionList layerOptions;
    if (driver == "CSV")
        layerOptions.set("GEOMETRY", "AS_WKT");
    // A GeoPackage whose index is built afterwards from the boxes gathered
    // here gets none from GDAL, which would insert every box into the tree
    // on its own.
    const bool boxesLater = indexBoxes != nullptr && driver == "GPKG";
    if (driver == "GPKG" || driver == "SQLite")
        layerOptions.set("SPATIAL_INDEX", boxesLater ? "NO" : "YES");
    // dBase text is otherwise recoded to Latin-1, which turns every other
    // script into question marks; UTF-8 is recorded in the .cpg file.
    if (driver == "ESRI Shapefile")
        layerOptions.set("ENCODING", "UTF-8");
    OGRLayer *layer = dataset.CreateLayer(layerName.c_str(), srs, type, layerOptions.list);
    if (layer == nullptr) {
        return base::Status::failure("could not create layer \"" + layerName + "\"");
    }

    std::vector<int> fieldMap(set.fields.size(), -1);
    const int label = set.labelFieldIndex();
    for (std::size_t i = 0; i < set.fields.size(); ++i) {
        const Field &field = set.fields[i];
        const std::string fieldName = (driver == "GPX" && static_cast<int>(i) == label) ? "name" : field.name;
        OGRFieldDefn definition(fieldName.c_str(), ogrFieldTypeOf(field.type));
        if (field.type == FieldType::Boolean)
            definition.SetSubType(OFSTBoolean);
        OGRErr created = layer->CreateField(&definition, TRUE);
        if (created != OGRERR_NONE && field.type == FieldType::Integer) {
            // Writers without 64-bit integers (MapInfo) would otherwise lose the
            // whole column: such a column is written as real numbers instead.
            OGRFieldDefn real(fieldName.c_str(), OFTReal);
            created = layer->CreateField(&real, TRUE);
        }
        if (created == OGRERR_NONE) {
            const int index = layer->GetLayerDefn()->GetFieldIndex(fieldName.c_str());
            fieldMap[i] = index >= 0 ? index : layer->GetLayerDefn()->GetFieldCount() - 1;
        }
    }

    const OGRErr transaction = layer->StartTransaction();
    for (const Feature &feature : set.features) {
        std::unique_ptr<OGRFeature, FeatureDestroyer> out(OGRFeature::CreateFeature(layer->GetLayerDefn()));
        const std::size_t valueCount = std::min(set.fields.size(), feature.values.size());
        for (std::size_t i = 0; i < valueCount; ++i) {
            const int target = fieldMap[i];
            if (target < 0)
                continue;
            const Value &value = feature.values[i];
            if (isNull(value)) {
                out->SetFieldNull(target);
            } else if (const bool *b = std::get_if<bool>(&value)) {
                out->SetField(target, *b ? 1 : 0);
            } else if (const int64_t *n = std::get_if<int64_t>(&value)) {
                out->SetField(target, static_cast<GIntBig>(*n));
            } else if (const double *d = std::get_if<double>(&value)) {
                out->SetField(target, *d);
            } else if (const Text *s = std::get_if<Text>(&value)) {
                out->SetField(target, s->c_str());
            }
        }
        std::unique_ptr<OGRGeometry> converted = toOgr(feature.geometry);
        // GDAL's FlatGeobuf writer drops features without geometry and still
        // reports success; such a feature is refused here instead of lost.
        const bool lost = driver == "FlatGeobuf" && (!converted || converted->IsEmpty());
        if (std::unique_ptr<OGRGeometry> geometry = std::move(converted)) {
            OGRGeometry *g = geometry.release();
            const OGRwkbGeometryType flat = wkbFlatten(g->getGeometryType());
            if (driver == "GPX" && set.kind == GeometryKind::Line && flat == wkbLineString)
                g = OGRGeometryFactory::forceToMultiLineString(g);
            const OGRwkbGeometryType layerType = wkbFlatten(type);
            const OGRwkbGeometryType now = wkbFlatten(g->getGeometryType());
            if (layerType == wkbMultiPolygon && now == wkbPolygon)
                g = OGRGeometryFactory::forceToMultiPolygon(g);
            else if (layerType == wkbMultiLineString && now == wkbLineString)
                g = OGRGeometryFactory::forceToMultiLineString(g);
            else if (layerType == wkbMultiPoint && now == wkbPoint)
                g = OGRGeometryFactory::forceToMultiPoint(g);
            // A layer holds one dimension: multipoints are 2D (the conversion
            // drops their altitudes), and FlatGeobuf, which cannot mix, gets the
            // 2D points of a 3D point layer at altitude 0.
            if (layerType == wkbMultiPoint)
                g->flattenTo2D();
            else if (driver == "FlatGeobuf" && wkbHasZ(type) && !g->Is3D())
                g->set3D(TRUE);
            [[maybe_unused]] const OGRErr attached = out->SetGeometryDirectly(g);
        }
        if (lost || layer->CreateFeature(out.get()) != OGRERR_NONE) {
            if (transaction == OGRERR_NONE) [[maybe_unused]]
                const OGRErr committed = layer->CommitTransaction();
            return base::Status::failure("a feature could not be written");
        }
        if (boxesLater) {
            // The writer gave the row its id; the box is the one GDAL's own
            // index would hold.
            if (const OGRGeometry *stored = out->GetGeometryRef(); stored != nullptr && !stored->IsEmpty()) {
                OGREnvelope box;
                stored->getEnvelope(&box);
                indexBoxes->boxes.push_back({static_cast<int64_t>(out->GetFID()), box.MinX, box.MaxX, box.MinY, box.MaxY});
            }
        }
    }
    if (boxesLater && type != wkbNone) {
        indexBoxes->table = layer->GetName();
        indexBoxes->geometryColumn = layer->GetGeometryColumn();
        indexBoxes->idColumn = layer->GetFIDColumn();
    }
    if (transaction != OGRERR_NONE)
        return base::Status::success();
    if (layer->CommitTransaction() != OGRERR_NONE) {
        return base::Status::failure("the features could not be committed");
    }
    return base::Status::success();
}

base::Status exportVectorFile(const std::string &path, const std::vector<const FeatureSet *> &sets)
{
    ensureGdalSetup();
    GdalErrorCapture capture;
    const std::string ext = fileExtension(path);
    const auto writer = writerForExtension().find(ext);
    if (writer == writerForExtension().end()) {
        return base::Status::failure("VESK Dididovevov cannot write ." + ext + " files");
    }
    const std::string &driverName = writer->second;
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
    if (driver == nullptr) {
        return base::Status::failure("the " + driverName + " writer is not available");
    }

    OptionList options;
    if (driverName == "GPX")
        options.set("GPX_USE_EXTENSIONS", "YES");
    if (driverName == "KML" && !sets.empty() && sets.front() != nullptr) {
        const FeatureSet &first = *sets.front();
        if (const int label = first.labelFieldIndex(); label >= 0)
            options.set("NameField", first.fields[label].name);
        if (const int description = first.fieldIndex("description"); description >= 0)
            options.set("DescriptionField", first.fields[description].name);
    }

    // A folder at the target is never replaced by a file.
    VSIStatBufL existing;
    if (VSIStatL(path.c_str(), &existing) == 0 && VSI_ISDIR(existing.st_mode)) {
        return base::Status::failure("the file could not be created");
    }

    // The new dataset is written into a staging folder under the target's
    // own file name (layer names and companion files follow it) and moved
    // into place only when it is complete.
    StagingFolder staging(path);
    const std::string stagedPath = staging.path() + "/" + fileNameOf(path);
    // A GeoPackage in the staging folder is written without waiting for the
    // disk at each commit and each spilled page: a cut write is thrown away
    // with its folder, and the finished file is flushed once before it
    // moves into place.
    const bool geoPackage = driverName == "GPKG";
    ScopedThreadConfig unsynced("OGR_SQLITE_SYNCHRONOUS", geoPackage ? "OFF" : nullptr);
    GDALDataset *dataset = staging.ok() ? driver->Create(stagedPath.c_str(), 0, 0, 0, GDT_Unknown, options.list) : nullptr;
    if (dataset == nullptr) {
        return base::Status::failure(capture.text().empty() ? "the file could not be created" : capture.text());
    }
    if (isSingleLayerWriter(driverName) && sets.size() > 1) {
        GDALClose(dataset);
        return base::Status::failure("a ." + ext + " file holds one layer; export each layer on its own");
    }

    // A GeoPackage's spatial indexes are packed from every layer's boxes
    // once its rows are written and the file is closed.
    std::vector<GeoPackageTableBoxes> indexes;
    const std::string stem = fileStem(path);
    for (const FeatureSet *set : sets) {
        if (set == nullptr)
            continue;
        const std::string layerName = (isSingleLayerWriter(driverName) || set->name.empty()) ? stem : set->name;
        GeoPackageTableBoxes boxes;
        if (geoPackage)
            boxes.boxes.reserve(set->features.size());
        if (base::Status written = writeLayer(*dataset, driverName, *set, layerName, geoPackage ? &boxes : nullptr);
            written.failed()) {
            GDALClose(dataset);
            return written;
        }
        if (!boxes.table.empty())
            indexes.push_back(std::move(boxes));
    }

    // Closing flushes the dataset; a failure reported while it flushes means
    // the file is incomplete.
    CPLErrorReset();
    GDALClose(dataset);
    if (CPLGetLastErrorType() >= CE_Failure) {
        return base::Status::failure(capture.text().empty() ? "the file could not be created" : capture.text());
    }
    if (base::Status indexed = addGeoPackageSpatialIndexes(stagedPath, indexes); indexed.failed())
        return indexed;
    if (geoPackage && !flushedToDisk(stagedPath))
        return base::Status::failure("the file could not be created");
    if (!moveIntoPlace(staging, path, driverName)) {
        return base::Status::failure("the file could not be created");
    }
    return base::Status::success();
}

base::Status exportFeatureSet(const std::string &path, const FeatureSet &set) { return exportVectorFile(path, {&set}); }

std::string featureSetToGeoJson(const FeatureSet &set)
{
    ensureGdalSetup();
    const std::string name = "/vsimem/vesk_out_" + std::to_string(++geoJsonCounter) + ".geojson";
    if (exportFeatureSet(name, set).failed())
        return {};
    vsi_l_offset length = 0;
    std::string text;
    if (GByte *bytes = VSIGetMemFileBuffer(name.c_str(), &length, FALSE))
        text.assign(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(length));
    VSIUnlink(name.c_str());
    return text;
}

} // namespace vesk::gis
