// The address overlay's archive: the disk cache of each release, the head
// and directories read by range, tiles found through them, and the release
// list of the store.

#include "app/reference/AddressOverlays.h"

#include "app/reference/RangeArchive.h"
#include "base/net/CappedReply.h"
#include "style/pmtiles/TileId.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace vesk::app::reference {

namespace {

constexpr std::uint64_t kHeadBytes = RangeArchive::kHeadBytes;
constexpr qint64 kRecheckSeconds = 604800;

} // namespace

QStringList AddressOverlays::cachedReleases() const
{
    QStringList names;
    for (const QString &name : QDir(m_services.cacheDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (isReleaseName(name))
            names << name;
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

// Looks in the current release first, for its tile and then its marker, and after that for a tile
// in the other cached releases. So the current release's .none wins over an older .mvt. An empty
// result means the tile must be fetched; absent is written only along with a path.
QString AddressOverlays::cachedTilePath(const TileKey &key, bool *absent) const
{
    QStringList candidates;
    if (!m_release.isEmpty())
        candidates << m_release;
    for (const QString &name : cachedReleases())
        if (name != m_release)
            candidates << name;
    const QDir root(m_services.cacheDirectory);
    const QString tile = QStringLiteral("/tiles/%1/%2").arg(key.x).arg(key.y);
    for (const QString &release : candidates) {
        const QString stored = root.filePath(release + tile + QStringLiteral(".mvt"));
        if (QFileInfo::exists(stored)) {
            *absent = false;
            return stored;
        }
        // An older release's marker says nothing about the current archive.
        if (release != m_release)
            continue;
        const QString marker = root.filePath(release + tile + QStringLiteral(".none"));
        if (QFileInfo::exists(marker)) {
            *absent = true;
            return marker;
        }
    }
    return {};
}

void AddressOverlays::markTileAbsent(const TileKey &key)
{
    if (m_release.isEmpty() || m_services.cacheDirectory.isEmpty())
        return;
    const QString path =
        QDir(m_services.cacheDirectory).filePath(QStringLiteral("%1/tiles/%2/%3.none").arg(m_release).arg(key.x).arg(key.y));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.close();
}

// Answers through done in one of three ways: bytes with false for data, no bytes with true for a
// tile the archive lacks, no bytes with false for a failure. The answer may come before this
// returns, when the disk cache or the loaded directories suffice.
void AddressOverlays::fetchTile(const TileKey &key, std::function<void(const QByteArray &, bool)> done)
{
    bool absent = false;
    const QString path = cachedTilePath(key, &absent);
    if (!path.isEmpty()) {
        if (absent) {
            done({}, true);
            return;
        }
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() <= qint64(RangeArchive::kMaxTileBytes))
            done(file.readAll(), false);
        else
            done({}, false);
        return;
    }
    withDirectories([this, key, done = std::move(done)] {
        // Waiters run after a failed load too, so the header and root must be tested here.
        if (!m_header || m_rootEntries.empty()) {
            done({}, false);
            return;
        }
        resolveEntry(vesk::style::zxyToTileId(kZoom, key.x, key.y), m_rootEntries, 0,
                     [this, key, done](std::optional<vesk::style::DirectoryEntry> entry, bool settled) {
                         if (!entry) {
                             // Only a settled miss shows that the archive has no such tile. A
                             // failed leaf read leaves no marker, or later lookups in this release
                             // would take the tile for absent.
                             if (settled)
                                 markTileAbsent(key);
                             done({}, settled);
                             return;
                         }
                         // Entry offsets count from the start of the tile data. Example: tile data
                         // at 20,000 and an entry at 500 with length 300 mean bytes 20,500 to
                         // 20,799.
                         const std::uint64_t start = m_header->tileDataOffset + entry->offset;
                         // This name under the release folder must match the path cachedTilePath
                         // builds, or stored tiles would not be found again.
                         fetchRange(start, entry->length, QStringLiteral("tiles/%1/%2.mvt").arg(key.x).arg(key.y),
                                    [done](const QByteArray &bytes) { done(bytes, false); });
                     });
    });
}

void AddressOverlays::withDirectories(Waiter then)
{
    if (!m_rootEntries.empty()) {
        then();
        return;
    }
    // Callers that come while a load is under way start none of their own; endDirectoryLoad runs
    // the waiting callbacks together, whether the load worked or not.
    if (!m_directories.wait(std::move(then)))
        return;
    // A name fresh from the listing gets one try; a remembered one may have left the store, so its
    // failure leads to the listing and a second try.
    if (m_release.isEmpty())
        withReleaseList([this] { readHead(true); });
    else
        readHead(false);
}

void AddressOverlays::endDirectoryLoad()
{
    for (auto &w : m_directories.finish())
        w();
}

void AddressOverlays::readHead(bool retried)
{
    m_archiveUrl = QStringLiteral("%1/tiles/%2/addresses.pmtiles").arg(m_services.storeBase, m_release);
    const QString headPath = QDir(m_services.cacheDirectory).filePath(m_release + QStringLiteral("/head.bin"));
    const auto parsed = [this](const QByteArray &bytes) {
        const auto header = RangeArchive::usableHeader(bytes);
        if (!header)
            return false;
        auto root = RangeArchive::readDirectory(bytes.mid(qsizetype(header->rootOffset), qsizetype(header->rootLength)),
                                                header->internalCompression);
        if (!root)
            return false;
        m_header = header;
        m_rootEntries = std::move(*root);
        return true;
    };
    const auto succeeded = [this] {
        m_unavailableReported = false;
        endDirectoryLoad();
    };
    if (parsed(RangeArchive::readCacheFile(headPath, qint64(kHeadBytes)))) {
        succeeded();
        return;
    }
    // The head is kept only once it parses.
    fetchRange(0, kHeadBytes, QString(), [this, retried, headPath, parsed, succeeded](const QByteArray &bytes) {
        if (!bytes.isEmpty() && parsed(bytes)) {
            RangeArchive::writeCacheFile(headPath, bytes);
            succeeded();
            return;
        }
        if (retried) {
            reportUnavailable(QStringLiteral("the Overture Maps address archive could not be reached."));
            endDirectoryLoad();
            return;
        }
        // Cleared so that withReleaseList turns to the newest cached release when the listing
        // cannot be read; otherwise it would keep this name.
        m_release.clear();
        withReleaseList([this] { readHead(true); });
    });
}

// Walks from the root (depth 0) through at most three leaf levels. settled is true when the
// directories gave an answer, found or absent, and false when a leaf could not be read or the
// archive changed meanwhile.
void AddressOverlays::resolveEntry(std::uint64_t tileId, const std::vector<vesk::style::DirectoryEntry> &entries, int depth,
                                   std::function<void(std::optional<vesk::style::DirectoryEntry>, bool)> done)
{
    const auto e = vesk::style::findDirectoryEntry(entries, tileId);
    // The depth test stops a chain of leaves already in memory, which recurses without passing the
    // depth check before the fetch.
    if (!e || depth > 3) {
        done(std::nullopt, true);
        return;
    }
    // In PMTiles a run length of 0 marks a pointer to a leaf directory; anything else is tile
    // data.
    if (e->runLength != 0) {
        done(e, true);
        return;
    }
    const auto known = m_leafDirectories.find(e->offset);
    if (known != m_leafDirectories.end()) {
        resolveEntry(tileId, known->second, depth + 1, std::move(done));
        return;
    }
    if (depth + 1 > 3) {
        done(std::nullopt, true);
        return;
    }
    const std::uint64_t offset = e->offset;
    fetchRange(m_header->leafDirectoryOffset + offset, e->length, QStringLiteral("leaves/%1.bin").arg(quint64(offset)),
               [this, tileId, depth, offset, done = std::move(done)](const QByteArray &bytes) mutable {
                   if (!m_header) { // the release changed meanwhile
                       done(std::nullopt, false);
                       return;
                   }
                   auto leaf = bytes.isEmpty() ? std::nullopt : RangeArchive::readDirectory(bytes, m_header->internalCompression);
                   if (!leaf) {
                       done(std::nullopt, false);
                       return;
                   }
                   // References into a std::map stay valid when deeper leaves are inserted, so
                   // stored can be passed on while the search adds more.
                   auto &stored = m_leafDirectories[offset];
                   stored = std::move(*leaf);
                   resolveEntry(tileId, stored, depth + 1, std::move(done));
               });
}

void AddressOverlays::fetchRange(std::uint64_t offset, std::uint64_t length, const QString &cacheName,
                                 std::function<void(const QByteArray &)> done)
{
    // The offset limit leaves room to add a length within 64 bits.
    if (length == 0 || length > RangeArchive::kMaxTileBytes || offset > (std::uint64_t(1) << 62)) {
        done({});
        return;
    }
    const QString cacheFile = cacheName.isEmpty() || m_release.isEmpty()
                                  ? QString()
                                  : QDir(m_services.cacheDirectory).filePath(m_release + QLatin1Char('/') + cacheName);
    if (!cacheFile.isEmpty()) {
        const QByteArray cached = RangeArchive::readCacheFile(cacheFile, qint64(length));
        // A file of another size, cut short for example, is not used and the range is fetched
        // again.
        if (std::uint64_t(cached.size()) == length) {
            done(cached);
            return;
        }
    }
    RangeArchive::fetchRange(m_network, this, QUrl(m_archiveUrl), offset, length, m_services.userAgent, 20000, cacheFile,
                             std::move(done));
}

void AddressOverlays::withReleaseList(Waiter then)
{
    if (!m_releaseList.wait(std::move(then)))
        return;
    QNetworkRequest request{QUrl(m_services.storeBase + QStringLiteral("/?list-type=2&prefix=tiles/&delimiter=/"))};
    request.setTransferTimeout(20000);
    QNetworkReply *reply = m_network->get(request);
    vesk::base::net::capReply(reply, base::FetchCap{kMaxListingBytes, false, 60000});
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        auto waiters = m_releaseList.finish();
        const QStringList names = listedReleases(reply->readAll());
        if (!names.isEmpty()) {
            m_release = names.front();
            settings().setValue(QStringLiteral("overlays/addressesRelease"), m_release);
        }
        // An unreadable listing keeps a release already known; only without one does the newest
        // cached release step in, and that choice is not saved to the settings.
        if (m_release.isEmpty()) {
            const QStringList cached = cachedReleases();
            if (!cached.isEmpty())
                m_release = cached.front();
        }
        if (m_release.isEmpty()) {
            reportUnavailable(QStringLiteral("the Overture Maps release list could not be read."));
            // The waiters of the listing are dropped on this path, readHead among them, so the
            // tiles waiting for directories must be released; they find no root and report failure
            // instead of staying pending.
            if (m_directories.loading())
                endDirectoryLoad();
            return;
        }
        for (auto &w : waiters)
            w();
    });
}

void AddressOverlays::maybeRecheckRelease()
{
    if (m_releaseChecked)
        return;
    // Set before the request, so the overlay checks once however many refreshes follow.
    m_releaseChecked = true;
    const qint64 checked = settings().value(QStringLiteral("overlays/addressesChecked"), 0).toLongLong();
    // Example: a check 600,000 seconds ago is under 604,800 and still counts; without a release
    // the listing is read whatever the time.
    if (!m_release.isEmpty() && now() - checked < kRecheckSeconds)
        return;
    const QString old = m_release;
    withReleaseList([this, old] {
        settings().setValue(QStringLiteral("overlays/addressesChecked"), now());
        if (m_release != old) {
            // All three describe the old archive, whose offsets mean nothing in the new one, and
            // must go together; withDirectories sees the empty root and reads the new head.
            m_header.reset();
            m_rootEntries.clear();
            m_leafDirectories.clear();
            emit message(QStringLiteral("Address points: using Overture Maps release %1.").arg(m_release));
        }
    });
}

} // namespace vesk::app::reference
