#pragma once

// A terrarium MBTiles archive written from a smooth function of position:
// a sine ridge running north-south plus a plane, around 46.45° N, 8.0° E,
// every level from the function itself (pixel centres at half-integer
// offsets, so no level aliases another). Heights read back anywhere can be
// checked against the function.

#include "base/WebMercator.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"

#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <locale>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test::ridges {

constexpr double kPi = std::numbers::pi;
constexpr int kMinZoom = 5;
constexpr int kMaxZoom = 11;
constexpr int kSide = 256;
// The area written at every level, around 46.45° N, 8.0° E.
constexpr double kWest = 7.80, kEast = 8.20, kSouth = 46.30, kNorth = 46.60;

// World units: x and y of Web Mercator as fractions of the world (0 … 1).
// The ridge runs north–south with a period of 16 pixels at the coarsest
// level; the plane rises 1 m per finest-level pixel to the south.
constexpr double kAmplitude = 500.0;
constexpr double kPeriod = 16.0 / (double(1 << kMinZoom) * kSide);
constexpr double kPlanePerWorld = double(1 << kMaxZoom) * kSide;

inline double worldX(double lon) { return vesk::base::lonToTileColumn(lon, 0); }
inline double worldY(double lat) { return vesk::base::latToTileRow(lat, 0); }

inline double heightAt(double x, double y)
{
    return 2000.0 + kAmplitude * std::sin(2 * kPi * x / kPeriod) + (y - worldY(kNorth)) * kPlanePerWorld;
}

// How a level may part from the function, for archives whose levels
// disagree: heights raised by `offset` metres, or the level left out.
struct LevelChange {
    double offset = 0.0;
    bool missing = false;
};
using LevelChanges = std::function<LevelChange(int z)>;

inline std::string tilePng(int z, int x, int y, double offset = 0.0)
{
    std::vector<uint8_t> samples;
    samples.reserve(size_t(kSide) * kSide * 3);
    const double scale = 1.0 / double(1 << z);
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const double h = heightAt((x + (i + 0.5) / kSide) * scale, (y + (j + 0.5) / kSide) * scale) + offset;
            const auto pixel = vesk::test::terrain::terrariumPixel(h);
            samples.insert(samples.end(), pixel.begin(), pixel.end());
        }
    return vesk::test::terrain::encodePng(kSide, kSide, 2, 8, samples);
}

struct TileRange {
    int x0, x1, y0, y1;
};

// The tiles of the area at level z and one more on every side, so that
// every level has tiles meeting at an edge.
inline TileRange rangeAt(int z)
{
    return {int(std::floor(vesk::base::lonToTileColumn(kWest, z))) - 1,
            int(std::floor(vesk::base::lonToTileColumn(kEast, z))) + 1, int(std::floor(vesk::base::latToTileRow(kNorth, z))) - 1,
            int(std::floor(vesk::base::latToTileRow(kSouth, z))) + 1};
}

// Writes the archive as MBTiles (rows counted from the south), which both
// our reader and GDAL's open; `changes`, when given, makes levels part from
// the function.
inline std::string writeArchive(const std::filesystem::path &path, const LevelChanges &changes = {})
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK)
        return "cannot open " + path.string();
    std::string error;
    const auto exec = [&](const std::string &sql) {
        char *message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK && error.empty())
            error = (message ? message : "sqlite failed") + std::string(": ") + sql;
        sqlite3_free(message);
    };
    exec("CREATE TABLE metadata (name TEXT, value TEXT)");
    exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
    exec("CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)");
    // The bounds of everything written: the coarsest level's tiles.
    const auto range = rangeAt(kMinZoom);
    const double west = vesk::base::tileColumnToLon(range.x0, kMinZoom);
    const double east = vesk::base::tileColumnToLon(range.x1 + 1, kMinZoom);
    const double north = vesk::base::tileRowToLat(range.y0, kMinZoom);
    const double south = vesk::base::tileRowToLat(range.y1 + 1, kMinZoom);
    std::ostringstream bounds;
    bounds.imbue(std::locale::classic());
    bounds.precision(17);
    bounds << west << ',' << south << ',' << east << ',' << north;
    for (const auto &[name, value] : std::vector<std::pair<std::string, std::string>>{{"name", "ridges"},
                                                                                      {"format", "png"},
                                                                                      {"type", "baselayer"},
                                                                                      {"bounds", bounds.str()},
                                                                                      {"minzoom", std::to_string(kMinZoom)},
                                                                                      {"maxzoom", std::to_string(kMaxZoom)}})
        exec("INSERT INTO metadata VALUES ('" + name + "', '" + value + "')");
    exec("BEGIN");
    for (int z = kMinZoom; z <= kMaxZoom && error.empty(); ++z) {
        const LevelChange change = changes ? changes(z) : LevelChange{};
        if (change.missing)
            continue;
        const auto r = rangeAt(z);
        for (int x = r.x0; x <= r.x1; ++x)
            for (int y = r.y0; y <= r.y1; ++y) {
                const std::string png = tilePng(z, x, y, change.offset);
                sqlite3_stmt *statement = nullptr;
                sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &statement, nullptr);
                sqlite3_bind_int(statement, 1, z);
                sqlite3_bind_int(statement, 2, x);
                sqlite3_bind_int(statement, 3, (1 << z) - 1 - y);
                sqlite3_bind_blob(statement, 4, png.data(), int(png.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(statement) != SQLITE_DONE && error.empty())
                    error = "cannot add tile";
                sqlite3_finalize(statement);
            }
    }
    exec("COMMIT");
    sqlite3_close(db);
    return error;
}

} // namespace vesk::test::ridges
