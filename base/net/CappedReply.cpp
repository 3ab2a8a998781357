#include "base/net/CappedReply.h"

#include "base/net/CurlReply.h"

#include <QTimer>
#include <QVariant>

namespace vesk::base::net {
namespace {

constexpr const char *kOverCap = "veskOverCap";
constexpr const char *kCapBytes = "veskCapBytes";
constexpr const char *kPastDeadline = "veskPastDeadline";
constexpr const char *kDeadlineMs = "veskDeadlineMs";
// What a streamed reply may hold between two readyRead signals.
constexpr qint64 kStreamBuffer = 1024 * 1024;

void overCap(QNetworkReply *reply)
{
    if (reply->property(kOverCap).toBool())
        return;
    reply->setProperty(kOverCap, true);
    reply->abort();
}

} // namespace

void capReply(QNetworkReply *reply, base::FetchKind kind) { capReply(reply, base::fetchCap(kind)); }

void capReply(QNetworkReply *reply, base::FetchCap cap)
{
    const qint64 maxBytes = cap.maxBytes;
    reply->setProperty(kCapBytes, maxBytes);
    // A reply of the program's own network access holds the cap in the
    // transfer itself, for every status (an authentication answer too).
    if (auto *own = qobject_cast<CurlReply *>(reply))
        own->setBodyLimit(maxBytes, [reply] { overCap(reply); });
    // The read buffer is what Qt holds ahead of the reader: a little more
    // than the cap for a reply held whole (Qt stops up to a chunk short of
    // it, and going past the cap must show), a small window for a streamed
    // one.
    const qint64 readBuffer = cap.streamed ? kStreamBuffer : maxBytes + kStreamBuffer;
    reply->setReadBufferSize(readBuffer);
    // A request with a body (a POST, a PUT, any verb sent with data) is
    // started only when the event loop next turns, and the size set before
    // that start never reaches Qt's network thread: it then reads at full
    // speed into memory, hundreds of megabytes while this thread is busy.
    // The size is given again right behind that start (the call queued here
    // runs next after it) and once more when the connection is being made.
    // A GET has started already; for it this only repeats the size.
    const auto again = [reply, readBuffer] {
        if (reply->isRunning())
            reply->setReadBufferSize(readBuffer);
    };
    QMetaObject::invokeMethod(reply, again, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, again);
    // A redirect that is followed is a new request inside Qt, started a
    // turn or two after this signal, and it too starts without the size:
    // without it a redirect to a large answer was read whole (1 GB within
    // a second). The size is given again behind that start.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, again] {
        QMetaObject::invokeMethod(reply, again, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            reply, [reply, again] { QMetaObject::invokeMethod(reply, again, Qt::QueuedConnection); }, Qt::QueuedConnection);
    });
    if (const int deadline = base::effectiveDeadlineMs(cap); deadline > 0) {
        reply->setProperty(kDeadlineMs, deadline);
        QTimer::singleShot(deadline, reply, [reply] {
            if (!reply->isRunning() || reply->property(kOverCap).toBool())
                return;
            reply->setProperty(kPastDeadline, true);
            reply->abort();
        });
    }
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes)
            overCap(reply);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            overCap(reply);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes] {
        if (reply->bytesAvailable() > maxBytes)
            overCap(reply);
    });
}

bool replyOverCap(const QNetworkReply *reply) { return reply->property(kOverCap).toBool(); }

qint64 replyCapBytes(const QNetworkReply *reply) { return reply->property(kCapBytes).toLongLong(); }

QString capText(qint64 bytes)
{
    if (bytes >= base::kGiB && bytes % base::kGiB == 0)
        return QStringLiteral("%1 GB").arg(bytes / base::kGiB);
    if (bytes >= base::kMiB)
        return QStringLiteral("%1 MB").arg(bytes / base::kMiB);
    if (bytes >= base::kKiB)
        return QStringLiteral("%1 kB").arg(bytes / base::kKiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

bool replyPastDeadline(const QNetworkReply *reply) { return reply->property(kPastDeadline).toBool(); }

QString capFailure(const QNetworkReply *reply)
{
    if (replyOverCap(reply))
        return QStringLiteral("the answer is larger than %1").arg(capText(replyCapBytes(reply)));
    if (replyPastDeadline(reply))
        return QStringLiteral("the answer did not arrive within %1 s").arg((reply->property(kDeadlineMs).toInt() + 999) / 1000);
    return {};
}

bool redirectRefused(const QNetworkReply *reply) { return reply->error() == QNetworkReply::InsecureRedirectError; }

QString refusedRedirectOrigin(const QNetworkReply *reply)
{
    const QUrl target = reply->url().resolved(reply->header(QNetworkRequest::LocationHeader).toUrl());
    return target.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

void keepAtOrigin(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

QString refusedRedirectSentence(const QNetworkReply *reply, const QString &sender)
{
    return QStringLiteral("%1 sent the request on to another address (%2), and a request that carries a password, "
                          "a token or a cookie is not sent there.")
        .arg(sender, refusedRedirectOrigin(reply));
}

} // namespace vesk::base::net
