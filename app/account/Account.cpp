/*
 * Talks to the account service over HTTP and keeps the resulting session in memory, in
 * account.json and in the secret store. Each call goes through request(), which boils the network
 * outcome down to an ApiReply; the caller's lambda then reads the body or turns a failure into a
 * sentence. Password sign-ins end in finishSignIn() and provider sign-ins in the pollProvider()
 * loop, and both hand a new token to onSession(), which stores and announces it. A rejected token
 * goes through rotate(), which replaces it or, on a 401, drops the session. Two members decide
 * whether a late reply still counts: m_providerAttempt and the current m_sessionToken.
 */
#include "app/account/Account.h"

#include "base/BoundedJson.h"
#include "base/FetchCaps.h"
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"
#include "base/secrets/SecretStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace vesk::app::account {

namespace {

constexpr int kDefaultTimeoutMs = 12000;
// Answers of the account service: a page of map items is the largest.
constexpr base::FetchCap kAccountReplyCap{16 * base::kMiB, false, 120'000};

// Picks the error code that accountErrorMessage() translates: the service's own "error" string
// when there is one, else the caller's fallback.
QString code(const ApiReply &reply, const char *fallback)
{
    // Has to come first: an offline reply has an empty body, so a lost connection during login
    // would otherwise be reported as the fallback, "invalid_credentials".
    if (reply.offline)
        return QStringLiteral("unreachable");
    const QString named = reply.body.value(QLatin1String("error")).toString();
    return named.isEmpty() ? QString::fromLatin1(fallback) : named;
}

// What the user reads of a failed reply: the refused redirect's own
// sentence, or the message of the service's code.
QString failureMessage(const ApiReply &reply, const char *fallback)
{
    // Checked before the code because an untrusted certificate sets both refused and offline;
    // going by the code would give only the general "unreachable" sentence.
    if (!reply.refused.isEmpty())
        return reply.refused;
    return accountErrorMessage(code(reply, fallback));
}

// Gives an empty object for empty, too deeply nested, malformed or non-object input alike, so
// callers simply find their fields missing and never handle a parse error.
QJsonObject parseObject(const QByteArray &bytes)
{
    // The nesting is measured on the raw bytes before Qt's parser sees them.
    if (bytes.isEmpty() || !base::jsonNestingWithin(std::string_view(bytes.constData(), size_t(bytes.size()))))
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

} // namespace

QString untrustedCertificateSentence(const QString &host)
{
    return QStringLiteral("The certificate of %1 is not trusted by this computer, so VESK Dididovevov sent nothing "
                          "there. Check the computer's date and time; on a network that inspects secure connections, "
                          "ask its administrator.")
        .arg(host);
}

QString accountErrorMessage(const QString &code)
{
    // Each code of the service's error answers and the sentence shown for it.
    static constexpr std::pair<const char *, const char *> kMessages[] = {
        {"invalid_credentials", "Email or password is incorrect."},
        {"email_in_use", "That email already has an account — try signing in."},
        {"weak_password", "Password must be at least 12 characters."},
        {"invalid_email", "Enter a valid email address."},
        {"too_many_attempts", "Too many sign-in attempts. Wait a few minutes and try again."},
        {"missing_fields", "Enter your email and password."},
        {"invalid_callsign", "Pick a callsign between 2 and 32 characters."},
        {"unreachable", "Could not reach QUORVALE. Check your connection and try again."},
        {"oauth_account", "That account signs in with Google, Microsoft or Yahoo — use the buttons above."},
        {"email_needs_password_signin", "That email already has a QUORVALE account. Sign in with your password, then "
                                        "link this provider from your account."},
        {"sign_in_cancelled", "Sign-in was canceled."},
        {"sign_in_timeout", "Sign-in took too long. Try again."},
        {"sign_in_expired", "That sign-in attempt expired. Try again."},
        {"sign_in_failed", "Could not finish signing in with that account. Try again, or use your email and password."},
        {"invalid_or_expired_code", "That sign-in link has already been used. Try again."},
        {"provider_not_configured", "That sign-in option is not available right now."},
        {"identity_in_use", "That account is already linked to a different QUORVALE account."},
        {"account_closed", "That account has been closed."},
        {"password_not_set", "Set a password first — your account signs in with a provider."},
        {"last_sign_in_method", "That is the only way into your account. Set a password before removing it."},
        {"not_signed_in", "Sign in first."},
    };
    // Built on the first call and kept for the life of the program, so later calls cost one hash
    // lookup.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> made;
        // The keys are plain ASCII, but some sentences hold a long dash, which fromLatin1 would
        // garble; hence fromUtf8 for the text.
        for (const auto &[key, text] : kMessages)
            made.insert(QString::fromLatin1(key), QString::fromUtf8(text));
        return made;
    }();
    const auto it = table.constFind(code);
    if (it != table.constEnd())
        return it.value();
    // Reached by codes without an entry, for instance the "register_failed" fallback of
    // registerAccount().
    return QStringLiteral("Something went wrong. Check your connection and try again.");
}

QString accountFilePath()
{
    // The folder may not exist yet; save() creates it before writing.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("account.json"));
}

// load(), save() and removeAccountFile() must agree on this name. Changing it leaves tokens sealed
// under the old name unfound, and their users signed out.
QString accountTokenSecretName() { return QStringLiteral("account/sessionToken"); }

Account::Account(QObject *parent) : Account(AccountServices{}, parent) {}

// Reads nothing from disk: the object is signed out until load() or a sign-in gives it a token.
Account::Account(AccountServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_net(vesk::base::net::makeNetworkAccess(this))
{}

Account::~Account() = default;

// Asked anew on each call, so a changed base address takes effect with the next request.
QString Account::apiBase() const { return m_services.apiBase ? m_services.apiBase() : QString(); }

// The two strings are joined as they stand: a base ending in "/" would give "//v1/auth/login".
QUrl Account::requestUrl(const QString &path) const { return QUrl(apiBase() + path, QUrl::TolerantMode); }

int64_t Account::now() const { return m_services.nowMs ? m_services.nowMs() : QDateTime::currentMSecsSinceEpoch(); }

// Sends at once and leaves the rest to one handler on finished, which settles status, ok, offline,
// refused and body in that order before calling back. Callers need only look at the ApiReply, not
// at Qt's error codes, with the certificate case already put into words.
void Account::request(const QString &path, const QString &method, const QJsonObject &body, bool withSession,
                      std::function<void(ApiReply)> callback, int timeoutMs)
{
    QNetworkRequest req(requestUrl(path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setRawHeader("User-Agent", "QUORVALE-Desktop (+" + m_services.webSite.toUtf8() + ")");
    req.setTransferTimeout(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs);
    // Must be set before the request is sent, since the network manager works from its own copy.
    vesk::base::net::keepAtOrigin(req);
    // With no token held the request still goes out, just without the header; the service's answer
    // then decides.
    if (withSession && !m_sessionToken.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + m_sessionToken.toUtf8());
    QNetworkReply *reply = nullptr;
    if (method == QLatin1String("GET"))
        reply = m_net->get(req);
    else
        reply = m_net->sendCustomRequest(req, method.toLatin1(), QJsonDocument(body).toJson(QJsonDocument::Compact));
    vesk::base::net::capReply(reply, kAccountReplyCap);
    // Passing this as the context ties the handler to the Account: once it is destroyed the
    // connection is gone and the callback cannot run.
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        // The handler runs inside the reply's own signal, so the reply may only be deleted later,
        // from the event loop.
        reply->deleteLater();
        ApiReply out;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        out.status = status.isValid() ? status.toInt() : 0;
        // A reply cut off by its cap never arrived whole: no answer.
        if (vesk::base::net::replyOverCap(reply) || vesk::base::net::replyPastDeadline(reply))
            out.status = 0;
        // Handled before ok and offline are worked out, so both stay false and the body stays
        // empty. A missing status becomes 300 because 0 would read as "no answer" to callers.
        if (vesk::base::net::redirectRefused(reply)) {
            out.refused = vesk::base::net::refusedRedirectSentence(reply, QStringLiteral("The account service"));
            if (out.status == 0)
                out.status = 300;
            callback(std::move(out));
            return;
        }
        out.ok = out.status >= 200 && out.status <= 299;
        // Follows from the status as adjusted above: a 200 whose body ran over the cap was set to
        // 0, so it ends with ok false, offline true and no body.
        out.offline = out.status == 0;
        // No answer because the service's certificate is not trusted: said
        // as such, with the host, rather than as a lost connection.
        if (out.offline && reply->error() == QNetworkReply::SslHandshakeFailedError)
            out.refused = untrustedCertificateSentence(reply->url().host());
        // Error answers are parsed too, since code() takes the service's error name from their
        // body.
        if (!out.offline)
            out.body = parseObject(reply->readAll());
        callback(std::move(out));
    });
}

// Removes both halves of the stored session. A missing file alone makes load() report signed out,
// but the sealed token would stay behind in the store.
void Account::removeAccountFile()
{
    QFile::remove(accountFilePath());
    vesk::base::secrets::removeSecret(accountTokenSecretName());
}

// Restores the identity from the file and the token from the secret store, then emits changed()
// whichever way it went. Only the token decides whether the user counts as signed in; an
// unreadable file merely leaves e-mail and callsign empty.
void Account::load()
{
    QFile file(accountFilePath());
    // Without the file the store is not consulted at all, even if it still holds a token.
    if (!file.open(QIODevice::ReadOnly)) {
        m_sessionToken.clear();
        m_email.clear();
        m_callsign.clear();
        m_signedIn = false;
        emit changed();
        return;
    }
    // At most 65536 bytes are read; a longer file is cut there, fails to parse as an object and
    // counts as empty.
    const QJsonObject object = parseObject(file.read(64 * 1024));
    file.close();
    m_email = object.value(QLatin1String("email")).toString().toUtf8();
    m_callsign = object.value(QLatin1String("callsign")).toString().toUtf8();
    const QString clearToken = object.value(QLatin1String("sessionToken")).toString();
    if (!clearToken.isEmpty()) {
        // An older file kept the token in the clear: seal it and rewrite
        // the file without it. When sealing fails the file stays as it is.
        m_sessionToken = clearToken;
        if (vesk::base::secrets::storeSecret(accountTokenSecretName(), clearToken.toUtf8())) {
            // save() deletes the file and the secret when m_remember is false, so it is forced to
            // true for this one rewrite and put back afterwards.
            const bool keep = m_remember;
            m_remember = true;
            save();
            m_remember = keep;
        }
    } else {
        const std::optional<QByteArray> sealed = vesk::base::secrets::loadSecret(accountTokenSecretName());
        m_sessionToken = sealed ? QString::fromUtf8(*sealed) : QString();
    }
    m_signedIn = !m_sessionToken.isEmpty();
    emit changed();
}

// Makes disk match memory: with m_remember false that means erasing what is stored, otherwise the
// token is sealed first and the file written after it. Failures are not reported; the session in
// memory goes on either way.
void Account::save()
{
    if (!m_remember) {
        removeAccountFile();
        return;
    }
    const QString path = accountFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The token is settled before the file is touched: if sealing fails the existing file stays
    // unchanged, and an empty token clears the old secret so the next load() cannot revive it.
    if (m_sessionToken.isEmpty())
        vesk::base::secrets::removeSecret(accountTokenSecretName());
    else if (!vesk::base::secrets::storeSecret(accountTokenSecretName(), m_sessionToken.toUtf8()))
        return;
    // QSaveFile writes to a temporary file and replaces the real one only on commit, so an
    // interrupted write leaves the previous account file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Set before any content is written, so the temporary file is limited to its owner too; the
    // final path gets the same mode after the commit.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QJsonObject object;
    object.insert(QStringLiteral("email"), QString::fromUtf8(m_email));
    object.insert(QStringLiteral("callsign"), QString::fromUtf8(m_callsign));
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (file.commit())
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Shared end of login() and registerAccount(). It calls back exactly once: with a sentence on
// failure, or through onSession() on success.
void Account::finishSignIn(const ApiReply &reply, const QString &typedEmail, const QString &fallbackCode, bool remember,
                           const SignInCallback &callback)
{
    if (!reply.ok) {
        callback(false, failureMessage(reply, fallbackCode.toLatin1().constData()));
        return;
    }
    const QString token = reply.body.value(QLatin1String("sessionToken")).toString();
    if (token.isEmpty()) {
        // An answer without a session signs nobody in.
        callback(false, accountErrorMessage(fallbackCode));
        return;
    }
    const QJsonObject user = reply.body.value(QLatin1String("user")).toObject();
    const QJsonValue email = user.value(QLatin1String("email"));
    // The typed address stands in only when the service sends no string; an empty string from the
    // service is taken as given. E-mail and callsign must be set before onSession(), which saves
    // them and announces the change.
    m_email = (email.isString() ? email.toString() : typedEmail).toUtf8();
    m_callsign = user.value(QLatin1String("callsign")).toString().toUtf8();
    onSession(token, remember, callback);
}

// Only the address is trimmed; spaces in a password count. An address of blanks alone is treated
// as missing, and no request is sent.
void Account::login(const QString &email, const QString &password, bool remember, SignInCallback callback)
{
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || password.isEmpty()) {
        callback(false, accountErrorMessage(QStringLiteral("missing_fields")));
        return;
    }
    QJsonObject body{{QStringLiteral("email"), trimmed}, {QStringLiteral("password"), password}};
    request(QStringLiteral("/v1/auth/login"), QStringLiteral("POST"), body, false,
            [this, trimmed, remember, callback = std::move(callback)](ApiReply reply) {
                finishSignIn(reply, trimmed, QStringLiteral("invalid_credentials"), remember, callback);
            });
}

void Account::registerAccount(const QString &email, const QString &password, const QString &callsign, bool remember,
                              SignInCallback callback)
{
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || password.isEmpty()) {
        callback(false, accountErrorMessage(QStringLiteral("missing_fields")));
        return;
    }
    const QString name = callsign.trimmed();
    // The callsign is optional: "  Fox " is sent as "Fox", while a blank one is sent as JSON null
    // rather than an empty string.
    QJsonObject body{{QStringLiteral("email"), trimmed},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("callsign"), name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name)}};
    request(QStringLiteral("/v1/auth/register"), QStringLiteral("POST"), body, false,
            [this, trimmed, remember, callback = std::move(callback)](ApiReply reply) {
                finishSignIn(reply, trimmed, QStringLiteral("register_failed"), remember, callback);
            });
}

// Where password and provider sign-ins meet. State is set and saved before changed() goes out, so
// listeners see the finished session, and the caller's callback comes last.
void Account::onSession(const QString &sessionToken, bool remember, SignInCallback callback)
{
    m_sessionToken = sessionToken;
    m_remember = remember;
    m_signedIn = true;
    // Relies on m_remember set just above: signing in with it false erases a session remembered
    // earlier.
    save();
    emit changed();
    if (callback)
        callback(true, QString());
}

void Account::logout()
{
    // The token travels in the body, which is built here, so this has to precede forgetSession().
    // The answer is ignored: signing out locally does not wait for the service.
    if (!m_sessionToken.isEmpty())
        request(QStringLiteral("/v1/auth/logout"), QStringLiteral("POST"),
                QJsonObject{{QStringLiteral("sessionToken"), m_sessionToken}}, false, [](ApiReply) {});
    // Makes a provider sign-in still under way stale; its next timer or reply sees another number
    // and stops without calling back.
    ++m_providerAttempt;
    forgetSession();
}

// Memory is cleared before the signal, so listeners already read a signed-out account. m_remember
// keeps its value.
void Account::forgetSession()
{
    removeAccountFile();
    m_sessionToken.clear();
    m_email.clear();
    m_callsign.clear();
    m_signedIn = false;
    emit changed();
}

// An empty token means the caller cannot say which one was rejected, so the comparison with the
// current token is skipped.
void Account::sessionRejected() { sessionRejected(QString()); }

void Account::sessionRejected(const QString &rejectedToken)
{
    if (m_sessionToken.isEmpty())
        return;
    if (!rejectedToken.isEmpty() && rejectedToken != m_sessionToken)
        return; // already renewed since that request went out
    if (m_rotating)
        return; // the renewal in flight answers for this rejection too
    // Announces only a successful renewal; if the session was dropped instead, forgetSession() has
    // already emitted changed().
    rotate([this](bool ok, const QString &) {
        if (ok)
            emit changed();
    });
}

// Queues the callback and starts a refresh only if none is running, so several callers share one
// request and all get its result.
void Account::rotate(SignInCallback callback)
{
    m_rotateWaiters.push_back(std::move(callback));
    if (m_rotating)
        return;
    m_rotating = true;
    // Kept so the reply can tell whether the session it belongs to is still the current one.
    const QString sentToken = m_sessionToken;
    request(QStringLiteral("/v1/auth/refresh"), QStringLiteral("POST"), QJsonObject{{QStringLiteral("sessionToken"), sentToken}},
            false, [this, sentToken](ApiReply reply) {
                // The flag is cleared and the list emptied before any waiter runs, so a waiter
                // that calls rotate() again starts a new request instead of joining a finished
                // one.
                m_rotating = false;
                std::vector<SignInCallback> waiters;
                waiters.swap(m_rotateWaiters);
                // A sign-in or sign-out since the renewal went out decides.
                // Only a new token counts as a renewal.
                bool renewed = false;
                // If the user signed out or in meanwhile, the tokens differ and the reply changes
                // nothing; the waiters are told false.
                if (m_sessionToken == sentToken) {
                    const QString fresh = reply.body.value(QLatin1String("sessionToken")).toString();
                    if (reply.ok && !fresh.isEmpty()) {
                        m_sessionToken = fresh;
                        renewed = true;
                        save();
                    } else if (reply.status == 401) {
                        dropSession();
                    }
                }
                for (const SignInCallback &waiter : waiters)
                    if (waiter)
                        waiter(renewed, QString());
            });
}

// Unlike logout(), it tells the service nothing and asks the user to sign in again. The
// empty-token check keeps that prompt from being repeated for a session already gone.
void Account::dropSession()
{
    if (m_sessionToken.isEmpty())
        return;
    forgetSession();
    emit signInRequested();
}

void Account::providers(std::function<void(std::vector<Provider>)> callback)
{
    request(
        QStringLiteral("/v1/auth/oauth/providers"), QStringLiteral("GET"), {}, false,
        [callback = std::move(callback)](ApiReply reply) {
            std::vector<Provider> out;
            // A reply without a "providers" array, as when offline, runs the loop zero times, so
            // the callback gets an empty list rather than an error.
            for (const QJsonValue &value : reply.body.value(QLatin1String("providers")).toArray()) {
                const QJsonObject object = value.toObject();
                out.push_back({object.value(QLatin1String("id")).toString(), object.value(QLatin1String("label")).toString()});
            }
            callback(std::move(out));
        });
}

bool Account::linkAllowed(const QUrl &url) const
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (!m_services.allowLoopbackHttpLinks || url.scheme() != QLatin1String("http"))
        return false;
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

// Asks the service for a sign-in page and a poll secret, opens the page in the browser and polls
// until the service reports the outcome. Starting again supersedes an earlier attempt, whose
// callback is then never called.
void Account::signInWithProvider(const QString &provider, bool remember, SignInCallback callback)
{
    const int attempt = ++m_providerAttempt;
    QJsonObject body{{QStringLiteral("provider"), provider}, {QStringLiteral("mode"), QStringLiteral("poll")}};
    request(QStringLiteral("/v1/auth/oauth/start"), QStringLiteral("POST"), body, !m_sessionToken.isEmpty(),
            [this, attempt, remember, callback = std::move(callback)](ApiReply reply) {
                if (attempt != m_providerAttempt)
                    return;
                const QString url = reply.body.value(QLatin1String("authorizeUrl")).toString();
                const QString secret = reply.body.value(QLatin1String("pollSecret")).toString();
                if (!reply.ok || url.isEmpty() || secret.isEmpty()) {
                    callback(false, failureMessage(reply, "sign_in_failed"));
                    return;
                }
                // Only the service's own secure pages go to the browser.
                const QUrl link(url, QUrl::StrictMode);
                if (!linkAllowed(link)) {
                    callback(false, accountErrorMessage(QStringLiteral("sign_in_failed")));
                    return;
                }
                // The deadline is fixed once here and passed along unchanged from poll to poll, so
                // slow answers do not extend it.
                pollProvider(secret, now() + m_services.providerDeadlineMs, remember, callback);
                // Sent first with false so the link is known before the browser is tried; the
                // second signal, one event-loop turn later, carries the same link and whether it
                // opened.
                emit providerLinkReady(url, false);
                QTimer::singleShot(0, this, [this, link, url] {
                    const bool opened = m_services.openUrl ? m_services.openUrl(link) : false;
                    emit providerLinkReady(url, opened);
                });
            });
}

// One round: wait, check, ask, then call itself for the next round. With the defaults of 2000 ms
// and 300000 ms that makes at most about 150 polls, fewer as each round also waits for its reply.
void Account::pollProvider(const QString &pollSecret, int64_t deadlineMs, bool remember, SignInCallback callback)
{
    // Takes the current number instead of a parameter, which is right only because both callers
    // have just checked that their attempt is still the current one. Keep that check directly
    // before any new call.
    const int attempt = m_providerAttempt;
    QTimer::singleShot(m_services.providerPollMs, this, [=, this] {
        if (attempt != m_providerAttempt)
            return;
        // Tested before each request, so a reply already awaited when the deadline passes can
        // still complete the sign-in.
        if (deadlineMs < now()) {
            callback(false, accountErrorMessage(QStringLiteral("sign_in_timeout")));
            return;
        }
        request(QStringLiteral("/v1/auth/oauth/poll"), QStringLiteral("POST"),
                QJsonObject{{QStringLiteral("pollSecret"), pollSecret}}, false, [=, this](ApiReply reply) {
                    // Checked again because a logout or a newer attempt may have come between
                    // sending and answering; without it a late "complete" would sign the user back
                    // in.
                    if (attempt != m_providerAttempt)
                        return;
                    const QString status = reply.body.value(QLatin1String("status")).toString();
                    const QString token = reply.body.value(QLatin1String("sessionToken")).toString();
                    if (reply.ok && status == QLatin1String("complete") && !token.isEmpty()) {
                        const QJsonObject user = reply.body.value(QLatin1String("user")).toObject();
                        m_email = user.value(QLatin1String("email")).toString().toUtf8();
                        m_callsign = user.value(QLatin1String("callsign")).toString().toUtf8();
                        onSession(token, remember, callback);
                        return;
                    }
                    // "complete" gets here only when the answer was not ok or had no token, which
                    // counts as failure. So does any HTTP answer outside 200–299. Being offline
                    // does not: a dropped connection just leads to the next round, until the
                    // deadline.
                    if (status == QLatin1String("error") || status == QLatin1String("complete") ||
                        (!reply.ok && !reply.offline)) {
                        callback(false, failureMessage(reply, "sign_in_failed"));
                        return;
                    }
                    pollProvider(pollSecret, deadlineMs, remember, callback);
                });
    });
}

} // namespace vesk::app::account
