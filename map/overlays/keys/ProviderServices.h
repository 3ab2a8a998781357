#pragma once

// The outside services behind keyed basemaps, handed to the key store, the
// Google session client and the tile fetcher as one record. Every address
// is a service root (scheme, host and optional port, no trailing "/") with a
// VESK_ environment override, so tests point them at 127.0.0.1.

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>

class QNetworkAccessManager;

namespace vesk::map::overlays {

struct ProviderServices {
    QString bingRoot;        // Bing Maps REST services      (VESK_BING_MAPS_URL)
    QString azureRoot;       // Azure Maps REST services     (VESK_AZURE_MAPS_URL)
    QString ionRoot;         // Cesium ion REST API          (VESK_ION_API_URL)
    QString googleTilesRoot; // Google Map Tiles API         (VESK_GOOGLE_TILES_URL)
    // Transfer time-outs: the key checks and the Google session requests.
    int checkTimeoutMs = 20000;
    int sessionTimeoutMs = 20000;
    // Milliseconds since 1970-01-01 UTC.
    std::function<int64_t()> nowMs;
    // Tile hosts served from elsewhere: host → root ("http://127.0.0.1:8080").
    // From VESK_PROVIDER_HOSTS, "host=root" pairs separated by ";".
    QHash<QString, QString> hostRoutes;

    // The URL with its scheme, host and port replaced by the route of its
    // host, when there is one; otherwise unchanged.
    QString route(const QString &url) const;

    // The public roots, each replaced by its variable when that is set and
    // not empty; the system clock.
    static ProviderServices fromEnvironment();
};

// "VESKGIS/<version> (+<web site>)", the User-Agent of key checks and tiles.
QString providerUserAgent();

// Every byte other than ASCII letters, digits, "-", ".", "_" and "~" as %XX
// with upper-case hexadecimal digits (a URL query value).
QString encodeQueryValue(const QString &text);

} // namespace vesk::map::overlays
