/*
 * Checks reading of MBTiles archives against SQLite databases that the tests build in fresh
 * temporary directories and then open by path. Rows are inserted in the south-based numbering that
 * the tables store, while getTile counts rows from the north, so row r at zoom z is read back as
 * 2^z - 1 - r. The opening tests compare error texts and the info drawn from the metadata table or
 * from the tiles themselves. The tile tests compare bytes, first for single lookups, then for
 * parallel reads, and last for files cut short.
 */
#include "map/engine/archives/MbTilesArchive.h"
#include "map/engine/archives/TileArchive.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using vesk::map::engine::openMbTiles;
using vesk::map::engine::openTileArchive;
using vesk::map::engine::TileArchive;
using namespace vesk::test;

namespace {

// A small MBTiles database made with SQLite directly.
class Database {
public:
    // sqlite3_open creates the file when there is none, so a Database given a new path begins
    // empty. A failure is reported with EXPECT because a constructor cannot hold a fatal ASSERT.
    explicit Database(const std::filesystem::path &path) : m_path(path)
    {
        EXPECT_EQ(sqlite3_open(path.string().c_str(), &m_db), SQLITE_OK);
    }
    // sqlite3_close succeeds only when no statement is left open, which tile() ensures by
    // finalizing its own. Tests that need the file closed before they go on put the Database in an
    // inner block, so that this runs at its end.
    ~Database() { sqlite3_close(m_db); }

    void exec(const std::string &sql)
    {
        // SQLite fills the message only on failure, and sqlite3_free accepts a null pointer, so
        // the same lines serve both outcomes. Outside a BEGIN each statement commits by itself, so
        // an archive opened later sees its effect.
        char *message = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << "\n"
                                                                                          << sql;
        sqlite3_free(message);
    }
    void tilesTable()
    {
        exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
        // A second insert of the same zoom, column and row breaks this index, and tile() then
        // reports a step that did not end in SQLITE_DONE.
        exec("CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)");
    }
    void metadataTable() { exec("CREATE TABLE metadata (name TEXT, value TEXT)"); }
    void meta(const std::string &name, const std::string &value)
    {
        // Both strings become part of the SQL text between single quotes, so a caller must not
        // pass one that holds an apostrophe.
        exec("INSERT INTO metadata VALUES ('" + name + "', '" + value + "')");
    }
    void tile(int z, int column, int row, const std::string &bytes)
    {
        // The row is stored as given, without a flip. The blob is bound with its length, so zero
        // bytes inside a tile survive, and an empty string is stored as an empty blob, not as
        // NULL, since its data pointer is not null.
        sqlite3_stmt *statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &statement, nullptr), SQLITE_OK);
        sqlite3_bind_int(statement, 1, z);
        sqlite3_bind_int(statement, 2, column);
        sqlite3_bind_int(statement, 3, row);
        sqlite3_bind_blob(statement, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    sqlite3 *m_db = nullptr;
};

// Returns an empty pointer after a failed opening, since EXPECT lets the function go on. Callers
// therefore assert on the result before they use it.
std::shared_ptr<TileArchive> open(const Database &db)
{
    std::string error;
    auto archive = vesk::test::valueOrEmpty(openMbTiles(db.path()), error);
    EXPECT_TRUE(archive) << error;
    return archive;
}

std::string bytesOf(const std::optional<std::vector<uint8_t>> &tile)
{
    return tile ? std::string(tile->begin(), tile->end()) : std::string("<none>");
}

} // namespace

TEST(MbTilesOpening, MissingForeignAndTablelessFiles)
{
    const auto dir = makeTempDir();
    std::string error;
    // Asked to open a path that does not exist, SQLite creates the file unless told otherwise,
    // hence the check that the path is still absent after the refusal.
    const std::string missing = (dir / "missing.mbtiles").string();
    EXPECT_FALSE(vesk::test::valueOrEmpty(openMbTiles(missing), error));
    EXPECT_EQ(error, "\"" + missing + "\" could not be opened as an MBTiles database");
    EXPECT_FALSE(std::filesystem::exists(missing)) << "opening never creates a file";

    // SQLite reads the header of a file only when a statement first needs it, so sqlite3_open by
    // itself would accept this text. The refusal has to come from a query.
    writeFile(dir / "text.mbtiles", std::string(4096, 'x'));
    // The text is cleared between attempts so that a message left by the one before cannot satisfy
    // the next comparison.
    error.clear();
    EXPECT_FALSE(vesk::test::valueOrEmpty(openMbTiles((dir / "text.mbtiles").string()), error));
    EXPECT_EQ(error, "\"" + (dir / "text.mbtiles").string() + "\" could not be opened as an MBTiles database");

    {
        // A real database with a table, but not the one that matters, gets a message of its own.
        // The block closes it before it is opened as an archive.
        Database db(dir / "notiles.mbtiles");
        db.metadataTable();
    }
    error.clear();
    EXPECT_FALSE(vesk::test::valueOrEmpty(openMbTiles((dir / "notiles.mbtiles").string()), error));
    EXPECT_EQ(error, "\"" + (dir / "notiles.mbtiles").string() + "\" has no tiles table, so it is not an MBTiles archive");
}

TEST(MbTilesOpening, ZoomsFromMetadataOrFromTheTiles)
{
    const auto dir = makeTempDir();
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> metadata;
        bool metadataTable;
        int minZoom, maxZoom;
    };
    // The tiles lie at zooms 2 and 7, so 2 to 7 marks a range taken from the tiles. One absent or
    // negative limit discards both metadata values: maxzoom 14 alone gives 2 to 7, not 2 to 14.
    // Text counts by its leading digits, so "9x" is 9 and "low" is 0. A maximum below the minimum
    // is raised to it, so 8 and 5 give 8 to 8.
    const Case cases[] = {
        {"both given", {{"minzoom", "3"}, {"maxzoom", "14"}}, true, 3, 14},
        {"mixed-case names", {{"MinZoom", "4"}, {"MAXZOOM", "6"}}, true, 4, 6},
        {"only maxzoom", {{"maxzoom", "14"}}, true, 2, 7},
        {"not a number counts as 0", {{"minzoom", "low"}, {"maxzoom", "9x"}}, true, 0, 9},
        {"negative falls back", {{"minzoom", "-1"}, {"maxzoom", "9"}}, true, 2, 7},
        {"max below min", {{"minzoom", "8"}, {"maxzoom", "5"}}, true, 8, 8},
        {"no metadata table", {}, false, 2, 7},
    };
    int n = 0;
    for (const Case &c : cases) {
        Database db(dir / ("z" + std::to_string(n++) + ".mbtiles"));
        db.tilesTable();
        db.tile(2, 0, 0, "a");
        db.tile(7, 0, 0, "b");
        if (c.metadataTable)
            db.metadataTable();
        for (const auto &[name, value] : c.metadata)
            db.meta(name, value);
        const auto archive = open(db);
        ASSERT_TRUE(archive) << c.what;
        EXPECT_EQ(archive->info.minZoom, c.minZoom) << c.what;
        EXPECT_EQ(archive->info.maxZoom, c.maxZoom) << c.what;
    }
    // With neither metadata nor tiles there is nothing to take a range from, and both limits are
    // 0.
    Database empty(dir / "empty.mbtiles");
    empty.tilesTable();
    const auto archive = open(empty);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->info.minZoom, 0);
    EXPECT_EQ(archive->info.maxZoom, 0);
}

TEST(MbTilesOpening, FormatBoundsAttributionAndSize)
{
    const auto dir = makeTempDir();
    // Both the metadata name and its value are matched without regard to case, as "Format" and
    // "JPEG" show. A format outside the known ones, such as "avif", counts as type 2, the same as
    // "png".
    const std::pair<const char *, int> formats[] = {{"pbf", 1}, {"MVT", 1},  {"png", 2},  {"JPEG", 3},
                                                    {"jpg", 3}, {"webp", 4}, {"avif", 2}, {"", 2}};
    // The counter runs on through the second loop, so the files are f0 to f7 and then b8 to b11,
    // and no database is opened on an earlier one's file.
    int n = 0;
    for (const auto &[format, type] : formats) {
        Database db(dir / ("f" + std::to_string(n++) + ".mbtiles"));
        db.tilesTable();
        db.metadataTable();
        db.meta("Format", format);
        const auto archive = open(db);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->info.tileType, type) << format;
    }

    struct BoundsCase {
        const char *text;
        double west, south, east, north;
    };
    // Fields that are not given keep the world's limits, so "7" sets only the west. Spaces around
    // a number are skipped, a field that is no number reads as 0, and a fifth field is ignored.
    const BoundsCase bounds[] = {
        {"-10,40,5", -10, 40, 5, 85.0511},
        {"-10.5,40.25,5.75,50.125", -10.5, 40.25, 5.75, 50.125},
        {" -1.5, 2.5 ,x,4,99", -1.5, 2.5, 0, 4},
        {"7", 7, -85.0511, 180, 85.0511},
    };
    for (const BoundsCase &b : bounds) {
        Database db(dir / ("b" + std::to_string(n++) + ".mbtiles"));
        db.tilesTable();
        db.metadataTable();
        db.meta("bounds", b.text);
        db.meta("attribution", "© Survey");
        const auto archive = open(db);
        ASSERT_TRUE(archive);
        EXPECT_DOUBLE_EQ(archive->info.bounds.west, b.west) << b.text;
        EXPECT_DOUBLE_EQ(archive->info.bounds.south, b.south) << b.text;
        EXPECT_DOUBLE_EQ(archive->info.bounds.east, b.east) << b.text;
        EXPECT_DOUBLE_EQ(archive->info.bounds.north, b.north) << b.text;
        EXPECT_EQ(archive->info.attribution, "© Survey");
        EXPECT_EQ(archive->info.fileSize, std::filesystem::file_size(db.path()));
    }

    // Without a metadata table the bounds are the whole world and the type falls back to 2.
    Database none(dir / "nobounds.mbtiles");
    none.tilesTable();
    const auto archive = open(none);
    ASSERT_TRUE(archive);
    EXPECT_DOUBLE_EQ(archive->info.bounds.west, -180);
    EXPECT_DOUBLE_EQ(archive->info.bounds.south, -85.0511);
    EXPECT_DOUBLE_EQ(archive->info.bounds.east, 180);
    EXPECT_DOUBLE_EQ(archive->info.bounds.north, 85.0511);
    EXPECT_EQ(archive->info.tileType, 2);
}

TEST(MbTilesTiles, RowsFlipToTheSouthAndBytesComeAsStored)
{
    Database db(makeTempDir() / "rows.mbtiles");
    db.tilesTable();
    db.tile(0, 0, 0, "world");
    // At zoom 2 the flip is 3 - y, so stored row 3 is asked for as y 0 and stored row 0 as y 3.
    db.tile(2, 1, 3, "north row");
    db.tile(2, 1, 0, "south row");
    db.tile(3, 2, 2, "");
    // Written as SQL because tile() binds a string's bytes and cannot store NULL.
    db.exec("INSERT INTO tiles VALUES (3, 3, 3, NULL)");
    // The length is given because the literal holds zero bytes, and a plain conversion would stop
    // after the first three. The ten bytes are a gzip header with no body, so an attempt to
    // inflate them could not return them unchanged.
    const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    db.tile(4, 1, 1, gz);
    const auto archive = open(db);
    ASSERT_TRUE(archive);
    EXPECT_EQ(bytesOf(archive->getTile(0, 0, 0)), "world");
    EXPECT_EQ(bytesOf(archive->getTile(2, 1, 0)), "north row");
    EXPECT_EQ(bytesOf(archive->getTile(2, 1, 3)), "south row");
    EXPECT_EQ(bytesOf(archive->getTile(3, 2, 5)), "<none>") << "empty blob";
    EXPECT_EQ(bytesOf(archive->getTile(3, 3, 4)), "<none>") << "NULL data";
    EXPECT_EQ(bytesOf(archive->getTile(4, 1, 14)), gz) << "compressed bytes stay compressed";
    EXPECT_EQ(bytesOf(archive->getTile(2, 0, 0)), "<none>");
    EXPECT_EQ(bytesOf(archive->getTile(-1, 0, 0)), "<none>");
    EXPECT_EQ(bytesOf(archive->getTile(32, 0, 0)), "<none>");
    // Zoom 2 has rows 0 to 3, so y 9 would flip to -6. It gives no tile and does not throw.
    EXPECT_EQ(bytesOf(archive->getTile(2, 1, 9)), "<none>") << "a row beyond the zoom";
}

TEST(MbTilesTiles, ConcurrentReadsAndTheFactory)
{
    const auto dir = makeTempDir();
    {
        Database db(dir / "many.MBTILES");
        db.tilesTable();
        // One transaction for all 4096 inserts, since otherwise each would be committed to disk by
        // itself.
        db.exec("BEGIN");
        for (int x = 0; x < 64; ++x)
            for (int y = 0; y < 64; ++y)
                db.tile(6, x, 63 - y, std::to_string(x) + "," + std::to_string(y));
        db.exec("COMMIT");
    }
    std::string error;
    const auto archive = vesk::test::valueOrEmpty(openTileArchive((dir / "many.MBTILES").string()), error);
    ASSERT_TRUE(archive) << "an upper-case suffix is an MBTiles archive: " << error;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // 7 and 13 are odd, so each thread passes through all 64 columns and all 64 rows.
                // At the same step the threads ask for different tiles: at i = 1, thread 0 asks
                // for 7/13 and thread 1 for 8/16.
                const std::uint32_t x = (i * 7 + t) % 64, y = (i * 13 + t * 3) % 64;
                if (bytesOf(archive->getTile(6, x, y)) != std::to_string(x) + "," + std::to_string(y))
                    ++wrong;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(MbTilesTiles, TruncatedDatabasesGiveTheirMessageOrMissingTiles)
{
    const auto dir = makeTempDir();
    {
        Database db(dir / "whole.mbtiles");
        db.tilesTable();
        db.metadataTable();
        db.meta("format", "png");
        db.exec("BEGIN");
        for (int x = 0; x < 32; ++x)
            for (int y = 0; y < 32; ++y)
                db.tile(5, x, 31 - y, std::string(200, static_cast<char>('a' + (x + y) % 26)));
        db.exec("COMMIT");
    }
    const std::string whole = readFile(dir / "whole.mbtiles");
    ASSERT_GT(whole.size(), 100000u);
    // The cuts run from an empty file, which SQLite takes for a database without tables, through
    // its 100-byte header to a file that lacks only its last 4096 bytes.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{50}, std::size_t{100}, std::size_t{4096}, std::size_t{8192},
                                  whole.size() / 3, whole.size() / 2, whole.size() - 4096}) {
        const auto path = dir / ("cut" + std::to_string(cut) + ".mbtiles");
        writeFile(path, whole.substr(0, cut));
        std::string error;
        const auto archive = vesk::test::valueOrEmpty(openMbTiles(path.string()), error);
        // A cut file may be refused, but only with one of the two known messages.
        if (!archive) {
            const std::string quotedPath = "\"" + path.string() + "\"";
            EXPECT_TRUE(error == quotedPath + " could not be opened as an MBTiles database" ||
                        error == quotedPath + " has no tiles table, so it is not an MBTiles archive")
                << cut << ": " << error;
            continue;
        }
        for (std::uint32_t x = 0; x < 32; x += 3) {
            for (std::uint32_t y = 0; y < 32; y += 5) {
                // Declared outside the macro, whose statement has a scope of its own. A lookup in
                // a cut file may find nothing, but it must not throw or return other bytes.
                std::optional<std::vector<uint8_t>> tile;
                EXPECT_NO_THROW(tile = archive->getTile(5, x, y)) << cut;
                if (tile)
                    EXPECT_EQ(bytesOf(tile), std::string(200, static_cast<char>('a' + (x + y) % 26))) << cut;
            }
        }
    }
}
