/*
 * Stores, finds, migrates and tests provider keys, and strips them from failure texts. key reads
 * m_cache first, then the secret store, then plain settings; setKey and migratePlainKeys update
 * the cache together with the store, since key does not look at the store again for a cached
 * provider. check picks a URL that needs the key and requestCheck judges the reply, while Google
 * keys go through GoogleTiles. The masking functions near the end serve both classes.
 */
#include "map/overlays/keys/MapKeys.h"

#include "base/Utf8Text.h"

#include "base/BoundedJson.h"
#include "base/net/NetworkAccess.h"
#include "base/secrets/SecretStore.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/catalogue/MapServiceUrls.h"
#include "map/overlays/keys/BoundedReply.h"
#include "map/overlays/keys/GoogleTiles.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>

#include <memory>

namespace vesk::map::overlays {
namespace {

constexpr qint64 kMaxReplyBytes = base::fetchCapBytes(base::FetchKind::ProviderCheck);

// Numbers, objects and null give empty text, so the callers treat them like an absent member.
QString jsonText(const nlohmann::json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return {};
}

} // namespace

MapKeys::MapKeys(ProviderServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_network(vesk::base::net::makeNetworkAccess(this))
{}

MapKeys::~MapKeys() = default;

// Building the client connects it to this object's changed signal. As a child it is deleted along
// with this object, and it works on its own copy of the services.
GoogleTiles &MapKeys::google()
{
    if (!m_google)
        m_google = new GoogleTiles(*this, m_services, this);
    return *m_google;
}

// "bing" gives "mapKeys/bing". Google's name lies outside that group, which is why
// migratePlainKeys looks for it separately.
QString MapKeys::settingsKey(const QString &provider)
{
    if (provider == QLatin1String("google"))
        return QStringLiteral("google/tilesKey");
    return QStringLiteral("mapKeys/") + provider;
}

// Sealed keys are found again by this name, so changing the prefix would orphan those already
// stored.
QString MapKeys::secretName(const QString &provider) { return QStringLiteral("map-key ") + provider; }

// Empty results are cached as well, so a provider without a key costs one lookup in the stores
// rather than one per call. A sealed entry wins over a plain one, even when its text is blank.
QString MapKeys::key(const QString &provider) const
{
    if (const auto cached = m_cache.constFind(provider); cached != m_cache.constEnd())
        return *cached;
    QString result;
    if (const std::optional<QByteArray> sealed = vesk::base::secrets::loadSecret(secretName(provider))) {
        result = QString::fromUtf8(*sealed).trimmed();
    } else {
        // A key left in plain settings by an older version: read it, and move
        // it into the secret store when that can keep it.
        QSettings settings;
        const QString plain = settings.value(settingsKey(provider)).toString().trimmed();
        if (!plain.isEmpty()) {
            result = plain;
            // The plain copy goes once the store has accepted the key. If the store fails, the key
            // stays in settings and is still returned, and a later run tries again.
            if (vesk::base::secrets::storeSecret(secretName(provider), plain.toUtf8())) {
                settings.remove(settingsKey(provider));
                settings.sync();
            }
        }
    }
    m_cache.insert(provider, result);
    return result;
}

int MapKeys::migratePlainKeys()
{
    QSettings settings;
    // Names are gathered before the loop, because the loop removes entries as it goes.
    QStringList providers;
    if (settings.contains(settingsKey(QStringLiteral("google"))))
        providers << QStringLiteral("google");
    settings.beginGroup(QStringLiteral("mapKeys"));
    providers += settings.childKeys();
    // The group must be closed here: settingsKey returns full names, which would otherwise be
    // looked up below "mapKeys".
    settings.endGroup();
    int moved = 0;
    for (const QString &provider : providers) {
        const QString name = settingsKey(provider);
        const QString plain = settings.value(name).toString().trimmed();
        // A key already sealed is kept, and the plain one is dropped without being compared.
        bool sealed = vesk::base::secrets::loadSecret(secretName(provider)).has_value();
        if (!sealed && !plain.isEmpty()) {
            sealed = vesk::base::secrets::storeSecret(secretName(provider), plain.toUtf8());
            if (sealed)
                m_cache.insert(provider, plain);
        }
        // A blank entry holds nothing to keep, so it is removed and counted too. An entry the
        // store refused fails both tests and stays.
        if (sealed || plain.isEmpty()) {
            settings.remove(name);
            ++moved;
        }
    }
    settings.sync();
    return moved;
}

bool MapKeys::setKey(const QString &provider, const QString &key)
{
    const QString trimmed = key.trimmed();
    bool stored = true;
    {
        // The plain copy goes first, whatever happens to the new key. Otherwise a later run,
        // finding nothing sealed, would fall back to the old plain one in key.
        QSettings settings;
        settings.remove(settingsKey(provider));
        settings.sync();
    }
    if (trimmed.isEmpty()) {
        vesk::base::secrets::removeSecret(secretName(provider));
        m_cache.insert(provider, QString());
    } else {
        stored = vesk::base::secrets::storeSecret(secretName(provider), trimmed.toUtf8());
        // After a failed store the earlier sealed key is removed as well, so that the old key does
        // not return on the next run while the cache says there is none.
        if (!stored)
            vesk::base::secrets::removeSecret(secretName(provider));
        m_cache.insert(provider, stored ? trimmed : QString());
    }
    // Sent after store and cache are settled, so a slot that calls key sees the new state.
    emit changed(provider);
    return stored;
}

void MapKeys::check(const QString &provider, const QString &key, Done done)
{
    const QString trimmed = key.trimmed();
    const QString encoded = encodeQueryValue(trimmed);
    if (provider == QLatin1String("google")) {
        google().check(trimmed, std::move(done));
        return;
    }
    QString url;
    if (provider == QLatin1String("bing")) {
        url = m_services.bingRoot + QStringLiteral("/REST/v1/Imagery/Metadata/Aerial?output=json&key=") + encoded;
    } else if (provider == QLatin1String("azure")) {
        url = m_services.azureRoot +
              QStringLiteral("/map/tileset?api-version=2024-04-01&tilesetId=microsoft.base.road&subscription-key=") + encoded;
    } else if (provider == QLatin1String("ion")) {
        url = m_services.ionRoot + QStringLiteral("/v1/assets/2/endpoint?access_token=") + encoded;
    } else {
        // Providers without a check address above are tested with a tile of their first web
        // basemap; route lets a configured host stand in for the real one.
        for (const BasemapSpec *entry : basemapsForProvider(provider.toStdString())) {
            if (entry->isWeb()) {
                url = m_services.route(QString::fromStdString(insertProviderKey(entry->tileUrl(2, 1, 1), trimmed.toStdString())));
                break;
            }
        }
    }
    // Still empty for a provider that has no web basemap in the catalogue.
    if (url.isEmpty()) {
        done(QStringLiteral("There is nothing to check this key against."));
        return;
    }
    requestCheck(QUrl(url, QUrl::TolerantMode), provider, trimmed, std::move(done));
}

// Judges by HTTP status first: 0 means unreachable, and a status outside 200 to 299 is a refusal,
// redirects that were not followed included. For providers other than Bing a 2xx status is enough
// and the body is not looked at.
void MapKeys::requestCheck(const QUrl &url, const QString &provider, const QString &key, Done done)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, providerUserAgent());
    request.setTransferTimeout(m_services.checkTimeoutMs);
    keepRedirectsAtHome(request);
    QNetworkReply *reply = m_network->get(request);
    limitReplySize(reply, base::FetchKind::ProviderCheck);
    connect(reply, &QNetworkReply::finished, this, [reply, provider, key, done = std::move(done)] {
        reply->deleteLater();
        const QByteArray body = replyTooLarge(reply) || !reply->isOpen() ? QByteArray() : reply->read(kMaxReplyBytes);
        const int status = replyStatus(reply);
        const QString name = providerDisplayName(provider);
        if (status == 0) {
            done(QStringLiteral("Could not reach %1: %2").arg(name, redactKey(noAnswerReason(reply), key)));
            return;
        }
        if (status < 200 || status > 299) {
            // A 401 without usable text ends the sentence as "(HTTP 401).", while with text the
            // dot gives way to a colon and the detail. The detail is redacted because a server may
            // echo the key.
            const QString detail = redactKey(replyErrorText(body), key);
            done(QStringLiteral("%1 refused this key (HTTP %2)%3")
                     .arg(name, QString::number(status), detail.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + detail));
            return;
        }
        // For Bing a 2xx status is not enough: the body must carry ValidCredentials, and one that
        // does not parse ends as "no answer".
        if (provider == QLatin1String("bing")) {
            QString code;
            if (const auto json = vesk::base::parseBoundedJson(std::string_view(body.constData(), size_t(body.size())));
                json && json->is_object()) {
                if (const auto member = json->find("authenticationResultCode"); member != json->end())
                    code = jsonText(*member);
            }
            if (code == QLatin1String("ValidCredentials")) {
                done(QString());
            } else {
                done(QStringLiteral("Bing Maps did not accept this key (%1).")
                         .arg(code.isEmpty() ? QStringLiteral("no answer") : redactKey(code, key)));
            }
            return;
        }
        done(QString());
    });
}

// With the key "a/b" this masks "a/b", "a%2Fb" and "a%2fb".
QString maskKey(const QString &text, const QString &key)
{
    QString out = text;
    // QString::replace with an empty search text would insert the mask between the characters.
    if (!key.isEmpty()) {
        out.replace(key, QStringLiteral("<key>"));
        const QString encoded = encodeQueryValue(key);
        if (encoded != key) {
            out.replace(encoded, QStringLiteral("<key>"));
            // The same with lower-case hexadecimal digits, as some servers
            // echo them.
            QString lower = encoded;
            // Lower-cases just the two digits after a percent sign, so capitals in the rest of the
            // key still match. A percent sign here starts an escape, because encoding turns a
            // literal one into %25.
            for (qsizetype i = 0; i + 2 < lower.size(); ++i) {
                if (lower[i] == QLatin1Char('%')) {
                    lower[i + 1] = lower[i + 1].toLower();
                    lower[i + 2] = lower[i + 2].toLower();
                }
            }
            out.replace(lower, QStringLiteral("<key>"));
        }
    }
    return out;
}

QString redactKey(const QString &text, const QString &key)
{
    // Masks before cutting: a key split by the 300-character limit would no longer match, and its
    // front part would remain.
    QString out = maskKey(text, key).simplified();
    const QStringView view(out);
    out.truncate(qsizetype(vesk::base::utf16PrefixLength({view.utf16(), std::size_t(view.size())}, 300)));
    return out;
}

// Tries the known shapes of an error body in turn. An error object without message text falls
// through: {"error":{"code":401},"message":"bad key"} gives "bad key".
QString replyErrorText(const QByteArray &body)
{
    const QByteArray bounded = body.left(kMaxReplyBytes);
    if (const auto json = vesk::base::parseBoundedJson(std::string_view(bounded.constData(), size_t(bounded.size())));
        json && json->is_object()) {
        if (const auto error = json->find("error"); error != json->end()) {
            if (error->is_object()) {
                if (const auto message = error->find("message"); message != error->end() && !jsonText(*message).isEmpty())
                    return jsonText(*message);
            } else if (error->is_string()) {
                return jsonText(*error);
            }
        }
        for (const char *name : {"message", "errorMessage", "error_description", "statusDescription"}) {
            if (const auto member = json->find(name); member != json->end() && !jsonText(*member).isEmpty())
                return jsonText(*member);
        }
        if (const auto details = json->find("errorDetails"); details != json->end() && details->is_array() && !details->empty()) {
            const nlohmann::json &first = details->front();
            // A first entry that is not a string is shown as its JSON text.
            return first.is_string() ? jsonText(first) : QString::fromStdString(first.dump());
        }
    }
    // JSON without a known error member also arrives here and is returned as it came, apart from
    // trimming.
    const QString text = QString::fromUtf8(bounded).trimmed();
    // The empty result makes requestCheck end its sentence with a dot instead of quoting page
    // markup.
    if (text.startsWith(QLatin1Char('<')))
        return {};
    return text;
}

QString providerDisplayName(const QString &provider)
{
    if (const ProviderKeyHelp *help = findProviderKeyHelp(provider.toStdString()))
        return QString::fromStdString(help->name);
    return provider;
}

QString keyedBasemapTitles(const QString &provider)
{
    QStringList titles;
    for (const BasemapSpec *entry : basemapsForProvider(provider.toStdString()))
        titles << QString::fromStdString(entry->title);
    return titles.join(QStringLiteral(", "));
}

} // namespace vesk::map::overlays
