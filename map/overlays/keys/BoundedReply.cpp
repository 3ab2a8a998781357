#include "map/overlays/keys/BoundedReply.h"

#include <QVariant>

namespace vesk::app {
namespace {
constexpr const char *kTooLarge = "veskReplyTooLarge";
}

void limitReplySize(QNetworkReply *reply, qint64 limit)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        if ((received > limit || total > limit) && !reply->property(kTooLarge).toBool()) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
}

bool replyTooLarge(const QNetworkReply *reply) { return reply->property(kTooLarge).toBool(); }

int replyStatus(const QNetworkReply *reply)
{
    // A reply cut short (too large, timed out, aborted) is no answer, even
    // when its status line had arrived.
    if (replyTooLarge(reply) || reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError)
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace vesk::app
