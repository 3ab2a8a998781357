#pragma once

// Saves one box of a tile service, over a range of zoom levels, into a
// single PMTiles archive. One job at a time, on the GUI thread.
//
// The archive is written under a temporary name beside its final one
// ("<path>.part", held by the lock file "<path>.part.lock" while the job
// runs) and renamed to its final name only once it is whole, so a job that
// is killed never leaves a half archive under the name a user opens. The
// temporary files of a job that was killed are removed by
// removeUnfinished, which the download pane runs when it starts.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "base/FetchCaps.h"
#include "base/GeoBox.h"
#include "base/Result.h"

class QLockFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace vesk::style {
class PmTilesWriter;
}

namespace vesk::offline {

// The ground box of a job: south, west, north, east in degrees (the globe
// view's ground box).
using GroundBox = base::GeoBox;

struct DownloadJob {
    QString name;        // written into the archive as its name
    QString urlTemplate; // {z}, {x}, {y}, {s}, {r}
    GroundBox box;
    int32_t minZoom = 0;
    int32_t maxZoom = 0;
    QString attribution;
    QString path; // the archive to create
    bool terrain = false;
    uint8_t tileType = 0; // PMTiles code; 0: taken from the first tile with content
};

// What a finished job saved: the job it ran and the archive's counts.
struct DownloadSummary : DownloadJob {
    qint64 entries = 0;        // directory entries after runs were merged
    qint64 addressedTiles = 0; // tiles stored with content
    qint64 emptyTiles = 0;     // tiles empty or failed, not stored
    qint64 contents = 0;       // distinct contents stored
    qint64 tileBytes = 0;
    qint64 archiveBytes = 0; // the whole file
    qint64 planned = 0;
};

// A finished job always holds its summary.
using DownloadOutcome = base::Result<DownloadSummary>;

class AreaDownloader : public QObject {
    Q_OBJECT
public:
    // Tiles outstanding at once, those waiting for a retry included.
    static constexpr int kMaxOutstanding = 4;
    // Throttled answers (429, 503) retried per tile.
    static constexpr int kMaxRetries = 3;
    static constexpr int kTransferTimeoutMs = 30000;
    static constexpr int kMaxRetryAfterMs = 30000;
    // A tile body longer than this is abandoned and counts as failed, so a
    // server that never ends its answer cannot fill the memory.
    static constexpr qint64 kMaxTileBytes = base::fetchCapBytes(base::FetchKind::AreaTile);

    explicit AreaDownloader(QObject *parent = nullptr);
    // Cancels a running job: its unfinished archive is deleted.
    ~AreaDownloader() override;

    // Opens the job's archive and queues every tile of its plan; requests
    // leave once the event loop runs. A failure, with its sentence, when a
    // job runs already or the archive cannot be created.
    base::Status start(const DownloadJob &job);
    // Stops the running job without a signal and deletes its archive.
    void cancel();
    bool isRunning() const;
    const DownloadJob &job() const { return m_job; }

    // The delay before a throttled tile is sent again: the Retry-After
    // header in whole seconds (at most 30 s, not below 0), else 800 ms
    // doubled per earlier attempt.
    static int retryDelayMs(const QByteArray &retryAfter, int attempts);

    // Whether an answer's bytes can be stored as a tile of an archive of
    // `tileType`: empty (an empty tile), an image (PNG, JPEG, WebP, AVIF)
    // for a raster archive or one whose type is not known yet, a vector tile
    // (plain or gzip-compressed) for a vector archive.
    static bool isArchiveTile(std::string_view bytes, uint8_t tileType);

    // Where a job writes `path` until the archive is whole, and the lock
    // file that marks it as being written.
    static QString temporaryPath(const QString &path);
    static QString lockPath(const QString &path);
    // Removes from `folder` the temporary archives (and their lock files)
    // of jobs that no longer run: killed, or ended by a power cut. A job
    // that still runs, in this process or another, holds its lock and is
    // left alone. The number of temporary archives removed.
    static int removeUnfinished(const QString &folder);

signals:
    void progress(qint64 done, qint64 total, qint64 bytes);
    void finished(vesk::offline::DownloadOutcome outcome);
    void failed(QString reason);

private:
    struct QueuedTile {
        int32_t z = 0;
        int32_t x = 0;
        int32_t y = 0;
        QString url;
        int32_t attempts = 0;
    };

    void request(const QueuedTile &tile);
    void handleReply(QNetworkReply *reply, QueuedTile tile);
    void pump();
    void finish();
    void releaseLock();

    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<QLockFile> m_lock; // held from start until the job ends
    DownloadJob m_job;
    std::unique_ptr<vesk::style::PmTilesWriter> m_writer;
    std::deque<QueuedTile> m_queue;
    QList<QNetworkReply *> m_inFlight;
    QHash<QNetworkReply *, QByteArray> m_bodies; // what arrived so far, per reply
    int32_t m_waiting = 0;
    qint64 m_total = 0;
    qint64 m_done = 0;
    quint64 m_generation = 0;
};

} // namespace vesk::offline

Q_DECLARE_METATYPE(vesk::offline::DownloadOutcome)
