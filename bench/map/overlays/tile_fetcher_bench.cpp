// Tiles served per second by the 2D map's tile fetcher: from its memory
// cache (every paint asks again for every visible tile) and from its disk
// cache (memory misses). The peer is a bare QImageReader decode of the same
// file, the floor under any disk-cache hit.

#include "bench/BenchMain.h"
#include "map/overlays/fetch/TileFetcher.h"
#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace vesk::map::overlays;

namespace {

constexpr int kDiskTiles = 2000; // more than the memory cache holds
constexpr int kSide = 45;        // 45 × 45 tiles per zoom level folder

struct Fixture {
    QTemporaryDir home;
    std::unique_ptr<MapKeys> keys;
    std::unique_ptr<GoogleTiles> google;
    std::unique_ptr<TileFetcher> fetcher;
    QString firstFile;

    Fixture()
    {
        qputenv("XDG_CACHE_HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        ProviderServices services = ProviderServices::fromEnvironment();
        keys = std::make_unique<MapKeys>(services);
        google = std::make_unique<GoogleTiles>(*keys, services);
        fetcher = std::make_unique<TileFetcher>(*keys, *google, services);
        // A typical topographic tile: 256 × 256 PNG with some structure.
        QImage image(256, 256, QImage::Format_RGB32);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                image.setPixel(x, y, qRgb((x * 7) & 255, (y * 3) & 255, ((x ^ y) * 5) & 255));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        for (int i = 0; i < kDiskTiles; ++i) {
            const QString path = fetcher->tilePath(key(i));
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(png);
        }
        firstFile = fetcher->tilePath(key(0));
    }
    static TileFetcher::TileKey key(int i) { return {12, 800 + i % kSide, 1400 + i / kSide, QStringLiteral("usgsTopoBase")}; }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void MemoryCacheHits(benchmark::State &state)
{
    Fixture &f = fixture();
    // 48 tiles: a 1920 × 1080 view.
    for (int i = 0; i < 48; ++i)
        f.fetcher->tile(Fixture::key(i));
    int i = 0;
    for (auto _ : state) {
        QImage image = f.fetcher->tile(Fixture::key(i));
        benchmark::DoNotOptimize(image);
        i = (i + 1) % 48;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MemoryCacheHits);

void DiskCacheHits(benchmark::State &state)
{
    Fixture &f = fixture();
    // Cycling through more tiles than memory holds: every lookup reads disk.
    int i = 0;
    for (auto _ : state) {
        QImage image = f.fetcher->tile(Fixture::key(i));
        if (image.isNull())
            state.SkipWithError("a disk tile did not load");
        benchmark::DoNotOptimize(image);
        i = (i + 1) % kDiskTiles;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DiskCacheHits);

void PeerDecodeOfTheSameFile(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        QImageReader reader(f.firstFile);
        QImage image = reader.read();
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PeerDecodeOfTheSameFile);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VeskBench"));
    QCoreApplication::setApplicationName(QStringLiteral("TileFetcher"));
    return vesk::bench::runBenchmarks(argc, argv);
}
