#pragma once

// A team server stand-in for tests, on 127.0.0.1, in the test's own event
// loop: HTTP/1.1 over TLS (or plain when no TLS configuration is given),
// with WebSocket upgrades accepted on the same port. Every request is
// logged; answers come from a script per path, else from a small model of
// the server's sign-in: version probe, login with an optional two-step
// code, a cookie session with a CSRF token that "/api/tokens" enforces,
// device tokens, identity, live link address and revocation; and of the
// chat: a posted message joins the history under the token's user, newest
// first, whatever sender the body names; and of the user's own account:
// e-mail, password, two-step sign-in by authenticator (RFC 6238 codes
// checked against the key) or e-mailed code, and the token list. WebSocket
// clients are logged with their path and headers; the test pushes text or
// binary frames to those open on a path (the server's log stream, say) and
// closes them from the server's side, and sees the close code each client
// sent.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>

#include <optional>

class QFile;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace vesk::test {

class TeamServerStandIn : public QObject {
    Q_OBJECT
public:
    struct Logged {
        QByteArray method;
        QByteArray rawPath;                   // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QMap<QByteArray, QByteArray> cookies;
        QByteArray body;
        qint64 bodySize = 0; // bytes of the body, also when it was sunk to a file
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;
        bool none = false;         // never answer
        bool close = false;        // close the connection without an answer
        QList<QByteArray> headers; // more header lines, such as "Location: …"
        QString bodyFile;          // when set, the body is this file, sent from disk piece by piece
    };

    explicit TeamServerStandIn(std::optional<QSslConfiguration> tls = std::nullopt, QObject *parent = nullptr);
    ~TeamServerStandIn() override;

    bool listen();
    quint16 port() const;
    QString address() const; // scheme, 127.0.0.1 and port

    // Answers `path` (without query; "METHOD /path" narrows to a method).
    void script(const QString &path, const Answer &answer);
    void unscript(const QString &path);
    // Bodies sent to `path` (without query; "METHOD /path" narrows to a
    // method) are written to `filePath` as they arrive, never held whole;
    // the log keeps their size only. The answer follows as usual.
    void sinkBodies(const QString &path, const QString &filePath);

    void setAdmin(bool admin) { m_admin = admin; }
    void setTwoStep(bool on, const QString &code = QStringLiteral("123456"));
    void setChallengeExpired(bool expired) { m_challengeExpired = expired; }
    void setVersion(const QString &text) { m_version = text; }
    void setTokenExpires(const QString &text) { m_tokenExpires = text; }
    void setUser(const QString &user, const QString &password);
    void setTileUrl(const QString &text) { m_tileUrl = text; }
    // The account: its e-mail, whether e-mailed codes can be sent, and the
    // authenticator key (base32) with the QR document handed out for it.
    void setEmail(const QString &email, bool emailCodes);
    void setAuthenticator(const QString &base32Key, const QString &qrSvg);
    QString password() const { return m_password; }
    QString accountTwoStep() const { return m_accountTwoStep; }
    // The six-digit RFC 6238 code (SHA-1, 30 s) of a base32 key at a time.
    static QString totpCode(const QString &base32Key, qint64 unixSeconds);

    struct Socket {
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QString origin;
        bool open = true;
        int closeCode = -1; // the code the client closed with; -1 while open
    };

    QList<Logged> requests() const { return m_log; }
    QList<Logged> requests(const QByteArray &method, const QByteArray &path) const;
    QStringList validTokens() const { return m_tokens.keys(); }
    QByteArray lastSocketAuthorization() const { return m_socketAuth; }
    int socketCount() const { return m_socketCount; }
    QList<Socket> sockets() const { return m_socketLog; }
    // Open sockets on `path` (every open socket when empty).
    int openSockets(const QByteArray &path = {}) const;
    // Sends to every open socket on `path`; the number of sockets reached.
    int pushText(const QByteArray &path, const QString &text);
    int pushBinary(const QByteArray &path, const QByteArray &data);
    // Closes every open socket on `path` from the server's side.
    void closeSockets(const QByteArray &path, int code = 1000, const QString &reason = QString());

signals:
    void socketConnected();

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Logged &req);
    Answer model(const Logged &req, QList<QByteArray> &extraHeaders);
    QString bearerToken(const Logged &req) const;

    std::optional<QSslConfiguration> m_tls;
    QTcpServer *m_server = nullptr;
    QWebSocketServer *m_ws = nullptr;
    QList<Logged> m_log;
    QHash<QString, Answer> m_script;
    QHash<QString, QString> m_sinks; // path -> file
    struct Sink {
        Logged req;
        qint64 remaining = 0;
        QFile *file = nullptr;
    };
    QHash<QTcpSocket *, Sink> m_sinking;
    bool sinkBody(QTcpSocket *socket);
    QHash<QString, QString> m_tokens; // token -> id
    QString m_user = QStringLiteral("ana");
    QString m_password = QStringLiteral("correct horse");
    QString m_code;
    bool m_twoStep = false;
    bool m_challengeExpired = false;
    bool m_admin = false;
    QString m_version = QStringLiteral("VESK TAK 3.1.0");
    QString m_tokenExpires;
    QString m_tileUrl = QStringLiteral("/tiles/{z}/{x}/{y}.png");
    QByteArray m_sessionCookie;
    QByteArray m_csrf;
    QByteArray m_socketAuth;
    QList<Socket> m_socketLog;
    QList<QWebSocket *> m_sockets; // beside m_socketLog; null once gone
    int m_socketCount = 0;
    int m_serial = 0;
    QList<QByteArray> m_chats;              // chat events as JSON objects, oldest first
    QHash<QString, QByteArray> m_tokenInfo; // id -> JSON object of the token list
    QString m_email;
    bool m_emailCodes = false;
    QString m_totpKey;
    QString m_totpQr;
    QString m_accountTwoStep;
    QString m_emailCode = QStringLiteral("482913");
};

} // namespace vesk::test
