#include "offline/AreaDownloader.h"

#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "gis/TileMath.h"
#include "offline/OfflineServices.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "style/pmtiles/TileType.h"

namespace vesk::offline {

namespace {

std::filesystem::path toPath(const QString &path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

const QString kTemporarySuffix = QStringLiteral(".part");
const QString kLockSuffix = QStringLiteral(".lock");

// Flushes a closed file's data to the disk, so that a rename after it never
// names a file whose tiles a power cut could still lose.
bool syncToDisk(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

AreaDownloader::AreaDownloader(QObject *parent) : QObject(parent), m_network(vesk::base::net::makeNetworkAccess(this))
{
    qRegisterMetaType<vesk::offline::DownloadOutcome>("vesk::offline::DownloadOutcome");
}

AreaDownloader::~AreaDownloader() { cancel(); }

bool AreaDownloader::isRunning() const { return m_writer != nullptr; }

QString AreaDownloader::temporaryPath(const QString &path) { return path + kTemporarySuffix; }

QString AreaDownloader::lockPath(const QString &path) { return temporaryPath(path) + kLockSuffix; }

int AreaDownloader::removeUnfinished(const QString &folder)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return 0;
    int removed = 0;
    // Each lock file names its temporary archive; a temporary name without
    // a lock is not a download's (another writer's part file) and is left.
    const QString pattern = QStringLiteral("*") + kTemporarySuffix + kLockSuffix;
    for (const QString &name : dir.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QString lockName = dir.filePath(name);
        QLockFile lock(lockName);
        lock.setStaleLockTime(0); // only a lock whose process has gone is stale
        if (!lock.tryLock(0))
            continue;
        const QString part = lockName.left(lockName.size() - kLockSuffix.size());
        if (QFileInfo::exists(part) && QFile::remove(part))
            ++removed;
        lock.unlock(); // removes the lock file
    }
    return removed;
}

void AreaDownloader::releaseLock()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

base::Status AreaDownloader::start(const DownloadJob &job)
{
    if (m_writer)
        return base::Status::failure("A download is already running.");
    m_job = job;

    vesk::style::PmTilesWriter::Options options;
    options.tileType = job.tileType;
    options.tileCompression = 1;
    options.minZoom = job.minZoom;
    options.maxZoom = job.maxZoom;
    options.south = job.box.south;
    options.west = job.box.west;
    options.north = job.box.north;
    options.east = job.box.east;
    options.name = job.name.toStdString();
    options.attribution = job.attribution.toStdString();

    // The lock first, then the temporary archive: a lock file found alone
    // belongs to a job killed between the two.
    auto lock = std::make_unique<QLockFile>(lockPath(job.path));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError)
        return base::Status::failure(QStringLiteral("Another download is writing %1.").arg(job.path).toStdString());
    auto writer = std::make_unique<vesk::style::PmTilesWriter>();
    if (base::Status opened = writer->open(toPath(temporaryPath(job.path)), options); opened.failed()) {
        lock->unlock();
        return opened;
    }
    m_lock = std::move(lock);
    m_writer = std::move(writer);
    ++m_generation;
    m_queue.clear();

    const auto plan = gis::tileRequests(job.box, job.minZoom, job.maxZoom, job.urlTemplate.toStdString());
    for (const auto &tile : plan)
        m_queue.push_back(QueuedTile{tile.z, tile.x, tile.y, QString::fromStdString(tile.url), 0});

    m_total = static_cast<qint64>(plan.size());
    m_done = 0;
    m_waiting = 0;
    emit progress(0, m_total, 0);

    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation)
            pump();
    });
    return {};
}

void AreaDownloader::pump()
{
    for (;;) {
        if (!m_writer)
            return;
        if (m_inFlight.size() + m_waiting > kMaxOutstanding - 1)
            break;
        if (m_queue.empty())
            break;
        const QueuedTile tile = m_queue.front();
        m_queue.pop_front();
        request(tile);
    }
    if (m_queue.empty() && m_inFlight.isEmpty() && m_waiting == 0)
        finish();
}

void AreaDownloader::request(const QueuedTile &tile)
{
    QNetworkRequest request(QUrl(tile.url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, offlineUserAgent());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    m_inFlight.append(reply);
    // Held to the tile cap (a larger Content-Length is refused at once) and
    // taken as it arrives, so one without end is cut off at the cap: the
    // reply then fails like any other. The body is taken on every
    // readyRead, so the cap is a streamed one: Qt holds only a small window
    // ahead, not a second tile's worth beside the body.
    base::FetchCap cap = base::fetchCap(base::FetchKind::AreaTile);
    cap.streamed = true;
    vesk::base::net::capReply(reply, cap);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        QByteArray &body = m_bodies[reply];
        const QByteArray chunk = reply->readAll();
        if (body.size() + chunk.size() > kMaxTileBytes) {
            body = QByteArray();
            reply->abort();
            return;
        }
        // Grown in steps that never pass the cap.
        if (body.capacity() < body.size() + chunk.size())
            body.reserve(std::min<qint64>(kMaxTileBytes, std::max<qint64>(2 * body.size(), body.size() + chunk.size())));
        body += chunk;
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tile] { handleReply(reply, tile); });
}

bool AreaDownloader::isArchiveTile(std::string_view bytes, uint8_t tileType)
{
    if (bytes.empty())
        return true; // an empty answer is an empty tile
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (tileType == vesk::style::kTileTypeMvt) {
        // A vector tile is a protocol buffer whose first field is a layer
        // (field 3, length-delimited), or such a buffer compressed.
        return byte(0) == 0x1a || (bytes.size() >= 2 && byte(0) == 0x1f && byte(1) == 0x8b);
    }
    const uint8_t sniffed = style::sniffTileType(bytes);
    return sniffed != vesk::style::kTileTypeUnknown;
}

int AreaDownloader::retryDelayMs(const QByteArray &retryAfter, int attempts)
{
    const std::string text = QString::fromLatin1(retryAfter).trimmed().toStdString();
    bool digits = !text.empty();
    const char *first = text.data();
    const char *last = text.data() + text.size();
    const char *p = first;
    if (p != last && (*p == '-' || *p == '+'))
        ++p;
    if (p == last)
        digits = false;
    for (const char *q = p; q != last && digits; ++q)
        digits = *q >= '0' && *q <= '9';
    if (digits) {
        if (*first == '-')
            return 0;
        long long seconds = 0;
        const auto [end, ec] = std::from_chars(p, last, seconds);
        // A number too large to read is a very long wait: the cap holds.
        if (ec == std::errc::result_out_of_range || seconds >= kMaxRetryAfterMs / 1000)
            return kMaxRetryAfterMs;
        if (ec == std::errc() && end == last)
            return static_cast<int>(seconds * 1000);
    }
    return 800 << std::clamp(attempts, 0, kMaxRetries);
}

void AreaDownloader::handleReply(QNetworkReply *reply, QueuedTile tile)
{
    m_inFlight.removeOne(reply);
    QByteArray body = m_bodies.take(reply);
    reply->deleteLater();
    if (!m_writer)
        return;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if ((status == 429 || status == 503) && tile.attempts < kMaxRetries) {
        const int delay = retryDelayMs(reply->rawHeader("Retry-After"), tile.attempts);
        ++tile.attempts;
        ++m_waiting;
        const quint64 generation = m_generation;
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, tile, generation] {
            if (generation != m_generation)
                return;
            --m_waiting;
            request(tile);
        });
        return;
    }

    QByteArray bytes;
    if (reply->error() == QNetworkReply::NoError)
        bytes = body + reply->readAll();
    // An answer that is not a tile of the archive's kind (an error page, a
    // JSON message, random bytes) is a failed tile, not content.
    if (!isArchiveTile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), m_writer->tileType()))
        bytes.clear();
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (!view.empty() && m_writer->tileType() == 0)
        m_writer->setTileType(style::sniffTileType(view));

    if (m_writer->addTile(tile.z, tile.x, tile.y, view)) {
        ++m_done;
        emit progress(m_done, m_total, static_cast<qint64>(m_writer->tileBytes()));
        pump();
        return;
    }
    const QString path = m_job.path;
    cancel();
    emit failed(QStringLiteral("Could not write %1 — is the disk full?").arg(path));
}

void AreaDownloader::finish()
{
    std::unique_ptr<vesk::style::PmTilesWriter> writer = std::move(m_writer);
    if (writer->addressedTiles() == 0) {
        writer->discard();
        releaseLock();
        emit failed(QStringLiteral("No tiles downloaded — check your connection and try again."));
        return;
    }
    const base::Result<vesk::style::PmTilesWriter::Summary> written = writer->finish();
    const std::optional<vesk::style::PmTilesWriter::Summary> &summary = written.value();
    if (!summary) {
        releaseLock();
        emit failed(QString::fromStdString(written.error()));
        return;
    }
    // Whole now: on the disk, then under its final name.
    const QString temporary = temporaryPath(m_job.path);
    std::error_code renameError;
    if (!syncToDisk(temporary))
        renameError = std::make_error_code(std::errc::io_error);
    else
        std::filesystem::rename(toPath(temporary), toPath(m_job.path), renameError);
    if (renameError) {
        QFile::remove(temporary);
        releaseLock();
        emit failed(
            QStringLiteral("Could not save %1: %2.").arg(m_job.path, QString::fromLocal8Bit(renameError.message().c_str())));
        return;
    }
    releaseLock();
    DownloadSummary outcome{m_job};
    outcome.entries = static_cast<qint64>(summary->tileEntries);
    outcome.addressedTiles = static_cast<qint64>(summary->addressedTiles);
    outcome.emptyTiles = static_cast<qint64>(summary->emptyTiles);
    outcome.contents = static_cast<qint64>(summary->tileContents);
    outcome.tileBytes = static_cast<qint64>(summary->tileDataBytes);
    outcome.archiveBytes = static_cast<qint64>(summary->fileBytes);
    outcome.planned = m_total;
    emit finished(DownloadOutcome::success(std::move(outcome)));
}

void AreaDownloader::cancel()
{
    ++m_generation;
    m_queue.clear();
    const QList<QNetworkReply *> replies = m_inFlight;
    m_inFlight.clear();
    for (QNetworkReply *reply : replies) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    m_bodies.clear();
    m_waiting = 0;
    if (m_writer) {
        m_writer->discard();
        m_writer.reset();
    }
    releaseLock();
}

} // namespace vesk::offline
