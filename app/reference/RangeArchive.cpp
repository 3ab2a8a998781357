/*
 * Reads single tiles out of a PMTiles archive by byte range, taking each range from a local file,
 * the disk cache or an HTTP server, in that order. withDirectories must have called back before
 * resolveTile can find anything: it loads the header and root directory, which also give the
 * version name under which tiles and leaf directories are cached. A lookup then walks from the
 * root through leaf directories to the tile's range. Results come through callbacks, immediately
 * for local and cached data and later for network replies, and empty bytes mean a failed read.
 */
#include "app/reference/RangeArchive.h"

#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"
#include "style/pmtiles/TileCompression.h"
#include "style/pmtiles/TileId.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <algorithm>
#include <string_view>
#include <utility>

namespace vesk::app::reference {

namespace {

// The root is depth 0, so leaves at depths 1 to 3 are followed. The limit also ends a walk through
// leaves that point back at each other.
constexpr int kMaxLeafDepth = 3;
// The whole transfer of one range, however slowly its bytes arrive.
constexpr int kRangeDeadlineMs = 60000;

// Copies nothing; the byte array must outlive the view.
std::string_view view(const QByteArray &bytes) { return {bytes.constData(), std::size_t(bytes.size())}; }

} // namespace

RangeArchive::RangeArchive(Settings settings, QObject *parent) : QObject(parent), m_settings(std::move(settings))
{
    if (!m_settings.localPath.isEmpty() && QFileInfo::exists(m_settings.localPath)) {
        m_local.setFileName(m_settings.localPath);
        // An unreadable file counts as none: m_local stays closed and readRange goes on to the
        // cache.
        if (!m_local.open(QIODevice::ReadOnly))
            m_local.setFileName(QString());
    }
    m_network = m_settings.network ? m_settings.network : vesk::base::net::makeNetworkAccess(this);
}

RangeArchive::~RangeArchive() = default;

QString RangeArchive::cachePath(const QString &cacheName) const
{
    // An empty result means "do not cache", both for unnamed ranges and when no cache folder is
    // set.
    if (cacheName.isEmpty() || m_settings.cacheRoot.isEmpty())
        return {};
    return QDir(m_settings.cacheRoot).filePath(cacheName);
}

QByteArray RangeArchive::readCacheFile(const QString &path, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A negative length accepts any size; otherwise a file of another size counts as missing.
    if (length >= 0 && file.size() != length)
        return {};
    return file.readAll();
}

void RangeArchive::writeCacheFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile puts the file in place on commit, so an interrupted write leaves no half-written
    // entry. A failure goes unreported and merely means reading the range again.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
}

// Passes done exactly the requested number of bytes, or none on failure. It may call done before
// returning, so callers must have their state ready.
void RangeArchive::readRange(std::uint64_t offset, std::uint64_t length, const QString &cacheName,
                             std::function<void(const QByteArray &)> done)
{
    // Ranges are small pieces of an archive; a length no reply could hold fails at once.
    if (length == 0 || length > kMaxTileBytes || offset > (std::uint64_t(1) << 62)) {
        done({});
        return;
    }
    // The offset limit above keeps this conversion within the signed range.
    if (m_local.isOpen() && m_local.seek(qint64(offset))) {
        const QByteArray bytes = m_local.read(qint64(length));
        // A short read, as from a truncated file, falls through to the cache and the network.
        if (std::uint64_t(bytes.size()) == length) {
            done(bytes);
            return;
        }
    }
    const QString cached = cachePath(cacheName);
    if (!cached.isEmpty()) {
        const QByteArray bytes = readCacheFile(cached, qint64(length));
        if (std::uint64_t(bytes.size()) == length) {
            done(bytes);
            return;
        }
    }
    if (!m_settings.url.isValid() || m_settings.url.isEmpty()) {
        done({});
        return;
    }
    fetchRange(m_network, this, m_settings.url, offset, length, m_settings.userAgent, m_settings.transferTimeoutMs, cached,
               std::move(done));
}

void RangeArchive::fetchRange(QNetworkAccessManager *network, QObject *context, const QUrl &url, std::uint64_t offset,
                              std::uint64_t length, const QString &userAgent, int transferTimeoutMs, const QString &cacheFile,
                              std::function<void(const QByteArray &)> done)
{
    QNetworkRequest request(url);
    // HTTP ranges include their last byte, hence the minus one: offset 100 and length 50 ask for
    // bytes=100-149.
    request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(quint64(offset)) + '-' +
                                      QByteArray::number(quint64(offset + length - 1)));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = network->get(request);
    vesk::base::net::capReply(reply, base::FetchCap{qint64(length), false, kRangeDeadlineMs});
    // With context as the receiver, Qt drops the connection when that object is destroyed, and
    // done is then not called.
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, cacheFile, length, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        // A plain 200 would carry the archive from its start instead of the range, so it counts as
        // a failure, as does a body of any other length.
        if (status != 206 || std::uint64_t(body.size()) != length) {
            done({});
            return;
        }
        if (!cacheFile.isEmpty())
            writeCacheFile(cacheFile, body);
        done(body);
    });
}

std::optional<vesk::style::Header> RangeArchive::usableHeader(const QByteArray &bytes)
{
    const auto header = vesk::style::parseHeader(view(bytes));
    if (!header)
        return std::nullopt;
    // Later code relies on these limits: resolveTile shifts by the zoom, and the overlay clamps
    // between the two values.
    if (header->minZoom < 0 || header->maxZoom > kMaxZoom || header->minZoom > header->maxZoom)
        return std::nullopt;
    // The offset is tested first so that the subtraction cannot wrap, and no sum of two unchecked
    // values is formed.
    if (header->rootOffset > kHeadBytes || header->rootLength > kHeadBytes - header->rootOffset)
        return std::nullopt;
    // A head kept on disk is read at whatever length it has, so the root directory may reach past
    // its end.
    if (header->rootOffset + header->rootLength > std::uint64_t(bytes.size()))
        return std::nullopt;
    return header;
}

std::optional<std::vector<vesk::style::DirectoryEntry>> RangeArchive::readDirectory(const QByteArray &bytes,
                                                                                    std::uint8_t compression)
{
    const auto plain = vesk::style::decompressTile(view(bytes), compression, kMaxDirectoryBytes);
    if (!plain)
        return std::nullopt;
    auto entries = vesk::style::decodeDirectory(*plain, kMaxDirectoryEntries);
    // An empty directory is refused because an empty m_root means "not loaded yet".
    if (!entries || entries->empty())
        return std::nullopt;
    return entries;
}

QString RangeArchive::versionName(const vesk::style::Header &header, const QByteArray &head)
{
    // The header and the root directory: a rebuilt archive whose sections
    // kept their lengths still differs in them.
    const qsizetype covered = qsizetype(std::min<std::uint64_t>(header.rootOffset + header.rootLength, kHeadBytes));
    // Covers at least the header, even if the root directory were to end before it does.
    const QByteArray digest =
        QCryptographicHash::hash(head.left(std::max<qsizetype>(covered, qsizetype(vesk::style::kHeaderBytes))),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    // The leading "v" is what headDone's clean-up looks for. Data lengths of 5000 and 300 give
    // "v5000-300-" and 16 hex digits.
    return QStringLiteral("v%1-%2-%3")
        .arg(QString::number(quint64(header.tileDataLength)), QString::number(quint64(header.leafDirectoryLength)),
             QString::fromLatin1(digest));
}

void RangeArchive::withDirectories(std::function<void()> then)
{
    // A non-empty root means header and version are set too, since headDone stores them first.
    if (!m_root.empty()) {
        then();
        return;
    }
    if (!m_directories.wait(std::move(then)))
        return;
    // Read without a cache name, so the current archive is asked before the stored head; headDone
    // falls back to that one if this read fails.
    readRange(0, kHeadBytes, QString(), [this](const QByteArray &bytes) { headDone(bytes); });
}

void RangeArchive::headDone(const QByteArray &bytes)
{
    const QString headPath = m_settings.cacheRoot.isEmpty() ? QString() : QDir(m_settings.cacheRoot).filePath("head.bin");
    QByteArray head = bytes;
    std::optional<vesk::style::Header> header;
    std::optional<std::vector<vesk::style::DirectoryEntry>> root;
    // Fills header and root together and succeeds only with both. The reset keeps a failed second
    // attempt from leaving the first one's directory behind.
    const auto parse = [&](const QByteArray &candidate) {
        header = usableHeader(candidate);
        root.reset();
        if (header)
            root = readDirectory(candidate.mid(qsizetype(header->rootOffset), qsizetype(header->rootLength)),
                                 header->internalCompression);
        return header && root;
    };
    bool parsed = !head.isEmpty() && parse(head);
    if (parsed) {
        // Only a head that parses replaces the one kept from an earlier run.
        if (!headPath.isEmpty())
            writeCacheFile(headPath, head);
    } else if (!headPath.isEmpty()) {
        // The stored head gives the same version name as before, so tiles cached under it can
        // still be found without a network.
        head = readCacheFile(headPath, -1);
        parsed = !head.isEmpty() && parse(head);
    }
    // Taken before the failure check, so the waiting callbacks are released either way; on failure
    // they are dropped without being called.
    auto waiting = m_directories.finish();
    if (!parsed) {
        // Repeated failures give one message.
        if (!m_unavailable) {
            m_unavailable = true;
            emit message(m_settings.unavailableMessage);
        }
        return;
    }
    m_unavailable = false;
    m_header = header;
    m_version = versionName(*header, head);
    if (!m_settings.cacheRoot.isEmpty()) {
        const QDir root(m_settings.cacheRoot);
        // Folders of other versions hold tiles cut from a different archive. The filter takes
        // directories only, which leaves head.bin alone.
        for (const QString &name : root.entryList({QStringLiteral("v*")}, QDir::Dirs | QDir::NoDotAndDotDot))
            if (name != m_version)
                QDir(root.filePath(name)).removeRecursively();
    }
    // Must be stored before the callbacks run, because resolveTile answers Absent while the root
    // is empty.
    m_root = std::move(*root);
    for (auto &then : waiting)
        then();
}

void RangeArchive::resolveTile(int z, int x, int y, Resolved done)
{
    // The zoom is checked before it is used as a shift. At zoom 3, x and y may run from 0 to 7.
    if (m_root.empty() || z < 0 || z > kMaxZoom || x < 0 || y < 0 || x >= (1 << z) || y >= (1 << z)) {
        done(Outcome::Absent, {});
        return;
    }
    resolve(vesk::style::zxyToTileId(z, x, y), z, x, y, m_root, 0, std::move(done));
}

void RangeArchive::resolve(std::uint64_t tileId, int z, int x, int y, const std::vector<vesk::style::DirectoryEntry> &directory,
                           int depth, Resolved done)
{
    const auto entry = vesk::style::findDirectoryEntry(directory, tileId);
    if (!entry || depth > kMaxLeafDepth) {
        done(Outcome::Absent, {});
        return;
    }
    // In PMTiles a run length of zero marks a pointer to a leaf directory; other entries point at
    // tile data, with offsets counted from the start of that section.
    if (entry->runLength != 0) {
        const std::uint64_t start = m_header->tileDataOffset + entry->offset;
        if (start < entry->offset) { // a position past 2^64
            done(Outcome::Absent, {});
            return;
        }
        const QString name = QStringLiteral("%1/tiles/%2/%3/%4.mvt").arg(m_version).arg(z).arg(x).arg(y);
        // A failed read also arrives as Bytes, with nothing in it; the receiver has to check.
        readRange(start, entry->length, name, [done = std::move(done)](const QByteArray &bytes) { done(Outcome::Bytes, bytes); });
        return;
    }
    const std::uint64_t leafOffset = entry->offset;
    const auto known = m_leaves.find(leafOffset);
    // Leaves read earlier are kept in memory by offset, so neighbouring tiles need no second read.
    if (known != m_leaves.end()) {
        resolve(tileId, z, x, y, known->second, depth + 1, std::move(done));
        return;
    }
    // Checked before the read, so a leaf too deep to be used is not fetched.
    if (depth + 1 > kMaxLeafDepth) {
        done(Outcome::Absent, {});
        return;
    }
    const QString name = QStringLiteral("%1/leaves/%2.bin").arg(m_version, QString::number(quint64(leafOffset)));
    readRange(m_header->leafDirectoryOffset + leafOffset, entry->length, name,
              [this, tileId, z, x, y, depth, leafOffset, done = std::move(done)](const QByteArray &bytes) mutable {
                  auto leaf = bytes.isEmpty() ? std::nullopt : readDirectory(bytes, m_header->internalCompression);
                  if (!leaf) {
                      // An unreadable leaf does not show whether the tile exists. Absent would
                      // make the overlay give the tile up, while Later lets it ask again.
                      done(Outcome::Later, {});
                      return;
                  }
                  auto &stored = m_leaves[leafOffset];
                  stored = std::move(*leaf);
                  resolve(tileId, z, x, y, stored, depth + 1, std::move(done));
              });
}

std::optional<std::string> inflateArchiveTile(const QByteArray &bytes, const std::optional<vesk::style::Header> &header)
{
    if (bytes.isEmpty())
        return std::nullopt;
    // Without a header gzip is assumed. The size limit applies to the unpacked data, so a small
    // tile cannot expand without bound.
    const std::uint8_t compression = header ? header->tileCompression : vesk::style::kCompressionGzip;
    return vesk::style::decompressTile({bytes.constData(), std::size_t(bytes.size())}, compression, RangeArchive::kMaxTileBytes);
}

} // namespace vesk::app::reference
