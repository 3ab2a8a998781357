#pragma once

// Timing whole picture-mode runs of the program over local archives, for
// the benchmarks of the globe view and of the main window.

#include "bench/ShellCommands.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ArchiveFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vesk::bench {

// A whole-world archive of zoom 0 to 2 with tiles of one colour.
inline std::filesystem::path writeSolidArchive(const std::filesystem::path &path, QRgb colour)
{
    vesk::style::PmTilesWriter writer;
    writer.open(path, vesk::test::worldArchiveOptions(2, 0, 2, 85));
    const std::string png = vesk::test::solidPngTile(colour);
    for (int z = 0; z <= 2; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y)
                writer.addTile(z, x, y, png);
    writer.finish();
    return path;
}

// Times each run of `program` in picture mode at 1280 x 720 over a terrain
// archive and a map archive of its own, in a private home `homeName` below
// the temporary folder, every outside service on a closed local port;
// `extraArguments` are added to the command line as they are.
inline void timePictureRuns(benchmark::State &state, const std::string &program, const std::string &homeName,
                            const std::string &extraArguments)
{
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / homeName;
    fs::create_directories(home / "config");
    fs::create_directories(home / "data");
    fs::create_directories(home / "cache");
    const fs::path terrain = writeSolidArchive(home / "relief.pmtiles", qRgb(130, 0, 0));
    const fs::path map = writeSolidArchive(home / "map.pmtiles", qRgb(40, 160, 60));
    const std::string command = "cd " + shellQuoted(home.string()) + " && env HOME=" + shellQuoted(home.string()) +
                                " XDG_CONFIG_HOME=" + shellQuoted((home / "config").string()) +
                                " XDG_DATA_HOME=" + shellQuoted((home / "data").string()) +
                                " XDG_CACHE_HOME=" + shellQuoted((home / "cache").string()) +
                                " VESK_NO_SUPERVISOR=1 VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1"
                                " VESK_TERRAIN_URL='http://127.0.0.1:9/{z}/{x}/{y}.webp'"
                                " VESK_PROVIDER_HOSTS='basemap.nationalmap.gov=http://127.0.0.1:9' " +
                                shellQuoted(program) + " --shot out.png --shot-size 1280x720 --map-archive " +
                                shellQuoted(map.string()) + " --terrain-archive " + shellQuoted(terrain.string()) +
                                " --goto '46, 7' --range 200000" + extraArguments + " >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) {
            state.SkipWithError("the picture run failed");
            break;
        }
    }
    fs::remove_all(home);
}

} // namespace vesk::bench
