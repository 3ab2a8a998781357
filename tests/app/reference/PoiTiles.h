#pragma once

// Vector tiles for the overlay tests, written field by field: layers of
// point and line features placed by longitude and latitude, with text or
// number properties; and archives of them made with our PMTiles writer.

#include "style/pmtiles/PmTilesWriter.h"
#include "tests/style/ProtobufWriter.h"

#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vesk::test::reference {

struct TileFeatureSpec {
    int type = 1; // 1 point, 2 line, 3 polygon (one ring, closed by the tile)
    std::vector<std::pair<double, double>> lonLat;
    std::map<std::string, std::variant<std::string, double>> properties;
};

// One layer of a tile (z, x, y) at extent 4096.
style::test::ProtobufWriter tileLayer(const std::string &name, const std::vector<TileFeatureSpec> &features, int z, int x, int y);
std::string tileBytes(const std::vector<style::test::ProtobufWriter> &layers);

// The tile of (lon, lat) at zoom z.
std::pair<int, int> tileOf(double lon, double lat, int z);

// Writes an archive of the given tiles, zooms minZoom … maxZoom; with gzip
// the tiles are stored compressed (compression code 2), else as they are.
void writeTileArchive(const std::filesystem::path &path, const std::map<std::tuple<int, int, int>, std::string> &tiles,
                      int minZoom, int maxZoom, bool gzip = false);

} // namespace vesk::test::reference
