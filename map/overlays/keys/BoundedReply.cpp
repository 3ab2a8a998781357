/*
 * Sets the limits on a request and afterwards tells how it ended. limitReplySize() puts the cap on
 * a running reply; once it has finished, replyStatus() gives the HTTP status, and on 0
 * noAnswerReason() supplies the words for the user.
 */
#include "map/overlays/keys/BoundedReply.h"

#include "base/net/CappedReply.h"

#include <QVariant>

namespace vesk::map::overlays {

void limitReplySize(QNetworkReply *reply, base::FetchKind kind) { vesk::base::net::capReply(reply, kind); }

// Has to be called before the request is sent; it overrides the manager's redirect policy for this
// request.
void keepRedirectsAtHome(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

bool replyTooLarge(const QNetworkReply *reply) { return vesk::base::net::replyOverCap(reply); }

int replyStatus(const QNetworkReply *reply)
{
    // A reply cut short (too large, past its deadline, timed out, aborted)
    // is no answer, even when its status line had arrived.
    if (replyTooLarge(reply) || vesk::base::net::replyPastDeadline(reply) ||
        reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError ||
        vesk::base::net::redirectRefused(reply))
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString noAnswerReason(const QNetworkReply *reply)
{
    // The cap comes first because the error text of an aborted reply speaks only of a cancelled
    // operation.
    if (const QString cap = vesk::base::net::capFailure(reply); !cap.isEmpty())
        return cap;
    if (vesk::base::net::redirectRefused(reply))
        return QStringLiteral("the provider sent the request on to another address (%1); a key is not sent there")
            .arg(vesk::base::net::refusedRedirectOrigin(reply));
    return reply->errorString();
}

} // namespace vesk::map::overlays
