// The session's requests and transfers: building requests with the
// session's address, token and TLS configuration, sending them under their
// caps and deadlines, reading replies into ServerReply, downloads to disk,
// uploads and WebSockets.
#include "app/server/ServerSession.h"

#include "base/secrets/SecretStore.h"
#include "base/BoundedJson.h"
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QSslCertificate>
#include <QSysInfo>
#include <QTimer>
#include <QWebSocket>

#include <array>

namespace vesk::app::server {
namespace {

// Sent as X-Requested-With by buildRequest and again by openWebSocket, which builds its own
// request.
const QByteArray kClientName = QByteArrayLiteral("VESK Dididovevov");
// Name of the dynamic property that download sets on a reply before aborting it and that readReply
// looks for. Both must use this same name, or an oversized error page would be read as an ordinary
// failure.
const char *kTooLarge = "veskTooLarge";

// Works on its own copy of the text. The empty check comes first because text[0] needs at least
// one character.
QString upperFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Keeps the folder out of the sentences shown: "/data/maps/area.zip" becomes "area.zip".
QString fileNamePart(const QString &filePath) { return QFileInfo(filePath).fileName(); }

} // namespace

// Used by resetNetwork for each replacement manager, so what a manager needs from the session
// belongs here. The fresh cookie jar means no cookie from the previous manager is carried over,
// and without the connection certificate errors would not reach onSslErrors.
void ServerSession::makeNetwork()
{
    m_net = vesk::base::net::makeNetworkAccess(this);
    m_net->setCookieJar(new QNetworkCookieJar(m_net));
    connect(m_net, &QNetworkAccessManager::sslErrors, this, &ServerSession::onSslErrors);
}

void ServerSession::resetNetwork()
{
    // Works on a copy with the members already cleared, because abort() emits finished at once and
    // code run by it could change the list during the loop.
    const auto pending = m_pending;
    m_pending.clear();
    m_signInReplies.clear();
    for (const QPointer<QNetworkReply> &reply : pending) {
        if (reply) {
            // Must come before abort(): the finished handlers have the session as receiver, and
            // disconnecting them is what keeps the callbacks of aborted requests from running.
            reply->disconnect(this);
            reply->abort();
        }
    }
    // Deleted later rather than here, so a reset started from within a signal of the old manager
    // or one of its replies does not destroy an object still in use. The old replies are its
    // children and go with it.
    m_net->deleteLater();
    makeNetwork();
}

bool ServerSession::plainHttpAllowed() const
{
    return m_address.scheme() == QLatin1String("https") || isLoopbackHost(m_address.host()) ||
           (m_plainHttpAllowedFor.isValid() && m_plainHttpAllowedFor == m_address);
}

// When this is false, buildRequest leaves the token out and the request still goes, without an
// Authorization header.
bool ServerSession::tokenMayTravel() const { return plainHttpAllowed(); }

QUrl ServerSession::serverUrl(const QString &path) const
{
    QUrl url = m_address;
    // The query is split off because setPath would encode a "?" as part of the path.
    // "/api/items?id=7" has q = 10, giving the path "/api/items" and the query "id=7"; without a
    // "?" the null string removes any query.
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    url.setPath(q < 0 ? path : path.left(q), QUrl::TolerantMode);
    url.setQuery(q < 0 ? QString() : path.mid(q + 1), QUrl::TolerantMode);
    return url;
}

QSslConfiguration ServerSession::tlsConfiguration() const
{
    // The stored authority is added to the system's own, not put in their place, so a server with
    // a publicly signed certificate keeps working. The configuration is built anew for each
    // request, so a change of trust applies from the next one.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QSslCertificate authority = trustedAuthority();
    if (!authority.isNull())
        config.addCaCertificate(authority);
    return config;
}

QNetworkRequest ServerSession::buildRequest(const QString &path, bool withToken) const
{
    QNetworkRequest request(serverUrl(path));
    request.setRawHeader("X-Requested-With", kClientName);
    request.setRawHeader("Accept", "application/json");
    request.setSslConfiguration(tlsConfiguration());
    // Answers describe the server's present state, so a cached copy is not accepted.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // A default that request, download and upload each replace with their own value.
    request.setTransferTimeout(kDefaultTimeoutMs);
    // Every request of the session carries a password, the device token or
    // the sign-in cookie: a redirect is followed only within the server's
    // own scheme, host and port.
    vesk::base::net::keepAtOrigin(request);
    if (withToken && !m_token.isEmpty() && tokenMayTravel())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    return request;
}

void ServerSession::track(QNetworkReply *reply, bool ordinary)
{
    // Held as QPointer, so an entry turns null by itself if its reply is deleted. Replies that are
    // not ordinary are listed a second time, which lets those of a sign-in be handled apart from
    // the rest.
    m_pending.append(reply);
    if (!ordinary)
        m_signInReplies.append(reply);
}

void ServerSession::untrack(QNetworkReply *reply)
{
    // Also drops entries whose reply is already gone, so the lists do not collect null pointers.
    m_pending.removeIf([reply](const QPointer<QNetworkReply> &p) { return !p || p == reply; });
    m_signInReplies.removeIf([reply](const QPointer<QNetworkReply> &p) { return !p || p == reply; });
}

void ServerSession::guardSize(QNetworkReply *reply, bool withDeadline)
{
    // Changes a copy of the shared cap, so dropping the deadline for one reply leaves the others
    // as they are. The size limit stays in either case.
    base::FetchCap cap = base::fetchCap(base::FetchKind::Server);
    if (!withDeadline)
        cap.deadlineMs = 0;
    vesk::base::net::capReply(reply, cap);
}

QNetworkReply *ServerSession::request(const QString &method, const QString &path, const QJsonValue &body,
                                      std::function<void(const ServerReply &)> callback, int timeoutMs)
{
    QNetworkRequest req = buildRequest(path, true);
    // A negative time-out becomes 0, which turns the transfer time-out off and, through the check
    // in send, the deadline as well.
    req.setTransferTimeout(std::max(0, timeoutMs));
    QByteArray data;
    // Just an object or an array makes a body. Any other value, null included, sends no data and
    // no content type.
    if (body.isObject() || body.isArray()) {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        data = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    }
    return send(method, req, data, std::move(callback), true);
}

QNetworkReply *ServerSession::send(const QString &method, QNetworkRequest request, const QByteArray &data,
                                   std::function<void(const ServerReply &)> callback, bool ordinary)
{
    // Upper-cased first, so "get" and "GET" take the same branch. The data is not used for GET;
    // verbs without a branch of their own, such as DELETE, go out as custom requests with it.
    const QByteArray verb = method.toUpper().toLatin1();
    QNetworkReply *reply = nullptr;
    if (verb == "GET")
        reply = m_net->get(request);
    else if (verb == "POST")
        reply = m_net->post(request, data);
    else if (verb == "PUT")
        reply = m_net->put(request, data);
    else
        reply = m_net->sendCustomRequest(request, verb, data);
    track(reply, ordinary);
    // A request without a time-out (a caller's choice) has no deadline either.
    guardSize(reply, request.transferTimeout() > 0);
    // With the session as context object, Qt drops this connection when the session is destroyed,
    // so the callback cannot run after that.
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback), ordinary] {
        reply->deleteLater();
        untrack(reply);
        ServerReply r = readReply(reply, true);
        logErrorPage(reply, r);
        // A 401 on an ordinary request means the device token is no longer accepted, which ends
        // the session. During a sign-in the same status can just mean a wrong password, so those
        // steps leave it to their own handler.
        if (ordinary && r.status == 401 && m_state == ServerState::SignedIn)
            rejectSession();
        // Runs last: the reply is already untracked and a rejected session already dealt with, so
        // the callback sees the resulting state and can start new requests.
        if (callback)
            callback(r);
    });
    return reply;
}

ServerReply ServerSession::readReply(QNetworkReply *reply, bool readBody)
{
    ServerReply r;
    // These refusals are checked before the status, because an aborted reply can still carry the
    // 200 it began with and would pass as complete. Each returns with status 0 and a sentence of
    // its own.
    if (reply->property(kTooLarge).toBool() || vesk::base::net::replyOverCap(reply)) {
        r.error =
            QStringLiteral("The server's answer was larger than %1 MB, so it was not read.").arg(kMaxReplyBytes / (1024 * 1024));
        r.refused = true;
        return r;
    }
    // Not marked as refused, so errorText words it as a missing answer. `network` stays NoError,
    // which leads unreachableText to its default sentence.
    if (vesk::base::net::replyPastDeadline(reply)) {
        r.error = vesk::base::net::capFailure(reply);
        return r;
    }
    if (vesk::base::net::redirectRefused(reply)) {
        r.error = vesk::base::net::refusedRedirectSentence(reply, QStringLiteral("The server"));
        r.refused = true;
        return r;
    }
    // Without an HTTP answer the attribute is an invalid variant, and toInt turns that into 0.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply is closed and has nothing left to read.
    if (readBody && reply->isOpen()) {
        r.body = reply->readAll();
        // The nesting is checked before parsing. A body nested too deep stays in `body` while
        // `json` is null, so a caller has to check `json` even when ok() is true.
        if (!r.body.isEmpty() && base::jsonNestingWithin(std::string_view(r.body.constData(), size_t(r.body.size()))))
            r.json = QJsonDocument::fromJson(r.body);
    }
    if (r.ok())
        return r;
    if (r.status == 0) {
        r.error = reply->errorString();
        r.network = reply->error();
    } else if (r.json.isObject() && r.json.object().value(QLatin1String("error")).isString() &&
               !r.json.object().value(QLatin1String("error")).toString().isEmpty()) {
        // The server's own sentence wins over everything else for a failed status.
        r.error = r.json.object().value(QLatin1String("error")).toString();
    } else if (!r.json.isObject() && !r.json.isArray()) {
        // Cut at a character boundary within the first 300 bytes.
        QByteArray head = r.body.left(300);
        // head.size() is the index of the first byte left out; if that is a continuation byte, the
        // cut is inside a character. With a two-byte character at bytes 299 and 300, byte 300 is a
        // continuation, so one byte is chopped; byte 299 is a lead byte and the loop ends with 299
        // bytes.
        while (!head.isEmpty() && head.size() < r.body.size() && (uchar(r.body[head.size()]) & 0xC0) == 0x80)
            head.chop(1);
        r.error = QString::fromUtf8(head).trimmed();
        // A blank body trims to nothing and does not count as an error page; it gets the "HTTP
        // 502" form below instead.
        r.errorIsBody = !r.error.isEmpty();
    }
    // Also reached for JSON without a usable "error" text. errorText compares with this exact form
    // to tell that the server said nothing, so the two must change together.
    if (r.error.isEmpty())
        r.error = QStringLiteral("HTTP %1").arg(r.status);
    return r;
}

QString httpStatusWords(int status)
{
    switch (status) {
    case 400: return QStringLiteral("bad request");
    case 401: return QStringLiteral("the sign-in was not accepted");
    case 403: return QStringLiteral("forbidden");
    case 404: return QStringLiteral("not found");
    case 405: return QStringLiteral("method not allowed");
    case 407: return QStringLiteral("the proxy asks for a sign-in");
    case 408: return QStringLiteral("the request took too long");
    case 410: return QStringLiteral("gone");
    case 426: return QStringLiteral("upgrade required");
    case 429: return QStringLiteral("too many requests");
    case 500: return QStringLiteral("internal server error");
    case 501: return QStringLiteral("not implemented");
    case 502: return QStringLiteral("bad gateway");
    case 503: return QStringLiteral("service unavailable");
    case 504: return QStringLiteral("gateway time-out");
    // errorText then leaves out the brackets: 418 gives "The server answered HTTP 418."
    default: return {};
    }
}

void ServerSession::logErrorPage(QNetworkReply *reply, const ServerReply &r)
{
    if (!r.errorIsBody)
        return;
    const QUrl url = reply->url();
    // The path is logged without its query, and simplified() folds the page into one line. The
    // last three values go in through a single arg call, so a "%1" inside the page is not taken
    // for a placeholder.
    emit logLine(QStringLiteral("%1 answered HTTP %2 to %3 %4: %5")
                     .arg(url.host())
                     .arg(r.status)
                     .arg(QString::fromLatin1(reply->operation() == QNetworkAccessManager::GetOperation    ? "GET"
                                              : reply->operation() == QNetworkAccessManager::PostOperation ? "POST"
                                              : reply->operation() == QNetworkAccessManager::PutOperation  ? "PUT"
                                                                                                           : "a request for"),
                          url.path(), r.error.simplified()));
}

QString ServerSession::unreachableText(const QString &host, const ServerReply &reply)
{
    switch (reply.network) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Could not reach %1: it refused the connection. Check the address and its port (the "
                              "dashboard uses 8446 unless the administrator changed it) and that the server is running.")
            .arg(host);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Could not reach %1: no computer of that name was found. Check the address, and that "
                              "this computer is on a network that reaches the server.")
            .arg(host);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // Both codes share this sentence because Qt reports an expired transfer time-out as a
        // cancelled operation.
        return QStringLiteral("Could not reach %1: it did not answer in time. Check the address and this computer's "
                              "connection, then try again.")
            .arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        // The sentence can promise this because TLS finishes its handshake before any part of the
        // HTTP request is sent.
        return QStringLiteral("Could not reach %1: its certificate cannot be trusted (%2), so your password was not "
                              "sent. Check the address, or ask the server's administrator about its certificate.")
            .arg(host, reply.error);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Could not reach %1: it closed the connection without an answer. Check that the address "
                              "is the server's dashboard, then try again.")
            .arg(host);
    default:
        return QStringLiteral("Could not reach %1: %2. Check the address and this computer's connection, then try "
                              "again.")
            .arg(host, reply.error);
    }
}

QString ServerSession::errorText(const ServerReply &reply)
{
    // An answer that came but was not taken says so in its own sentence.
    if (reply.status == 0 && reply.refused)
        return reply.error;
    if (reply.status == 0)
        return QStringLiteral("The server did not answer: %1. Check that it is running and that this computer can reach "
                              "it, then try again.")
            .arg(reply.error);
    // An error starting with "HTTP" is normally the fill-in from readReply. If the server gave a
    // reason of its own, that is shown by the last line instead.
    if (reply.status == 403 && reply.error.startsWith(QLatin1String("HTTP")))
        return QStringLiteral("Your account is not allowed to do that.");
    // Replaces whatever text the server sent with the status.
    if (reply.status == 429)
        return QStringLiteral("Too many attempts from this address. Wait a minute and try again.");
    // The server said nothing of its own (or only an error page, which the
    // log keeps): its status, in words.
    if (reply.errorIsBody || reply.error == QStringLiteral("HTTP %1").arg(reply.status)) {
        const QString words = httpStatusWords(reply.status);
        return words.isEmpty() ? QStringLiteral("The server answered HTTP %1.").arg(reply.status)
                               : QStringLiteral("The server answered HTTP %1 (%2).").arg(reply.status).arg(words);
    }
    return upperFirst(reply.error);
}

QNetworkReply *ServerSession::download(const QString &path, const QString &filePath,
                                       std::function<void(const ServerReply &)> callback)
{
    QNetworkRequest req = buildRequest(path, true);
    // Zero turns off the time-out set by buildRequest, since a large file may take far longer.
    req.setTransferTimeout(0);
    // Replaces the JSON-only Accept header from buildRequest, as the file can be of any type.
    req.setRawHeader("Accept", "*/*");
    QNetworkReply *reply = m_net->get(req);
    track(reply, true);
    // QSaveFile writes to a temporary file and puts it in place on commit, so an earlier file at
    // filePath survives a failed download. As a child of the reply it is also discarded if the
    // reply is deleted midway.
    auto *file = new QSaveFile(filePath, reply);
    const bool opened = file->open(QIODevice::WriteOnly);
    // Exactly 200, narrower than ServerReply::ok(): a 206 or 204 must not be written as if it were
    // the whole file.
    const auto isOk = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200; };
    // The file goes to disk as it arrives; an answer that is not written
    // (an error page, or nowhere to write) is held only up to the reply cap.
    reply->setReadBufferSize(kMaxReplyBytes + base::kMiB);
    // Once the answer is known to be the file, a small buffer is enough:
    // every arrival is written out at once.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, opened, isOk] {
        if (opened && isOk())
            reply->setReadBufferSize(base::kMiB);
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, file, opened, isOk] {
        if (opened && isOk()) {
            file->write(reply->readAll());
        } else if (reply->bytesAvailable() > kMaxReplyBytes) {
            // The read buffer is larger than the cap by base::kMiB so that this point can be
            // reached; with a buffer of just the cap, the transfer would stall there. The mark is
            // set before abort(), which runs the finished handler at once.
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, opened, isOk, filePath, callback = std::move(callback)] {
        reply->deleteLater();
        untrack(reply);
        // A connection that breaks midway still has status 200, so the transport error counts too.
        // Such a reply ends in the r.ok() branch below, which sets its status to 0.
        const bool success = isOk() && reply->error() == QNetworkReply::NoError;
        // On success the body is left unread, because the bytes still in the buffer are the end of
        // the file and are written below.
        ServerReply r = readReply(reply, !success);
        logErrorPage(reply, r);
        if (success && opened) {
            file->write(reply->readAll());
            // commit() also fails if an earlier write did, for example on a full disk, so the
            // results of the single writes need no check of their own.
            if (!file->commit()) {
                r.status = 0;
                r.error = QStringLiteral("Could not save %1: %2").arg(fileNamePart(filePath), file->errorString());
            }
        } else {
            // Drops the temporary file, leaving filePath as it was.
            file->cancelWriting();
            if (success) {
                // The server did send the file but it could not be opened for writing, so the 200
                // must not reach the caller as success.
                r.status = 0;
                r.error = QStringLiteral("Could not write %1").arg(fileNamePart(filePath));
            } else if (r.ok()) {
                // A partial or empty answer (206, 204) is not the file.
                r.status = 0;
                r.error = QStringLiteral("Could not write %1").arg(fileNamePart(filePath));
            }
        }
        if (r.status == 401 && m_state == ServerState::SignedIn)
            rejectSession();
        if (callback)
            callback(r);
    });
    return reply;
}

QNetworkReply *ServerSession::upload(const QString &path, const QString &filePath,
                                     std::function<void(const ServerReply &)> callback)
{
    auto *file = new QFile(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        ServerReply r;
        r.error = QStringLiteral("Could not read %1: %2").arg(fileNamePart(filePath), file->errorString());
        // It has no parent yet, so it is deleted by hand, after its error string has been used.
        // The null return tells the caller that nothing was sent.
        delete file;
        if (callback)
            callback(r);
        return nullptr;
    }
    QNetworkRequest req = buildRequest(path, true);
    // No time-out and, through guardSize below, no deadline, as sending a large file can take
    // long. The server's answer is still held to the size cap.
    req.setTransferTimeout(0);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QMimeDatabase().mimeTypeForFile(filePath).name());
    req.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    QNetworkReply *reply = m_net->post(req, file);
    // The manager reads from the file while sending and does not own it. Tied to the reply, it
    // stays open for the whole transfer and is deleted with the reply.
    file->setParent(reply);
    track(reply, true);
    guardSize(reply, false);
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback)] {
        reply->deleteLater();
        untrack(reply);
        ServerReply r = readReply(reply, true);
        logErrorPage(reply, r);
        if (r.status == 401 && m_state == ServerState::SignedIn)
            rejectSession();
        if (callback)
            callback(r);
    });
    return reply;
}

QWebSocket *ServerSession::openWebSocket(const QString &path, QObject *parent)
{
    // Owned by `parent`, not by the session: it is not in the pending list, so resetNetwork does
    // not close it.
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, parent);
    socket->setSslConfiguration(tlsConfiguration());
    QUrl url = serverUrl(path);
    // The WebSocket scheme follows the server address, so an https server is not contacted over an
    // unencrypted socket.
    url.setScheme(m_address.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QNetworkRequest req(url);
    // The token travels only where it cannot be read on the way.
    if (!m_token.isEmpty() && (url.scheme() == QLatin1String("wss") || isLoopbackHost(url.host())))
        req.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    req.setRawHeader("X-Requested-With", kClientName);
    // Opening goes on in the background, so the caller can connect to the returned socket's
    // signals before it is connected.
    socket->open(req);
    return socket;
}

} // namespace vesk::app::server
