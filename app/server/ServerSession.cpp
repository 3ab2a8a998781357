/*
 * Signs this computer in to a team server, keeps the token it gets and works out the live link's
 * address and token. A sign-in runs signIn(), probe(), login(), submitCode() when a code is
 * wanted, mintToken() and finishSignIn(), with m_state naming the step and m_attempt telling
 * replies to an older try apart. A fresh sign-in and resume() both lead to refreshMe(), which
 * loads the account's details and then calls fetchConnect() and renewIfDue(). The token goes to
 * the secret store under a name built from m_address, while saveSession() puts the other details
 * in QSettings.
 */
#include "app/server/ServerSession.h"

#include "base/secrets/SecretStore.h"
#include "base/BoundedJson.h"
#include "base/net/CappedReply.h"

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

// ASCII digits only; QChar::isDigit() would also accept the digits of other scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// True when `text` begins with a URL scheme and "://".
bool hasScheme(const QString &text)
{
    if (text.isEmpty() || !(text[0].isLetter() && text[0].unicode() < 128))
        return false;
    qsizetype i = 1;
    while (i < text.size()) {
        const QChar c = text[i];
        const bool ascii = c.unicode() < 128;
        if (ascii && (c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('.') || c == QLatin1Char('-')))
            ++i;
        else
            break;
    }
    // For "tak.example.org:8446" the scan stops at the colon, and ":84" is not "://", so a host
    // with a port does not pass for a scheme.
    return text.mid(i, 3) == QLatin1String("://");
}

void wipe(QString &text)
{
    text.fill(QLatin1Char(' '));
    text.clear();
}

} // namespace

QString hostedServerHost() { return QStringLiteral(VESK_HOSTED_SERVER_HOST); }

// Compares number by number from the left: "VESK 3.0.10" gives {3, 0, 10}, which is at least {3,
// 0, 9}, though a plain text comparison would say otherwise. Text without a three-part version,
// such as "3.0", gives false.
bool versionAtLeast(const QString &text, int major, int minor, int patch)
{
    // The first "digits.digits.digits" anywhere in the text.
    const qsizetype n = text.size();
    for (qsizetype start = 0; start < n; ++start) {
        // A start in the middle of a number would fail just as its first digit did, so it is
        // skipped.
        if (!isDigit(text[start]) || (start > 0 && isDigit(text[start - 1])))
            continue;
        std::array<qint64, 3> parts{};
        qsizetype i = start;
        bool matched = true;
        for (int p = 0; p < 3 && matched; ++p) {
            const qsizetype begin = i;
            qint64 v = 0;
            while (i < n && isDigit(text[i])) {
                // The cap keeps v * 10 plus a digit within 64 bits however long the run of digits
                // is, and a capped part still compares as very large.
                v = std::min<qint64>(v * 10 + text[i].digitValue(), 1'000'000'000);
                ++i;
            }
            if (i == begin) {
                matched = false;
                break;
            }
            parts[size_t(p)] = v;
            if (p < 2) {
                if (i < n && text[i] == QLatin1Char('.'))
                    ++i;
                else
                    matched = false;
            }
        }
        if (!matched)
            continue;
        // Version 0.0.0 meets any minimum; the comparison below would turn it down.
        if (parts[0] == 0 && parts[1] == 0 && parts[2] == 0)
            return true;
        const std::array<qint64, 3> want{major, minor, patch};
        return parts >= want;
    }
    return false;
}

bool isLoopbackHost(const QString &hostText)
{
    const QString host = hostText.trimmed().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    // No name lookup is made: apart from localhost and its subdomains, text that is not a literal
    // address gives false.
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool isPrivateHost(const QString &hostText)
{
    QString host = hostText.trimmed().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")) ||
        host.endsWith(QLatin1String(".local")) || host.endsWith(QLatin1String(".ts.net")))
        return true;
    // QHostAddress parses bare IPv6 text, so "[fe80::1]" loses its brackets first.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok); // also IPv4-mapped IPv6
    if (ok) {
        const auto in = [v4](quint32 net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x7F000000u, 8) || in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) || in(0xA9FE0000u, 16) ||
               in(0x64400000u, 10);
    }
    return address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast() ||
           address.isInSubnet(QHostAddress(QStringLiteral("fc00::")), 7);
}

// Keeps the host and port and swaps the rest: an https address on port 8446 becomes a wss one on
// the same port with the path /cot/ws. Any scheme other than https gives ws.
QUrl defaultLiveUrl(const QUrl &serverAddress)
{
    QUrl url = serverAddress;
    url.setScheme(serverAddress.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/cot/ws"));
    url.setQuery(QString());
    return url;
}

QString deviceTokenName() { return QStringLiteral("VESK Dididovevov on ") + QSysInfo::machineHostName(); }

// Cuts a fraction of a second to three digits before parsing, so "05.123456789Z" becomes
// "05.123Z"; what follows the fraction, such as the zone, is kept. A shorter fraction passes
// unchanged, and a value that is not a string yields an invalid QDateTime.
QDateTime parseServerTime(const QJsonValue &value)
{
    const QString text = value.toString();
    QString cut;
    cut.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        cut.append(text[i]);
        if (text[i] == QLatin1Char('.') && i + 3 < text.size() && isDigit(text[i + 1]) && isDigit(text[i + 2]) &&
            isDigit(text[i + 3])) {
            cut.append(text.mid(i + 1, 3));
            i += 4;
            while (i < text.size() && isDigit(text[i]))
                ++i;
            continue;
        }
        ++i;
    }
    return QDateTime::fromString(cut, Qt::ISODateWithMs);
}

// --- session ----------------------------------------------------------------

ServerSession::ServerSession(QObject *parent, const vesk::base::Clock &clock, ServerSessionSettings settings)
    : QObject(parent), m_clock(clock), m_settings(std::move(settings))
{
    // Registration lets ServerTrust be carried by queued signals.
    qRegisterMetaType<server::ServerTrust>();
    makeNetwork();
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    connect(m_refreshTimer, &QTimer::timeout, this, &ServerSession::refreshMe);
}

ServerSession::~ServerSession()
{
    wipePassword();
    // Replies are disconnected before they are aborted, because abort() emits finished() and would
    // otherwise call back into an object being destroyed. The loop walks a copy, so it stays valid
    // whatever happens to m_pending meanwhile.
    const auto pending = m_pending;
    for (const QPointer<QNetworkReply> &reply : pending) {
        if (reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
}

// --- sign-in ----------------------------------------------------------------

QUrl ServerSession::normalizeAddress(const QString &typed)
{
    // Reduces what was typed to scheme, host and port; a path, query or user name is dropped, and
    // an invalid QUrl means the text cannot be used.
    QString text = typed.trimmed();
    if (text.isEmpty())
        return {};
    const bool schemeTyped = hasScheme(text);
    if (!schemeTyped)
        text.prepend(QStringLiteral("https://"));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wss"))
        scheme = QStringLiteral("https");
    else if (scheme == QLatin1String("ws"))
        scheme = QStringLiteral("http");
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return {};
    QUrl out;
    out.setScheme(scheme);
    out.setHost(url.host().toLower());
    // Port 8446 is filled in when neither a scheme nor a port was typed: "tak.example.org" gets
    // it, while the same host typed with a scheme keeps that scheme's default port, and so does
    // the hosted server.
    if (url.port() >= 0)
        out.setPort(url.port());
    else if (!schemeTyped && out.host() != hostedServerHost())
        out.setPort(8446);
    return out;
}

void ServerSession::wipePassword() { wipe(m_password); }

// Ends a step with a message and clears the secrets the attempt held. The state to fall back to
// depends on m_token, so a caller that gives up on a token must wipe it first, as mintToken()
// does.
void ServerSession::fail(const QString &message)
{
    m_lastError = message;
    wipePassword();
    m_challenge.clear();
    m_csrf.clear();
    setState(m_token.isEmpty() ? ServerState::SignedOut : ServerState::SignedIn);
    // setState() is silent when the state stays the same, so this extra emit makes sure a new
    // m_lastError is noticed.
    emit stateChanged();
}

// The manager owns its jar and deletes the old one, so this drops the cookies held in it.
void ServerSession::resetCookies() { m_net->setCookieJar(new QNetworkCookieJar(m_net)); }

void ServerSession::signIn(const QString &addressText, const QString &user, const QString &password)
{
    // signOut() has to run while m_address still names the old server, since the stored secret's
    // name is built from it.
    if (m_state == ServerState::SignedIn)
        signOut();
    cancel();
    const QUrl normalized = normalizeAddress(addressText);
    m_user = user.trimmed();
    if (!normalized.isValid()) {
        fail(QStringLiteral("Enter the server's address, like %1 or tak.example.org:8446.").arg(hostedServerHost()));
        return;
    }
    m_address = normalized;
    if (m_user.isEmpty() || password.isEmpty()) {
        fail(QStringLiteral("Enter your user name and password for this server."));
        return;
    }
    // Without a confirm callback, or when it declines, a plain connection ends here before probe()
    // runs, so the password is not sent. An accepted address is remembered in
    // m_plainHttpAllowedFor.
    if (!plainHttpAllowed()) {
        if (m_settings.plainHttpConfirm && m_settings.plainHttpConfirm(m_address.host())) {
            m_plainHttpAllowedFor = m_address;
        } else {
            fail(QStringLiteral("%1 does not encrypt its connection, so your password was not sent. "
                                "Use its https address.")
                     .arg(m_address.host()));
            return;
        }
    }
    // Kept only from here on: cancel() above wipes m_password, and an attempt refused by the
    // checks has no use for it.
    m_password = password;
    m_lastError.clear();
    probe();
}

// Asks for the server's version before the password is sent: login() runs only when the answer
// begins with "VESK TAK".
void ServerSession::probe()
{
    m_trustAsked = false;
    const quint64 attempt = ++m_attempt;
    setState(ServerState::Checking);
    QNetworkRequest req = buildRequest(QStringLiteral("/Marti/api/version"), false);
    req.setRawHeader("Accept", "text/plain");
    send(
        QStringLiteral("GET"), req, {},
        [this, attempt](const ServerReply &r) {
            // A reply is dropped once the state has moved on or a newer attempt has begun, so a
            // late answer cannot disturb the present one.
            if (m_state != ServerState::Checking || attempt != m_attempt)
                return;
            if (retryAfterStoredTrust(r, &ServerSession::probe))
                return;
            m_retryAfterStoredTrust = false;
            // m_trustAsked was cleared as the probe began, so it is true here only when the
            // question came up during this one. Unlike fail(), this path leaves m_password in
            // place.
            if (m_trustAsked) {
                m_lastError = QStringLiteral("Compare the server's fingerprint to continue.");
                setState(ServerState::SignedOut);
                emit stateChanged();
                return;
            }
            const QString host = m_address.host();
            if (r.status == 0) {
                fail(r.refused ? errorText(r) : unreachableText(host, r));
                return;
            }
            const QString text = QString::fromUtf8(r.body).trimmed();
            if (r.ok() && text.startsWith(QLatin1String("VESK TAK"))) {
                // The prefix has 8 characters and a space follows it, so "VESK TAK 3.0.9" leaves
                // "3.0.9" in m_version.
                m_version = text.mid(9).trimmed();
                login();
            } else if (text.contains(QLatin1String("CoT WebSocket endpoint"))) {
                fail(QStringLiteral("That is the server's WebSocket port. Enter its dashboard address instead, which "
                                    "uses port 8446 unless the administrator changed it."));
            } else if (!r.ok() || text.isEmpty() || text.size() > 119 || text.startsWith(QLatin1Char('<'))) {
                // Long text, or text starting with "<" as a web page does, ends here, so the
                // branch below quotes at most 119 characters of the answer in its message.
                fail(QStringLiteral("%1 did not answer as a VESK TAK server.").arg(host));
            } else {
                fail(QStringLiteral("%1 runs %2. The Server tab manages VESK TAK servers; join other TAK servers from "
                                    "the TAK Server pane.")
                         .arg(host, text));
            }
        },
        false);
}

void ServerSession::login()
{
    setState(ServerState::SigningIn);
    // A new jar keeps the cookies of an earlier session out of this one.
    resetCookies();
    const QJsonObject credentials{{QStringLiteral("username"), m_user}, {QStringLiteral("password"), m_password}};
    wipePassword();
    postSignInStep(QStringLiteral("/api/login"), credentials, false, [this](const ServerReply &r) {
        if (r.status == 401) {
            fail(QStringLiteral("The user name or password is not right."));
            return;
        }
        if (!r.ok()) {
            fail(errorText(r));
            return;
        }
        const QJsonObject o = r.json.object();
        // A challenge in the answer means a second step: submitCode() sends it back together with
        // the user's code. Without one the password was enough, and the csrf value is what
        // mintToken() needs next.
        if (o.contains(QLatin1String("challenge"))) {
            m_challenge = o.value(QLatin1String("challenge")).toString();
            m_twoStepMethod = o.value(QLatin1String("twoFactor")).toString();
            m_lastError.clear();
            setState(ServerState::CodeNeeded);
            return;
        }
        m_csrf = o.value(QLatin1String("csrf")).toString();
        mintToken();
    });
}

// Sends one JSON step of the sign-in. The state must be SigningIn or the reply is discarded:
// login() and submitCode() set it before they call, and mintToken() runs while it still holds.
void ServerSession::postSignInStep(const QString &path, const QJsonObject &object, bool withCsrf,
                                   std::function<void(const ServerReply &)> handle)
{
    QNetworkRequest req = buildRequest(path, false);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (withCsrf)
        req.setRawHeader("X-CSRF-Token", m_csrf.toUtf8());
    QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const quint64 attempt = m_attempt;
    send(
        QStringLiteral("POST"), req, body,
        [this, attempt, handle = std::move(handle)](const ServerReply &r) {
            if (m_state != ServerState::SigningIn || attempt != m_attempt)
                return;
            handle(r);
        },
        false);
    body.fill('\0');
}

void ServerSession::submitCode(const QString &code)
{
    if (m_state != ServerState::CodeNeeded)
        return;
    setState(ServerState::SigningIn);
    const QJsonObject answer{{QStringLiteral("challenge"), m_challenge}, {QStringLiteral("code"), code.trimmed()}};
    postSignInStep(QStringLiteral("/api/login/verify"), answer, false, [this](const ServerReply &r) {
        if (r.ok()) {
            m_challenge.clear();
            m_csrf = r.json.object().value(QLatin1String("csrf")).toString();
            mintToken();
            return;
        }
        // Tested before the general 401 case below, since both share that status. After an expired
        // challenge the user starts over, while a wrong code keeps m_challenge and returns to
        // CodeNeeded for another try.
        if (r.status == 401 && r.error.contains(QLatin1String("expired"))) {
            m_challenge.clear();
            fail(QStringLiteral("The sign-in expired. Start again."));
            return;
        }
        m_lastError = r.status == 401 ? QStringLiteral("That code is not right.") : errorText(r);
        setState(ServerState::CodeNeeded);
        emit stateChanged();
    });
}

// Uses the cookie session just opened to ask for a 30-day token under this computer's name.
void ServerSession::mintToken()
{
    const QJsonObject request{{QStringLiteral("name"), deviceTokenName()}, {QStringLiteral("days"), 30}};
    postSignInStep(QStringLiteral("/api/tokens"), request, true, [this](const ServerReply &r) {
        if (!r.ok()) {
            fail(QStringLiteral("Signed in, but the server would not issue this computer a token: ") + errorText(r));
            return;
        }
        const QJsonObject o = r.json.object();
        const QJsonObject info = o.value(QLatin1String("info")).toObject();
        m_token = o.value(QLatin1String("token")).toString();
        m_tokenId = info.value(QLatin1String("id")).toString();
        m_tokenExpiry = parseServerTime(info.value(QLatin1String("expires")));
        // The token counts only once it is in the secret store. If that fails it is wiped before
        // fail() runs, because fail() would take a non-empty m_token to mean signed in.
        if (m_token.isEmpty() || !vesk::base::secrets::storeSecret(tokenSecretName(), m_token.toUtf8())) {
            wipe(m_token);
            m_tokenId.clear();
            m_tokenExpiry = QDateTime();
            fail(QStringLiteral("The sign-in token could not be stored safely on this computer."));
            return;
        }
        finishSignIn();
    });
}

void ServerSession::finishSignIn()
{
    // The token replaces the cookie session, so that session is logged out and its cookies go when
    // the reply comes. m_csrf must be copied into the header before it is cleared. The state stays
    // SigningIn until refreshMe() gets its answer.
    QNetworkRequest req = buildRequest(QStringLiteral("/api/logout"), false);
    req.setRawHeader("X-CSRF-Token", m_csrf.toUtf8());
    send(
        QStringLiteral("POST"), req, {}, [this](const ServerReply &) { resetCookies(); }, false);
    m_csrf.clear();
    saveSession();
    refreshMe();
}

void ServerSession::cancel()
{
    // Raised before the aborts, because abort() emits finished() and the sign-in handlers must by
    // then see an outdated attempt.
    ++m_attempt;
    const auto replies = m_signInReplies;
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (reply)
            reply->abort();
    }
    wipePassword();
    m_challenge.clear();
    m_csrf.clear();
    m_trustAsked = false;
    m_retryAfterStoredTrust = false;
    // Other states are left alone, so cancelling while signed in does not sign the user out.
    if (m_state == ServerState::Checking || m_state == ServerState::SigningIn || m_state == ServerState::CodeNeeded)
        setState(m_token.isEmpty() ? ServerState::SignedOut : ServerState::SignedIn);
}

// --- state and upkeep -------------------------------------------------------

void ServerSession::setState(ServerState s)
{
    if (s == m_state)
        return;
    m_state = s;
    emit stateChanged();
}

// The name depends on m_address, so the address must be in place before a token is stored, loaded
// or removed.
QString ServerSession::tokenSecretName() const { return QStringLiteral("server-token ") + m_address.toString(); }

QString ServerSession::displayAddress() const
{
    if (!m_address.isValid())
        return {};
    if (m_address.host() == hostedServerHost() && m_address.scheme() == QLatin1String("https"))
        return m_address.host();
    // Removing the scheme leaves the slashes, as in "//tak.example.org:8446", so they are cut off
    // next.
    QString text = m_address.toString(QUrl::RemoveScheme | QUrl::StripTrailingSlash);
    if (text.startsWith(QLatin1String("//")))
        text.remove(0, 2);
    return text;
}

void ServerSession::saveSession()
{
    // The token itself is not written here; tokenId and tokenExpires describe it, and its text
    // stays in the secret store.
    QSettings s;
    s.beginGroup(QStringLiteral("server"));
    s.setValue(QStringLiteral("address"), m_address.toString());
    s.setValue(QStringLiteral("user"), m_user);
    s.setValue(QStringLiteral("tokenId"), m_tokenId);
    s.setValue(QStringLiteral("tokenExpires"), m_tokenExpiry);
    s.setValue(QStringLiteral("name"), m_serverName);
    s.setValue(QStringLiteral("version"), m_version);
    s.setValue(QStringLiteral("admin"), m_isAdmin);
    s.setValue(QStringLiteral("groups"), m_groups);
    s.setValue(QStringLiteral("tileUrl"), m_tileUrl);
    s.setValue(QStringLiteral("classification"), m_classification);
    s.setValue(QStringLiteral("websocketUrl"), m_websocketUrl);
    s.endGroup();
    s.sync();
}

void ServerSession::loadSession()
{
    QSettings s;
    s.beginGroup(QStringLiteral("server"));
    m_address = QUrl(s.value(QStringLiteral("address")).toString(), QUrl::TolerantMode);
    m_user = s.value(QStringLiteral("user")).toString();
    m_tokenId = s.value(QStringLiteral("tokenId")).toString();
    m_tokenExpiry = s.value(QStringLiteral("tokenExpires")).toDateTime();
    m_serverName = s.value(QStringLiteral("name")).toString();
    m_version = s.value(QStringLiteral("version")).toString();
    m_isAdmin = s.value(QStringLiteral("admin"), false).toBool();
    m_groups = s.value(QStringLiteral("groups")).toStringList();
    m_tileUrl = s.value(QStringLiteral("tileUrl")).toString();
    m_classification = s.value(QStringLiteral("classification")).toString();
    m_websocketUrl = s.value(QStringLiteral("websocketUrl")).toString();
    s.endGroup();
    // An earlier token is wiped first, so a missing secret leaves m_token empty and resume()
    // stops. The lookup needs m_address, which was read above.
    wipe(m_token);
    if (m_address.isValid() && !m_tokenId.isEmpty()) {
        if (auto secret = vesk::base::secrets::loadSecret(tokenSecretName()))
            m_token = QString::fromUtf8(*secret);
    }
}

// Forgets the token but keeps m_address and m_user. Saving the empty tokenId also makes a later
// loadSession() skip the secret store.
void ServerSession::clearSession()
{
    if (m_address.isValid())
        vesk::base::secrets::removeSecret(tokenSecretName());
    wipe(m_token);
    m_tokenId.clear();
    m_tokenExpiry = QDateTime();
    m_isAdmin = false;
    m_groups.clear();
    m_isReachable = false;
    saveSession();
}

// Takes up the saved session without a password. When no usable address or token was saved it
// returns with the state untouched and no signal.
void ServerSession::resume()
{
    loadSession();
    if (!m_address.isValid() || m_token.isEmpty())
        return;
    if (!plainHttpAllowed()) {
        if (m_settings.plainHttpConfirm && m_settings.plainHttpConfirm(m_address.host())) {
            m_plainHttpAllowedFor = m_address;
        } else {
            m_lastError = QStringLiteral("%1 does not encrypt its connection, so this computer's sign-in was not "
                                         "sent.")
                              .arg(m_address.host());
            // Only the copy in memory goes; the stored secret stays, so a later resume() can ask
            // again.
            wipe(m_token);
            emit stateChanged();
            return;
        }
    }
    setState(ServerState::Checking);
    refreshMe();
}

// Repeats a step after a reply with status 0 when m_retryAfterStoredTrust is set. The flag drops
// first, so that one setting allows one repeat, and the connection cache is cleared so that the
// new try opens a fresh connection. True tells the caller to leave the reply alone.
bool ServerSession::retryAfterStoredTrust(const ServerReply &reply, void (ServerSession::*again)())
{
    if (!m_retryAfterStoredTrust || reply.status != 0)
        return false;
    m_retryAfterStoredTrust = false;
    m_net->clearConnectionCache();
    (this->*again)();
    return true;
}

void ServerSession::refreshMe()
{
    if (m_token.isEmpty())
        return;
    m_refreshTimer->stop();
    request(
        QStringLiteral("GET"), QStringLiteral("/api/me"), QJsonValue(),
        [this](const ServerReply &r) {
            // The user may have signed out while the request was under way, and its answer must
            // not revive the session.
            if (m_token.isEmpty())
                return;
            // A 401 ends the session, whereas the other failures below keep the token and try
            // again after refreshRetryMs, since a server that cannot be reached has not refused
            // the sign-in.
            if (r.status == 401) {
                if (m_state != ServerState::SignedOut)
                    rejectSession();
                return;
            }
            if (!r.ok()) {
                if (retryAfterStoredTrust(r, &ServerSession::refreshMe))
                    return;
                m_isReachable = false;
                m_lastError = errorText(r);
                m_refreshTimer->start(m_settings.refreshRetryMs);
                setState(ServerState::SignedIn);
                emit stateChanged();
                return;
            }
            const QJsonObject o = r.json.object();
            m_isReachable = true;
            m_lastError.clear();
            // The user name and version fall back to the values already held when the answer lacks
            // them; the other fields become empty or false.
            m_user = o.value(QLatin1String("user")).toString(m_user);
            m_isAdmin = o.value(QLatin1String("admin")).toBool(false);
            m_groups.clear();
            for (const QJsonValue &g : o.value(QLatin1String("groups")).toArray()) {
                if (g.isString())
                    m_groups.append(g.toString());
            }
            m_serverName = o.value(QLatin1String("server")).toString();
            m_version = o.value(QLatin1String("version")).toString(m_version);
            m_tileUrl = o.value(QLatin1String("tileUrl")).toString();
            m_classification = o.value(QLatin1String("classification")).toString();
            saveSession();
            setState(ServerState::SignedIn);
            emit meChanged();
            emit stateChanged();
            fetchConnect();
            renewIfDue();
        },
        kDefaultTimeoutMs);
}

void ServerSession::fetchConnect()
{
    request(
        QStringLiteral("GET"), QStringLiteral("/api/connect"), QJsonValue(),
        [this](const ServerReply &r) {
            if (!r.ok())
                return;
            const QString url = r.json.object().value(QLatin1String("websocketUrl")).toString();
            if (url != m_websocketUrl) {
                m_websocketUrl = url;
                saveSession();
            }
            // Sent even when the URL is the same, because liveLink() also depends on the state,
            // token and version, which may have changed.
            emit liveLinkChanged();
        },
        kDefaultTimeoutMs);
}

// Replaces a token that is within kRenewWithinSecs of its end or already past it, where secsTo()
// turns negative. Without a valid expiry nothing is renewed.
void ServerSession::renewIfDue()
{
    if (!m_tokenExpiry.isValid() ||
        QDateTime::fromMSecsSinceEpoch(m_clock.wallMs(), Qt::UTC).secsTo(m_tokenExpiry) > kRenewWithinSecs)
        return;
    // Copied now, because m_tokenId names the new token by the time the old one is deleted.
    const QString oldId = m_tokenId;
    const QJsonObject body{{QStringLiteral("name"), deviceTokenName()}, {QStringLiteral("days"), 30}};
    request(
        QStringLiteral("POST"), QStringLiteral("/api/tokens"), body,
        [this, oldId](const ServerReply &r) {
            // The early returns in this handler leave m_token as it was, so a failed renewal does
            // not end the session.
            if (!r.ok() || m_token.isEmpty())
                return;
            const QJsonObject o = r.json.object();
            const QJsonObject info = o.value(QLatin1String("info")).toObject();
            QString fresh = o.value(QLatin1String("token")).toString();
            const QString freshId = info.value(QLatin1String("id")).toString();
            if (fresh.isEmpty())
                return;
            if (!vesk::base::secrets::storeSecret(tokenSecretName(), fresh.toUtf8())) {
                // A token this computer cannot keep safely must not stay valid.
                if (!freshId.isEmpty()) {
                    // m_token still holds the old token here, so the header is set by hand to let
                    // the fresh one authorise its own removal.
                    QNetworkRequest req = buildRequest(QStringLiteral("/api/tokens/") + freshId, false);
                    if (tokenMayTravel())
                        req.setRawHeader("Authorization", "Bearer " + fresh.toUtf8());
                    req.setTransferTimeout(kDefaultTimeoutMs);
                    send(QStringLiteral("DELETE"), req, {}, {}, true);
                }
                wipe(fresh);
                return;
            }
            wipe(m_token);
            m_token = fresh;
            m_tokenId = freshId;
            m_tokenExpiry = parseServerTime(info.value(QLatin1String("expires")));
            saveSession();
            emit liveLinkChanged();
            // The old token is withdrawn last, once the new one is stored, in use and saved.
            if (!oldId.isEmpty())
                request(QStringLiteral("DELETE"), QStringLiteral("/api/tokens/") + oldId, QJsonValue(), {}, kDefaultTimeoutMs);
        },
        kDefaultTimeoutMs);
}

void ServerSession::signOut()
{
    m_refreshTimer->stop();
    // Has to come before clearSession(), which wipes the token and its id. The reply is ignored,
    // so signing out here does not wait for the server.
    if (!m_token.isEmpty() && !m_tokenId.isEmpty())
        request(QStringLiteral("DELETE"), QStringLiteral("/api/tokens/") + m_tokenId, QJsonValue(), {}, 5000);
    clearSession();
    m_lastError.clear();
    setState(ServerState::SignedOut);
    emit liveLinkChanged();
    emit signedOut(QString());
}

// Handles a token the server has refused. It differs from signOut() in sending no DELETE request
// and in passing the reason with signedOut instead of an empty text.
void ServerSession::rejectSession()
{
    m_refreshTimer->stop();
    clearSession();
    m_lastError = QStringLiteral("%1 no longer accepts this computer's sign-in. Sign in again.").arg(displayAddress());
    setState(ServerState::SignedOut);
    emit liveLinkChanged();
    emit signedOut(m_lastError);
}

LiveLink ServerSession::liveLink() const
{
    LiveLink link;
    if (m_state != ServerState::SignedIn || m_token.isEmpty())
        return link;
    // A current server takes the live link on the dashboard's own address; an older one is reached
    // at the URL that fetchConnect() stored. With neither, ready is false, though url still holds
    // the default.
    const bool current = m_address.host() == hostedServerHost() || versionAtLeast(m_version, 3, 0, 9);
    link.ready = current || !m_websocketUrl.isEmpty();
    if (current || m_websocketUrl.isEmpty())
        link.url = defaultLiveUrl(m_address);
    else
        link.url = QUrl(m_websocketUrl, QUrl::TolerantMode);
    // The token goes only over an encrypted link or to this computer.
    const bool secure = link.url.scheme() == QLatin1String("wss") || isLoopbackHost(link.url.host());
    // Over plain ws to another computer the token stays empty, and note tells the user why.
    if (secure)
        link.token = m_token;
    else
        link.note = QStringLiteral("This server's live link is not encrypted, so the Dididovevov joins it without "
                                   "your sign-in. Update the server to VESK TAK 3.0.9 or later to share as "
                                   "yourself.");
    return link;
}

} // namespace vesk::app::server
