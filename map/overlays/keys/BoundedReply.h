#pragma once

// Network replies read with a bound on their size: a reply whose body grows
// past the limit is aborted and marked, so a hostile or broken server cannot
// fill memory, and the caller can tell the abort from a time-out.

#include "base/FetchCaps.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

namespace vesk::map::overlays {

// Holds `reply` to the cap of its kind while it arrives (base/net/CappedReply).
void limitReplySize(QNetworkReply *reply, base::FetchKind kind);
// A request carrying a key follows redirects only within its own scheme,
// host and port.
void keepRedirectsAtHome(QNetworkRequest &request);
// True when limitReplySize aborted the reply.
bool replyTooLarge(const QNetworkReply *reply);
// The HTTP status of a finished reply; 0 when no HTTP answer came or the
// reply was cut short (too large, timed out, aborted).
int replyStatus(const QNetworkReply *reply);
// Why a reply with no HTTP answer failed, for "Could not reach X: …": the
// cap or deadline that ended it, a refused redirect to another address
// (a key check carries its key, so it is sent nowhere but to the
// provider's own scheme, host and port), or the network's own error.
QString noAnswerReason(const QNetworkReply *reply);

} // namespace vesk::map::overlays
