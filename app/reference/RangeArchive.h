#pragma once

// One PMTiles archive of vector tiles read piece by piece: from a local copy
// when there is one, else from a disk cache, else from a web server with HTTP
// range requests. The header and root directory are read once (the first
// 16,384 bytes) and shared by every tile request; leaf directories stay in
// memory once read; leaves and tiles fetched over the network are kept on
// disk under a folder named after the archive's version, so a rebuilt
// archive never mixes with stale pieces.
//
// Limits: a header whose zooms lie outside 0 … 26 or whose minimum is above
// its maximum, or whose root directory does not end within the first 16,384
// bytes, is refused; directories inflate to at most 8 MiB and 1,000,000
// entries, tiles to at most 16 MiB; three levels of leaves below the root
// are followed; a network answer larger than the range asked for is refused.
// Used on the GUI thread only.

#include "app/reference/LoadWaiters.h"
#include "style/pmtiles/PmTilesDirectory.h"
#include "style/pmtiles/PmTilesHeader.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;

namespace vesk::app::reference {

class RangeArchive : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString localPath;          // the local archive; empty or missing: none
        QString cacheRoot;          // the disk cache's folder; empty: no disk cache
        QUrl url;                   // the remote archive
        QByteArray userAgent;       // sent with every request
        QString unavailableMessage; // emitted once per run of failed head reads
        int transferTimeoutMs = 20000;
        // Requests go through this manager when set (not owned); otherwise
        // through one of the archive's own.
        QNetworkAccessManager *network = nullptr;
    };

    // Bytes of the start of the archive read at once: header and root directory.
    static constexpr std::uint64_t kHeadBytes = 16384;
    static constexpr int kMaxZoom = 26;
    static constexpr std::size_t kMaxDirectoryBytes = std::size_t{8} << 20;
    static constexpr std::size_t kMaxDirectoryEntries = 1000000;
    static constexpr std::size_t kMaxTileBytes = std::size_t{16} << 20;

    // What resolving a tile came to.
    enum class Outcome {
        Bytes,  // the tile's stored (still compressed) bytes
        Absent, // the archive holds no such tile
        Later,  // a read failed: try again on a later refresh
    };
    using Resolved = std::function<void(Outcome, const QByteArray &)>;

    explicit RangeArchive(Settings settings, QObject *parent = nullptr);
    ~RangeArchive() override;

    // Reads [offset, offset + length): `done` gets exactly `length` bytes, or
    // an empty array on any failure, exactly once; before this returns when
    // the bytes come from the local archive or the disk cache. `cacheName` is
    // the cache file below the cache root (empty: not cached).
    void readRange(std::uint64_t offset, std::uint64_t length, const QString &cacheName,
                   std::function<void(const QByteArray &)> done);

    // Runs `then` once the root directory is loaded (at once when it is);
    // queued callbacks are dropped without running when the head read fails.
    void withDirectories(std::function<void()> then);

    // Finds the stored bytes of tile (z, x, y), reading leaves as needed;
    // `done` is called once. Only valid once the directories are loaded.
    void resolveTile(int z, int x, int y, Resolved done);

    bool loaded() const { return !m_root.empty(); }
    bool loading() const { return m_directories.loading(); }
    const std::optional<vesk::style::Header> &header() const { return m_header; }
    // The current version folder below the cache root; empty before a head was read.
    QString version() const { return m_version; }
    bool hasLocalArchive() const { return m_local.isOpen(); }

    // The version folder name of a head (the archive's first bytes): the
    // header's tile data and leaf section lengths and a digest of the header
    // and root directory.
    static QString versionName(const vesk::style::Header &header, const QByteArray &head);
    // The header of `bytes` when it is usable: it parses, its zooms lie in
    // 0 … 26 with the minimum not above the maximum, and its root directory
    // lies within the first 16,384 bytes and within `bytes`.
    static std::optional<vesk::style::Header> usableHeader(const QByteArray &bytes);
    // One directory of the archive, decompressed within the limits above.
    static std::optional<std::vector<vesk::style::DirectoryEntry>> readDirectory(const QByteArray &bytes,
                                                                                 std::uint8_t compression);

    // The cache files and range requests, shared with the overlays that
    // read remote archives of their own.
    // The file's bytes when it holds exactly `length` bytes (any length when
    // `length` is negative); nothing otherwise.
    static QByteArray readCacheFile(const QString &path, qint64 length);
    // Writes the bytes whole, making the folders; a failed write leaves the
    // old file (or none).
    static void writeCacheFile(const QString &path, const QByteArray &bytes);
    // Asks `url` for bytes offset … offset + length − 1 with the user agent;
    // `done` gets exactly `length` bytes from a 206 answer (written to
    // `cacheFile` first when it is given), nothing for any other answer. The
    // reply is capped to `length`, waits at most `transferTimeoutMs` between
    // bytes and 60 s in all; `context` ends the wait when it goes.
    static void fetchRange(QNetworkAccessManager *network, QObject *context, const QUrl &url, std::uint64_t offset,
                           std::uint64_t length, const QString &userAgent, int transferTimeoutMs, const QString &cacheFile,
                           std::function<void(const QByteArray &)> done);

signals:
    void message(const QString &line);

private:
    void headDone(const QByteArray &bytes);
    void resolve(std::uint64_t tileId, int z, int x, int y, const std::vector<vesk::style::DirectoryEntry> &directory, int depth,
                 Resolved done);
    QString cachePath(const QString &cacheName) const;

    Settings m_settings;
    QFile m_local;
    QNetworkAccessManager *m_network = nullptr;
    std::optional<vesk::style::Header> m_header;
    std::vector<vesk::style::DirectoryEntry> m_root;
    std::map<std::uint64_t, std::vector<vesk::style::DirectoryEntry>> m_leaves;
    LoadWaiters m_directories;
    bool m_unavailable = false;
    QString m_version;
};

// The tile `bytes` of an archive with `header` inflated to at most
// RangeArchive::kMaxTileBytes (gzip when the header is not known); nothing
// for empty bytes or bytes that do not inflate.
std::optional<std::string> inflateArchiveTile(const QByteArray &bytes, const std::optional<vesk::style::Header> &header);

} // namespace vesk::app::reference
