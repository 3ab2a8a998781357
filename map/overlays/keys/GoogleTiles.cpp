/*
 * Turns the stored Google key into tile URL templates by way of session tokens. request answers
 * from the cache when it can; otherwise createSession posts a JSON body, and the finished reply
 * either fills m_sessions and raises ready, or raises failed with a sentence from
 * explainGoogleRefusal. m_pending keeps a second call for the same type from starting a second
 * post. Callers wait for ready and then read tileTemplate, which is empty without a usable
 * session. check shares createSession but leaves both tables alone.
 */
#include "map/overlays/keys/GoogleTiles.h"

#include "base/BoundedJson.h"
#include "base/net/NetworkAccess.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/keys/BoundedReply.h"
#include "map/overlays/keys/MapKeys.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <charconv>

namespace vesk::map::overlays {
namespace {

// limitReplySize is given the same fetch kind, so the reading bound and the reply limit follow one
// setting.
constexpr qint64 kMaxReplyBytes = base::fetchCapBytes(base::FetchKind::ProviderCheck);
constexpr qint64 kFreshMarginMs = 600000;
// One day, counted from now, for a session whose expiry text cannot be used.
constexpr qint64 kDefaultValidityMs = 86400000;

// A non-object, an absent member and a member that is not a string come back alike as empty text,
// so callers need a single test.
QString jsonText(const nlohmann::json &object, const char *name)
{
    if (!object.is_object())
        return {};
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string())
        return {};
    return QString::fromStdString(member->get<std::string>());
}

// A filled result holds a JSON object, so callers may search it for members without testing its
// type.
std::optional<nlohmann::json> parseObject(const QByteArray &body)
{
    auto json = vesk::base::parseBoundedJson(std::string_view(body.constData(), size_t(body.size())));
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

} // namespace

GoogleTiles::GoogleTiles(MapKeys &keys, ProviderServices services, QObject *parent)
    : QObject(parent), m_keys(keys), m_services(std::move(services)), m_network(vesk::base::net::makeNetworkAccess(this))
{
    // Calling an empty std::function throws, so a record without a clock gets the system clock
    // before isFresh can use it.
    if (!m_services.nowMs)
        m_services.nowMs = ProviderServices::fromEnvironment().nowMs;
    // MapKeys also emits changed when the same key is saved again, so that drops the sessions too.
    connect(&m_keys, &MapKeys::changed, this, [this](const QString &provider) {
        if (provider == QLatin1String("google"))
            m_sessions.clear();
    });
}

QString GoogleTiles::key() const { return m_keys.key(QStringLiteral("google")); }

// With an expiry of 10000000 ms a session counts as fresh up to 9399999 ms. Comparing the key as
// well turns away a session whose request began before the key was changed.
bool GoogleTiles::isFresh(const Session &session) const
{
    return session.key == key() && m_services.nowMs() < session.expiresAtMs - kFreshMarginMs;
}

QString GoogleTiles::tileTemplate(const QString &type) const
{
    const auto found = m_sessions.constFind(type);
    if (found == m_sessions.constEnd() || !isFresh(*found))
        return {};
    const QString url = QString::fromStdString(googleTileUrl(found->session.toStdString(), found->key.toStdString()));
    // The catalogue writes Google's public host; a configured root replaces it.
    const QString publicRoot = QStringLiteral("https://tile.googleapis.com");
    // Path and query are kept from the catalogue's URL; just the leading host text gives way to
    // the root.
    if (url.startsWith(publicRoot))
        return m_services.googleTilesRoot + url.mid(publicRoot.size());
    return url;
}

void GoogleTiles::request(const QString &type)
{
    const QString k = key();
    if (k.isEmpty()) {
        emit failed(type, QStringLiteral("No Google Maps Platform key has been entered."));
        return;
    }
    if (!tileTemplate(type).isEmpty()) {
        emit ready(type);
        return;
    }
    // The running request answers this caller as well, since its signal carries the type.
    if (m_pending.value(type, false))
        return;
    m_pending.insert(type, true);
    createSession(type, k, [this, type, k](const QString &session, qint64 expiresAtMs, const QString &error) {
        // Cleared before the signals go out, so a slot that calls request again on failure starts
        // a new post instead of being dropped as a duplicate.
        m_pending.remove(type);
        if (error.isEmpty()) {
            // Stored with the key that was sent, not the one current now, because isFresh compares
            // the two.
            m_sessions.insert(type, Session{session, k, expiresAtMs});
            emit ready(type);
        } else {
            emit failed(type, error);
        }
    });
}

void GoogleTiles::check(const QString &key, CheckDone done)
{
    createSession(QStringLiteral("satellite"), key.trimmed(),
                  [done = std::move(done)](const QString &, qint64, const QString &error) { done(error); });
}

void GoogleTiles::createSession(const QString &type, const QString &key, SessionDone done)
{
    const QLocale locale;
    QString language = locale.bcp47Name();
    language.replace(QLatin1Char('_'), QLatin1Char('-'));
    // A tag without a hyphen, such as "en", is replaced whole by en-US.
    if (!language.contains(QLatin1Char('-')))
        language = QStringLiteral("en-US");
    QString region = QLocale::territoryToCode(locale.territory());
    if (region.isEmpty())
        region = QStringLiteral("US");
    const std::string body = googleSessionBody(type.toStdString(), language.toStdString(), region.toStdString());

    // Encoding keeps a "&" or "#" in a typed key from ending the query value early.
    QNetworkRequest request(QUrl(m_services.googleTilesRoot + QStringLiteral("/v1/createSession?key=") + encodeQueryValue(key)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A session request that hangs ends as a failure rather than waiting for ever.
    request.setTransferTimeout(m_services.sessionTimeoutMs);
    keepRedirectsAtHome(request);
    QNetworkReply *reply = m_network->post(request, QByteArray::fromStdString(body));
    limitReplySize(reply, base::FetchKind::ProviderCheck);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, done = std::move(done)] {
        // Deletion waits for the event loop, so the reply stays readable for the rest of this
        // handler.
        reply->deleteLater();
        // An oversized or closed reply is read as no bytes, which leaves session empty and leads
        // into the failure branch.
        const QByteArray bytes = replyTooLarge(reply) || !reply->isOpen() ? QByteArray() : reply->read(kMaxReplyBytes);
        const auto json = parseObject(bytes);
        const QString session = json ? jsonText(*json, "session") : QString();
        const int status = replyStatus(reply);
        // A token alone is not enough: a body with a session but a status of 400 or above still
        // counts as refused, and status 0 as unreachable.
        if (session.isEmpty() || status >= 400 || status == 0) {
            const QString why = noAnswerReason(reply);
            const QString fallback = status != 0 ? QStringLiteral("Google refused the session")
                                                 : QStringLiteral("Could not reach Google: %1").arg(why);
            // The key is part of the request URL, so an error text could quote it. Masking comes
            // last to cover Google's message and the fallback alike.
            done(QString(), 0, maskKey(explainGoogleRefusal(status, bytes, fallback), key));
            return;
        }
        const std::string expiry = jsonText(*json, "expiry").toStdString();
        qint64 seconds = 0;
        const auto [end, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), seconds);
        // The number must fill the whole text: "1700000000" becomes 1700000000000 ms, while "17s"
        // or an empty text takes the one-day default. The upper bound keeps the multiplication by
        // 1000 from overflowing.
        const bool usable = ec == std::errc() && end == expiry.data() + expiry.size() && seconds > 0 &&
                            seconds < std::numeric_limits<qint64>::max() / 1000;
        done(session, usable ? seconds * 1000 : m_services.nowMs() + kDefaultValidityMs, QString());
    });
}

QString explainGoogleRefusal(int status, const QByteArray &body, const QString &fallback)
{
    QString message;
    QString reason;
    if (const auto json = parseObject(body.left(kMaxReplyBytes))) {
        if (const auto error = json->find("error"); error != json->end() && error->is_object()) {
            message = jsonText(*error, "message");
            if (const auto details = error->find("details"); details != error->end() && details->is_array()) {
                // The first entry carrying a reason wins; entries without one are passed over.
                for (const nlohmann::json &detail : *details) {
                    reason = jsonText(detail, "reason");
                    if (!reason.isEmpty())
                        break;
                }
            }
        }
    }
    // Must come before the broader test for API_KEY_ and _BLOCKED further down, which this reason
    // would also fit and which gives different advice.
    if (reason == QLatin1String("API_KEY_SERVICE_BLOCKED"))
        return QStringLiteral(
            "This key is not allowed to use Google's Map Tiles API, the only Google service that delivers map tiles to "
            "desktop apps. Google's demo keys never include it. For a normal key, add the Map Tiles API to the key's API "
            "restrictions in Google Cloud Console.");
    // The phrases catch replies that carry a message but no reason.
    if (reason == QLatin1String("SERVICE_DISABLED") || message.contains(QLatin1String("has not been used in project")) ||
        message.contains(QLatin1String("it is disabled")))
        return QStringLiteral(
            "The Map Tiles API is not enabled in this key's Google Cloud project. Enable it under APIs & Services > "
            "Library > Map Tiles API, then try again.");
    if (reason == QLatin1String("BILLING_DISABLED") || message.contains(QLatin1String("billing"), Qt::CaseInsensitive))
        return QStringLiteral(
            "Google needs a billing account on this key's project before the Map Tiles API works. Google bills only "
            "past its free monthly allowance.");
    if (reason == QLatin1String("API_KEY_INVALID") || message.contains(QLatin1String("API key not valid")))
        return QStringLiteral("Google says this is not a valid API key. Check that it was copied whole.");
    if (reason.startsWith(QLatin1String("API_KEY_")) && reason.endsWith(QLatin1String("_BLOCKED")))
        return QStringLiteral(
            "This key is restricted to particular websites, apps or addresses, so Google refuses it here. Set its "
            "application restriction to None, or to this computer's IP address.");
    if (!message.isEmpty())
        return message;
    if (status < 1)
        return fallback;
    // Both texts go into one arg call, so a "%2" inside the fallback is not taken for a
    // placeholder. Status 500 gives "Google refused the session (HTTP 500)".
    return QStringLiteral("%1 (HTTP %2)").arg(fallback, QString::number(status));
}

} // namespace vesk::map::overlays
