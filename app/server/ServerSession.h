#pragma once

// The one client of a team's VESK TAK server: requests with the device
// token, downloads and uploads, the interactive sign-in (address check,
// user name and password, two-step code, device token), the trust of a
// server's own certificate authority, the stored sign-in and its upkeep,
// and the live link address. GUI thread only; every callback runs once, on
// the GUI thread, never before the call returns, and never after the
// session is destroyed.
//
// Limits on what the server sends: a reply body above kMaxReplyBytes is
// refused while it arrives (downloads stream to disk and have no cap), and
// requests follow redirects only within the server's own origin; JSON nests at most
// vesk::base::kMaxJsonNesting deep; a version text above 119 characters is
// not taken as a server version.

#include "base/Clock.h"
#include "base/FetchCaps.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSslCertificate;
class QTimer;
class QWebSocket;

namespace vesk::app::server {

// The answer to one request. `status` is 0 when no HTTP answer arrived
// or a download could not be saved; `error` is empty for 200-299.
// `refused` is set when the server did answer but the answer was not taken
// (larger than the reply cap, or a redirect the session does not follow);
// `error` is then a whole sentence.
struct ServerReply {
    int status = 0;
    QByteArray body;
    QJsonDocument json;
    QString error;
    bool refused = false;
    // `error` is the head of a body that is no JSON (an error page): the
    // sentence names the status in words and the body goes to the log.
    bool errorIsBody = false;
    // The transport's error when no HTTP answer came (status 0).
    QNetworkReply::NetworkError network = QNetworkReply::NoError;
    bool ok() const { return status >= 200 && status <= 299; }
};

// The certificate question: an unknown authority signed the server's
// certificate while a sign-in checks the server.
struct ServerTrust {
    QString host;
    QString authority;
    QString fingerprint;
    QByteArray pem;
    bool changed = false;
};

// Where and how to join the signed-in server's live link.
struct LiveLink {
    QUrl url;
    QString token;
    QString note;
    bool ready = false;
};

// The host name of the hosted team server (a build setting).
QString hostedServerHost();

// "(\d+)\.(\d+)\.(\d+)" anywhere in `text` compared with the minimum; 0.0.0
// counts as any version.
bool versionAtLeast(const QString &text, int major, int minor, int patch);
// On this computer or a private, link-local, unique-local or shared
// (100.64.0.0/10) network, or a local or overlay-network host name.
bool isPrivateHost(const QString &host);
// A loopback address or "localhost" (also "*.localhost").
bool isLoopbackHost(const QString &host);
// The standard meaning of an HTTP status in lower case ("not found" for
// 404); empty for a status without one.
QString httpStatusWords(int status);

// The live link address that follows from a server address.
QUrl defaultLiveUrl(const QUrl &serverAddress);
// "serverTrust/" and the first 32 hex digits of SHA-256("host port").
QString trustKey(const QUrl &address);
// SHA-256 of the certificate as upper-case hex pairs joined by ":".
QString certificateFingerprint(const QSslCertificate &certificate);
// True when every error (at least one) is one an unknown authority causes.
bool acceptableSslErrors(const QList<QSslError> &errors);
// "VESK Dididovevov on " and this computer's host name.
QString deviceTokenName();
// An ISO 8601 server time; digits beyond milliseconds are dropped.
QDateTime parseServerTime(const QJsonValue &value);

// Where a server sign-in stands. The values are the ones the session has
// always had (0 signed out, 1 checking, 2 signing in, 3 code needed, 4 signed
// in), so code that stored or logged the number reads the same.
enum class ServerState : int { SignedOut = 0, Checking = 1, SigningIn = 2, CodeNeeded = 3, SignedIn = 4 };

// What a session is made with besides its clock.
struct ServerSessionSettings {
    // Asked before a password or device token goes over plain http to a
    // host off this computer (`host` is the address's); unset refuses.
    std::function<bool(const QString &host)> plainHttpConfirm;
    // The wait before "/api/me" is asked again after a failure.
    int refreshRetryMs = 60000;
};

class ServerSession : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxReplyBytes = base::fetchCapBytes(base::FetchKind::Server);
    static constexpr int kDefaultTimeoutMs = 20000;
    static constexpr qint64 kRenewWithinSecs = 604800;

    // The clock times token renewal and must outlive the session.
    explicit ServerSession(QObject *parent = nullptr, const vesk::base::Clock &clock = vesk::base::systemClock(),
                           ServerSessionSettings settings = {});
    ~ServerSession() override;

    // --- requests ---------------------------------------------------------
    QNetworkReply *request(const QString &method, const QString &path, const QJsonValue &body,
                           std::function<void(const ServerReply &)> callback, int timeoutMs = kDefaultTimeoutMs);
    QNetworkReply *download(const QString &path, const QString &filePath, std::function<void(const ServerReply &)> callback);
    QNetworkReply *upload(const QString &path, const QString &filePath, std::function<void(const ServerReply &)> callback);
    QWebSocket *openWebSocket(const QString &path, QObject *parent);
    static ServerReply readReply(QNetworkReply *reply, bool readBody);
    // The sentence to show for a failed reply; a status the server sent
    // without a text of its own is named in words ("The server answered
    // HTTP 404 (not found).").
    static QString errorText(const ServerReply &reply);
    // The sentence for a sign-in that got no answer from `host`: what
    // happened in words and what to check.
    static QString unreachableText(const QString &host, const ServerReply &reply);
    QSslConfiguration tlsConfiguration() const;

    // --- sign-in ----------------------------------------------------------
    static QUrl normalizeAddress(const QString &text);
    void signIn(const QString &address, const QString &user, const QString &password);
    void submitCode(const QString &code);
    void cancel();
    QString twoStepMethod() const { return m_twoStepMethod; }

    // --- trust ------------------------------------------------------------
    void trust(const ServerTrust &trust);
    void setTrustedFingerprint(const QString &text);

    // --- state and upkeep -------------------------------------------------
    void resume();
    void signOut();
    void refreshMe();
    void rejectSession();
    QString displayAddress() const;
    LiveLink liveLink() const;

    ServerState state() const { return m_state; }
    bool isSignedIn() const { return m_state == ServerState::SignedIn; }
    QUrl address() const { return m_address; }
    QString user() const { return m_user; }
    bool isAdmin() const { return m_isAdmin; }
    QString serverName() const { return m_serverName; }
    QString version() const { return m_version; }
    QStringList groups() const { return m_groups; }
    QString tileUrl() const { return m_tileUrl; }
    QString classification() const { return m_classification; }
    QString websocketUrl() const { return m_websocketUrl; }
    QString tokenId() const { return m_tokenId; }
    QDateTime tokenExpiry() const { return m_tokenExpiry; }
    QString lastError() const { return m_lastError; }
    bool isReachable() const { return m_isReachable; }

    // Replaces the network manager (the old one's requests are aborted
    // without callbacks); tests use it to run on a fresh manager.
    void resetNetwork();

signals:
    void stateChanged();
    void trustNeeded(const vesk::app::server::ServerTrust &trust);
    void signedOut(const QString &reason);
    void meChanged();
    void liveLinkChanged();
    // A line for the message log: an error page the server answered with,
    // which the sentence shown leaves out.
    void logLine(const QString &text);

private slots:
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    QNetworkRequest buildRequest(const QString &path, bool withToken) const;
    QUrl serverUrl(const QString &path) const;
    QNetworkReply *send(const QString &method, QNetworkRequest request, const QByteArray &data,
                        std::function<void(const ServerReply &)> callback, bool ordinary);
    void track(QNetworkReply *reply, bool ordinary);
    void untrack(QNetworkReply *reply);
    void logErrorPage(QNetworkReply *reply, const ServerReply &r);
    void guardSize(QNetworkReply *reply, bool withDeadline);
    void makeNetwork();

    void probe();
    // Once the authority given in advance is stored, a call that got no
    // answer runs `again` on a fresh connection that verifies the chain and
    // the host name; true when it did. It does so only once.
    bool retryAfterStoredTrust(const ServerReply &reply, void (ServerSession::*again)());
    void login();
    // Posts one step of a sign-in: `object` as compact JSON to `path`, with
    // the sign-in's CSRF token when `withCsrf` is set. `handle` runs only
    // while this sign-in is still the one going on; the body sent is wiped.
    void postSignInStep(const QString &path, const QJsonObject &object, bool withCsrf,
                        std::function<void(const ServerReply &)> handle);
    void mintToken();
    void finishSignIn();
    void fail(const QString &message);
    void resetCookies();
    void wipePassword();

    void setState(ServerState s);
    void clearSession();
    void saveSession();
    void loadSession();
    void fetchConnect();
    void renewIfDue();
    QString tokenSecretName() const;
    QSslCertificate trustedAuthority() const;
    bool plainHttpAllowed() const;
    bool tokenMayTravel() const;

    QNetworkAccessManager *m_net = nullptr;
    QList<QPointer<QNetworkReply>> m_pending;
    QList<QPointer<QNetworkReply>> m_signInReplies;

    ServerState m_state = ServerState::SignedOut;
    QUrl m_address;
    QString m_user;
    bool m_isAdmin = false;
    QStringList m_groups;
    QString m_serverName;
    QString m_version;
    QString m_tileUrl;
    QString m_classification;
    QString m_token;
    QString m_tokenId;
    QDateTime m_tokenExpiry;
    QString m_websocketUrl;
    QString m_lastError;
    bool m_isReachable = false;
    QTimer *m_refreshTimer = nullptr;

    QString m_password;
    QString m_twoStepMethod;
    QString m_challenge;
    QString m_csrf;

    bool m_trustAsked = false;
    bool m_retryAfterStoredTrust = false;
    QString m_trustedFingerprint;
    quint64 m_attempt = 0; // bumped by each probe and by cancel

    QUrl m_plainHttpAllowedFor;
    const vesk::base::Clock &m_clock;
    const ServerSessionSettings m_settings;
};

} // namespace vesk::app::server

Q_DECLARE_METATYPE(vesk::app::server::ServerTrust)
