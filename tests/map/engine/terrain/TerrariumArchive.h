#pragma once

// Writes the terrarium PMTiles archives the elevation tests and the globe
// benchmark read: the whole Web Mercator world at the coarse zooms and a
// small area in detail.

#include "base/WebMercator.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ResultReading.h"
#include "tests/support/ArchiveFixtures.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vesk::test::terrain {

// Degrees of the area written at the detail zooms.
struct DetailArea {
    double west = 0.0;
    double south = 0.0;
    double east = 0.0;
    double north = 0.0;
};

// Writes a world-covering terrarium archive (tile type 2) at `path`: every
// tile of zooms 0 to min(3, maxZoom) and, inside `detail`, the tiles of
// zooms 4 to `maxZoom`; each tile's bytes come from `tile(z, x, y)`.
// `maxZoom` is 0 to 20 (a larger one writes millions of tiles). Returns an
// empty text on success, else what failed.
inline std::string writeTerrariumArchive(const std::filesystem::path &path, int maxZoom, const std::optional<DetailArea> &detail,
                                         const std::function<std::string(int z, int x, int y)> &tile)
{
    vesk::style::PmTilesWriter writer;
    std::string error;
    if (!vesk::test::succeeded(writer.open(path, vesk::test::worldArchiveOptions(2, 0, maxZoom)), error))
        return "cannot open " + path.string() + ": " + error;
    for (int z = 0; z <= maxZoom; ++z) {
        const int side = 1 << z;
        int x0 = 0, x1 = side - 1, y0 = 0, y1 = side - 1;
        if (z > 3) {
            if (!detail)
                break;
            x0 = static_cast<int>(std::floor(vesk::base::lonToTileColumn(detail->west, z)));
            x1 = static_cast<int>(std::floor(vesk::base::lonToTileColumn(detail->east, z)));
            y0 = static_cast<int>(std::floor(vesk::base::latToTileRow(detail->north, z)));
            y1 = static_cast<int>(std::floor(vesk::base::latToTileRow(detail->south, z)));
        }
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y)
                if (!writer.addTile(z, x, y, tile(z, x, y)))
                    return "cannot add tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
    }
    if (!vesk::test::optionalOf(writer.finish(), error))
        return "cannot finish " + path.string() + ": " + error;
    return {};
}

} // namespace vesk::test::terrain
