/*
 * Builds, limits and reads the workbench's web requests. startLimitedGet writes its limits onto
 * the reply as properties, and webFailure later reads them back, so a caller needs to pass on
 * nothing but the reply. Callers ask webFailure first and read the body afterwards, because one of
 * its checks counts unread bytes. Error texts go through addressForDisplay before they are shown.
 * The remaining functions are plain conversions without shared state: addresses into request URLs,
 * and answer bodies into layer lists, places, menu texts and frames.
 */
#include "app/workbench/WebRequests.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>
#include <string_view>

#include "app/shell/ShellRequest.h"
#include "base/BoundedJson.h"
#include "base/net/CappedReply.h"
#include "base/UrlText.h"

namespace vesk::app::workbench {

namespace {

const char *const timeoutProperty = "veskTimeoutMs";
const char *const maxBytesProperty = "veskMaxBytes";

QString tr(const char *text) { return QCoreApplication::translate("GisWorkbench", text); }

QString sizeText(qint64 bytes)
{
    // Only whole multiples are shown as MiB, so the limit is never rounded: 8388608 gives "8 MiB",
    // but 1572864 stays "1572864 bytes".
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return tr("%1 MiB").arg(bytes >> 20);
    return tr("%1 bytes").arg(bytes);
}

// Names of query items whose values are not shown.
bool secretItemName(const QString &name)
{
    const QString lower = name.toLower();
    // Matches anywhere in the name, so "apikey" and "access_token" are caught. It also hides
    // harmless items such as "author", which contains "auth".
    for (const char *word : {"key", "token", "secret", "pass", "pwd", "signature", "auth", "credential", "session"}) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// A text read as a number: its value when it is numeric and finite, else 0.
double textNumber(const QJsonValue &value)
{
    // The services this reads from send numbers as texts, so a bare JSON number counts as
    // unreadable and gives 0.
    if (!value.isString())
        return 0.0;
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    return ok && std::isfinite(number) ? number : 0.0;
}

} // namespace

QNetworkReply *startLimitedGet(QNetworkAccessManager *network, QNetworkRequest request, const WebLimits &limits,
                               base::FetchKind kind)
{
    // Qt restarts this timer whenever data moves, so it limits silence, not the total time; the
    // cap set below brings the overall deadline.
    request.setTransferTimeout(limits.timeoutMs);
    QNetworkReply *reply = network->get(request);
    reply->setProperty(timeoutProperty, limits.timeoutMs);
    reply->setProperty(maxBytesProperty, limits.maxBytes);
    // Held to the limit while it arrives (and to the deadline of its kind).
    base::FetchCap cap = base::fetchCap(kind);
    // The kind supplies the deadline, while the caller's size limit replaces the kind's own.
    cap.maxBytes = limits.maxBytes;
    vesk::base::net::capReply(reply, cap);
    return reply;
}

QString webFailure(QNetworkReply *reply)
{
    const qint64 maxBytes = reply->property(maxBytesProperty).toLongLong();
    // The cap checks come before the error code: a reply aborted for its size or deadline would
    // otherwise be reported below as a cancelled request, with the wrong reason.
    if (vesk::base::net::replyOverCap(reply))
        return tr("the answer is larger than %1").arg(sizeText(maxBytes));
    if (vesk::base::net::replyPastDeadline(reply))
        return vesk::base::net::capFailure(reply);
    // Also catches an oversized body that the cap did not flag. It sees only what is still unread,
    // so it must run before readAll.
    if (reply->bytesAvailable() > maxBytes)
        return tr("the answer is larger than %1").arg(sizeText(maxBytes));
    if (reply->error() == QNetworkReply::NoError)
        return QString();
    // Qt reports an expired transfer time-out as a cancelled operation, so both codes get the same
    // text. 20000 ms reads as "20 seconds", 1500 as "1.5".
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError) {
        const double seconds = reply->property(timeoutProperty).toInt() / 1000.0;
        return tr("no answer came within %1 seconds").arg(QString::number(seconds));
    }
    // Qt names the address in some of its texts, secrets and all.
    QString text = reply->errorString();
    // After a redirect the final address differs from the requested one, and Qt may spell either
    // in several ways, so each form of both is replaced.
    for (const QUrl &url : {reply->url(), reply->request().url()}) {
        const QString shown = addressForDisplay(url);
        for (const QString &form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()}) {
            if (!form.isEmpty())
                text.replace(form, shown);
        }
    }
    return text;
}

QString addressForDisplay(const QUrl &url)
{
    QUrl shown = url;
    shown.setPassword(QString());
    if (shown.hasQuery()) {
        QUrlQuery query(shown);
        QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
        bool changed = false;
        for (auto &item : items) {
            // The name is decoded before the test, so "%6Bey" is recognised as "key".
            if (secretItemName(QUrl::fromPercentEncoding(item.first.toUtf8()))) {
                item.second = QStringLiteral("***");
                changed = true;
            }
        }
        // The query is rebuilt only if something was masked; otherwise it keeps its original
        // spelling.
        if (changed) {
            QUrlQuery masked;
            masked.setQueryItems(items);
            shown.setQuery(masked.query(QUrl::FullyEncoded), QUrl::StrictMode);
        }
    }
    return shown.toDisplayString();
}

QString addressForDisplay(const QString &address) { return addressForDisplay(QUrl(address, QUrl::TolerantMode)); }

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString placeSearchBase() { return shell::envOr("VESK_PLACE_SEARCH_URL", QStringLiteral("https://nominatim.openstreetmap.org")); }

QString defaultTileTemplate()
{
    return shell::envOr("VESK_TILE_TEMPLATE_URL", QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
}

QUrl placeSearchUrl(const QString &base, const QString &text)
{
    QUrl url(base, QUrl::TolerantMode);
    QString path = url.path();
    // Trailing slashes go first, so a base ending in "/" does not produce "//search".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/search"));
    const QByteArray utf8 = text.toUtf8();
    // Encoded by hand because QUrlQuery leaves a plus sign as it is, which servers commonly read
    // as a space. An "&" in the search text must also be encoded, or it would start a new item.
    const std::string q = vesk::base::percentEncode(std::string_view(utf8.constData(), std::size_t(utf8.size())), "-._~");
    url.setQuery(QStringLiteral("q=") + QString::fromStdString(q) + QStringLiteral("&format=jsonv2&limit=8"), QUrl::StrictMode);
    return url;
}

QUrl wmsCapabilitiesUrl(const QString &address)
{
    QUrl url(address, QUrl::TolerantMode);
    QUrlQuery query(url);
    // Item names are case-sensitive in QUrlQuery, so both spellings are removed. Other items stay:
    // "map=a&request=GetMap" becomes "map=a&SERVICE=WMS&REQUEST=GetCapabilities".
    query.removeAllQueryItems(QStringLiteral("request"));
    query.removeAllQueryItems(QStringLiteral("REQUEST"));
    query.addQueryItem(QStringLiteral("SERVICE"), QStringLiteral("WMS"));
    query.addQueryItem(QStringLiteral("REQUEST"), QStringLiteral("GetCapabilities"));
    url.setQuery(query);
    return url;
}

WmsLayerList readWmsLayers(const QByteArray &capabilities)
{
    // Matches a layer only when Name directly follows its opening tag and Title follows Name. A
    // group without a name is passed over, but the search goes on inside it, so its named children
    // are still listed.
    static const QRegularExpression layer(QStringLiteral("<Layer[^>]*>\\s*<Name>([^<]+)</Name>\\s*<Title>([^<]*)</Title>"));
    WmsLayerList list;
    const QString text = QString::fromUtf8(capabilities);
    QRegularExpressionMatchIterator matches = layer.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString name = match.captured(1).trimmed();
        // Both lists grow together, so an index into labels also finds the name to request.
        list.names << name;
        list.labels << QStringLiteral("%1  \u2014  %2").arg(name, match.captured(2).trimmed());
    }
    return list;
}

std::vector<PlaceResult> readPlaceResults(const QByteArray &body)
{
    std::vector<PlaceResult> results;
    // The nesting is checked before the whole body goes to the JSON parser, so a deeply nested
    // answer yields no results.
    if (!vesk::base::jsonNestingWithin(std::string_view(body.constData(), std::size_t(body.size()))))
        return results;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // array() is empty for a document that failed to parse or holds an object, so those cases need
    // no branch of their own.
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject())
            continue;
        PlaceResult place;
        place.object = element.toObject();
        place.name = place.object.value(QLatin1String("display_name")).toString();
        place.lat = textNumber(place.object.value(QLatin1String("lat")));
        place.lon = textNumber(place.object.value(QLatin1String("lon")));
        place.box = place.object.value(QLatin1String("boundingbox")).toArray();
        results.push_back(std::move(place));
    }
    return results;
}

QString placeMenuText(const QString &name)
{
    if (name.size() <= 90)
        return name;
    // Never half a character: a pair of UTF-16 units stays whole or goes.
    qsizetype cut = 88;
    if (name.at(cut - 1).isHighSurrogate())
        --cut;
    return name.left(cut) + QStringLiteral("\u2026");
}

std::optional<std::array<double, 4>> placeFrame(const PlaceResult &place)
{
    if (place.box.size() != 4)
        return std::nullopt;
    // The box arrives as south, north, west, east but is returned as south, west, north, east.
    // Texts "46.0", "47.5", "7.0", "9.0" give {46, 7, 47.5, 9}.
    const double south = textNumber(place.box.at(0));
    const double north = textNumber(place.box.at(1));
    const double west = textNumber(place.box.at(2));
    const double east = textNumber(place.box.at(3));
    // The last two comparisons are needed because an inverted box has a negative span and would
    // pass the size limits. A box across the 180° meridian, west 179 and east -179, is refused
    // this way as well.
    if (north - south < 20.0 && east - west < 40.0 && south < north && west < east)
        return std::array<double, 4>{south, west, north, east};
    return std::nullopt;
}

} // namespace vesk::app::workbench
