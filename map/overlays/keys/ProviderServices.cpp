/*
 * Fills the record of provider addresses and rewrites URLs whose host has a configured route.
 * fromEnvironment fills hostRoutes and route reads it; both lower-case the host, so the lookup
 * ignores case. Without routes, URLs pass through untouched.
 */
#include "map/overlays/keys/ProviderServices.h"

#include "base/UrlText.h"
#include "base/Version.h"
#include "map/overlays/providers/KeyedServiceRoots.h"

#include <QDateTime>

namespace vesk::map::overlays {
namespace {

QString rootOf(KeyedService service) { return QString::fromStdString(keyedServiceRoot(service)); }

} // namespace

ProviderServices ProviderServices::fromEnvironment()
{
    ProviderServices services;
    services.bingRoot = rootOf(KeyedService::BingMaps);
    services.azureRoot = rootOf(KeyedService::AzureMaps);
    services.ionRoot = rootOf(KeyedService::CesiumIon);
    services.googleTilesRoot = rootOf(KeyedService::GoogleMapTiles);
    services.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    const QString routes = qEnvironmentVariable("VESK_PROVIDER_HOSTS");
    for (const QString &pair : routes.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Skips a pair with no "=" or with nothing before it.
        if (eq <= 0)
            continue;
        QString root = pair.mid(eq + 1).trimmed();
        // route appends the rest of the URL, path slash included, so a slash left here would be
        // doubled.
        while (root.endsWith(QLatin1Char('/')))
            root.chop(1);
        services.hostRoutes.insert(pair.left(eq).trimmed().toLower(), root);
    }
    return services;
}

QString ProviderServices::route(const QString &url) const
{
    if (hostRoutes.isEmpty())
        return url;
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0)
        return url;
    const qsizetype hostStart = schemeEnd + 3;
    qsizetype hostEnd = hostStart;
    while (hostEnd < url.size() && url[hostEnd] != QLatin1Char('/') && url[hostEnd] != QLatin1Char('?') &&
           url[hostEnd] != QLatin1Char('#'))
        ++hostEnd;
    QString host = url.mid(hostStart, hostEnd - hostStart).toLower();
    // Drops the port: "a.b:81" is looked up as "a.b". A bare IPv6 host such as "[::1]" ends in a
    // bracket, so its last colon is not taken for a port.
    if (const qsizetype colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0 && !host.endsWith(QLatin1Char(']')))
        host.truncate(colon);
    const auto found = hostRoutes.constFind(host);
    if (found == hostRoutes.constEnd())
        return url;
    // hostEnd lies after the port, so the old port goes with the old host.
    return *found + url.mid(hostEnd);
}

QString providerUserAgent()
{
    return QStringLiteral("VESKGIS/") + QString::fromLatin1(vesk::base::kProgramVersion) +
           QStringLiteral(" (+https://quorvale.app)");
}

QString encodeQueryValue(const QString &text)
{
    return QString::fromStdString(vesk::base::percentEncode(text.toUtf8().toStdString(), "-._~"));
}

} // namespace vesk::map::overlays
