/*
 * Finds a rough position in two steps: lookup() asks the web service, and if the request fails or
 * parseStartPlace() rejects the reply, it falls back to a table search by time zone id. Both ways
 * end in a StartPlace or in none, so the callback sees one kind of result. The table search is
 * binary and relies on timeZonePlaces being sorted in byte order, the order its comparison uses.
 */
#include "app/shell/StartLocation.h"

#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include "app/shell/AppConstants.h"
#include "app/shell/ShellRequest.h"
#include "app/shell/TimeZonePlaces.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::app::shell {
namespace {

// A time zone tells less than the service does, so its view is ten times wider: 1500 km against
// 150 km.
constexpr double kServiceRangeM = 150000;
constexpr double kTimeZoneRangeM = 1500000;
constexpr qint64 kMaxReplyBytes = base::fetchCapBytes(base::FetchKind::StartLocation);

QString textMember(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString().trimmed() : QString();
}

} // namespace

StartLocation::StartLocation(QObject *parent) : QObject(parent), m_network(vesk::base::net::makeNetworkAccess(this)) {}

void StartLocation::lookup(std::function<void(std::optional<StartPlace>)> callback, int timeoutMs)
{
    if (qEnvironmentVariableIsSet("VESK_NO_START_LOCATION")) {
        callback(std::nullopt);
        return;
    }
    QNetworkReply *reply = m_network->get(makeShellRequest(whereAmIUrl(), timeoutMs));
    vesk::base::net::capReply(reply, base::FetchKind::StartLocation);
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback)] {
        reply->deleteLater();
        std::optional<StartPlace> result;
        if (reply->error() == QNetworkReply::NoError) {
            // One byte past the cap tells a reply that is too long from one that just fits.
            const QByteArray body = reply->read(kMaxReplyBytes + 1);
            if (body.size() <= kMaxReplyBytes)
                result = parseStartPlace(body);
        }
        if (!result)
            result = m_timeZoneSource ? placeForTimeZone(m_timeZoneSource()) : placeFromSystemTimeZone();
        callback(result);
    });
}

std::optional<StartPlace> parseStartPlace(const QByteArray &reply)
{
    const QJsonObject object = QJsonDocument::fromJson(reply).object();
    const QJsonValue latValue = object.value(QLatin1String("lat"));
    const QJsonValue lonValue = object.value(QLatin1String("lon"));
    // Text that is not JSON gives an empty object and ends here too, as does a number sent as a
    // string.
    if (!latValue.isDouble() || !lonValue.isDouble())
        return std::nullopt;
    const double lat = latValue.toDouble();
    const double lon = lonValue.toDouble();
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 || std::fabs(lon) > 180)
        return std::nullopt;
    if (lat == 0 && lon == 0)
        return std::nullopt;
    QStringList parts;
    for (const char *name : {"city", "region", "country"}) {
        const QString part = textMember(object, name);
        // A city state whose three fields all read "Singapore" gets that label once, not three
        // times.
        if (!part.isEmpty() && !parts.contains(part, Qt::CaseSensitive))
            parts << part;
    }
    return StartPlace{lat, lon, kServiceRangeM, parts.join(QStringLiteral(", "))};
}

std::optional<StartPlace> placeFromSystemTimeZone() { return placeForTimeZone(QTimeZone::systemTimeZoneId()); }

std::optional<StartPlace> placeForTimeZone(const QByteArray &zoneId)
{
    // Compares the shared length first; on a tie the shorter id is smaller, so "Europe/Par" sorts
    // before "Europe/Paris".
    const auto less = [](const TimeZonePlace &row, const QByteArray &id) {
        const std::size_t rowLength = std::strlen(row.id);
        const std::size_t idLength = static_cast<std::size_t>(id.size());
        const int c = std::memcmp(row.id, id.constData(), std::min(rowLength, idLength));
        return c != 0 ? c < 0 : rowLength < idLength;
    };
    const auto it = std::lower_bound(timeZonePlaces.begin(), timeZonePlaces.end(), zoneId, less);
    // lower_bound gives the first row not below the id, which need not be the id itself; an
    // unknown or empty id is caught here.
    if (it == timeZonePlaces.end() || std::strlen(it->id) != static_cast<std::size_t>(zoneId.size()) ||
        std::memcmp(it->id, zoneId.constData(), static_cast<std::size_t>(zoneId.size())) != 0)
        return std::nullopt;
    return StartPlace{it->lat, it->lon, kTimeZoneRangeM, QString::fromLatin1(zoneId)};
}

QString whereAmIUrl() { return envOr("VESK_WHEREAMI_URL", webSiteUrl + QStringLiteral("/api/whereami")); }

} // namespace vesk::app::shell
