#include "map/overlays/keys/BoundedReply.h"

#include "base/net/CappedReply.h"

#include <QVariant>

namespace vesk::app {

void limitReplySize(QNetworkReply *reply, base::FetchKind kind) { net::capReply(reply, kind); }

bool replyTooLarge(const QNetworkReply *reply) { return net::replyOverCap(reply); }

int replyStatus(const QNetworkReply *reply)
{
    // A reply cut short (too large, past its deadline, timed out, aborted)
    // is no answer, even when its status line had arrived.
    if (replyTooLarge(reply) || net::replyPastDeadline(reply) || reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError)
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace vesk::app
