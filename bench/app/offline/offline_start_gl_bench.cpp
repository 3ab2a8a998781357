// Offline start: seconds from starting picture mode over a local map and
// terrain archive to its settled picture while the online services' host
// refuses, has a name that does not resolve, or takes connections and never
// answers. Feature layers: seconds from adding a GeoPackage of three
// polygons over a local archive to the settled picture that shows them.
// Three runs each; the minimum and the median are reported.
#include "bench/BenchMain.h"
#include "bench/ShellCommands.h"
#include "app/globe/EngineView.h"
#include "app/globe/GlobeView.h"
#include "app/kit/StyleSheet.h"
#include "app/mainwindow/MainWindow.h"
#include "app/workbench/GisWorkbench.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/SilentPort.h"
#include "tests/support/EngineServicesFixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void BM_OfflineStartToSettled(benchmark::State &state)
{
    const fs::path home = fs::temp_directory_path() / "vesk-bench-offline-start";
    for (const char *sub : {"config", "data", "cache"})
        fs::create_directories(home / sub);
    const fs::path map = home / "meadow.pmtiles";
    const fs::path terrain = home / "ridges.pmtiles";
    vesk::test::writeOneTileArchive(map, 2, qRgb(40, 170, 60));
    vesk::test::writeTerrariumArchive(terrain, 45.9, 7.3, 47.0, 8.7, 6, 10, [](double lat, double lon) {
        return 1500.0 + 1000.0 * std::sin(lat * 80.0) * std::cos(lon * 60.0);
    });
    const vesk::test::SilentPort silent;
    const std::string hosts[] = {"http://127.0.0.1:9", "http://tiles.invalid",
                                 "http://127.0.0.1:" + std::to_string(silent.port())};
    const std::string base = hosts[state.range(0)];
    // The name is looked up in a network of the run's own, with no
    // interface up, so no query leaves the machine.
    const bool ownNetwork = state.range(0) == 1;
    if (ownNetwork && std::system("unshare -n true >/dev/null 2>&1") != 0) {
        state.SkipWithError("no private network namespace (unshare -n needs root or CAP_SYS_ADMIN)");
        return;
    }
    // Every outside service of the program and the proxies meet the same
    // dead end.
    std::string env =
        " VESK_NO_SUPERVISOR=1 VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1 VESK_TERRAIN_URL='" + base + "/{z}/{x}/{y}.webp'";
    for (const char *name :
         {"VESK_OPENFREEMAP_URL", "VESK_STYLE_TWEAKS_URL", "VESK_API_BASE", "VESK_PACKAGE_INDEX", "VESK_PLUGIN_CATALOG",
          "VESK_PLACE_SEARCH_URL", "VESK_OPEN_METEO_URL", "VESK_MET_NORWAY_URL", "VESK_MARINE_URL", "VESK_WHEREAMI_URL"})
        env += std::string(" ") + name + "='" + base + "/service'";
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        env += std::string(" ") + name + "='" + base + "'";
    env += " no_proxy= NO_PROXY= ";
    const std::string command =
        "cd " + vesk::bench::shellQuoted(home.string()) + " && env HOME=" + vesk::bench::shellQuoted(home.string()) +
        " XDG_CONFIG_HOME=" + vesk::bench::shellQuoted((home / "config").string()) +
        " XDG_DATA_HOME=" + vesk::bench::shellQuoted((home / "data").string()) +
        " XDG_CACHE_HOME=" + vesk::bench::shellQuoted((home / "cache").string()) + env + (ownNetwork ? "unshare -n " : "") +
        vesk::bench::shellQuoted(VESK_PROGRAM) + " --shot out.png --shot-size 1280x720 --panel none --map-archive " +
        vesk::bench::shellQuoted(map.string()) + " --terrain-archive " + vesk::bench::shellQuoted(terrain.string()) +
        " --goto '46.45, 8.0' --range 45000 --pitch -25 >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        state.SetIterationTime(vesk::bench::secondsSince(start));
        if (status != 0) {
            state.SkipWithError("the picture run did not settle or failed");
            break;
        }
    }
    fs::remove_all(home);
}
// 0: refused, 1: a name that does not resolve, 2: connections that hang.
BENCHMARK(BM_OfflineStartToSettled)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Three 11 km squares as a GeoPackage made by GDAL; empty when ogr2ogr fails.
QString squaresGeoPackage(const QTemporaryDir &dir)
{
    QString features;
    for (const double west : {19.75, 19.95, 20.15}) {
        if (!features.isEmpty())
            features += QLatin1Char(',');
        features += QStringLiteral("{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"Polygon\","
                                   "\"coordinates\":[[[%1,9.95],[%2,9.95],[%2,10.05],[%1,10.05],[%1,9.95]]]}}")
                        .arg(west)
                        .arg(west + 0.1);
    }
    QFile json(dir.filePath(QStringLiteral("squares.geojson")));
    if (!json.open(QIODevice::WriteOnly))
        return {};
    json.write(QStringLiteral("{\"type\":\"FeatureCollection\",\"features\":[%1]}").arg(features).toUtf8());
    json.close();
    const QString out = dir.filePath(QStringLiteral("squares.gpkg"));
    QFile::remove(out);
    QProcess gdal;
    gdal.start(QStringLiteral("ogr2ogr"), {QStringLiteral("-f"), QStringLiteral("GPKG"), out, json.fileName()});
    if (!gdal.waitForFinished(60000) || gdal.exitCode() != 0)
        return {};
    return out;
}

bool waitSettled(vesk::app::mainwindow::MainWindow &window, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!(window.globe()->glReady() && window.isMapSettled()) && clock.elapsed() < ms)
        QTest::qWait(10);
    return window.isMapSettled();
}

void BM_FeatureLayerToSharpPicture(benchmark::State &state)
{
    qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
    qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
    qputenv("VESK_PROVIDER_HOSTS", "basemap.nationalmap.gov=http://127.0.0.1:9");
    QTemporaryDir dir;
    const QString gpkg = squaresGeoPackage(dir);
    const QString archive = dir.filePath(QStringLiteral("ground.pmtiles"));
    vesk::test::writeOneTileArchive(archive.toStdString(), 2, qRgb(90, 90, 90));
    if (gpkg.isEmpty()) {
        state.SkipWithError("ogr2ogr could not write the GeoPackage");
        return;
    }
    for (auto _ : state) {
        vesk::app::mainwindow::MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.keepSettings = false;
        window.resize(1200, 800);
        window.show();
        window.openMapArchiveFile(archive);
        window.globe()->setView(10, 20, 80000, 0, -90);
        if (!waitSettled(window, 60000)) {
            state.SkipWithError("the map did not settle before the layer was added");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        window.workbench()->addDataFile(gpkg);
        QTest::qWait(50);
        const bool settled = waitSettled(window, 60000);
        state.SetIterationTime(vesk::bench::secondsSince(start));
        if (!settled) {
            state.SkipWithError("the layer's picture did not settle");
            break;
        }
    }
}
BENCHMARK(BM_FeatureLayerToSharpPicture)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QSurfaceFormat::setDefaultFormat(vesk::app::globe::EngineView::surfaceFormat());
    qputenv("VESK_NO_START_LOCATION", "1");
    // The window's first basemap is an online one: its hosts, and any other
    // outside host, meet a proxy that refuses, so no request (and no name
    // lookup) leaves the machine.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qputenv(name, "http://127.0.0.1:9");
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    app.setStyleSheet(vesk::app::kit::applicationStyleSheet());
    return vesk::bench::runBenchmarks(argc, argv);
}
