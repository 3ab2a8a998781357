#include "gis/GeoPackageIndex.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <sqlite3.h>

namespace vesk::gis {

namespace {

// SQLite's R*Tree node: a 4-byte header (the tree's depth, written in the
// root only, then the cell count, both 16-bit big-endian), then cells of an
// 8-byte big-endian id (the row for a leaf, the child node otherwise) and
// the four 32-bit floats of the box in column order (min x, max x, min y,
// max y), big-endian too. Every node blob has the size the table was made
// with; the root is node 1.
constexpr std::size_t kNodeHeaderBytes = 4;
constexpr std::size_t kCellBytes = 8 + 4 * 4;

// Boxes are kept as floats rounded outward, as the R*Tree module stores
// them, so a parent's box is exactly the union of its children's.
float roundedDown(double d)
{
    if (d < -double(FLT_MAX))
        return -std::numeric_limits<float>::infinity();
    if (d > double(FLT_MAX))
        return FLT_MAX;
    float f = static_cast<float>(d);
    if (double(f) > d)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

float roundedUp(double d)
{
    if (d > double(FLT_MAX))
        return std::numeric_limits<float>::infinity();
    if (d < -double(FLT_MAX))
        return -FLT_MAX;
    float f = static_cast<float>(d);
    if (double(f) < d)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

struct Cell {
    int64_t id = 0;
    float box[4] = {0, 0, 0, 0}; // min x, max x, min y, max y
    float centreX() const { return box[0] / 2 + box[1] / 2; }
    float centreY() const { return box[2] / 2 + box[3] / 2; }
};

struct Node {
    int64_t number = 0;
    std::vector<Cell> cells;
};

Cell unionOf(const std::vector<Cell> &cells, int64_t id)
{
    Cell u;
    u.id = id;
    u.box[0] = u.box[2] = std::numeric_limits<float>::infinity();
    u.box[1] = u.box[3] = -std::numeric_limits<float>::infinity();
    for (const Cell &c : cells) {
        u.box[0] = std::min(u.box[0], c.box[0]);
        u.box[1] = std::max(u.box[1], c.box[1]);
        u.box[2] = std::min(u.box[2], c.box[2]);
        u.box[3] = std::max(u.box[3], c.box[3]);
    }
    return u;
}

// One level of a sort-tile-recursive packing: `cells` go into
// ceil(n / capacity) nodes of nearly equal fill (no node below half full
// unless there is one node), in vertical slices sorted by x, each slice cut
// by y. Node numbers are handed out from `nextNumber` on.
std::vector<Node> packLevel(std::vector<Cell> cells, std::size_t capacity, int64_t &nextNumber)
{
    const std::size_t n = cells.size();
    const std::size_t nodes = (n + capacity - 1) / capacity;
    const std::size_t slices = std::max<std::size_t>(1, std::size_t(std::ceil(std::sqrt(double(nodes)))));
    std::sort(cells.begin(), cells.end(), [](const Cell &a, const Cell &b) { return a.centreX() < b.centreX(); });
    const auto nodeSize = [&](std::size_t i) { return n / nodes + (i < n % nodes ? 1 : 0); };
    std::vector<Node> out;
    out.reserve(nodes);
    std::size_t start = 0;
    for (std::size_t s = 0; s < slices; ++s) {
        const std::size_t firstNode = s * nodes / slices;
        const std::size_t endNode = (s + 1) * nodes / slices;
        std::size_t count = 0;
        for (std::size_t i = firstNode; i < endNode; ++i)
            count += nodeSize(i);
        const auto sliceBegin = cells.begin() + std::ptrdiff_t(start);
        std::sort(sliceBegin, sliceBegin + std::ptrdiff_t(count),
                  [](const Cell &a, const Cell &b) { return a.centreY() < b.centreY(); });
        std::size_t at = start;
        for (std::size_t i = firstNode; i < endNode; ++i) {
            Node node;
            node.number = nextNumber++;
            node.cells.assign(cells.begin() + std::ptrdiff_t(at), cells.begin() + std::ptrdiff_t(at + nodeSize(i)));
            at += nodeSize(i);
            out.push_back(std::move(node));
        }
        start += count;
    }
    return out;
}

void putBigEndian(unsigned char *at, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

std::vector<unsigned char> nodeBlob(const Node &node, std::size_t blobBytes, int depth)
{
    std::vector<unsigned char> blob(blobBytes, 0);
    putBigEndian(blob.data(), uint64_t(depth), 2);
    putBigEndian(blob.data() + 2, uint64_t(node.cells.size()), 2);
    unsigned char *at = blob.data() + kNodeHeaderBytes;
    for (const Cell &c : node.cells) {
        putBigEndian(at, static_cast<uint64_t>(c.id), 8);
        at += 8;
        for (float v : c.box) {
            uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            putBigEndian(at, bits, 4);
            at += 4;
        }
    }
    return blob;
}

// The text as an SQL identifier: in double quotes, inner quotes doubled.
std::string quoted(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

struct DatabaseCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct StatementFinaliser {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinaliser>;

class Writer {
public:
    explicit Writer(sqlite3 *db) : m_db(db) {}

    bool run(const std::string &sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

    Statement prepare(const std::string &sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &statement, nullptr) != SQLITE_OK)
            return nullptr;
        return Statement(statement);
    }

    // Runs a prepared statement once and resets it for the next values.
    static bool step(sqlite3_stmt *statement)
    {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return rc == SQLITE_DONE;
    }

    bool indexTable(const GeoPackageTableBoxes &table);

private:
    sqlite3 *m_db;
};

// The triggers of the GeoPackage rtree extension that keep the index of
// `t`.`g` in step with edits made later (by id column `i`).
std::vector<std::string> triggersFor(const std::string &rtreeName, const std::string &t, const std::string &g,
                                     const std::string &i)
{
    const std::string r = quoted(rtreeName);
    const std::string qt = quoted(t), qg = quoted(g), qi = quoted(i);
    const std::string boxOfNew =
        "NEW." + qi + ", ST_MinX(NEW." + qg + "), ST_MaxX(NEW." + qg + "), ST_MinY(NEW." + qg + "), ST_MaxY(NEW." + qg + ")";
    const auto name = [&](const char *suffix) { return quoted(rtreeName + suffix); };
    return {
        "CREATE TRIGGER " + name("_insert") + " AFTER INSERT ON " + qt + " WHEN (NEW." + qg +
            " NOT NULL AND NOT ST_IsEmpty(NEW." + qg + ")) BEGIN INSERT OR REPLACE INTO " + r + " VALUES (" + boxOfNew + "); END",
        "CREATE TRIGGER " + name("_update1") + " AFTER UPDATE OF " + qg + " ON " + qt + " WHEN OLD." + qi + " = NEW." + qi +
            " AND (NEW." + qg + " NOTNULL AND NOT ST_IsEmpty(NEW." + qg + ")) BEGIN INSERT OR REPLACE INTO " + r + " VALUES (" +
            boxOfNew + "); END",
        "CREATE TRIGGER " + name("_update2") + " AFTER UPDATE OF " + qg + " ON " + qt + " WHEN OLD." + qi + " = NEW." + qi +
            " AND (NEW." + qg + " ISNULL OR ST_IsEmpty(NEW." + qg + ")) BEGIN DELETE FROM " + r + " WHERE id = OLD." + qi +
            "; END",
        "CREATE TRIGGER " + name("_update3") + " AFTER UPDATE ON " + qt + " WHEN OLD." + qi + " != NEW." + qi + " AND (NEW." +
            qg + " NOTNULL AND NOT ST_IsEmpty(NEW." + qg + ")) BEGIN DELETE FROM " + r + " WHERE id = OLD." + qi +
            "; INSERT OR REPLACE INTO " + r + " VALUES (" + boxOfNew + "); END",
        "CREATE TRIGGER " + name("_update4") + " AFTER UPDATE ON " + qt + " WHEN OLD." + qi + " != NEW." + qi + " AND (NEW." +
            qg + " ISNULL OR ST_IsEmpty(NEW." + qg + ")) BEGIN DELETE FROM " + r + " WHERE id IN (OLD." + qi + ", NEW." + qi +
            "); END",
        "CREATE TRIGGER " + name("_delete") + " AFTER DELETE ON " + qt + " WHEN OLD." + qg + " NOT NULL BEGIN DELETE FROM " + r +
            " WHERE id = OLD." + qi + "; END",
    };
}

bool Writer::indexTable(const GeoPackageTableBoxes &table)
{
    const std::string rtreeName = "rtree_" + table.table + "_" + table.geometryColumn;
    const std::string r = quoted(rtreeName);
    if (!run("CREATE VIRTUAL TABLE " + r + " USING rtree(id, minx, maxx, miny, maxy)"))
        return false;

    // The node size SQLite chose for this file (from its page size): the
    // empty root it wrote.
    std::size_t blobBytes = 0;
    {
        Statement size = prepare("SELECT length(data) FROM " + quoted(rtreeName + "_node") + " WHERE nodeno = 1");
        if (!size || sqlite3_step(size.get()) != SQLITE_ROW)
            return false;
        blobBytes = std::size_t(sqlite3_column_int64(size.get(), 0));
    }
    if (blobBytes < kNodeHeaderBytes + 2 * kCellBytes)
        return false;
    const std::size_t capacity = std::min<std::size_t>((blobBytes - kNodeHeaderBytes) / kCellBytes, 0xffff);

    std::vector<Cell> cells;
    cells.reserve(table.boxes.size());
    for (const IndexedBox &b : table.boxes) {
        if (!std::isfinite(b.minX) || !std::isfinite(b.maxX) || !std::isfinite(b.minY) || !std::isfinite(b.maxY) ||
            b.minX > b.maxX || b.minY > b.maxY)
            continue;
        cells.push_back({b.id, {roundedDown(b.minX), roundedUp(b.maxX), roundedDown(b.minY), roundedUp(b.maxY)}});
    }

    if (!cells.empty()) {
        Statement node = prepare("INSERT OR REPLACE INTO " + quoted(rtreeName + "_node") + " (nodeno, data) VALUES (?, ?)");
        Statement row = prepare("INSERT INTO " + quoted(rtreeName + "_rowid") + " (rowid, nodeno) VALUES (?, ?)");
        Statement parent = prepare("INSERT INTO " + quoted(rtreeName + "_parent") + " (nodeno, parentnode) VALUES (?, ?)");
        if (!node || !row || !parent)
            return false;
        const auto writeNode = [&](const Node &n, int depth) {
            const std::vector<unsigned char> blob = nodeBlob(n, blobBytes, depth);
            sqlite3_bind_int64(node.get(), 1, n.number);
            sqlite3_bind_blob(node.get(), 2, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
            return step(node.get());
        };
        const auto writeParents = [&](const Node &n) {
            for (const Cell &child : n.cells) {
                sqlite3_bind_int64(parent.get(), 1, child.id);
                sqlite3_bind_int64(parent.get(), 2, n.number);
                if (!step(parent.get()))
                    return false;
            }
            return true;
        };

        // Which leaf holds each id, written in the order of the ids once the
        // tree stands: each row then goes at the end of the table's B-tree
        // instead of being sought among the rows before it.
        std::vector<std::pair<int64_t, int64_t>> leafOf; // id, node
        leafOf.reserve(cells.size());
        const auto keepLeaf = [&leafOf](const Node &n) {
            for (const Cell &c : n.cells)
                leafOf.emplace_back(c.id, n.number);
        };

        // Levels from the leaves up; the level that fits one node is the
        // root, node 1. The root's header records the depth below it.
        int64_t nextNumber = 2;
        int depth = 0;
        std::vector<Cell> level = std::move(cells);
        bool leaves = true;
        while (level.size() > capacity) {
            std::vector<Node> nodes = packLevel(std::move(level), capacity, nextNumber);
            level.clear();
            level.reserve(nodes.size());
            for (const Node &n : nodes) {
                if (!writeNode(n, 0))
                    return false;
                if (leaves) {
                    keepLeaf(n);
                } else if (!writeParents(n)) {
                    return false;
                }
                level.push_back(unionOf(n.cells, n.number));
            }
            leaves = false;
            ++depth;
        }
        Node root;
        root.number = 1;
        root.cells = std::move(level);
        if (!writeNode(root, depth))
            return false;
        if (leaves)
            keepLeaf(root);
        else if (!writeParents(root))
            return false;
        std::sort(leafOf.begin(), leafOf.end());
        // Many rows to a statement: SQLite's work for each statement run is
        // shared by all of its rows. The rows left over go one at a time.
        constexpr std::size_t kRowsAStatement = 128;
        std::string manyRows = "INSERT INTO " + quoted(rtreeName + "_rowid") + " (rowid, nodeno) VALUES (?, ?)";
        for (std::size_t i = 1; i < kRowsAStatement; ++i)
            manyRows += ", (?, ?)";
        Statement rows = leafOf.size() >= kRowsAStatement ? prepare(manyRows) : nullptr;
        std::size_t at = 0;
        for (; rows && at + kRowsAStatement <= leafOf.size(); at += kRowsAStatement) {
            for (std::size_t i = 0; i < kRowsAStatement; ++i) {
                sqlite3_bind_int64(rows.get(), int(2 * i + 1), leafOf[at + i].first);
                sqlite3_bind_int64(rows.get(), int(2 * i + 2), leafOf[at + i].second);
            }
            if (!step(rows.get()))
                return false;
        }
        for (; at < leafOf.size(); ++at) {
            sqlite3_bind_int64(row.get(), 1, leafOf[at].first);
            sqlite3_bind_int64(row.get(), 2, leafOf[at].second);
            if (!step(row.get()))
                return false;
        }
    }

    for (const std::string &trigger : triggersFor(rtreeName, table.table, table.geometryColumn, table.idColumn))
        if (!run(trigger))
            return false;

    if (!run("CREATE TABLE IF NOT EXISTS gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT NOT NULL, "
             "definition TEXT NOT NULL, scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, column_name, "
             "extension_name))"))
        return false;
    Statement extension = prepare("INSERT INTO gpkg_extensions (table_name, column_name, extension_name, definition, scope) "
                                  "VALUES (?, ?, 'gpkg_rtree_index', 'http://www.geopackage.org/spec120/#extension_rtree', "
                                  "'write-only')");
    if (!extension)
        return false;
    sqlite3_bind_text(extension.get(), 1, table.table.c_str(), int(table.table.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(extension.get(), 2, table.geometryColumn.c_str(), int(table.geometryColumn.size()), SQLITE_TRANSIENT);
    return step(extension.get());
}

} // namespace

base::Status addGeoPackageSpatialIndexes(const std::string &path, const std::vector<GeoPackageTableBoxes> &tables)
{
    if (tables.empty())
        return base::Status::success();
    sqlite3 *opened = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, DatabaseCloser> db(opened);
    const auto failed = [&db](const char *fallback) {
        const char *reason = db ? sqlite3_errmsg(db.get()) : nullptr;
        return base::Status::failure(std::string("the spatial index could not be written: ") +
                                     (reason != nullptr && *reason != '\0' ? reason : fallback));
    };
    if (rc != SQLITE_OK || !db)
        return failed("the file could not be opened");
    // The index's own tables are written here directly, which SQLite's
    // defensive mode would forbid.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    Writer writer(db.get());
    // Room for the whole transaction in the page cache (some 40 bytes a box
    // in rows and nodes, doubled), between SQLite's 2 MiB and 256 MiB: a
    // cache that fills up spills pages to the file mid-transaction.
    std::size_t boxes = 0;
    for (const GeoPackageTableBoxes &table : tables)
        boxes += table.boxes.size();
    const std::size_t cacheKiB = std::clamp<std::size_t>(boxes * 80 / 1024, 2048, 256 * 1024);
    writer.run("PRAGMA cache_size = -" + std::to_string(cacheKiB));
    // The commit does not wait for the disk: the caller flushes the file.
    writer.run("PRAGMA synchronous = OFF");
    if (!writer.run("BEGIN IMMEDIATE"))
        return failed("the file is busy");
    for (const GeoPackageTableBoxes &table : tables) {
        if (!writer.indexTable(table)) {
            base::Status status = failed("unknown failure");
            writer.run("ROLLBACK");
            return status;
        }
    }
    if (!writer.run("COMMIT")) {
        base::Status status = failed("the index could not be committed");
        writer.run("ROLLBACK");
        return status;
    }
    return base::Status::success();
}

} // namespace vesk::gis
