#pragma once

// Qt network replies held to a cap while they arrive. Qt reads ahead of
// its reader into memory, so a cap checked only when a reply finishes (or
// on progress signals alone) still lets a fast server fill gigabytes; a
// capped reply gets a read buffer that stops Qt reading the network ahead,
// a Content-Length above the cap is refused as soon as the headers arrive,
// and the first progress past the cap aborts the transfer. A transfer
// still running at the kind's deadline is aborted too (the environment
// variable VESK_FETCH_DEADLINE_MS, when set, replaces every deadline: tests
// use it instead of waiting minutes).
//
// A reply held whole (not streamed) keeps its body in the reply until it
// finishes, as an uncapped one does, so readAll() at the end still gives
// it. A streamed reply gets a small read buffer: its owner must take the
// bytes on every readyRead, or the transfer waits (and times out).

#include "base/FetchCaps.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

namespace vesk::base::net {

// Caps `reply` for the kind of fetch it is (base::fetchCap). Call it right
// after the request is made, before control returns to the event loop, so
// that the read buffer of a request sent with a body holds from its start.
void capReply(QNetworkReply *reply, base::FetchKind kind);
void capReply(QNetworkReply *reply, base::FetchCap cap);

// True when the cap aborted the reply.
bool replyOverCap(const QNetworkReply *reply);
// True when the deadline aborted the reply.
bool replyPastDeadline(const QNetworkReply *reply);
// The cap set on the reply in bytes; 0 when none was set.
qint64 replyCapBytes(const QNetworkReply *reply);

// "64 kB", "4 MB", "2 GB": a cap as the user reads it (whole units of 1024).
QString capText(qint64 bytes);
// Why the caps ended the reply: "the answer is larger than 4 MB" or "the
// answer did not arrive within 60 s"; empty when they did not end it.
QString capFailure(const QNetworkReply *reply);

// True when the reply stopped at a redirect to another origin that the
// request's redirect policy refused.
bool redirectRefused(const QNetworkReply *reply);
// Where a refused redirect pointed, as scheme, host and port only (no path,
// query or user, which may hold a key): "http://127.0.0.2:8080".
QString refusedRedirectOrigin(const QNetworkReply *reply);

// For a request that carries a password, a token, a cookie or a code: a
// redirect is followed only within the request's own scheme, host and port;
// one to another origin ends the reply (redirectRefused), so nothing is sent
// there, neither the headers nor the body.
void keepAtOrigin(QNetworkRequest &request);
// The sentence for a redirect refused that way, `sender` being who sent it
// ("The server"): "The server sent the request on to another address
// (http://127.0.0.2:8080), and a request that carries a password, a token or
// a cookie is not sent there."
QString refusedRedirectSentence(const QNetworkReply *reply, const QString &sender);

} // namespace vesk::base::net
