/*
 * Keeps cached responses as rows of one SQLite table and works on them through statements prepared
 * once at opening. The constructor opens the file and, if that fails, deletes it and opens once
 * more. After that each operation takes the one mutex, binds its values, steps its statement and
 * resets it for the next caller. Header maps are packed into blobs on the way in and unpacked on
 * the way out. Once the database is open, SQLite errors no longer throw.
 */
#include "map/tiles/assets/SqliteCache.h"

#include <cstring>
#include <filesystem>
#include <spdlog/logger.h>
#include <sqlite3.h>
#include <stdexcept>

namespace vesk::map::tiles {
namespace {

constexpr int kSchemaVersion = 1;

// Headers stored as length-prefixed name and value pairs.
std::vector<std::byte> packHeaders(const HttpHeaders &headers)
{
    std::vector<std::byte> out;
    // Lowest byte first, whatever the machine's own order: a length of 300 is written as 2c 01 00
    // 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::byte((v >> (8 * i)) & 0xff));
    };
    auto putText = [&](const std::string &s) {
        put32(uint32_t(s.size()));
        const auto *b = reinterpret_cast<const std::byte *>(s.data());
        out.insert(out.end(), b, b + s.size());
    };
    // A header "ETag" with the value "ab" takes 4 + 4 + 4 + 2 = 14 bytes. An empty map gives an
    // empty vector, which bindBlob handles.
    for (const auto &[name, value] : headers) {
        putText(name);
        putText(value);
    }
    return out;
}

// Unpacks what packHeaders wrote; a damaged blob gives what could be read.
HttpHeaders unpackHeaders(const void *data, size_t size)
{
    HttpHeaders headers;
    const auto *bytes = static_cast<const unsigned char *>(data);
    size_t pos = 0;
    auto get32 = [&](uint32_t &v) {
        // pos never passes size, so the subtraction cannot wrap; adding to pos instead could
        // overflow on a damaged length.
        if (size - pos < 4)
            return false;
        // Each byte is widened to uint32_t before the shift, because a top byte of 0x80 or more
        // would not fit a signed int.
        v = uint32_t(bytes[pos]) | uint32_t(bytes[pos + 1]) << 8 | uint32_t(bytes[pos + 2]) << 16 |
            uint32_t(bytes[pos + 3]) << 24;
        pos += 4;
        return true;
    };
    auto getText = [&](std::string &s) {
        uint32_t n = 0;
        if (!get32(n) || size - pos < n)
            return false;
        s.assign(reinterpret_cast<const char *>(bytes + pos), n);
        pos += n;
        return true;
    };
    // With size 0 the loop never runs, so a null blob pointer is not read.
    while (pos < size) {
        std::string name, value;
        // A pair counts only when both halves were read; the pairs before it are kept.
        if (!getText(name) || !getText(value))
            break;
        headers[name] = value;
    }
    return headers;
}

// Owns one prepared statement. It does not own the connection, so it has to be destroyed before
// the connection is closed.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("The tile cache cannot prepare a statement: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() { return m_statement; }
    // sqlite3_reset alone keeps the bound values. Clearing them also releases SQLite's copies,
    // which for a stored body can be large.
    void reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

private:
    sqlite3_stmt *m_statement = nullptr;
};

// Parameter indexes count from 1, while the result columns read below count from 0.
// SQLITE_TRANSIENT makes SQLite copy the bytes during the call.
void bindText(sqlite3_stmt *s, int index, const std::string &text)
{
    sqlite3_bind_text(s, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}
void bindBlob(sqlite3_stmt *s, int index, const std::vector<std::byte> &blob)
{
    // An empty vector may have a null data(), which SQLite would bind as NULL and the NOT NULL
    // columns would refuse; a non-null pointer with length 0 stores an empty blob. The copy made
    // here is also needed because packHeaders results are temporaries, gone before the statement
    // is stepped.
    sqlite3_bind_blob64(s, index, blob.empty() ? "" : static_cast<const void *>(blob.data()), blob.size(), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt *s, int column)
{
    // The text is fetched before its length, so that the length is that of the UTF-8 form just
    // returned. NULL becomes an empty string.
    const auto *text = sqlite3_column_text(s, column);
    return text ? std::string(reinterpret_cast<const char *>(text), size_t(sqlite3_column_bytes(s, column))) : std::string();
}

} // namespace

struct SqliteCache::Impl {
    std::shared_ptr<spdlog::logger> logger;
    std::string path;
    uint64_t maxItems = 0;
    // Held across the whole bind, step, read and reset, since the statements below are shared and
    // carry one caller's bindings and position at a time.
    std::mutex mutex;
    sqlite3 *db = nullptr;
    std::unique_ptr<Statement> getStatement, touchStatement, storeStatement, expiryStatement, countStatement, pruneStatement,
        clearStatement;

    ~Impl() { close(); }

    // Finalizes the statements first, because sqlite3_close_v2 keeps a connection alive while
    // statements remain. May be called repeatedly: a failed open, the constructor's retry and the
    // destructor all use it.
    void close()
    {
        getStatement.reset();
        touchStatement.reset();
        storeStatement.reset();
        expiryStatement.reset();
        countStatement.reset();
        pruneStatement.reset();
        clearStatement.reset();
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
    }

    void exec(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied before sqlite3_free, as the exception is built after the buffer is gone.
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error("The tile cache cannot run \"" + std::string(sql) + "\": " + message);
        }
    }

    // Runs `statement` to its end with what `bind` binds, saying `what`
    // failed when it does not get there; the statement is left reset.
    template <class Bind>
    bool run(Statement &statement, const char *what, Bind &&bind)
    {
        sqlite3_stmt *s = statement.get();
        statement.reset();
        bind(s);
        // Only statements that return no rows belong here; a SELECT would give SQLITE_ROW and
        // count as a failure.
        const bool ok = sqlite3_step(s) == SQLITE_DONE;
        // Logged before the reset, while the connection still reports this step's error.
        if (!ok)
            fail(what);
        statement.reset();
        return ok;
    }

    // Gives -1 when the version cannot be read, which open() treats as a mismatch. The local
    // statement is finalized on return; left open, it could block the DROP TABLE that may follow.
    int userVersion()
    {
        Statement s(db, "PRAGMA user_version");
        return sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : -1;
    }

    void open()
    {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
            SQLITE_OK) {
            // A failed open usually still leaves a handle, which holds the message and must be
            // closed. The text is copied first because close() frees it.
            std::string message = db ? sqlite3_errmsg(db) : "out of memory";
            close();
            throw std::runtime_error("The tile cache \"" + path + "\" cannot be opened: " + message);
        }
        // Waits up to 5 seconds for another connection's lock before a call fails as busy.
        sqlite3_busy_timeout(db, 5000);
        // SQLite reads the file lazily, so one that is not a database usually passes
        // sqlite3_open_v2 and fails here, which leads to the constructor's retry.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // A new file reports version 0 and also takes this branch, where the drop finds nothing to
        // remove.
        if (userVersion() != kSchemaVersion) {
            exec("DROP TABLE IF EXISTS CacheItemTable");
            exec("PRAGMA user_version=1");
        }
        exec("CREATE TABLE IF NOT EXISTS CacheItemTable("
             "key TEXT PRIMARY KEY NOT NULL, expiryTime INTEGER NOT NULL, lastAccessedTime INTEGER NOT NULL, "
             "requestMethod TEXT NOT NULL, requestUrl TEXT NOT NULL, requestHeaders BLOB NOT NULL, "
             "statusCode INTEGER NOT NULL, responseHeaders BLOB NOT NULL, data BLOB NOT NULL)");
        exec("CREATE INDEX IF NOT EXISTS CacheItemLastAccessed ON CacheItemTable(lastAccessedTime)");
        // Prepared only now, because preparing fails while the table does not exist.
        getStatement = std::make_unique<Statement>(
            db,
            "SELECT expiryTime, lastAccessedTime, requestMethod, requestUrl, requestHeaders, statusCode, responseHeaders, data "
            "FROM CacheItemTable WHERE key = ?1");
        touchStatement = std::make_unique<Statement>(db, "UPDATE CacheItemTable SET lastAccessedTime = ?2 WHERE key = ?1");
        storeStatement = std::make_unique<Statement>(
            db,
            "INSERT OR REPLACE INTO CacheItemTable(key, expiryTime, lastAccessedTime, requestMethod, requestUrl, requestHeaders, "
            "statusCode, responseHeaders, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        expiryStatement =
            std::make_unique<Statement>(db, "UPDATE CacheItemTable SET expiryTime = ?2, lastAccessedTime = ?3 WHERE key = ?1");
        countStatement = std::make_unique<Statement>(db, "SELECT COUNT(*) FROM CacheItemTable");
        // Equal access times fall back to rowid order, so the choice of rows is definite.
        pruneStatement = std::make_unique<Statement>(
            db, "DELETE FROM CacheItemTable WHERE rowid IN "
                "(SELECT rowid FROM CacheItemTable ORDER BY lastAccessedTime ASC, rowid ASC LIMIT ?1)");
        clearStatement = std::make_unique<Statement>(db, "DELETE FROM CacheItemTable");
    }

    void fail(const char *what)
    {
        if (logger)
            logger->error("The tile cache could not {}: {}", what, db ? sqlite3_errmsg(db) : "no database");
    }
};

SqliteCache::SqliteCache(std::shared_ptr<spdlog::logger> logger, const std::string &databaseName, uint64_t maxItems)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->logger = std::move(logger);
    m_impl->path = databaseName;
    m_impl->maxItems = maxItems;
    try {
        m_impl->open();
    } catch (const std::exception &first) {
        // A damaged file is only a cache: start a new one in its place.
        m_impl->close();
        // Logged after close() but from the exception's own text, which does not depend on the
        // connection.
        if (m_impl->logger)
            m_impl->logger->error("{} A new tile cache is started.", first.what());
        std::error_code error;
        // The -wal and -shm files belong to the old database and must not be left beside a new
        // one. The error code keeps a missing file from throwing.
        for (const char *suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(databaseName + suffix, error);
        // A second failure leaves the constructor as an exception; Impl's destructor then closes
        // what was opened.
        m_impl->open();
    }
}

SqliteCache::~SqliteCache() = default;

// Returns expired items too; comparing expiryTime with the time is left to the caller.
std::optional<CacheItem> SqliteCache::getEntry(const std::string &key, std::time_t now)
{
    std::lock_guard lock(m_impl->mutex);
    sqlite3_stmt *s = m_impl->getStatement->get();
    m_impl->getStatement->reset();
    bindText(s, 1, key);
    const int rc = sqlite3_step(s);
    // SQLITE_DONE means the key is absent, an ordinary miss that is not logged.
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            m_impl->fail("read an item");
        m_impl->getStatement->reset();
        return std::nullopt;
    }
    CacheItem item;
    item.expiryTime = std::time_t(sqlite3_column_int64(s, 0));
    // The item carries this access's time, not the older one stored in the row.
    item.lastAccessedTime = now;
    item.requestMethod = columnText(s, 2);
    item.requestUrl = columnText(s, 3);
    item.requestHeaders = unpackHeaders(sqlite3_column_blob(s, 4), size_t(sqlite3_column_bytes(s, 4)));
    item.statusCode = uint16_t(sqlite3_column_int(s, 5));
    item.responseHeaders = unpackHeaders(sqlite3_column_blob(s, 6), size_t(sqlite3_column_bytes(s, 6)));
    const auto *data = static_cast<const std::byte *>(sqlite3_column_blob(s, 7));
    item.data.assign(data, data + sqlite3_column_bytes(s, 7));
    // Column pointers end with this reset, so everything has been copied out above.
    m_impl->getStatement->reset();

    // The result is ignored: if the access time cannot be written, the item is still returned and
    // merely looks older to prune().
    m_impl->run(*m_impl->touchStatement, "record an access", [&](sqlite3_stmt *t) {
        bindText(t, 1, key);
        sqlite3_bind_int64(t, 2, sqlite3_int64(now));
    });
    return item;
}

// An existing row with the same key is replaced whole, including its access time, which comes from
// the item and not from the clock.
bool SqliteCache::storeEntry(const std::string &key, const CacheItem &item)
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->run(*m_impl->storeStatement, "store an item", [&](sqlite3_stmt *s) {
        bindText(s, 1, key);
        sqlite3_bind_int64(s, 2, sqlite3_int64(item.expiryTime));
        sqlite3_bind_int64(s, 3, sqlite3_int64(item.lastAccessedTime));
        bindText(s, 4, item.requestMethod);
        bindText(s, 5, item.requestUrl);
        bindBlob(s, 6, packHeaders(item.requestHeaders));
        sqlite3_bind_int(s, 7, item.statusCode);
        bindBlob(s, 8, packHeaders(item.responseHeaders));
        bindBlob(s, 9, item.data);
    });
}

// True means the statement ran, not that a row changed: an UPDATE that matches no key also ends in
// SQLITE_DONE.
bool SqliteCache::updateExpiry(const std::string &key, std::time_t expiryTime, std::time_t now)
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->run(*m_impl->expiryStatement, "renew an item", [&](sqlite3_stmt *s) {
        bindText(s, 1, key);
        sqlite3_bind_int64(s, 2, sqlite3_int64(expiryTime));
        sqlite3_bind_int64(s, 3, sqlite3_int64(now));
    });
}

bool SqliteCache::prune()
{
    std::lock_guard lock(m_impl->mutex);
    sqlite3_stmt *c = m_impl->countStatement->get();
    m_impl->countStatement->reset();
    if (sqlite3_step(c) != SQLITE_ROW) {
        m_impl->fail("count its items");
        m_impl->countStatement->reset();
        return false;
    }
    const uint64_t count = uint64_t(sqlite3_column_int64(c, 0));
    m_impl->countStatement->reset();
    // This check also keeps the unsigned subtraction below from wrapping. With maxItems 100, a
    // count of 120 deletes the 20 rows used longest ago, and a count of 100 deletes none.
    if (count <= m_impl->maxItems)
        return true;
    return m_impl->run(*m_impl->pruneStatement, "prune",
                       [&](sqlite3_stmt *p) { sqlite3_bind_int64(p, 1, sqlite3_int64(count - m_impl->maxItems)); });
}

// Deletes the rows but keeps the table, so the prepared statements remain usable.
bool SqliteCache::clearAll()
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->run(*m_impl->clearStatement, "clear", [](sqlite3_stmt *) {});
}

uint64_t SqliteCache::itemCount()
{
    std::lock_guard lock(m_impl->mutex);
    sqlite3_stmt *c = m_impl->countStatement->get();
    m_impl->countStatement->reset();
    // Stays 0 when the count cannot be read, so a caller cannot tell that from an empty cache.
    uint64_t count = 0;
    if (sqlite3_step(c) == SQLITE_ROW)
        count = uint64_t(sqlite3_column_int64(c, 0));
    m_impl->countStatement->reset();
    return count;
}

} // namespace vesk::map::tiles
