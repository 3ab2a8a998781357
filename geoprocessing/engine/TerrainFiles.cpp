#include "geoprocessing/engine/TerrainFiles.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <unistd.h>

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

// A name beside `target` in the same folder, for the product while it is
// written; it is renamed to the target only when whole.
std::string partialNameFor(const std::string &target)
{
    static std::atomic<unsigned long long> counter{0};
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".vesk-partial-" + std::to_string(long(getpid())) + "-" +
                                  std::to_string(++counter)))
        .string();
}

// Whether the rows of a band can be moved block by block, straight between
// the file and a buffer of Float32 rows: the band holds Float32 samples in
// blocks that span whole rows.
bool wholeRowBlocks(GDALRasterBand &band, int columns)
{
    int blockColumns = 0, blockRows = 0;
    band.GetBlockSize(&blockColumns, &blockRows);
    return band.GetRasterDataType() == GDT_Float32 && blockColumns == columns && blockRows >= 1;
}

// Rows [first, first + count) of `band` into `samples`: the blocks that lie
// whole in the range straight from the file, the rest through RasterIO.
bool readRows(GDALRasterBand &band, bool byBlock, int columns, int first, int count, float *samples)
{
    int blockColumns = 0, blockRows = 1;
    band.GetBlockSize(&blockColumns, &blockRows);
    const int end = first + count;
    int row = first;
    while (byBlock && row < end) {
        const int block = row / blockRows;
        const int blockStart = block * blockRows;
        // A block is read whole, also the last one cut by the raster's edge:
        // only blocks that fit the range in full are read so.
        if (blockStart != row || blockStart + blockRows > end)
            break;
        if (band.ReadBlock(0, block, samples + std::size_t(row - first) * std::size_t(columns)) != CE_None)
            return false;
        row = blockStart + blockRows;
    }
    if (row < end) {
        float *at = samples + std::size_t(row - first) * std::size_t(columns);
        if (band.RasterIO(GF_Read, 0, row, columns, end - row, at, columns, end - row, GDT_Float32, 0, 0, nullptr) != CE_None)
            return false;
        // RasterIO kept these blocks in GDAL's cache; they are not read again.
        band.FlushCache();
    }
    return true;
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

    // The product is written under a name of its own beside the target and
    // takes the target's name when whole: a cut write leaves no part of a
    // product, and an older product stays until the new one replaces it.
    const std::string partial = partialNameFor(productPath);
    const auto removePartial = [&partial] {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        std::filesystem::remove(partial + ".aux.xml", ignored);
    };
    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    vesk::gis::DatasetPtr product(gtiff ? gtiff->Create(partial.c_str(), columns, rows, 1, GDT_Float32, nullptr) : nullptr);
    if (!product) {
        removePartial();
        return base::Status::failure("the product could not be created");
    }
    if (placed)
        product->SetGeoTransform(transform);
    if (const OGRSpatialReference *srs = source->GetSpatialRef())
        product->SetSpatialRef(srs);
    GDALRasterBand *out = product->GetRasterBand(1);
    out->SetNoDataValue(std::numeric_limits<double>::quiet_NaN());

    // Float32 rows in whole-row blocks (a striped GeoTIFF, as the product
    // is) move straight between the files and the strips, without GDAL's
    // cache or a conversion; other layouts go through RasterIO, whose
    // blocks leave the cache once used, so it never holds more than a strip
    // of either file.
    const bool readByBlock = wholeRowBlocks(*in, columns);
    const bool writeByBlock = wholeRowBlocks(*out, columns);
    int outBlockColumns = 0, outBlockRows = 1;
    out->GetBlockSize(&outBlockColumns, &outBlockRows);
    GridRows grid;
    grid.columns = columns;
    grid.rows = rows;
    grid.cellWidth = cellWidth;
    grid.cellHeight = cellHeight;
    grid.read = [&](int first, int count, float *samples) {
        if (!readRows(*in, readByBlock, columns, first, count, samples))
            return false;
        if (hasNoData && !std::isnan(noData)) {
            const float marker = float(noData);
            const std::size_t n = std::size_t(columns) * std::size_t(count);
            for (std::size_t i = 0; i < n; ++i)
                if (samples[i] == marker)
                    samples[i] = std::numeric_limits<float>::quiet_NaN();
        }
        return true;
    };
    // A strip's rows that fill whole blocks of the product go straight to
    // the file; a block cut by the strip's edge goes through RasterIO and
    // GDAL's cache, flushed when the strip is done.
    const auto write = [&](int first, int count, const float *samples) {
        const int end = first + count;
        int row = first;
        while (writeByBlock && row < end) {
            const int block = row / outBlockRows;
            const int blockStart = block * outBlockRows;
            if (blockStart != row || blockStart + outBlockRows > end)
                break;
            if (out->WriteBlock(0, block, const_cast<float *>(samples) + std::size_t(row - first) * std::size_t(columns)) !=
                CE_None)
                return false;
            row = blockStart + outBlockRows;
        }
        if (row == end)
            return true;
        float *at = const_cast<float *>(samples) + std::size_t(row - first) * std::size_t(columns);
        if (out->RasterIO(GF_Write, 0, row, columns, end - row, at, columns, end - row, GDT_Float32, 0, 0, nullptr) != CE_None)
            return false;
        return out->FlushCache() == CE_None;
    };
    base::Status made = terrainProductInStrips(grid, write, kind, azimuth, altitude, zFactor, memoryBound);
    if (made.failed()) {
        product.reset();
        removePartial();
        return made;
    }
    // Closing writes what GDAL still holds; a failure then means the file
    // is incomplete.
    CPLErrorReset();
    product.reset();
    if (CPLGetLastErrorType() >= CE_Failure) {
        removePartial();
        return base::Status::failure("the product could not be written");
    }
    std::error_code error;
    std::filesystem::rename(partial, productPath, error);
    if (error) {
        removePartial();
        return base::Status::failure("the product could not be written");
    }
    // Georeferencing the GeoTIFF could not hold went to a side file, which
    // follows the product; an older product's side file does not stay.
    std::error_code ignored;
    if (std::filesystem::exists(partial + ".aux.xml", ignored))
        std::filesystem::rename(partial + ".aux.xml", productPath + ".aux.xml", ignored);
    else
        std::filesystem::remove(productPath + ".aux.xml", ignored);
    return made;
}

} // namespace vesk::geoprocessing
