// One refresh of the points-of-interest overlay over 24 tiles of a local
// archive (400 points a tile, each tile's features carried into its
// neighbours as a tile border would), from reading the tiles to the thinned
// layer: a fresh overlay each round, so every tile is read and decoded.
#include "app/reference/PoiOverlays.h"
#include "bench/BenchMain.h"
#include "tests/app/reference/PoiTiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

using namespace vesk::app::reference;
using namespace vesk::test::reference;

namespace {

constexpr double kPi = 3.14159265358979;

struct Archive {
    QTemporaryDir dir;
    QString path;
    double lat = 0, lon = 0;
    Archive()
    {
        // At zoom 9 the world is 512 tiles wide; from column 260 and row 180, 8 by 6 tiles are
        // written, 48 in all.
        const int z = 9, x0 = 260, y0 = 180;
        std::map<std::tuple<int, int, int>, std::string> tiles;
        for (int x = x0; x < x0 + 8; ++x)
            for (int y = y0; y < y0 + 6; ++y) {
                std::vector<TileFeatureSpec> features;
                for (int i = 0; i < 400; ++i) {
                    // A 20 by 20 grid at half-step offsets, from 0.025 to 0.975 of the tile, so no
                    // point lies on a tile's own edge.
                    const double fx = (x + (i % 20 + 0.5) / 20.0) / 512.0 * 360.0 - 180.0;
                    const double ny = (y + (i / 20 + 0.5) / 20.0) / 512.0;
                    // Inverse Web Mercator: rows are evenly spaced in the projection, not in
                    // degrees, and ny grows southwards.
                    const double fy = std::atan(std::sinh(kPi * (1 - 2 * ny))) * 180.0 / kPi;
                    // The ids differ across all tiles, since i stays below 400 and y below 1000:
                    // the first is 260180000.
                    features.push_back(TileFeatureSpec{
                        1, {{fx, fy}}, {{"_oid", double(x * 1000000 + y * 1000 + i)}, {"name", std::string("Peak")}}});
                }
                tiles[{z, x, y}] = tileBytes({tileLayer("peaks", features, z, x, y)});
            }
        path = dir.filePath("pois.pmtiles");
        writeTileArchive(path.toStdString(), tiles, 3, 12);
        // The corner shared by the four middle tiles: (264 / 512) * 360 - 180 = 5.625° E, and
        // about 45.58° N.
        lon = (x0 + 4.0) / 512.0 * 360.0 - 180.0;
        lat = std::atan(std::sinh(kPi * (1 - 2 * (y0 + 3.0) / 512.0))) * 180.0 / kPi;
    }
};

void BM_PoiRefreshOf24LocalTiles(benchmark::State &state)
{
    // Built once, outside the timed loop, and kept for all repetitions; being static, the hooks
    // below can use it without capturing it.
    static Archive archive;
    // Zoom 10.5 at this latitude, about 76 m a pixel.
    const double mpp = std::cos(archive.lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, 10.5);
    std::size_t shown = 0;
    for (auto _ : state) {
        OverlayHooks hooks;
        hooks.metresPerPixel = [mpp] { return mpp; };
        hooks.target = [] { return std::pair{archive.lat, archive.lon}; };
        hooks.groundBox = []() -> std::optional<vesk::base::GeoBox> {
            // Reaches past the written tiles on every side, so the box itself leaves none of them
            // out.
            return vesk::base::GeoBox{archive.lat - 2.5, archive.lon - 3.0, archive.lat + 2.5, archive.lon + 3.0};
        };
        hooks.setLivePoints = [&shown](const QString &, const std::vector<vesk::gis::document::LivePoint> &points, bool, double,
                                       int, bool) { shown = points.size(); };
        hooks.setLiveLines = [](const QString &, const std::vector<vesk::gis::document::LiveLine> &, const QColor &, double,
                                bool) {};
        hooks.removeLiveLayer = [](const QString &) {};
        RangeArchive::Settings settings;
        settings.localPath = archive.path;
        settings.cacheRoot = QDir(archive.dir.path()).filePath("cache");
        PoiOverlays poi(hooks, settings, nullptr);
        // No event loop runs in the round, so the count holds only what is handed over before the
        // overlay is destroyed.
        poi.setCategoryEnabled("peaks", true);
        benchmark::DoNotOptimize(shown);
    }
    state.counters["points_shown"] = double(shown);
}

BENCHMARK(BM_PoiRefreshOf24LocalTiles)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}
