#include "offline/OfflineServices.h"

#include <QtGlobal>

namespace vesk::app {

namespace {

// The program's web site; the same address the shell names in its own
// requests.
const char kWebSite[] = "https://quorvale.app";
const char kPackageIndex[] = "https://packages.quorvale.app/packages/index.json";
const char kTerrainTiles[] = "https://tiles.mapterhorn.com/{z}/{x}/{y}.webp";

QString envOr(const char *name, const char *fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

} // namespace

QString offlineUserAgent()
{
    return QStringLiteral("QUORVALE-Desktop (+") + QString::fromUtf8(kWebSite) + QStringLiteral(")");
}

QString packageIndexAddress() { return envOr("VESK_PACKAGE_INDEX", kPackageIndex); }

QString terrainTileTemplate() { return envOr("VESK_TERRAIN_TILES", kTerrainTiles); }

QString terrainAttribution() { return QStringLiteral("© Mapterhorn DEM"); }

} // namespace vesk::app
