/*
 * Finds terrain heights for a list of points by asking a stack of elevation sources one after
 * another, from the last in the list to the first. The public functions wrap the points in a
 * shared job, and runSampleJob calls itself with a falling count, filling in points whose height
 * is still NaN. For each source it groups the points by tile, fetches each tile once and samples
 * it in a worker thread. Points left over after the first pass get a second one, in which coarse
 * sources are no longer passed over.
 */
#include "map/engine/terrain/ElevationSampling.h"

#include "map/engine/io/AssetContext.h"
#include "base/WebMercator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace vesk::map::engine {

using base::kMaxMercatorLatitude;
using base::latToTileRow;
using base::lonToTileColumn;

namespace {

using TilePtr = std::shared_ptr<const HeightTile>;

constexpr double kEquatorMetres = 40075016.68557849;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

std::shared_ptr<SampleJob> makeJob(std::vector<vesk::map::engine::GeoPoint> points, double resolution)
{
    auto job = std::make_shared<SampleJob>();
    job->points = std::move(points);
    // NaN marks a point as unanswered; runSampleJob relies on this to choose the points to ask
    // for.
    job->heights.assign(job->points.size(), std::numeric_limits<double>::quiet_NaN());
    job->resolutions.assign(job->points.size(), 0.0);
    job->resolution = resolution;
    return job;
}

} // namespace

HeightTileId tileForPoint(double lat, double lon, int z)
{
    const int64_t last = (int64_t{1} << std::clamp(z, 0, 62)) - 1;
    // The negated test also sends NaN to 0, and the range is checked before the cast because
    // converting an oversized double to an integer is undefined. At z = 3 the last tile is 7, so a
    // value of 8.0 gives 7.
    const auto clampToGrid = [last](double v) -> int64_t {
        const double f = std::floor(v);
        if (!(f >= 0.0))
            return 0;
        if (f >= static_cast<double>(last))
            return last;
        return static_cast<int64_t>(f);
    };
    return {z, clampToGrid(lonToTileColumn(lon, z)), clampToGrid(latToTileRow(lat, z))};
}

int zoomForGroundResolution(double lat, double metresPerPixel)
{
    // Zero, negative or NaN asks for the finest data there is.
    if (!(metresPerPixel > 0.0))
        return INT_MAX;
    // The lower bound keeps the logarithm finite at the poles, where the cosine goes to 0. At the
    // equator 10 m per pixel gives log2(40075016.69 / 2560) ≈ 13.93, hence zoom 14.
    const double cosLat = std::max(std::cos(radians(lat)), 0.01);
    const double z = std::ceil(std::log2(cosLat * kEquatorMetres / (metresPerPixel * 256.0)));
    return static_cast<int>(std::clamp(z, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

vesk::map::tiles::Future<void> runSampleJob(const vesk::map::tiles::AsyncSystem &asyncSystem, std::shared_ptr<SampleJob> job,
                                            std::shared_ptr<const ElevationSourceList> sources, std::size_t count)
{
    if (count == 0) {
        const bool unanswered = std::any_of(job->heights.begin(), job->heights.end(), [](double h) { return std::isnan(h); });
        // The flag is set before starting over, so there is at most one repeat and the recursion
        // ends even with no sources.
        if (!job->secondPass && unanswered) {
            job->secondPass = true;
            return runSampleJob(asyncSystem, std::move(job), sources, sources->size());
        }
        return asyncSystem.createResolvedFuture();
    }

    const std::shared_ptr<ElevationSource> &source = (*sources)[count - 1];
    // The finest zoom among the sources still to be asked; -1 switches the check below off, as no
    // source is passed over on the second pass or when it is the last one left.
    int below = -1;
    if (!job->secondPass && count >= 2) {
        for (std::size_t i = 0; i + 1 < count; ++i)
            below = std::max(below, (*sources)[i]->maxZoom());
    }

    std::map<HeightTileId, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < job->points.size(); ++i) {
        if (!std::isnan(job->heights[i]))
            continue;
        const double lat = job->points[i].lat;
        const double lon = job->points[i].lon;
        // Written as a negation so that a NaN latitude is rejected too; such points keep their NaN
        // height.
        if (!source->covers(lat, lon) || !(std::abs(lat) <= kMaxMercatorLatitude))
            continue;
        // Leaves the point to a finer source further down when this one cannot reach the wanted
        // resolution. If that source has no answer, the second pass comes back here.
        if (source->maxZoom() < below && source->maxZoom() < zoomForGroundResolution(lat, job->resolution))
            continue;
        const int z = source->zoomForResolution(lat, job->resolution);
        groups[tileForPoint(lat, lon, z)].push_back(i);
    }
    if (groups.empty())
        return runSampleJob(asyncSystem, std::move(job), std::move(sources), count - 1);

    std::vector<vesk::map::tiles::Future<TilePtr>> fetches;
    fetches.reserve(groups.size());
    for (const auto &group : groups)
        fetches.push_back(source->fetch(group.first));

    return asyncSystem.all(std::move(fetches))
        .thenInWorkerThread([asyncSystem, job, sources, count, groups = std::move(groups)](std::vector<TilePtr> &&tiles) mutable {
            std::size_t index = 0;
            // Tiles are matched to groups by position: the map is walked in the same key order as
            // when the fetches were started, so the index must advance for a missing tile as well.
            for (const auto &group : groups) {
                const TilePtr &tile = tiles[index++];
                if (!tile)
                    continue;
                for (const std::size_t i : group.second) {
                    const double lat = job->points[i].lat;
                    const double lon = job->points[i].lon;
                    const double h = sampleHeightTile(*tile, lat, lon);
                    // The point stays NaN and the next source gets its turn.
                    if (!std::isfinite(h))
                        continue;
                    job->heights[i] = h;
                    // Ground size of one sample at this latitude: a tile of 256 samples at zoom 10
                    // on the equator gives 40075016.69 / (1024 · 256) ≈ 152.9 m.
                    job->resolutions[i] = std::cos(radians(lat)) * kEquatorMetres / (std::exp2(tile->id.z) * tile->size);
                }
            }
            return runSampleJob(asyncSystem, std::move(job), std::move(sources), count - 1);
        });
}

vesk::map::tiles::Future<std::vector<double>> sampleElevation(const vesk::map::tiles::AsyncSystem &asyncSystem,
                                                              const ElevationStack &stack,
                                                              std::vector<vesk::map::engine::GeoPoint> points, double resolution)
{
    auto job = makeJob(std::move(points), resolution);
    // The list is copied so that the asynchronous steps do not depend on the caller's stack
    // staying alive or unchanged.
    auto sources = std::make_shared<const ElevationSourceList>(stack.sources);
    return runSampleJob(asyncSystem, job, sources, sources->size()).thenImmediately([job]() { return std::move(job->heights); });
}

vesk::map::tiles::Future<ElevationAnswer> sampleElevationAt(const vesk::map::tiles::AsyncSystem &asyncSystem,
                                                            const ElevationStack &stack, const vesk::map::engine::GeoPoint &point)
{
    // Resolution 0 turns into the highest zoom demand, so on the first pass a source gives way to
    // any finer one below it. An unknown height is reported with 0 metres per pixel, the value set
    // by makeJob.
    auto job = makeJob({point}, 0.0);
    auto sources = std::make_shared<const ElevationSourceList>(stack.sources);
    return runSampleJob(asyncSystem, job, sources, sources->size()).thenImmediately([job]() {
        ElevationAnswer answer;
        answer.known = std::isfinite(job->heights[0]);
        answer.height = answer.known ? job->heights[0] : std::numeric_limits<double>::quiet_NaN();
        answer.metresPerPixel = job->resolutions[0];
        return answer;
    });
}

} // namespace vesk::map::engine
