#pragma once

// Square raster tiles of catalogue basemaps for the 2D map canvas. A tile
// is answered at once from the memory cache (1,200 tiles, least recently
// used out first) or the disk cache; otherwise the answer is a null image,
// the tile is fetched in the background (at most six requests at a time,
// each tile requested once) and tileReady() announces its arrival. A tile
// that failed is not asked for again by this fetcher.
//
// The disk cache keeps only basemaps served by public tile servers: Google,
// keyed and unknown basemaps never reach the disk, and the constructor
// removes folders of any other name. Files are written whole or not at
// all. Tile bodies larger than 16 MiB are refused.
//
// GUI thread only.

#include "map/overlays/keys/ProviderServices.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;

namespace vesk::map::overlays {

class GoogleTiles;
class MapKeys;

class TileFetcher : public QObject {
    Q_OBJECT
public:
    struct TileKey {
        int zoom = 0;
        int x = 0;
        int y = 0; // from the north
        QString basemapId;
        bool operator==(const TileKey &other) const = default;
    };

    // With the given key store, Google client and services.
    TileFetcher(MapKeys &keys, GoogleTiles &google, ProviderServices services, QObject *parent = nullptr);

    // The tile when it can be had now, else a null image (and the tile is
    // queued unless it is in flight, queued or failed).
    QImage tile(const TileKey &key);
    // Drops queued requests that have not started.
    void clearQueue();
    // Tiles in flight plus queued.
    int pending() const;
    // Names of the cache folders the constructor removed.
    QStringList purgedCaches() const { return m_purged; }
    // The disk cache root.
    QString tilesFolder() const { return m_tilesFolder; }

    // True when the basemap's tiles may be kept on disk.
    static bool diskCacheAllowed(const QString &basemapId);
    // The disk file of a tile.
    QString tilePath(const TileKey &key) const;

signals:
    void tileReady();
    void activityChanged(int pending);
    void sourceProblem(const QString &basemapId, const QString &reason, int failures);

private:
    void init();
    void pump();
    // False when the key failed at once (it then takes no slot).
    bool start(const TileKey &key);
    void finished(QNetworkReply *reply, const TileKey &key);

    MapKeys &m_keys;
    GoogleTiles &m_google;
    ProviderServices m_services;
    QNetworkAccessManager *m_network = nullptr;
    QCache<TileKey, QImage> m_memory;
    QList<TileKey> m_queue;
    QHash<TileKey, bool> m_inFlight;
    QHash<TileKey, bool> m_failed;
    QString m_tilesFolder;
    QStringList m_purged;
    QHash<QString, int> m_failures;
};

size_t qHash(const TileFetcher::TileKey &key, size_t seed = 0);

} // namespace vesk::map::overlays
