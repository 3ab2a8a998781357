#pragma once

#include "map/engine/facade/MapFacade.h"
#include "map/engine/terrain/ElevationSource.h"
#include "map/tiles/async/AsyncSystem.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vesk::map::engine {

// The state of one sampling job, shared by its continuations. The job's
// steps run one after another, so its vectors need no lock.
struct SampleJob {
    std::vector<vesk::map::engine::GeoPoint> points; // heights of the points are ignored
    std::vector<double> heights;                     // NaN until a source answers
    std::vector<double> resolutions;                 // metres per DEM pixel of the answering tile; 0 until then
    double resolution = 0.0;                         // wanted metres per pixel; 0 asks for the finest level
    bool secondPass = false;
};

using ElevationSourceList = std::vector<std::shared_ptr<ElevationSource>>;

// Heights of many points, in their order, NaN where no source knows one. The
// last source of the stack is asked first; points are grouped by the height
// tile that holds them so that each tile is fetched once per source and pass.
// The job's steps run in `asyncSystem` (the engine's).
vesk::map::tiles::Future<std::vector<double>> sampleElevation(const vesk::map::tiles::AsyncSystem &asyncSystem,
                                                              const ElevationStack &stack,
                                                              std::vector<vesk::map::engine::GeoPoint> points, double resolution);

// The height of one point at the finest level the sources offer.
vesk::map::tiles::Future<ElevationAnswer> sampleElevationAt(const vesk::map::tiles::AsyncSystem &asyncSystem,
                                                            const ElevationStack &stack,
                                                            const vesk::map::engine::GeoPoint &point);

// Asks the source at position count − 1, then the ones before it, for the
// points still unanswered; runs a second pass when some remain.
vesk::map::tiles::Future<void> runSampleJob(const vesk::map::tiles::AsyncSystem &asyncSystem, std::shared_ptr<SampleJob> job,
                                            std::shared_ptr<const ElevationSourceList> sources, std::size_t count);

// The tile of zoom z that holds the point, clamped to the zoom's grid.
HeightTileId tileForPoint(double lat, double lon, int z);

// The zoom whose 256-pixel tiles give the wanted ground resolution at a
// latitude; the largest int when `metresPerPixel` is not above 0.
int zoomForGroundResolution(double lat, double metresPerPixel);

} // namespace vesk::map::engine
