#include "geoprocessing/engine/TerrainFiles.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "gis/GdalHandles.h"
#include "gis/GdalSetup.h"
#include "gis/measures/GeodesicMeasures.h"

namespace vesk::geoprocessing {

namespace {

bool samePlace(const std::string &a, const std::string &b)
{
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error) && !error;
}

} // namespace

base::Status terrainProductFile(const std::string &elevationPath, const std::string &productPath, int kind, double azimuth,
                                double altitude, double zFactor, std::size_t memoryBound)
{
    vesk::gis::ensureGdalSetup();
    vesk::gis::GdalErrorCapture quiet;
    vesk::gis::DatasetPtr source(GDALDataset::Open(elevationPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!source || source->GetRasterCount() < 1)
        return base::Status::failure("the elevation could not be opened");
    if (samePlace(elevationPath, productPath))
        return base::Status::failure("the product cannot be written over its elevation");
    GDALRasterBand *in = source->GetRasterBand(1);
    const int columns = source->GetRasterXSize();
    const int rows = source->GetRasterYSize();

    double transform[6] = {0, 1, 0, 0, 0, -1};
    const bool placed = source->GetGeoTransform(transform) == CE_None;
    double cellWidth = std::hypot(transform[1], transform[4]);
    double cellHeight = std::hypot(transform[2], transform[5]);
    if (const OGRSpatialReference *srs = source->GetSpatialRef(); placed && srs && srs->IsGeographic()) {
        const double midLatitude = transform[3] + transform[5] * rows / 2.0;
        cellWidth *= vesk::gis::measures::metresPerDegree * std::cos(vesk::gis::measures::toRadians(midLatitude));
        cellHeight *= vesk::gis::measures::metresPerDegree;
    }
    int hasNoData = 0;
    const double noData = in->GetNoDataValue(&hasNoData);

    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    vesk::gis::DatasetPtr product(gtiff ? gtiff->Create(productPath.c_str(), columns, rows, 1, GDT_Float32, nullptr) : nullptr);
    if (!product)
        return base::Status::failure("the product could not be created");
    if (placed)
        product->SetGeoTransform(transform);
    if (const OGRSpatialReference *srs = source->GetSpatialRef())
        product->SetSpatialRef(srs);
    GDALRasterBand *out = product->GetRasterBand(1);
    out->SetNoDataValue(std::numeric_limits<double>::quiet_NaN());

    // Each strip's blocks leave GDAL's cache once used, so the cache never
    // holds more than a strip of either file.
    GridRows grid;
    grid.columns = columns;
    grid.rows = rows;
    grid.cellWidth = cellWidth;
    grid.cellHeight = cellHeight;
    grid.read = [&](int first, int count, float *samples) {
        if (in->RasterIO(GF_Read, 0, first, columns, count, samples, columns, count, GDT_Float32, 0, 0, nullptr) != CE_None)
            return false;
        if (hasNoData && !std::isnan(noData)) {
            const float marker = float(noData);
            const std::size_t n = std::size_t(columns) * std::size_t(count);
            for (std::size_t i = 0; i < n; ++i)
                if (samples[i] == marker)
                    samples[i] = std::numeric_limits<float>::quiet_NaN();
        }
        in->FlushCache();
        return true;
    };
    const auto write = [&](int first, int count, const float *samples) {
        if (out->RasterIO(GF_Write, 0, first, columns, count, const_cast<float *>(samples), columns, count, GDT_Float32, 0, 0,
                          nullptr) != CE_None)
            return false;
        return out->FlushCache() == CE_None;
    };
    base::Status made = terrainProductInStrips(grid, write, kind, azimuth, altitude, zFactor, memoryBound);
    if (made.failed()) {
        product.reset();
        std::error_code ignored;
        std::filesystem::remove(productPath, ignored);
        return made;
    }
    product.reset();
    return made;
}

} // namespace vesk::geoprocessing
