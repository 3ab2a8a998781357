/*
 * Supplies the addresses, User-Agent and attribution of the offline downloads, reading the
 * environment anew at each call that has an override.
 */
#include "offline/OfflineServices.h"

#include <QtGlobal>

namespace vesk::offline {

namespace {

// The program's web site; the same address the shell names in its own
// requests.
const char kWebSite[] = "https://quorvale.app";
const char kPackageIndex[] = "https://packages.quorvale.app/packages/index.json";
const char kTerrainTiles[] = "https://tiles.mapterhorn.com/{z}/{x}/{y}.webp";

QString envOr(const char *name, const char *fallback)
{
    // An unset variable and one set to nothing both read as empty, so both give the fallback.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

} // namespace

QString offlineUserAgent() { return QStringLiteral("QUORVALE-Desktop (+") + QString::fromUtf8(kWebSite) + QStringLiteral(")"); }

QString packageIndexAddress() { return envOr("VESK_PACKAGE_INDEX", kPackageIndex); }

QString terrainTileTemplate() { return envOr("VESK_TERRAIN_TILES", kTerrainTiles); }

QString areaTileTemplate(const QString &catalogueTemplate)
{
    const QString origin = qEnvironmentVariable("VESK_AREA_TILE_HOST");
    if (origin.isEmpty())
        return catalogueTemplate;
    const qsizetype scheme = catalogueTemplate.indexOf(QStringLiteral("://"));
    if (scheme < 0)
        return catalogueTemplate;
    // The search starts behind "://", or its own slashes would pass for the path. With "://" at
    // index 5 it starts at 8, the first character of the host. The kept path brings its leading
    // slash, so the origin should end without one.
    const qsizetype path = catalogueTemplate.indexOf(QLatin1Char('/'), scheme + 3);
    return origin + (path < 0 ? QString() : catalogueTemplate.mid(path));
}

QString terrainAttribution() { return QStringLiteral("© Mapterhorn DEM"); }

} // namespace vesk::offline
