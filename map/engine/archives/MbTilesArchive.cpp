/*
 * Serves map tiles out of an MBTiles file through one read-only SQLite connection. Opening checks
 * that the file is a database, prepares the tile query, then fills the inherited info from the
 * metadata table, falling back on the tiles themselves or fixed defaults where that table says too
 * little. After a successful open, lookups only rebind and step that one prepared query, with a
 * mutex letting one thread use it at a time. The archive is handed out only once opening has
 * succeeded, so a lookup can rely on the query being there.
 */
#include "map/engine/archives/MbTilesArchive.h"

#include "base/AsciiText.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

namespace vesk::map::engine {

namespace {

constexpr const char *kTileQuery = "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?";

// atoi without locale: leading blanks, an optional sign, then digits; 0 when
// no digits follow; clamped to the range of int.
int leadingInteger(std::string_view text)
{
    text = base::trimAsciiStart(text);
    // std::from_chars accepts a minus sign but no plus, so the plus is taken off first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // On overflow from_chars leaves value untouched, so the sign has to be read from the text to
    // choose the limit.
    if (result.ec == std::errc::result_out_of_range)
        return !text.empty() && text.front() == '-' ? INT_MIN : INT_MAX;
    if (result.ec != std::errc())
        return 0;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// strtod without locale: leading blanks, an optional sign, the longest number
// that follows; 0 when none does.
double leadingNumber(std::string_view text)
{
    text = base::trimAsciiStart(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc())
        return 0.0;
    return value;
}

// The codes are those of the PMTiles header: 1 vector, 2 PNG, 3 JPEG, 4 WebP. An empty or unknown
// format counts as PNG. The comparison is case-sensitive, so readMetadata lowers the text first.
int32_t tileTypeOfFormat(const std::string &format)
{
    if (format == "pbf" || format == "mvt")
        return 1;
    if (format == "jpg" || format == "jpeg")
        return 3;
    if (format == "webp")
        return 4;
    return 2;
}

std::string columnText(sqlite3_stmt *statement, int column)
{
    // The text is fetched before its length, because SQLite may convert the value and the byte
    // count must be that of the converted form.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

class MbTilesArchive final : public TileArchive {
public:
    // Also cleans up after an open that failed midway: SQLite can hand back a connection even when
    // opening fails, and either pointer may still be null.
    ~MbTilesArchive() override
    {
        if (tileQuery)
            sqlite3_finalize(tileQuery);
        if (database)
            sqlite3_close_v2(database);
    }

    bool open(const std::string &path, std::string &error);

    std::optional<std::vector<uint8_t>> getTile(int32_t z, uint32_t x, uint32_t y) override
    {
        // Rows flip within 2^z; deeper levels than 31 cannot be addressed.
        if (z < 0 || z > 31)
            return std::nullopt;
        // Turns a row counted from the north into the stored one counted from the south: at z = 3,
        // y = 2 becomes 8 - 1 - 2 = 5.
        const uint32_t row = static_cast<uint32_t>((uint64_t{1} << z) - 1 - y);
        // Held until the blob is copied, since its pointer belongs to the shared statement and
        // dies at the next step or reset.
        std::lock_guard lock(queryMutex);
        sqlite3_reset(tileQuery);
        sqlite3_bind_int(tileQuery, 1, z);
        // Columns and rows are unsigned 32-bit and can exceed int, hence the 64-bit binding.
        sqlite3_bind_int64(tileQuery, 2, x);
        sqlite3_bind_int64(tileQuery, 3, row);
        std::optional<std::vector<uint8_t>> result;
        if (sqlite3_step(tileQuery) == SQLITE_ROW && sqlite3_column_type(tileQuery, 0) != SQLITE_NULL) {
            const auto *blob = static_cast<const uint8_t *>(sqlite3_column_blob(tileQuery, 0));
            const int bytes = sqlite3_column_bytes(tileQuery, 0);
            if (blob && bytes > 0)
                result.emplace(blob, blob + bytes);
        }
        // Ends the read now, so that no read lock stays on the database between lookups.
        sqlite3_reset(tileQuery);
        return result;
    }

private:
    void readMetadata(int &minZoom, int &maxZoom, bool &zoomsGiven, std::string &format, std::string &bounds);

    sqlite3 *database = nullptr;
    sqlite3_stmt *tileQuery = nullptr;
    std::mutex queryMutex;
};

bool MbTilesArchive::open(const std::string &path, std::string &error)
{
    const std::string cannotOpen = "\"" + path + "\" could not be opened as an MBTiles database";
    // An absolute path can never be taken for a SQLite URI.
    std::error_code pathError;
    const auto nativePath = std::filesystem::absolute(std::filesystem::path(std::u8string(path.begin(), path.end())), pathError);
    if (pathError) {
        error = cannotOpen;
        return false;
    }
    const auto utf8 = nativePath.u8string();
    const std::string openName(utf8.begin(), utf8.end());
    if (sqlite3_open_v2(openName.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        error = cannotOpen;
        return false;
    }
    // SQLite reads the file lazily; a file that is not a database shows here.
    if (sqlite3_exec(database, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = cannotOpen;
        return false;
    }
    // Preparing fails when the tiles table or one of the named columns is missing, which makes it
    // the test for an MBTiles layout.
    if (sqlite3_prepare_v2(database, kTileQuery, -1, &tileQuery, nullptr) != SQLITE_OK) {
        error = "\"" + path + "\" has no tiles table, so it is not an MBTiles archive";
        return false;
    }

    int minZoom = -1;
    int maxZoom = -1;
    bool zoomsGiven = false;
    std::string format;
    std::string bounds;
    readMetadata(minZoom, maxZoom, zoomsGiven, format, bounds);

    // One zoom limit alone is not enough: unless both are given and non-negative, both are taken
    // from the stored tiles. With no tiles, MIN and MAX are NULL and read as 0.
    if (!zoomsGiven) {
        sqlite3_stmt *range = nullptr;
        if (sqlite3_prepare_v2(database, "SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles", -1, &range, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(range) == SQLITE_ROW) {
            minZoom = sqlite3_column_int(range, 0);
            maxZoom = sqlite3_column_int(range, 1);
        }
        sqlite3_finalize(range);
    }
    info.minZoom = std::max(0, minZoom);
    // Keeps the range in order: a minimum of 5 with a maximum of 3 becomes 5 to 5.
    info.maxZoom = std::max(info.minZoom, maxZoom);
    info.tileType = tileTypeOfFormat(format);

    double box[4] = {-180.0, -85.0511, 180.0, 85.0511}; // west, south, east, north
    std::string_view rest = bounds;
    // Fields the text lacks keep their defaults: "10,20" sets west and south and leaves east at
    // 180 and north at 85.0511.
    for (int field = 0; field < 4 && !bounds.empty(); ++field) {
        const auto comma = rest.find(',');
        box[field] = leadingNumber(rest.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // Reordered from west, south, east, north to south, west, north, east.
    info.bounds = {box[1], box[0], box[3], box[2]};

    std::error_code sizeError;
    const auto size = std::filesystem::file_size(nativePath, sizeError);
    // The largest value stands for a size that could not be read; the archive still opens.
    info.fileSize = sizeError ? UINT64_MAX : size;
    return true;
}

// A missing metadata table is no failure: the outputs keep the caller's values. Where a name
// occurs twice, the last row read wins.
void MbTilesArchive::readMetadata(int &minZoom, int &maxZoom, bool &zoomsGiven, std::string &format, std::string &bounds)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(database, "SELECT name, value FROM metadata", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return;
    }
    bool minGiven = false;
    bool maxGiven = false;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL || sqlite3_column_type(statement, 1) == SQLITE_NULL)
            continue;
        const std::string name = base::lowerAscii(columnText(statement, 0));
        const std::string value = columnText(statement, 1);
        if (name == "format") {
            format = base::lowerAscii(value);
        } else if (name == "bounds") {
            bounds = value;
        } else if (name == "minzoom") {
            minZoom = leadingInteger(value);
            minGiven = true;
        } else if (name == "maxzoom") {
            maxZoom = leadingInteger(value);
            maxGiven = true;
        } else if (name == "attribution") {
            info.attribution = value;
        }
    }
    sqlite3_finalize(statement);
    zoomsGiven = minGiven && maxGiven && minZoom >= 0 && maxZoom >= 0;
}

} // namespace

base::Result<std::shared_ptr<TileArchive>> openMbTiles(const std::string &path)
{
    auto archive = std::make_shared<MbTilesArchive>();
    std::string error;
    if (!archive->open(path, error))
        return base::Result<std::shared_ptr<TileArchive>>::failure(std::move(error));
    return base::Result<std::shared_ptr<TileArchive>>::success(std::move(archive));
}

} // namespace vesk::map::engine
