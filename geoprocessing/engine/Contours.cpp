#include "geoprocessing/engine/Contours.h"

#include <cmath>
#include <memory>
#include <vector>

#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "geoprocessing/engine/GdalMemory.h"
#include "geoprocessing/engine/GridColouring.h"
#include "gis/GdalHandles.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"

namespace vesk::geoprocessing {

namespace {

constexpr double noData = -32768.0;

using ContourResult = base::Result<vesk::gis::FeatureSet>;

// The set as far as it was made, with the sentence that says why it stops.
ContourResult stopped(vesk::gis::FeatureSet set, std::string error)
{
    ContourResult result = ContourResult::success(std::move(set));
    result.addError(std::move(error));
    return result;
}

} // namespace

ContourResult contours(const Grid &elevation, double interval, double base, int indexEvery)
{
    vesk::gis::ensureGdalSetup();
    vesk::gis::FeatureSet out;
    out.name = "Contours";
    out.kind = vesk::gis::GeometryKind::Line;
    out.fields = {{"elev_m", vesk::gis::FieldType::Double}, {"kind", vesk::gis::FieldType::Text}};

    // Tracing takes two more copies of the samples (the no-data form and the
    // in-memory raster): a grid beyond what the engine allocates is refused
    // before either is made.
    if (gridTooLarge(elevation)) {
        return stopped(std::move(out), "the grid is too large to trace contours");
    }
    // The negated test turns a NaN interval away too. A level count beyond
    // what the generator can walk is refused the same way.
    if (!elevation.isValid() || !(interval > 0.0) || !std::isfinite(interval) || !std::isfinite(base)) {
        return stopped(std::move(out), "contours need elevation and an interval above zero");
    }
    // A tiny interval over a tall range would have the generator walk
    // billions of levels; the tool has no way to stop such a run.
    if (const auto range = sampleRange(elevation);
        range && (range->second - range->first) / interval > double(maxContourLevels)) {
        return stopped(std::move(out), "the interval makes more than 100,000 contour levels");
    }
    GDALDriver *rasterDriver = memoryDriver(true);
    GDALDriver *vectorDriver = memoryDriver(false);
    if (!rasterDriver || !vectorDriver) {
        return stopped(std::move(out), "the in-memory driver is not available");
    }

    vesk::gis::GdalErrorCapture quiet;
    vesk::gis::DatasetPtr raster(rasterDriver->Create("", elevation.columns, elevation.rows, 1, GDT_Float32, nullptr));
    if (!raster) {
        return stopped(std::move(out), "the elevation could not be prepared");
    }
    const vesk::gis::Bounds &b = elevation.bounds;
    const double w = (b.maxX - b.minX) / double(std::max(elevation.columns - 1, 1));
    const double h = (b.maxY - b.minY) / double(std::max(elevation.rows - 1, 1));
    double transform[6] = {b.minX - w / 2.0, w, 0.0, b.maxY + h / 2.0, 0.0, -h};
    raster->SetGeoTransform(transform);

    std::vector<float> copy(elevation.samples);
    for (float &v : copy) {
        if (std::isnan(v))
            v = float(noData);
    }
    GDALRasterBand *band = raster->GetRasterBand(1);
    band->SetNoDataValue(noData);
    if (band->RasterIO(GF_Write, 0, 0, elevation.columns, elevation.rows, copy.data(), elevation.columns,
                       elevation.rows, GDT_Float32, 0, 0, nullptr) != CE_None) {
        return stopped(std::move(out), "the elevation could not be prepared");
    }
    copy = {};

    vesk::gis::DatasetPtr vector(vectorDriver->Create("", 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer *layer = vector ? vector->CreateLayer("contours", nullptr, wkbLineString, nullptr) : nullptr;
    bool fieldsMade = false;
    if (layer) {
        OGRFieldDefn id("id", OFTInteger);
        OGRFieldDefn elev("elev", OFTReal);
        fieldsMade = layer->CreateField(&id, TRUE) == OGRERR_NONE && layer->CreateField(&elev, TRUE) == OGRERR_NONE;
    }
    if (!fieldsMade) {
        vector.reset();
        return stopped(std::move(out), "the contour layer could not be made");
    }

    CPLErr traced;
    {
        vesk::gis::OptionList options;
        options.set("LEVEL_INTERVAL", gdalNumber(interval, 10));
        options.set("LEVEL_BASE", gdalNumber(base, 10));
        options.set("ID_FIELD", "0");
        options.set("ELEV_FIELD", "1");
        options.set("NODATA", gdalNumber(noData, 10));
        traced = GDALContourGenerateEx(GDALRasterBand::ToHandle(band), OGRLayer::ToHandle(layer), options.list,
                                       nullptr, nullptr);
    }
    if (traced != CE_None) {
        vector.reset();
        return stopped(std::move(out), "contours could not be traced");
    }

    layer->ResetReading();
    int64_t nextId = 1;
    while (true) {
        vesk::gis::FeaturePtr feature(layer->GetNextFeature());
        if (!feature)
            break;
        const double level = feature->GetFieldAsDouble(1);
        vesk::gis::Geometry geometry = vesk::gis::fromOgr(feature->GetGeometryRef(), vesk::gis::GeometryKind::Line);
        if (geometry.isEmpty())
            continue;
        const bool index =
            indexEvery > 0 && std::fabs(std::fmod(std::round((level - base) / interval), double(indexEvery))) < 0.5;
        vesk::gis::Feature f;
        f.id = nextId++;
        f.geometry = std::move(geometry);
        f.values = {vesk::gis::Value(level), vesk::gis::Value(std::string(index ? "Index" : "Intermediate"))};
        out.features.push_back(std::move(f));
    }
    vector.reset();
    raster.reset();
    return ContourResult::success(std::move(out));
}

} // namespace vesk::geoprocessing
