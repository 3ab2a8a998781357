/*
 * Answers HTTP requests on a loopback port from a small in-memory model of one account, its tokens
 * and its chat messages, so client code can be tested without a real server. Each connection goes
 * from accept to readFrom, which parses the head, waits for the body and logs the request; respond
 * then asks model for an answer and sends it. Websocket upgrades leave that path and go to a
 * second server object, which keeps its own log of sockets. State carries over between calls: a
 * login opens a cookie session, that session can create a token, and the token opens the rest of
 * the API. Signals drive all of it, so its thread must run an event loop.
 */
#include "tests/support/TeamServerStandIn.h"

#include <QDateTime>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace vesk::test {
namespace {

QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A status outside the list still gets a phrase, so the status line keeps its three parts: 400
// goes out as "400 Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    default: return "Status";
    }
}

} // namespace

TeamServerStandIn::TeamServerStandIn(std::optional<QSslConfiguration> tls, QObject *parent)
    : QObject(parent), m_tls(std::move(tls))
{
    // Both kinds of server are held through the QTcpServer base, so accept and everything after it
    // read plain bytes whether or not TLS is on.
    if (m_tls) {
        auto *ssl = new QSslServer(this);
        ssl->setSslConfiguration(*m_tls);
        // The server gives a handshake 5 s by default; a program starting on
        // a machine busy with a whole test run can take longer to answer its
        // part, and a cut handshake reads as an untrusted certificate.
        ssl->setHandshakeTimeout(60000);
        m_server = ssl;
    } else {
        m_server = new QTcpServer(this);
    }
    // With TLS a connection becomes pending only after its handshake, and this signal comes at
    // that point. newConnection would come at the bare TCP connect, when accept would find nothing
    // to take.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TeamServerStandIn::accept);
    // This server never listens: readFrom hands it sockets that m_server took in. Non-secure mode
    // fits TLS as well, because those sockets already decrypt for themselves.
    m_ws = new QWebSocketServer(QStringLiteral("stand-in"), QWebSocketServer::NonSecureMode, this);
    connect(m_ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *s = m_ws->nextPendingConnection()) {
            s->setParent(this);
            // Holds the header of the latest websocket only; the headers of each one stay in
            // m_socketLog.
            m_socketAuth = s->request().rawHeader("Authorization");
            ++m_socketCount;
            Socket logged;
            logged.path = s->request().url().path().toUtf8();
            for (const QByteArray &name : s->request().rawHeaderList())
                logged.headers.insert(name.toLower(), s->request().rawHeader(name));
            logged.origin = s->origin();
            // m_socketLog and m_sockets grow together, so one index serves both. A closed socket
            // leaves a null in its place instead of being removed, which keeps the indexes
            // captured by other sockets' handlers right.
            const qsizetype index = m_socketLog.size();
            m_socketLog.append(logged);
            m_sockets.append(s);
            connect(s, &QWebSocket::disconnected, this, [this, s, index] {
                m_socketLog[index].open = false;
                m_socketLog[index].closeCode = int(s->closeCode());
                m_sockets[index] = nullptr;
                // The socket is still emitting its own signal here, so it must not be deleted
                // directly.
                s->deleteLater();
            });
            emit socketConnected();
        }
    });
}

TeamServerStandIn::~TeamServerStandIn() = default;

bool TeamServerStandIn::listen() { return m_server->listen(QHostAddress::LocalHost); }
quint16 TeamServerStandIn::port() const { return m_server->serverPort(); }
QString TeamServerStandIn::address() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

// Counts log entries still marked open; an empty path counts those of every path.
int TeamServerStandIn::openSockets(const QByteArray &path) const
{
    int n = 0;
    for (const Socket &s : m_socketLog)
        n += s.open && (path.isEmpty() || s.path == path);
    return n;
}

// Returns how many sockets the text was sent to: 0 tells a test that nobody is connected on that
// path. The path must match exactly, without a query.
int TeamServerStandIn::pushText(const QByteArray &path, const QString &text)
{
    int n = 0;
    for (qsizetype i = 0; i < m_sockets.size(); ++i)
        if (m_sockets[i] && m_socketLog[i].path == path) {
            m_sockets[i]->sendTextMessage(text);
            ++n;
        }
    return n;
}

int TeamServerStandIn::pushBinary(const QByteArray &path, const QByteArray &data)
{
    int n = 0;
    for (qsizetype i = 0; i < m_sockets.size(); ++i)
        if (m_sockets[i] && m_socketLog[i].path == path) {
            m_sockets[i]->sendBinaryMessage(data);
            ++n;
        }
    return n;
}

// Only starts the close. The log entry turns to closed, with its code, when the socket reports
// that it has disconnected.
void TeamServerStandIn::closeSockets(const QByteArray &path, int code, const QString &reason)
{
    for (qsizetype i = 0; i < m_sockets.size(); ++i)
        if (m_sockets[i] && m_socketLog[i].path == path)
            m_sockets[i]->close(QWebSocketProtocol::CloseCode(code), reason);
}

// The key is either a bare path or a method, a space and a path, such as "POST /api/login"; model
// tries the longer form first. A second script for the same key replaces the first.
void TeamServerStandIn::script(const QString &path, const Answer &answer) { m_script.insert(path, answer); }
void TeamServerStandIn::unscript(const QString &path) { m_script.remove(path); }
// Takes the same two forms of key as script. The body of a matching request goes to the file and
// not into the logged request.
void TeamServerStandIn::sinkBodies(const QString &path, const QString &filePath) { m_sinks.insert(path, filePath); }

// Writes what has arrived of a sunk body; true once it is complete and
// answered.
bool TeamServerStandIn::sinkBody(QTcpSocket *socket)
{
    Sink &sink = m_sinking[socket];
    // Reads at most 1 MiB at a time, so a large upload is never held whole in one array, and never
    // more than the declared length.
    while (sink.remaining > 0 && socket->bytesAvailable() > 0) {
        const QByteArray piece = socket->read(std::min<qint64>(sink.remaining, 1 << 20));
        sink.file->write(piece);
        sink.remaining -= piece.size();
    }
    // The rest comes with a later readyRead, which readFrom passes straight back here while the
    // socket is in m_sinking.
    if (sink.remaining > 0)
        return false;
    sink.file->close();
    delete sink.file;
    // sink refers into m_sinking, so the request is copied out before its entry is removed. The
    // entry must go before respond, or the socket's destroyed handler would delete the file a
    // second time.
    const Logged req = sink.req;
    m_sinking.remove(socket);
    m_log.append(req);
    respond(socket, req);
    return true;
}
// Governs /api/login and /api/login/verify only. What the account pages report is kept apart, in
// m_accountTwoStep.
void TeamServerStandIn::setTwoStep(bool on, const QString &code)
{
    m_twoStep = on;
    m_code = code;
}
void TeamServerStandIn::setEmail(const QString &email, bool emailCodes)
{
    m_email = email;
    m_emailCodes = emailCodes;
}

void TeamServerStandIn::setAuthenticator(const QString &base32Key, const QString &qrSvg)
{
    m_totpKey = base32Key;
    m_totpQr = qrSvg;
}

// Computes a time-based one-time code: the base32 key is decoded, the number of the 30-second step
// is signed with HMAC-SHA1, and six decimal digits are cut from the result. model uses it to check
// what a client sends.
QString TeamServerStandIn::totpCode(const QString &base32Key, qint64 unixSeconds)
{
    QByteArray key;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar c : base32Key.toUpper()) {
        const int v = c >= QLatin1Char('A') && c <= QLatin1Char('Z')   ? c.unicode() - 'A'
                      : c >= QLatin1Char('2') && c <= QLatin1Char('7') ? c.unicode() - '2' + 26
                                                                       : -1;
        // Characters outside the base32 alphabet, such as spaces and "=" padding, are skipped, so
        // a key grouped for reading gives the same code.
        if (v < 0)
            continue;
        // Each character adds five bits, and a byte is taken as soon as eight are there. For "ME"
        // the values 12 and 4 make 388 in ten bits; 388 >> 2 gives the byte 97 and two bits stay
        // over. Bits left at the end of the key are dropped.
        buffer = (buffer << 5) | quint32(v);
        bits += 5;
        if (bits >= 8) {
            key.append(char((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    QByteArray counter(8, '\0');
    // The step goes into eight bytes, highest first. Second 59 falls in step 1 and second 60 in
    // step 2.
    quint64 step = quint64(unixSeconds / 30);
    for (int i = 7; i >= 0; --i, step >>= 8)
        counter[i] = char(step & 0xff);
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, key, QCryptographicHash::Sha1);
    // The low four bits of the last byte pick a start from 0 to 15, so the four bytes read from
    // there end at index 18 at most, inside the 20 bytes of a SHA-1 result.
    const int offset = mac.at(mac.size() - 1) & 0x0f;
    const quint32 value = (quint32(quint8(mac[offset]) & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16) |
                          (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    // The code is text, padded with zeros: a value of 5001234 leaves 1234 and gives "001234".
    // Comparing it as a number would lose the zeros.
    return QStringLiteral("%1").arg(value % 1000000, 6, 10, QLatin1Char('0'));
}

void TeamServerStandIn::setUser(const QString &user, const QString &password)
{
    m_user = user;
    m_password = password;
}

// The query is cut off before comparing, so "/api/me?x=1" is found under "/api/me". Requests
// answered by a script are in the log too.
QList<TeamServerStandIn::Logged> TeamServerStandIn::requests(const QByteArray &method, const QByteArray &path) const
{
    QList<Logged> out;
    for (const Logged &l : m_log) {
        if (l.method == method && l.rawPath.split('?').first() == path)
            out.append(l);
    }
    return out;
}

void TeamServerStandIn::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before the connect above have already had their readyRead, so without
        // this call a request that came in whole would wait forever.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

// Runs again for each batch of bytes. Until a request is complete it only peeks, so every run can
// parse from the first byte and no state is kept between runs.
void TeamServerStandIn::readFrom(QTcpSocket *socket)
{
    if (m_sinking.contains(socket)) {
        sinkBody(socket);
        return;
    }
    // The head is looked for in what arrived first; a body that follows is
    // read once it is all there.
    const QByteArray data = socket->peek(std::min<qint64>(socket->bytesAvailable(), 64 * 1024));
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Logged req;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    req.rawPath = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    for (const QByteArray &c : req.headers.value("cookie").split(';')) {
        const qsizetype eq = c.indexOf('=');
        if (eq > 0)
            req.cookies.insert(c.left(eq).trimmed(), c.mid(eq + 1).trimmed());
    }
    // The head was only peeked at, so the websocket server can still read the whole upgrade
    // request from the socket. Our readyRead handler has to be cut first, or it would go on
    // parsing websocket frames as HTTP.
    if (req.headers.value("upgrade").toLower() == "websocket") {
        m_log.append(req);
        socket->disconnect(this);
        m_ws->handleConnection(socket);
        return;
    }
    // A missing or unreadable length counts as 0, so such a request is complete as soon as its
    // head is.
    const qint64 length = req.headers.value("content-length").toLongLong();
    req.bodySize = length;
    const QString plainPath = QString::fromUtf8(req.rawPath.split('?').first());
    const QString sinkFile =
        m_sinks.value(QString::fromLatin1(req.method) + QLatin1Char(' ') + plainPath, m_sinks.value(plainPath));
    if (!sinkFile.isEmpty()) {
        // Takes the head and its blank line off the socket, so that sinkBody finds the body's
        // first byte next.
        socket->read(end + 4);
        Sink sink;
        sink.req = req;
        sink.remaining = length;
        sink.file = new QFile(sinkFile);
        sink.file->open(QIODevice::WriteOnly | QIODevice::Truncate);
        m_sinking.insert(socket, sink);
        // Covers a client that leaves in the middle of an upload: the file object and the entry
        // would otherwise stay behind. The socket is already being destroyed here and serves only
        // as a key.
        connect(socket, &QObject::destroyed, this, [this, socket] {
            if (m_sinking.contains(socket)) {
                delete m_sinking.value(socket).file;
                m_sinking.remove(socket);
            }
        });
        // Part of the body may have come along with the head, and an empty body brings no further
        // readyRead, so the first round runs at once.
        sinkBody(socket);
        return;
    }
    // With the blank line found at 100 and a length of 50, 154 bytes must be there. Nothing has
    // been consumed yet, so the next readyRead starts over.
    if (socket->bytesAvailable() < end + 4 + length)
        return;
    socket->read(end + 4);
    req.body = socket->read(length);
    m_log.append(req);
    respond(socket, req);
}

QString TeamServerStandIn::bearerToken(const Logged &req) const
{
    const QByteArray auth = req.headers.value("authorization");
    return auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
}

// Decides the answer and changes the model's state on the way. Scripted answers come first and
// bypass the state altogether, so a scripted login opens no session. Header lines that belong to a
// built-in answer go into extra.
TeamServerStandIn::Answer TeamServerStandIn::model(const Logged &req, QList<QByteArray> &extra)
{
    const QString path = QString::fromUtf8(req.rawPath.split('?').first());
    const auto scripted = m_script.constFind(QString::fromLatin1(req.method) + QLatin1Char(' ') + path);
    if (scripted != m_script.constEnd())
        return *scripted;
    if (m_script.contains(path))
        return m_script.value(path);
    // A body that is not a JSON object reads as an empty one, so its fields come out as empty
    // strings or defaults.
    const QJsonObject body = QJsonDocument::fromJson(req.body).object();
    const bool bearer = m_tokens.contains(bearerToken(req));
    const auto error = [](int status, const char *text) {
        return Answer{status, json({{QStringLiteral("error"), QString::fromLatin1(text)}})};
    };
    // One serial number names both halves, such as "s1" and "k1". Only one session is held, so a
    // new login ends the one before.
    const auto openCookieSession = [&] {
        m_sessionCookie = "s" + QByteArray::number(++m_serial);
        m_csrf = "k" + QByteArray::number(m_serial);
        extra.append("Set-Cookie: sid=" + m_sessionCookie + "; Path=/; HttpOnly");
    };
    if (path == QLatin1String("/Marti/api/version"))
        return Answer{200, m_version.toUtf8(), "text/plain"};
    if (path == QLatin1String("/api/login") && req.method == "POST") {
        if (body.value(QLatin1String("username")).toString() != m_user ||
            body.value(QLatin1String("password")).toString() != m_password)
            return error(401, "invalid credentials");
        // No session opens yet: the client must send this challenge back to /api/login/verify
        // together with the code.
        if (m_twoStep)
            return Answer{200, json({{QStringLiteral("challenge"), QStringLiteral("ch-1")},
                                     {QStringLiteral("twoFactor"), QStringLiteral("email")}})};
        openCookieSession();
        return Answer{200, json({{QStringLiteral("csrf"), QString::fromLatin1(m_csrf)}})};
    }
    if (path == QLatin1String("/api/login/verify") && req.method == "POST") {
        if (body.value(QLatin1String("challenge")).toString() != QLatin1String("ch-1"))
            return error(400, "unknown challenge");
        // Checked before the code, so that even the right code fails once the challenge has
        // expired.
        if (m_challengeExpired)
            return error(401, "challenge expired");
        if (body.value(QLatin1String("code")).toString() != m_code)
            return error(401, "invalid code");
        openCookieSession();
        return Answer{200, json({{QStringLiteral("csrf"), QString::fromLatin1(m_csrf)}})};
    }
    if (path == QLatin1String("/api/logout") && req.method == "POST") {
        m_sessionCookie.clear();
        m_csrf.clear();
        return Answer{204, {}};
    }
    if (path == QLatin1String("/api/tokens") && req.method == "POST") {
        // After a logout m_sessionCookie is empty, and a request without a cookie would match it;
        // the first test rules that out.
        const bool cookieOk = !m_sessionCookie.isEmpty() && req.cookies.value("sid") == m_sessionCookie &&
                              req.headers.value("x-csrf-token") == m_csrf;
        if (!bearer && !cookieOk)
            return error(403, "csrf check failed");
        // The serial is shared with logins and chats: after a first login took 1, the next token
        // is "tok-2-f00dcafe" with id "id-2".
        ++m_serial;
        const QString token = QStringLiteral("tok-%1-f00dcafe").arg(m_serial);
        const QString id = QStringLiteral("id-%1").arg(m_serial);
        m_tokens.insert(token, id);
        m_tokenInfo.insert(id, json({{QStringLiteral("id"), id},
                                     {QStringLiteral("name"), body.value(QLatin1String("name")).toString()},
                                     {QStringLiteral("kind"), bearer ? QStringLiteral("api") : QStringLiteral("device")},
                                     {QStringLiteral("lastUsed"), QStringLiteral("0001-01-01T00:00:00Z")}}));
        // A preset expiry is sent as it stands; otherwise the requested number of days is used, or
        // 30 when the request names none.
        const QString expires =
            m_tokenExpires.isEmpty()
                ? QDateTime::currentDateTimeUtc().addDays(body.value(QLatin1String("days")).toInt(30)).toString(Qt::ISODateWithMs)
                : m_tokenExpires;
        return Answer{
            201, json({{QStringLiteral("token"), token},
                       {QStringLiteral("info"), QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("expires"), expires}}}})};
    }
    if (path.startsWith(QLatin1String("/api/tokens/")) && req.method == "DELETE") {
        if (!bearer)
            return error(401, "unauthorized");
        // 12 is the length of "/api/tokens/", so what remains is the id.
        const QString id = path.mid(12);
        // The map is keyed by token, so the id has to be looked for among the values. An unknown
        // id removes nothing and still gets 204.
        for (auto it = m_tokens.begin(); it != m_tokens.end();) {
            it = it.value() == id ? m_tokens.erase(it) : std::next(it);
        }
        m_tokenInfo.remove(id);
        return Answer{204, {}};
    }
    if (path == QLatin1String("/api/me")) {
        if (!bearer)
            return error(401, "unauthorized");
        return Answer{200, json({{QStringLiteral("user"), m_user},
                                 {QStringLiteral("admin"), m_admin},
                                 {QStringLiteral("groups"), QJsonArray{QStringLiteral("ops"), QStringLiteral("sar")}},
                                 {QStringLiteral("server"), QStringLiteral("Stand-in")},
                                 {QStringLiteral("version"), m_version.mid(9)},
                                 {QStringLiteral("tileUrl"), m_tileUrl},
                                 {QStringLiteral("classification"), QStringLiteral("UNCLASSIFIED")}})};
    }
    if (path == QLatin1String("/api/tokens") && req.method == "GET") {
        if (!bearer)
            return error(401, "unauthorized");
        QByteArray out = "[";
        QStringList ids = m_tokenInfo.keys();
        // Sorted as text, which gives a repeatable order but puts "id-10" before "id-2".
        ids.sort();
        for (const QString &id : ids)
            out += (out.size() > 1 ? "," : "") + m_tokenInfo.value(id);
        return Answer{200, out + "]"};
    }
    if (path.startsWith(QLatin1String("/api/account")) || path == QLatin1String("/api/me/password")) {
        if (!bearer)
            return error(401, "unauthorized");
        const QString method = QString::fromLatin1(req.method);
        if (path == QLatin1String("/api/account") && method == QLatin1String("GET"))
            return Answer{200, json({{QStringLiteral("name"), m_user},
                                     {QStringLiteral("email"), m_email},
                                     {QStringLiteral("twoFactor"), m_accountTwoStep},
                                     {QStringLiteral("emailEnabled"), m_emailCodes}})};
        if (path == QLatin1String("/api/me/password") && method == QLatin1String("PUT")) {
            if (body.value(QLatin1String("current")).toString() != m_password)
                return error(403, "the current password is wrong");
            // Takes effect at the next login; tokens already handed out stay valid.
            m_password = body.value(QLatin1String("password")).toString();
            return Answer{200, json({{QStringLiteral("ok"), true}})};
        }
        if (path == QLatin1String("/api/account/email") && method == QLatin1String("PUT")) {
            m_email = body.value(QLatin1String("email")).toString();
            return Answer{200, json({{QStringLiteral("ok"), true}})};
        }
        if (path == QLatin1String("/api/account/2fa") && method == QLatin1String("DELETE")) {
            m_accountTwoStep.clear();
            return Answer{204, {}};
        }
        if (path == QLatin1String("/api/account/2fa/totp") && method == QLatin1String("POST"))
            return Answer{200, json({{QStringLiteral("secret"), m_totpKey}, {QStringLiteral("qr"), m_totpQr}})};
        if (path == QLatin1String("/api/account/2fa/enable") && method == QLatin1String("POST")) {
            const QString how = body.value(QLatin1String("method")).toString();
            // This call serves two steps: without a "code" field it asks for a code by e-mail,
            // with one it checks the code and switches two-step on.
            if (!body.contains(QLatin1String("code"))) {
                if (how != QLatin1String("email") || m_email.isEmpty() || !m_emailCodes)
                    return error(400, "e-mailed codes are not available");
                return Answer{200, json({{QStringLiteral("sent"), true}})}; // "e-mails" m_emailCode
            }
            const QString code = body.value(QLatin1String("code")).toString();
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            bool good = false;
            if (how == QLatin1String("totp") && !m_totpKey.isEmpty())
                for (qint64 drift : {-30, 0, 30})
                    good = good || code == totpCode(m_totpKey, now + drift);
            if (how == QLatin1String("email"))
                good = code == m_emailCode;
            if (!good)
                return error(400, "invalid code");
            m_accountTwoStep = how;
            return Answer{
                200, json({{QStringLiteral("recoveryCodes"), QJsonArray{QStringLiteral("r1-aaaa"), QStringLiteral("r2-bbbb")}}})};
        }
        return error(404, "not found");
    }
    if (path == QLatin1String("/api/chat") && req.method == "POST") {
        if (!bearer)
            return error(401, "unauthorized");
        const QString message = body.value(QLatin1String("message")).toString();
        if (message.isEmpty())
            return error(400, "empty message");
        // The serial also shifts the time below by that many milliseconds, so two messages sent
        // within the same millisecond still differ in time and keep their order.
        ++m_serial;
        // The sender is whoever holds the token, never what the body claims.
        m_chats.append(
            json({{QStringLiteral("uid"), QStringLiteral("chat-%1").arg(m_serial)},
                  {QStringLiteral("type"), QStringLiteral("b-t-f")},
                  {QStringLiteral("time"), QDateTime::currentDateTimeUtc().addMSecs(m_serial).toString(Qt::ISODateWithMs)},
                  {QStringLiteral("callsign"), m_user},
                  {QStringLiteral("to"), body.value(QLatin1String("to")).toString()},
                  {QStringLiteral("chat"), message}}));
        return Answer{200, json({{QStringLiteral("ok"), true}})};
    }
    if (path == QLatin1String("/api/cot/history") && req.method == "GET") {
        if (!bearer)
            return error(401, "unauthorized");
        QByteArray out = "[";
        // Walks backwards to list the newest message first; the oldest, at index 0, takes no comma
        // after it.
        for (qsizetype i = m_chats.size() - 1; i >= 0; --i)
            out += m_chats[i] + (i > 0 ? "," : "");
        return Answer{200, out + "]"};
    }
    if (path == QLatin1String("/api/connect")) {
        if (!bearer)
            return error(401, "unauthorized");
        return Answer{200, json({{QStringLiteral("websocketUrl"), QString()}})};
    }
    return error(404, "not found");
}

void TeamServerStandIn::respond(QTcpSocket *socket, const Logged &req)
{
    QList<QByteArray> extra;
    // The model runs at once even when the answer is delayed, so a token can exist before the
    // client hears of it.
    const Answer answer = model(req, extra);
    if (answer.none)
        return;
    QPointer<QTcpSocket> guard(socket);
    // May run after respond has returned, so it holds copies of the answer and headers, and a
    // guarded pointer to a socket that may be gone by then.
    auto send = [guard, answer, extra] {
        if (!guard)
            return;
        if (answer.close) {
            guard->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
        if (!answer.body.isEmpty() || answer.status != 204)
            out += "Content-Type: " + answer.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n";
        for (const QByteArray &h : extra)
            out += h + "\r\n";
        for (const QByteArray &h : answer.headers)
            out += h + "\r\n";
        if (!answer.bodyFile.isEmpty()) {
            // From disk, a piece whenever the socket has room for it.
            auto *file = new QFile(answer.bodyFile, guard);
            if (!file->open(QIODevice::ReadOnly)) {
                guard->abort();
                return;
            }
            // The size is known only once the file is open. The replacement finds its text only
            // while answer.body is empty, so an answer has either a body or a body file.
            out.replace("Content-Length: 0\r\n", "Content-Length: " + QByteArray::number(file->size()) + "\r\n");
            guard->write(out + "\r\n");
            QTcpSocket *s = guard;
            const auto more = [s, file] {
                // Tops the socket's buffer up to about 1 MiB in pieces of 256 KiB, so a large file
                // never sits in memory whole.
                while (s->bytesToWrite() < (1 << 20) && !file->atEnd())
                    s->write(file->read(256 * 1024));
                if (file->atEnd() && s->bytesToWrite() == 0)
                    s->disconnectFromHost();
            };
            // The file is the context of this connection and a child of the socket, so both end
            // with the socket.
            connect(s, &QTcpSocket::bytesWritten, file, more);
            more();
            return;
        }
        out += "\r\n" + answer.body;
        guard->write(out);
        // Closes only after the pending bytes are written, so each connection carries a single
        // request, as the header announced.
        guard->disconnectFromHost();
    };
    if (answer.delayMs > 0)
        QTimer::singleShot(answer.delayMs, socket, send);
    else
        send();
}

} // namespace vesk::test
