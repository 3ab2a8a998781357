// HTTP requests and WebSockets of the plugin script API.
//
// Only hosts the manifest admits are reached, redirects included; a
// redirect from https to http is never followed. An answer body or a
// WebSocket message may hold at most kMaxTransferBytes: a larger answer is
// abandoned and its promise rejected, a larger message closes the socket
// with an "error" event first.

#include "plugins/api/NetworkOperations.h"

#include "plugins/PluginRuntime.h"

#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>

#include <cmath>

namespace vesk::plugins {

namespace {

// install() registers the request and socket operations as lambdas that share m_http, m_replies
// and m_sockets. A fetch passes its tests, is sent, and settles its promise when the reply
// finishes; the redirect handler can abandon it on the way by leaving a reason in a shared string.
// A socket returns its id at once, later reports to one script callback with an event name and a
// value, and is addressed by that id in socket.send and socket.close. stop() cuts the signal
// connections before it aborts anything, so no late handler of this object runs.
QString hostsMessage(const char *op, const QString &host)
{
    return QStringLiteral("%1: %2 is not in the plugin's \"hosts\" list").arg(QLatin1String(op), host);
}

// Turns a header value from the script into text. Null, arrays and objects give an empty string.
QString valueText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble()) {
        // Numbers as the script writes them: whole numbers without a fraction.
        const double d = v.toDouble();
        // The bound keeps the cast to qint64 within range, and NaN and infinity take the other
        // path. 42.0 becomes "42".
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        // Seventeen significant digits are enough to identify a double exactly, at the price of
        // longer text: 0.1 becomes "0.10000000000000001".
        return QString::number(d, 'g', 17);
    }
    return QString();
}

} // namespace

void NetworkOperations::install(PluginOperationRegistry &registry)
{
    registry.add(QStringLiteral("net.fetch"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        const int promise = static_cast<int>(numberArg(args, "$promise", 0));
        const QString urlText = stringArg(args, "url");
        const QUrl url(urlText, QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        // Empty means that the request may go out. The tests run in the order address, permission,
        // host, and the first that fails sets the text, so checkPermission has to leave a message
        // when it returns false.
        QString refusal;
        if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
            refusal = QStringLiteral("net.fetch needs an http or https address: %1").arg(urlText);
        } else if (!checkPermission(PermissionNetwork, QStringLiteral("net.fetch"), &refusal)) {
            // refusal holds the permission message
        } else if (!checkPluginHost(m_manifest, url.host(QUrl::FullyDecoded).toStdString())) {
            refusal = hostsMessage("net.fetch", url.host(QUrl::FullyDecoded));
        }
        if (!refusal.isEmpty()) {
            // A refused fetch is logged and rejects its promise, whereas net.socket reports
            // through the error text.
            appendLog(QStringLiteral("error"), refusal);
            settleLater(promise, false, refusal);
            return QJsonValue();
        }

        QNetworkRequest request(url);
        // Set before the script's own headers, because setRawHeader() replaces a header of the
        // same name: a script may put its own User-Agent in place of this one.
        request.setRawHeader("User-Agent",
                             QStringLiteral("VESKGIS plugin %1/%2")
                                 .arg(QString::fromStdString(m_manifest.id), QString::fromStdString(m_manifest.version))
                                 .toUtf8());
        // With this policy Qt holds a redirect until redirectAllowed() is emitted, which lets the
        // handler below test the target before it is contacted.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        const double timeout = numberArg(args, "timeout", 30000);
        // Milliseconds. A value below 1 or not finite sets no timeout on the request; 5000000000
        // is held at 2147483647, the largest int.
        if (std::isfinite(timeout) && timeout >= 1)
            request.setTransferTimeout(timeout > 2147483647.0 ? 2147483647 : static_cast<int>(timeout));
        bool hasContentType = false;
        const QJsonObject headers = args.value(QLatin1String("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it.key().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
                hasContentType = true;
            request.setRawHeader(it.key().toUtf8(), valueText(it.value()).toUtf8());
        }
        // The json flag only supplies a default. Header names ignore case, so "content-type" from
        // the script counts too and is not overwritten.
        if (boolArg(args, "json", false) && !hasContentType)
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonValue bodyValue = args.value(QLatin1String("body"));
        // Only a string is sent as the body; any other value gives an empty one, so the script has
        // to serialise objects itself.
        const QByteArray body = bodyValue.isString() ? bodyValue.toString().toUtf8() : QByteArray();
        const QByteArray method = stringArg(args, "method", QStringLiteral("GET")).toUpper().toUtf8();

        // Created on the first fetch and shared by later ones.
        if (!m_http)
            m_http = vesk::base::net::makeNetworkAccess(this);
        QNetworkReply *reply = m_http->sendCustomRequest(request, method, body);
        // Finished replies delete themselves and leave null pointers behind. Dropping them on each
        // new fetch keeps the list from growing, and the finished handler need not search it.
        m_replies.erase(std::remove_if(m_replies.begin(), m_replies.end(), [](const QPointer<QObject> &r) { return !r; }),
                        m_replies.end());
        m_replies.push_back(reply);
        const bool binary = boolArg(args, "binary", false);
        QPointer<NetworkOperations> self(this);
        // Why the request was abandoned, when the runtime abandoned it.
        auto abandoned = std::make_shared<QString>();

        // The address that answered last; the reply's own address may already
        // name the redirect's target while it is being verified.
        auto current = std::make_shared<QUrl>(url);
        QObject::connect(reply, &QNetworkReply::redirected, reply, [self, reply, abandoned, current](const QUrl &target) {
            if (!self)
                return;
            // A target may be relative: "/new" is completed from the address that sent it, so the
            // host test below sees a full address.
            const QUrl next = current->resolved(target);
            const QString host = next.host(QUrl::FullyDecoded);
            // Tested at each hop, since an admitted host can redirect to one that is not. The
            // reason is stored before abort(), because abort() makes the reply finish and the
            // finished handler reads it.
            if (!checkPluginHost(self->m_manifest, host.toStdString())) {
                *abandoned = hostsMessage("net.fetch", host);
                reply->abort();
                return;
            }
            // The shared reason stays empty in this case, so the finished handler judges by status
            // and error and gives no host message.
            if (current->scheme().toLower() == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https")) {
                // Not followed: the redirect itself is the answer.
                reply->abort();
                return;
            }
            *current = next;
            emit reply->redirectAllowed();
        });
        // Held to the cap while it arrives: a length over it is refused before
        // the body, and Qt reads no further ahead than the cap.
        vesk::base::net::capReply(reply, base::FetchKind::PluginFetch);
        QObject::connect(reply, &QNetworkReply::finished, this, [self, reply, promise, binary, abandoned] {
            // Done before the early returns, so each path frees the reply. It has to be the
            // deferred form because the reply is still emitting its signal.
            reply->deleteLater();
            if (!self || !self->running())
                return;
            // A reason left by the redirect handler takes precedence over the size message.
            if (abandoned->isEmpty() && vesk::base::net::replyOverCap(reply))
                *abandoned = QStringLiteral("The answer from %1 is larger than 32 MiB.").arg(reply->url().host());
            if (!abandoned->isEmpty()) {
                self->settle(promise, false, *abandoned);
                return;
            }
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Only a request without any HTTP status is rejected. A 404 also sets an error on the
            // reply, but it has a status and resolves like any other answer.
            if (status == 0 && reply->error() != QNetworkReply::NoError) {
                self->settle(promise, false, reply->errorString());
                return;
            }
            // An aborted reply is closed and cannot be read; its body is then taken as empty.
            const QByteArray bytes = reply->isOpen() ? reply->readAll() : QByteArray();
            QJsonObject headers;
            // Names are put in lower case so that a script finds a header however the server spelt
            // it.
            for (const auto &pair : reply->rawHeaderPairs())
                headers[QString::fromLatin1(pair.first).toLower()] = QString::fromUtf8(pair.second);
            QJsonObject response{{QStringLiteral("status"), status},
                                 {QStringLiteral("url"), reply->url().toString()},
                                 {QStringLiteral("headers"), headers},
                                 {QStringLiteral("text"), binary ? QString() : QString::fromUtf8(bytes)}};
            // JSON cannot hold raw bytes, so a binary body travels as base64 and "text" stays
            // empty.
            if (binary)
                response[QStringLiteral("base64")] = QString::fromLatin1(bytes.toBase64());
            self->settle(promise, true, response);
        });
        return QJsonValue();
    });

    registry.add(QStringLiteral("net.socket"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        const QString urlText = stringArg(args, "url");
        const QUrl url(urlText, QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("wss") && scheme != QLatin1String("ws"))) {
            *error = QStringLiteral("net.socket needs a ws or wss address: %1").arg(urlText);
            return QJsonValue();
        }
        if (!checkPermission(PermissionNetwork, QStringLiteral("net.socket"), error))
            return QJsonValue();
        const QString host = url.host(QUrl::FullyDecoded);
        if (!checkPluginHost(m_manifest, host.toStdString())) {
            *error = hostsMessage("net.socket", host);
            return QJsonValue();
        }
        // Id and callback are taken only after all tests have passed, so a refused call leaves
        // nothing behind.
        const int id = takeId();
        const int fn = callbackArg(args, "fn");
        auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
        // Both limits are needed: a message may be spread over several frames, each of them below
        // the frame limit.
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(PluginRuntime::kMaxTransferBytes));
        socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(PluginRuntime::kMaxTransferBytes));
        m_sockets[id] = socket;
        const QString label = QStringLiteral("socket");
        // The script callback gets the event name first and its value second. Nothing is
        // dispatched once the plugin has stopped.
        auto event = [this, fn, label](const QString &name, const QJsonValue &value) {
            if (running())
                dispatch(fn, QJsonArray{name, value}, label);
        };
        connect(socket, &QWebSocket::connected, this, [event] { event(QStringLiteral("open"), QJsonValue()); });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [event](const QString &text) { event(QStringLiteral("message"), text); });
        // Binary messages use the same event name as text ones and arrive as base64.
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [event](const QByteArray &bytes) { event(QStringLiteral("message"), QString::fromLatin1(bytes.toBase64())); });
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [event, socket](QAbstractSocket::SocketError) { event(QStringLiteral("error"), socket->errorString()); });
        // An oversized message shows only in the close code, so its "error" is raised here, ahead
        // of "close". The id is erased before "close" goes out, so a socket.send from that
        // callback is told that the socket is not open.
        connect(socket, &QWebSocket::disconnected, this, [this, id, event, socket, host] {
            if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
                event(QStringLiteral("error"), QStringLiteral("A message from %1 was larger than 32 MiB.").arg(host));
            m_sockets.erase(id);
            event(QStringLiteral("close"), QJsonValue());
        });
        QNetworkRequest request(url);
        QStringList protocols;
        for (const QJsonValue &p : args.value(QLatin1String("protocols")).toArray())
            protocols << (p.isString() ? p.toString() : QString());
        // The handshake takes the protocols as one comma-separated header: "a" and "b" become "a,
        // b". With none given the header is left out.
        if (!protocols.isEmpty())
            request.setRawHeader("Sec-WebSocket-Protocol", protocols.join(QStringLiteral(", ")).toUtf8());
        // Opened last, with the handlers already connected, so no event is missed.
        socket->open(request);
        return id;
    });

    registry.add(QStringLiteral("socket.send"), [this](const QJsonObject &args, QString *error) -> QJsonValue {
        auto it = m_sockets.find(static_cast<int>(numberArg(args, "id", 0)));
        auto *socket = it == m_sockets.end() ? nullptr : qobject_cast<QWebSocket *>(it->second.data());
        // An unknown id, a deleted socket and one still connecting end in the same error. Text is
        // not queued, so a script has to wait for "open" before it sends.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            *error = QStringLiteral("the socket is not open");
            return QJsonValue();
        }
        socket->sendTextMessage(stringArg(args, "text"));
        return true;
    });

    registry.add(QStringLiteral("socket.close"), [this](const QJsonObject &args, QString *) -> QJsonValue {
        auto it = m_sockets.find(static_cast<int>(numberArg(args, "id", 0)));
        // This only starts the closing; the entry stays in m_sockets until the disconnected
        // handler erases it and reports "close". An unknown id is ignored.
        if (it != m_sockets.end() && it->second)
            if (auto *socket = qobject_cast<QWebSocket *>(it->second.data()))
                socket->close(QWebSocketProtocol::CloseCodeNormal);
        return QJsonValue();
    });
}

void NetworkOperations::stop()
{
    for (auto &[id, object] : m_sockets) {
        if (auto *socket = qobject_cast<QWebSocket *>(object.data())) {
            // Has to come before abort(), which can emit disconnected at once: that handler erases
            // from m_sockets, the map this loop is walking.
            socket->disconnect(this);
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            socket->deleteLater();
        }
    }
    m_sockets.clear();
    for (const QPointer<QObject> &object : m_replies) {
        if (auto *reply = qobject_cast<QNetworkReply *>(object.data())) {
            // abort() makes a reply emit finished, so the handler is cut off first and no promise
            // is settled during the stop.
            disconnect(reply, nullptr, this, nullptr);
            reply->abort();
        }
    }
    m_replies.clear();
}

} // namespace vesk::plugins
