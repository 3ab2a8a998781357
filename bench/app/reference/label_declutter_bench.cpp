// The label overlay's thinning of 10,000 place labels spread over a view of
// about 10° by 10° at 1,000 m a pixel (every label compared with each one
// kept before it), and one whole refresh over the 24 local tiles nearest
// the centre of a view over those labels (most of the 10,000): tiles read
// and decoded, duplicates dropped, the layer thinned. A fresh overlay each round of the refresh, so every tile is read.
#include "app/reference/LabelOverlays.h"
#include "bench/BenchMain.h"
#include "tests/app/reference/PoiTiles.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <random>

using namespace vesk::app::reference;
using namespace vesk::test::reference;

namespace {

constexpr double kPi = 3.14159265358979;
constexpr int kLabels = 10000;

struct Place {
    double lat, lon;
    std::string name;
    double pop, mz;
};

// The same 10,000 places every run: names of 4 to 14 letters, populations
// spread over four orders of magnitude.
const std::vector<Place> &places()
{
    static const std::vector<Place> list = [] {
        std::mt19937 random(20261219);
        std::uniform_real_distribution<double> lat(40.0, 50.0), lon(0.0, 12.0), exponent(4.0, 7.0);
        std::uniform_int_distribution<int> length(4, 14), letter(0, 25);
        std::vector<Place> out;
        for (int i = 0; i < kLabels; ++i) {
            std::string name(std::size_t(length(random)), 'a');
            for (char &c : name)
                c = char('a' + letter(random));
            const double pop = std::pow(10.0, exponent(random));
            out.push_back({lat(random), lon(random), name, std::round(pop), pop > 1e6 ? 3.0 : pop > 1e5 ? 5.0 : 6.0});
        }
        return out;
    }();
    return list;
}

void BM_DeclutterOf10000Labels(benchmark::State &state)
{
    std::vector<LabelCandidate> candidates;
    for (const Place &p : places()) {
        LabelCandidate c;
        c.priority = p.mz * 1e9 - p.pop;
        c.point = vesk::gis::document::LivePoint{
            p.lat,     p.lon,       QString::fromStdString(p.name), QStringLiteral("town"), QStringLiteral("#e2e8f0"),
            QString(), std::nullopt};
        candidates.push_back(std::move(c));
    }
    std::size_t kept = 0;
    for (auto _ : state) {
        const auto shown = declutterLabels(1000.0, candidates, 10);
        kept = shown.size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["labels_kept"] = double(kept);
}

struct Archive {
    QTemporaryDir dir;
    QString path;
    std::size_t tiles = 0;
    Archive()
    {
        // Zoom 7 tiles over the places: 5 columns by 6 rows around 45° N, 6° E.
        const int z = 7;
        std::map<std::tuple<int, int, int>, std::vector<TileFeatureSpec>> byTile;
        for (const Place &p : places()) {
            const auto [x, y] = tileOf(p.lon, p.lat, z);
            byTile[{z, x, y}].push_back(TileFeatureSpec{
                1, {{p.lon, p.lat}}, {{"name", p.name}, {"pop", p.pop}, {"mz", p.mz}, {"cls", std::string("town")}}});
        }
        std::map<std::tuple<int, int, int>, std::string> tiles;
        for (const auto &[key, features] : byTile)
            tiles[key] = tileBytes({tileLayer("place", features, z, std::get<1>(key), std::get<2>(key))});
        this->tiles = tiles.size();
        path = dir.filePath("labels.pmtiles");
        writeTileArchive(path.toStdString(), tiles, 0, 7, true);
    }
};

void BM_LabelRefreshOf24TilesWith10000Labels(benchmark::State &state)
{
    static Archive archive;
    const double lat = 45.0, lon = 6.0;
    const double mpp = std::cos(lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, 8.5);
    std::size_t shown = 0;
    for (auto _ : state) {
        OverlayHooks hooks;
        hooks.metresPerPixel = [mpp] { return mpp; };
        hooks.target = [lat, lon] { return std::pair{lat, lon}; };
        hooks.groundBox = []() -> std::optional<vesk::base::GeoBox> { return vesk::base::GeoBox{38, -6, 52, 18}; };
        hooks.setLivePoints = [&shown](const QString &, const std::vector<vesk::gis::document::LivePoint> &points, bool, double,
                                       int, bool) { shown = points.size(); };
        hooks.removeLiveLayer = [](const QString &) {};
        LabelOverlays labels(hooks, archive.path, nullptr);
        labels.setLayerVisible("placeNames", true);
        benchmark::DoNotOptimize(shown);
    }
    state.counters["labels_shown"] = double(shown);
    state.counters["tiles"] = double(archive.tiles);
}

BENCHMARK(BM_DeclutterOf10000Labels)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);
BENCHMARK(BM_LabelRefreshOf24TilesWith10000Labels)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}
