#pragma once

// The program's client of its own account service: the signed-in identity
// and session, every request of the account API, the error messages of the
// service's codes, and the account file that keeps the session between runs.
//
// The session token is never written in the clear: it is sealed in the
// stored-secret store (base/secrets); the account file keeps only the
// e-mail address and callsign (mode 0600). A token found in an older
// account file is moved into the store on load.
//
// GUI thread only. Every callback runs exactly once (the sign-in callbacks
// of a superseded provider attempt excepted), later, from the event loop,
// and never after the Account is gone.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace vesk::app::account {

// The result of one request of the account API.
struct ApiReply {
    bool ok = false;      // HTTP status 200–299
    int status = 0;       // 0: no HTTP answer
    QJsonObject body;     // the body when it is a JSON object (at most 128 deep), else empty
    bool offline = false; // status 0: no connection, no name, TLS failure, time-out, aborted
    // Set when the answer was a redirect to another origin, which is not
    // followed (status: the redirect's, body empty): the sentence saying so.
    QString refused;
};

// An outside identity provider offered by the account service.
struct Provider {
    QString id;
    QString label;
};

// What the account reaches outside itself. The main window fills every
// member (defaultAccountServices in app/account/ui); tests hand in their own.
struct AccountServices {
    // The service's base address, read for every request.
    std::function<QString()> apiBase;
    // The product's web site, named in the User-Agent.
    QString webSite;
    // Opens an address in the system's browser; whether it was handed over.
    std::function<bool(const QUrl &)> openUrl;
    // Milliseconds since 1970; the system clock when empty.
    std::function<int64_t()> nowMs;
    // Provider sign-in timing.
    int providerPollMs = 2000;
    int providerDeadlineMs = 300000;
    // Opens provider pages given as plain http on a loopback host (tests
    // only); the service's pages are otherwise opened only over https.
    bool allowLoopbackHttpLinks = false;
};

// The sentence for an account service whose certificate this computer does
// not trust: the host, that nothing was sent, and what to check.
QString untrustedCertificateSentence(const QString &host);

// The user message for an account-service error code (21 codes; any other
// code, the empty one included, gives the general message).
QString accountErrorMessage(const QString &code);

// The account file's path in the application's local data folder.
QString accountFilePath();
// The name under which the session token is sealed in the secret store.
QString accountTokenSecretName();

class Account : public QObject {
    Q_OBJECT
public:
    using SignInCallback = std::function<void(bool ok, const QString &message)>;

    explicit Account(QObject *parent = nullptr);
    Account(AccountServices services, QObject *parent);
    ~Account() override;

    QString apiBase() const;
    // The address of a request: apiBase followed directly by the path.
    QUrl requestUrl(const QString &path) const;
    // Sends one request: `path` begins with "/" and may carry a query;
    // `method` "GET" sends no body, any other verb sends `body` as compact
    // JSON. The session token goes along as a bearer token when
    // `withSession` is set and one is held. `timeoutMs` ≤ 0: 12000 ms of
    // idle transfer. Replies are capped at 16 MiB. Every request carries a
    // password, a token, a poll secret or the session, so a redirect is
    // followed only within the service's own scheme, host and port; one to
    // another origin sends nothing there and ends in ApiReply::refused.
    void request(const QString &path, const QString &method, const QJsonObject &body, bool withSession,
                 std::function<void(ApiReply)> callback, int timeoutMs = 0);

    void load();
    void save();

    bool signedIn() const { return m_signedIn; }
    QString email() const { return QString::fromUtf8(m_email); }
    QString callsign() const { return QString::fromUtf8(m_callsign); }
    QString sessionToken() const { return m_sessionToken; }
    bool remember() const { return m_remember; }

    void login(const QString &email, const QString &password, bool remember, SignInCallback callback);
    void registerAccount(const QString &email, const QString &password, const QString &callsign, bool remember,
                         SignInCallback callback);
    void logout();
    // For any user of the token whose request was answered 401: renews the
    // token, or drops the session when the service refuses the renewal.
    // Rejections that arrive while a renewal runs share it; a rejection of a
    // token that has since been replaced (`rejectedToken` given and not the
    // current one) asks for nothing.
    void sessionRejected();
    void sessionRejected(const QString &rejectedToken);

    void providers(std::function<void(std::vector<Provider>)> callback);
    void signInWithProvider(const QString &provider, bool remember, SignInCallback callback);

signals:
    void changed();
    void signInRequested();
    void providerLinkReady(const QString &url, bool opened);

private:
    void onSession(const QString &sessionToken, bool remember, SignInCallback callback);
    void rotate(SignInCallback callback);
    void dropSession();
    void pollProvider(const QString &pollSecret, int64_t deadlineMs, bool remember, SignInCallback callback);
    void finishSignIn(const ApiReply &reply, const QString &typedEmail, const QString &fallbackCode, bool remember,
                      const SignInCallback &callback);
    bool linkAllowed(const QUrl &url) const;
    int64_t now() const;
    void removeAccountFile();
    // Forgets the session on disk and in memory and announces the change.
    void forgetSession();

    AccountServices m_services;
    QNetworkAccessManager *m_net = nullptr;
    bool m_signedIn = false;
    QByteArray m_email;
    QByteArray m_callsign;
    QString m_sessionToken;
    bool m_remember = true;
    int m_providerAttempt = 0;
    // Callbacks waiting on the renewal in flight (none running when empty).
    std::vector<SignInCallback> m_rotateWaiters;
    bool m_rotating = false;
};

} // namespace vesk::app::account
