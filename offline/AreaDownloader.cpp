#include "offline/AreaDownloader.h"

#include "base/net/CappedReply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>

#include "gis/TileMath.h"
#include "offline/OfflineServices.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "style/pmtiles/TileType.h"

namespace vesk::app {

namespace {

std::filesystem::path toPath(const QString &path) { return std::filesystem::path(path.toStdString()); }

} // namespace

AreaDownloader::AreaDownloader(QObject *parent)
    : QObject(parent), network_(new QNetworkAccessManager(this))
{
    qRegisterMetaType<vesk::app::DownloadOutcome>("vesk::app::DownloadOutcome");
}

AreaDownloader::~AreaDownloader() { cancel(); }

bool AreaDownloader::isRunning() const { return writer_ != nullptr; }

base::Status AreaDownloader::start(const DownloadJob &job)
{
    if (writer_)
        return base::Status::failure("A download is already running.");
    job_ = job;

    offline::PmTilesWriter::Options options;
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

    auto writer = std::make_unique<offline::PmTilesWriter>();
    if (base::Status opened = writer->open(toPath(job.path), options); opened.failed())
        return opened;
    writer_ = std::move(writer);
    ++generation_;
    queue_.clear();

    const auto plan = gis::tileRequests(job.box, job.minZoom, job.maxZoom, job.urlTemplate.toStdString());
    for (const auto &tile : plan)
        queue_.push_back(QueuedTile{tile.z, tile.x, tile.y, QString::fromStdString(tile.url), 0});

    total_ = static_cast<qint64>(plan.size());
    done_ = 0;
    waiting_ = 0;
    emit progress(0, total_, 0);

    const quint64 generation = generation_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == generation_)
            pump();
    });
    return {};
}

void AreaDownloader::pump()
{
    for (;;) {
        if (!writer_)
            return;
        if (inFlight_.size() + waiting_ > kMaxOutstanding - 1)
            break;
        if (queue_.empty())
            break;
        const QueuedTile tile = queue_.front();
        queue_.pop_front();
        request(tile);
    }
    if (queue_.empty() && inFlight_.isEmpty() && waiting_ == 0)
        finish();
}

void AreaDownloader::request(const QueuedTile &tile)
{
    QNetworkRequest request(QUrl(tile.url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, offlineUserAgent());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = network_->get(request);
    inFlight_.append(reply);
    // Held to the tile cap (a larger Content-Length is refused at once) and
    // taken as it arrives, so one without end is cut off at the cap: the
    // reply then fails like any other. The body is taken on every
    // readyRead, so the cap is a streamed one: Qt holds only a small window
    // ahead, not a second tile's worth beside the body.
    base::FetchCap cap = base::fetchCap(base::FetchKind::AreaTile);
    cap.streamed = true;
    net::capReply(reply, cap);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        QByteArray &body = bodies_[reply];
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
    if (tileType == offline::kTileTypeMvt) {
        // A vector tile is a protocol buffer whose first field is a layer
        // (field 3, length-delimited), or such a buffer compressed.
        return byte(0) == 0x1a || (bytes.size() >= 2 && byte(0) == 0x1f && byte(1) == 0x8b);
    }
    const uint8_t sniffed = style::sniffTileType(bytes);
    return sniffed != offline::kTileTypeUnknown;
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
    inFlight_.removeOne(reply);
    QByteArray body = bodies_.take(reply);
    reply->deleteLater();
    if (!writer_)
        return;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if ((status == 429 || status == 503) && tile.attempts < kMaxRetries) {
        const int delay = retryDelayMs(reply->rawHeader("Retry-After"), tile.attempts);
        ++tile.attempts;
        ++waiting_;
        const quint64 generation = generation_;
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, tile, generation] {
            if (generation != generation_)
                return;
            --waiting_;
            request(tile);
        });
        return;
    }

    QByteArray bytes;
    if (reply->error() == QNetworkReply::NoError)
        bytes = body + reply->readAll();
    // An answer that is not a tile of the archive's kind (an error page, a
    // JSON message, random bytes) is a failed tile, not content.
    if (!isArchiveTile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), writer_->tileType()))
        bytes.clear();
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (!view.empty() && writer_->tileType() == 0)
        writer_->setTileType(style::sniffTileType(view));

    if (writer_->addTile(tile.z, tile.x, tile.y, view)) {
        ++done_;
        emit progress(done_, total_, static_cast<qint64>(writer_->tileBytes()));
        pump();
        return;
    }
    const QString path = job_.path;
    cancel();
    emit failed(QStringLiteral("Could not write %1 — is the disk full?").arg(path));
}

void AreaDownloader::finish()
{
    std::unique_ptr<offline::PmTilesWriter> writer = std::move(writer_);
    if (writer->addressedTiles() == 0) {
        writer->discard();
        emit failed(QStringLiteral("No tiles downloaded — check your connection and try again."));
        return;
    }
    const base::Result<offline::PmTilesWriter::Summary> written = writer->finish();
    const std::optional<offline::PmTilesWriter::Summary> &summary = written.value();
    if (!summary) {
        emit failed(QString::fromStdString(written.error()));
        return;
    }
    DownloadSummary outcome;
    outcome.name = job_.name;
    outcome.urlTemplate = job_.urlTemplate;
    outcome.box = job_.box;
    outcome.minZoom = job_.minZoom;
    outcome.maxZoom = job_.maxZoom;
    outcome.attribution = job_.attribution;
    outcome.path = job_.path;
    outcome.terrain = job_.terrain;
    outcome.tileType = job_.tileType;
    outcome.entries = static_cast<qint64>(summary->tileEntries);
    outcome.addressedTiles = static_cast<qint64>(summary->addressedTiles);
    outcome.emptyTiles = static_cast<qint64>(summary->emptyTiles);
    outcome.contents = static_cast<qint64>(summary->tileContents);
    outcome.tileBytes = static_cast<qint64>(summary->tileDataBytes);
    outcome.archiveBytes = static_cast<qint64>(summary->fileBytes);
    outcome.planned = total_;
    emit finished(DownloadOutcome::success(std::move(outcome)));
}

void AreaDownloader::cancel()
{
    ++generation_;
    queue_.clear();
    const QList<QNetworkReply *> replies = inFlight_;
    inFlight_.clear();
    for (QNetworkReply *reply : replies) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    bodies_.clear();
    waiting_ = 0;
    if (writer_) {
        writer_->discard();
        writer_.reset();
    }
}

} // namespace vesk::app
