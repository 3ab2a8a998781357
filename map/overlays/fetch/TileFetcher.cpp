/*
 * Answers tile requests from memory, then disk, then the network. tile() looks through the caches
 * and queues what they lack; pump() hands queued keys to start() while slots are free; finished()
 * files the result, frees its slot and calls pump() again, which keeps the queue moving. A key
 * waits in m_queue, moves to m_inFlight once its request is sent, and then goes to m_memory or
 * m_failed. diskCacheAllowed() decides disk reads, disk writes and the purge at start-up, so one
 * rule governs all three.
 */
#include "map/overlays/fetch/TileFetcher.h"

#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include "map/engine/io/TileHostPolicy.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/catalogue/MapServiceUrls.h"
#include "map/overlays/keys/BoundedReply.h"
#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>

namespace vesk::map::overlays {
namespace {

constexpr int kMaxInFlight = 6;
// Counts images, not bytes, as each insert costs 1. At 256 × 256 pixels and four bytes a pixel, a
// full cache holds about 300 MiB.
constexpr int kMemoryTiles = 1200;
constexpr int kTransferTimeoutMs = 30000;
constexpr qint64 kMaxTileBytes = base::fetchCapBytes(base::FetchKind::Imagery);
// A tile image larger than this on a side is not a map tile.
constexpr int kMaxTileSide = 4096;

// Gives a null image for bytes that cannot be decoded. The size is tested before the pixels are
// read, so a small file that declares a huge picture is turned away without allocating it. The
// format is judged from the content because cached files are named .png whatever they hold.
QImage decodeTile(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxTileSide || size.height() > kMaxTileSide))
        return {};
    return reader.read();
}

} // namespace

size_t qHash(const TileFetcher::TileKey &key, size_t seed) { return qHashMulti(seed, key.basemapId, key.zoom, key.x, key.y); }

TileFetcher::TileFetcher(MapKeys &keys, GoogleTiles &google, ProviderServices services, QObject *parent)
    : QObject(parent), m_keys(keys), m_google(google), m_services(std::move(services))
{
    init();
}

void TileFetcher::init()
{
    m_network = vesk::base::net::makeNetworkAccess(this);
    m_memory.setMaxCost(kMemoryTiles);
    m_tilesFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tiles");
    QDir().mkpath(m_tilesFolder);
    const QDir root(m_tilesFolder);
    // First-level folders are named by basemap id, as tilePath() builds them, so the rule for
    // writing can also decide what stays. An id dropped from the catalogue fails it, and its old
    // tiles go as well.
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (diskCacheAllowed(name))
            continue;
        QDir(root.filePath(name)).removeRecursively();
        m_purged << name;
    }
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

bool TileFetcher::diskCacheAllowed(const QString &basemapId)
{
    const BasemapSpec *entry = findBasemap(basemapId.toStdString());
    return entry && !entry->needsKey() && !entry->isGoogle() && vesk::map::engine::isPublicTileHost(entry->url);
}

QString TileFetcher::tilePath(const TileKey &key) const
{
    return QStringLiteral("%1/%2/%3/%4/%5.png")
        .arg(m_tilesFolder, key.basemapId, QString::number(key.zoom), QString::number(key.x), QString::number(key.y));
}

int TileFetcher::pending() const { return int(m_inFlight.size() + m_queue.size()); }

QImage TileFetcher::tile(const TileKey &key)
{
    if (const QImage *cached = m_memory.object(key))
        return *cached;
    // Stands before the disk and the queue; without it, each call for a failed tile would send a
    // new request.
    if (m_failed.contains(key))
        return {};
    if (diskCacheAllowed(key.basemapId)) {
        QFile file(tilePath(key));
        if (file.exists() && file.open(QIODevice::ReadOnly) && file.size() <= kMaxTileBytes) {
            const QImage image = decodeTile(file.readAll());
            if (!image.isNull()) {
                // The cache owns this QImage and may delete it at a later insert, so callers get a
                // copy and not the pointer.
                m_memory.insert(key, new QImage(image), 1);
                return image;
            }
        }
    }
    if (!m_inFlight.contains(key) && !m_queue.contains(key)) {
        m_queue.append(key);
        pump();
    }
    return {};
}

void TileFetcher::clearQueue()
{
    if (m_queue.isEmpty())
        return;
    m_queue.clear();
    emit activityChanged(pending());
}

// A key that fails inside start() takes no slot, so the loop goes straight on to the next one.
void TileFetcher::pump()
{
    while (m_inFlight.size() < kMaxInFlight && !m_queue.isEmpty())
        start(m_queue.takeFirst());
    emit activityChanged(pending());
}

bool TileFetcher::start(const TileKey &key)
{
    const BasemapSpec *found = findBasemap(key.basemapId.toStdString());
    if (!found) {
        m_failed.insert(key, true);
        return false;
    }
    // Copied because the Google branch overwrites url, and the catalogue row must stay as it is.
    BasemapSpec entry = *found;
    QString secret;
    QString url;
    if (entry.isGoogle()) {
        const QString type = QString::fromStdString(entry.googleMapType());
        const QString templ = m_google.tileTemplate(type);
        if (templ.isEmpty()) {
            m_google.request(type);
            m_failed.insert(key, true);
            return false;
        }
        entry.url = templ.toStdString();
        url = QString::fromStdString(entry.tileUrl(key.zoom, key.x, key.y));
        secret = m_google.key();
    } else if (entry.needsKey()) {
        secret = m_keys.key(QString::fromStdString(entry.provider));
        if (secret.isEmpty() || !entry.isWeb()) {
            m_failed.insert(key, true);
            return false;
        }
        // The key goes in after the tile numbers, so nothing in its own text is taken for a tile
        // placeholder.
        url = QString::fromStdString(insertProviderKey(entry.tileUrl(key.zoom, key.x, key.y), secret.toStdString()));
    } else {
        url = QString::fromStdString(entry.tileUrl(key.zoom, key.x, key.y));
    }
    QNetworkRequest request(QUrl(m_services.route(url), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, providerUserAgent());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(kTransferTimeoutMs);
    m_inFlight.insert(key, true);
    QNetworkReply *reply = m_network->get(request);
    // Kept on the reply so that finished() masks the key this request was sent with, even if the
    // stored one has changed meanwhile.
    reply->setProperty("veskSecret", secret);
    limitReplySize(reply, base::FetchKind::Imagery);
    // The tile key is captured by value, since pump() passes a temporary that is gone before the
    // reply arrives.
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] { finished(reply, key); });
    return true;
}

void TileFetcher::finished(QNetworkReply *reply, const TileKey &key)
{
    reply->deleteLater();
    m_inFlight.remove(key);
    if (reply->error() != QNetworkReply::NoError) {
        m_failed.insert(key, true);
        const int previous = m_failures.value(key.basemapId, 0);
        m_failures.insert(key.basemapId, previous + 1);
        // Reports the first failure in a row and then each 25th (1, 25, 50, …), so an offline
        // source does not raise one message per tile.
        if (previous == 0 || (previous + 1) % 25 == 0) {
            // The cap or deadline that ended the reply, from the one table.
            const QString cap = vesk::base::net::capFailure(reply);
            const QString why = cap.isEmpty() ? reply->errorString() : cap.left(1).toUpper() + cap.mid(1) + QLatin1Char('.');
            // The reply's text names the URL, which carries the user's key.
            emit sourceProblem(key.basemapId, maskKey(why, reply->property("veskSecret").toString()), previous + 1);
        }
        pump();
        return;
    }
    m_failures.insert(key.basemapId, 0);
    const QByteArray body = reply->read(kMaxTileBytes);
    const QImage image = decodeTile(body);
    if (image.isNull()) {
        m_failed.insert(key, true);
        pump();
        return;
    }
    m_memory.insert(key, new QImage(image), 1);
    if (diskCacheAllowed(key.basemapId)) {
        const QString path = tilePath(key);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Written to a temporary file and renamed: a crash or a full disk
        // never leaves a partial tile behind.
        QSaveFile file(path);
        // The received bytes are stored, not the decoded image, and only once they have decoded. A
        // short write is cancelled, which leaves an earlier file in place.
        if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size())
            file.commit();
        else
            file.cancelWriting();
    }
    // Sent after the insert into m_memory, so a slot that calls tile() at once finds the image.
    emit tileReady();
    pump();
}

} // namespace vesk::map::overlays
