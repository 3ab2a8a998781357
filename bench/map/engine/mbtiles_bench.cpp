// MBTiles lookups through the engine's archive: one thread, and several
// threads sharing one archive (its statement is serialised by a mutex).

#include "map/engine/archives/TileArchive.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds a throwaway MBTiles database in the temporary folder, opens it through openTileArchive
// and times random getTile calls on it. The database, the lookup list and the open archive live in
// one Fixture, created on first use and shared by all benchmark threads. Each thread walks its own
// slice of the list, so threads meet only in the archive itself.
struct Tile {
    int z;
    uint32_t x, y;
};

// 102,400 tiles at zoom 14 with the usual unique index, 20,000 random lookups.
struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path path;
    std::vector<Tile> tiles;
    std::shared_ptr<vesk::map::engine::TileArchive> archive;

    Fixture()
    {
        dir = std::filesystem::temp_directory_path() / ("vesk-bench-mbtiles-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        path = dir / "bench.mbtiles";
        sqlite3 *db = nullptr;
        sqlite3_open(path.string().c_str(), &db);
        // The script ends with BEGIN, so all the inserts below run in one transaction that stays
        // open until the COMMIT; without it each insert would be committed on its own.
        sqlite3_exec(db,
                     "CREATE TABLE metadata (name TEXT, value TEXT);"
                     "INSERT INTO metadata VALUES ('format', 'pbf'), ('minzoom', '14'), ('maxzoom', '14');"
                     "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
                     "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (14, ?, ?, ?)", -1, &insert, nullptr);
        const std::string body(250, 'v');
        for (int x = 8000; x < 8320; ++x) {
            for (int y = 5000; y < 5320; ++y) {
                // A stepped statement must be reset before new values can be bound to it.
                sqlite3_reset(insert);
                sqlite3_bind_int(insert, 1, x);
                // MBTiles counts rows from the south, while the lookups pass rows counted from the
                // north. At zoom 14, y = 5000 is stored as 16383 - 5000 = 11383.
                sqlite3_bind_int(insert, 2, (1 << 14) - 1 - y);
                // SQLITE_STATIC lets SQLite read the bytes in place, so body must outlive the
                // statement.
                sqlite3_bind_blob(insert, 3, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
                sqlite3_step(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);

        // The fixed seed repeats the same lookups in each run, and the ranges match the inserted
        // ones, so every lookup names a stored tile.
        std::mt19937 random(42);
        for (int i = 0; i < 20000; ++i)
            tiles.push_back({14, static_cast<uint32_t>(8000 + random() % 320), static_cast<uint32_t>(5000 + random() % 320)});
        archive = vesk::map::engine::openTileArchive(path.string()).valueOrDefault();
    }
    ~Fixture()
    {
        // The archive is released before its file is deleted.
        archive.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_MbTilesLookup(benchmark::State &state)
{
    auto &f = fixture();
    if (!f.archive) {
        state.SkipWithError("the benchmark archive could not be opened");
        return;
    }
    std::size_t bytes = 0;
    // With 4 threads a share is 5,000 lookups and thread 1 starts at 5,000; a remainder would be
    // left out.
    const std::size_t share = f.tiles.size() / static_cast<std::size_t>(state.threads());
    const std::size_t first = share * static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        for (std::size_t i = first; i < first + share; ++i) {
            const Tile &t = f.tiles[i];
            if (const auto tile = f.archive->getTile(t.z, t.x, t.y))
                bytes += tile->size();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * share));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MbTilesLookup)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
