#include "geoprocessing/engine/Contours.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "geoprocessing/engine/ContourTracer.h"
#include "geoprocessing/engine/GdalMemory.h"
#include "geoprocessing/engine/Parallel.h"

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

// The number as read back from its text of ten significant digits, in
// any locale.
double asWritten(double value)
{
    const std::string text = gdalNumber(value, 10);
    double read = value;
    std::from_chars(text.data(), text.data() + text.size(), read);
    return read;
}

// The lowest and highest sample with data, worked in bands on threads.
std::optional<std::pair<double, double>> heightRange(const Grid &grid)
{
    const float *samples = grid.samples.data();
    const std::size_t count = grid.samples.size();
    constexpr std::size_t perBand = std::size_t(1) << 20;
    const std::size_t bands = (count + perBand - 1) / perBand;
    std::vector<std::pair<float, float>> found(bands,
                                               {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
    inBands(bands, 4, [&](std::size_t first, std::size_t end) {
        for (std::size_t band = first; band < end; ++band) {
            float low = found[band].first, high = found[band].second;
            const std::size_t to = std::min(count, (band + 1) * perBand);
            for (std::size_t i = band * perBand; i < to; ++i) {
                const float v = samples[i];
                // NaN fails both tests.
                if (v == float(noData))
                    continue;
                low = v < low ? v : low;
                high = v > high ? v : high;
            }
            found[band] = {low, high};
        }
    });
    float low = std::numeric_limits<float>::infinity(), high = -low;
    for (const auto &[l, h] : found) {
        low = std::min(low, l);
        high = std::max(high, h);
    }
    if (!(low <= high))
        return std::nullopt;
    return std::make_pair(double(low), double(high));
}

} // namespace

ContourResult contours(const Grid &elevation, double interval, double base, int indexEvery)
{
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
    const auto range = heightRange(elevation);
    if (range && (range->second - range->first) / interval > double(maxContourLevels)) {
        return stopped(std::move(out), "the interval makes more than 100,000 contour levels");
    }
    // The levels the samples' range can cross, one below and one above to
    // spare; the interval and base are taken as ten significant digits, as
    // the tool writes them.
    const double step = asWritten(interval);
    const double origin = asWritten(base);
    ContourTraceInput input;
    input.samples = elevation.samples.data();
    input.columns = elevation.columns;
    input.rows = elevation.rows;
    input.noData = float(noData);
    input.origin = origin;
    input.step = step;
    if (range) {
        input.firstIndex = (long long)std::floor((range->first - origin) / step) - 1;
        input.levelCount = std::size_t((long long)std::ceil((range->second - origin) / step) + 1 - input.firstIndex + 1);
    }
    // Big grids are traced on threads, each taking a share of the levels.
    const double cells = double(elevation.columns) * double(elevation.rows);
    const std::size_t threads = cells >= double(1 << 20) ? usableThreads() : 1;
    std::vector<std::vector<TracedContour>> traced = traceContours(input, threads);

    // Sample space to the grid's positions: sample (c, r) sits at its node.
    const vesk::gis::Bounds &b = elevation.bounds;
    const double w = (b.maxX - b.minX) / double(std::max(elevation.columns - 1, 1));
    const double h = (b.maxY - b.minY) / double(std::max(elevation.rows - 1, 1));
    const double west = b.minX - w / 2.0, north = b.maxY + h / 2.0;
    // The lines in the order the generator hands them back: by the row
    // after which each was finished, then level by level (lowest first),
    // each level's in the order finished.
    struct Place {
        int finishedAfter;
        std::size_t level;
        std::size_t line;
    };
    std::vector<Place> order;
    for (std::size_t k = 0; k < traced.size(); ++k)
        for (std::size_t i = 0; i < traced[k].size(); ++i)
            order.push_back({traced[k][i].finishedAfter, k, i});
    std::stable_sort(order.begin(), order.end(), [](const Place &a, const Place &b) {
        return a.finishedAfter != b.finishedAfter ? a.finishedAfter < b.finishedAfter : a.level < b.level;
    });
    // Each line becomes its feature (ids 1, 2, 3 ... in that order) on
    // its own, on threads in bands for a big grid.
    out.features.resize(order.size());
    const auto made = [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const Place &place = order[i];
            const double level = origin + double(input.firstIndex + (long long)place.level) * step;
            const bool index =
                indexEvery > 0 && std::fabs(std::fmod(std::round((level - base) / interval), double(indexEvery))) < 0.5;
            ContourLine &line = traced[place.level][place.line].points;
            vesk::gis::CoordList coords;
            coords.reserve(line.size());
            for (const ContourPoint &p : line)
                coords.push_back({west + p.x * w, north + p.y * -h});
            ContourLine().swap(line);
            vesk::gis::Feature &f = out.features[i];
            f.id = int64_t(i) + 1;
            f.geometry = vesk::gis::makeLine(std::move(coords));
            f.values = {vesk::gis::Value(level), vesk::gis::Value(std::string(index ? "Index" : "Intermediate"))};
        }
    };
    if (threads > 1)
        inBands(order.size(), 4, made);
    else
        made(0, order.size());
    return ContourResult::success(std::move(out));
}

} // namespace vesk::geoprocessing
