#include "geoprocessing/engine/Contours.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <memory>
#include <vector>

#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "geoprocessing/engine/GdalMemory.h"
#include "geoprocessing/engine/GridColouring.h"
#include "geoprocessing/engine/Parallel.h"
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

    // The samples are traced where they lie (no copy is made), so a grid of
    // any size the caller holds can be traced; only a size claimed without
    // its samples is refused.
    if (gridTooLarge(elevation) && !elevation.isValid()) {
        return stopped(std::move(out), "the grid is too large to trace contours");
    }
    // The negated test turns a NaN interval away too. A level count beyond
    // what the generator can walk is refused the same way.
    if (!elevation.isValid() || !(interval > 0.0) || !std::isfinite(interval) || !std::isfinite(base)) {
        return stopped(std::move(out), "contours need elevation and an interval above zero");
    }
    // A tiny interval over a tall range would have the generator walk
    // billions of levels; the tool has no way to stop such a run.
    const auto range = sampleRange(elevation);
    if (range && (range->second - range->first) / interval > double(maxContourLevels)) {
        return stopped(std::move(out), "the interval makes more than 100,000 contour levels");
    }
    GDALDriver *rasterDriver = memoryDriver(true);
    GDALDriver *vectorDriver = memoryDriver(false);
    if (!rasterDriver || !vectorDriver) {
        return stopped(std::move(out), "the in-memory driver is not available");
    }

    // Large grids with many levels are traced on threads, each tracing its
    // share of the levels (every n-th one) over the whole grid; the lines
    // are then gathered level by level, each level's in the order traced.
    // A level's lines do not depend on the other levels traced with it.
    const std::string intervalText = gdalNumber(interval, 10);
    const std::string baseText = gdalNumber(base, 10);
    const double cells = double(elevation.columns) * double(elevation.rows);
    std::vector<double> levels;
    if (range && cells >= double(1 << 20)) {
        const double step = std::strtod(intervalText.c_str(), nullptr);
        const double origin = std::strtod(baseText.c_str(), nullptr);
        const double first = std::floor((range->first - origin) / step) - 1;
        const double last = std::ceil((range->second - origin) / step) + 1;
        for (double k = first; k <= last; ++k)
            levels.push_back(origin + k * step);
    }
    const std::size_t workers =
        levels.size() >= 8 ? std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8) : 1;

    struct Traced {
        bool ok = false;
        std::string error;
        std::vector<std::pair<double, vesk::gis::Geometry>> lines;
    };
    std::vector<Traced> traced(workers);
    const auto trace = [&](std::size_t share) {
        Traced &mine = traced[share];
        vesk::gis::GdalErrorCapture quiet;
        // A raster over the grid's own samples, read only: NaN is no data
        // to the generator as -32768 is.
        vesk::gis::DatasetPtr raster(rasterDriver->Create("", elevation.columns, elevation.rows, 0, GDT_Float32, nullptr));
        if (raster) {
            char pointer[64];
            std::snprintf(pointer, sizeof pointer, "DATAPOINTER=%p", static_cast<const void *>(elevation.samples.data()));
            char *bandOptions[] = {pointer, nullptr};
            if (raster->AddBand(GDT_Float32, bandOptions) != CE_None)
                raster.reset();
        }
        if (!raster) {
            mine.error = "the elevation could not be prepared";
            return;
        }
        const vesk::gis::Bounds &b = elevation.bounds;
        const double w = (b.maxX - b.minX) / double(std::max(elevation.columns - 1, 1));
        const double h = (b.maxY - b.minY) / double(std::max(elevation.rows - 1, 1));
        double transform[6] = {b.minX - w / 2.0, w, 0.0, b.maxY + h / 2.0, 0.0, -h};
        raster->SetGeoTransform(transform);
        GDALRasterBand *band = raster->GetRasterBand(1);
        band->SetNoDataValue(noData);

        vesk::gis::DatasetPtr vector(vectorDriver->Create("", 0, 0, 0, GDT_Unknown, nullptr));
        OGRLayer *layer = vector ? vector->CreateLayer("contours", nullptr, wkbLineString, nullptr) : nullptr;
        bool fieldsMade = false;
        if (layer) {
            OGRFieldDefn id("id", OFTInteger);
            OGRFieldDefn elev("elev", OFTReal);
            fieldsMade = layer->CreateField(&id, TRUE) == OGRERR_NONE && layer->CreateField(&elev, TRUE) == OGRERR_NONE;
        }
        if (!fieldsMade) {
            mine.error = "the contour layer could not be made";
            return;
        }
        vesk::gis::OptionList options;
        if (workers > 1) {
            std::string fixed;
            for (std::size_t k = share; k < levels.size(); k += workers)
                fixed += (fixed.empty() ? "" : ",") + gdalNumber(levels[k], 17);
            if (fixed.empty()) {
                mine.ok = true;
                return;
            }
            options.set("FIXED_LEVELS", fixed);
        } else {
            options.set("LEVEL_INTERVAL", intervalText);
            options.set("LEVEL_BASE", baseText);
        }
        options.set("ID_FIELD", "0");
        options.set("ELEV_FIELD", "1");
        options.set("NODATA", gdalNumber(noData, 10));
        if (GDALContourGenerateEx(GDALRasterBand::ToHandle(band), OGRLayer::ToHandle(layer), options.list, nullptr,
                                  nullptr) != CE_None) {
            mine.error = "contours could not be traced";
            return;
        }
        layer->ResetReading();
        while (true) {
            vesk::gis::FeaturePtr feature(layer->GetNextFeature());
            if (!feature)
                break;
            vesk::gis::Geometry geometry = vesk::gis::fromOgr(feature->GetGeometryRef(), vesk::gis::GeometryKind::Line);
            if (!geometry.isEmpty())
                mine.lines.emplace_back(feature->GetFieldAsDouble(1), std::move(geometry));
        }
        mine.ok = true;
    };
    inBands(workers, 1, [&](std::size_t first, std::size_t end) {
        for (std::size_t share = first; share < end; ++share)
            trace(share);
    });
    for (const Traced &t : traced)
        if (!t.ok)
            return stopped(std::move(out), t.error);

    std::vector<std::pair<double, vesk::gis::Geometry>> lines;
    if (workers == 1) {
        lines = std::move(traced[0].lines);
    } else {
        for (Traced &t : traced)
            for (auto &line : t.lines)
                lines.push_back(std::move(line));
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    }
    int64_t nextId = 1;
    out.features.reserve(lines.size());
    for (auto &[level, geometry] : lines) {
        const bool index =
            indexEvery > 0 && std::fabs(std::fmod(std::round((level - base) / interval), double(indexEvery))) < 0.5;
        vesk::gis::Feature f;
        f.id = nextId++;
        f.geometry = std::move(geometry);
        f.values = {vesk::gis::Value(level), vesk::gis::Value(std::string(index ? "Index" : "Intermediate"))};
        out.features.push_back(std::move(f));
    }
    return ContourResult::success(std::move(out));
}

} // namespace vesk::geoprocessing
