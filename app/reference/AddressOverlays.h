#pragma once

// Address points (house number, street, unit, city, region, postcode,
// country) around the view centre when the camera is close to the ground,
// from the address tiles an object store publishes as one PMTiles archive
// per release, and the address nearest a point of the map. The newest
// release is found in the store's listing (checked again every seven days);
// every range read is kept on disk per release, tiles the archive lacks
// leave ".none" markers, and tiles cached under older releases still serve.
//
// Limits: tiles of zoom 14 only, from view zoom 16 on, at most 12 per view;
// at most 64 decoded tiles held beyond those in view; the listing is read
// once (no further pages) and at most 4 MiB of it; heads whose zooms lie
// outside 0 … 26 or whose root directory lies past the first 16,384 bytes
// are refused; directories inflate to 8 MiB, tiles to 16 MiB; three leaf
// levels below the root. Used on the GUI thread.
//
// Offline use: saveArea makes sure every zoom-14 tile of a box lies in the
// disk cache (its bytes, or its absent marker) so that the area's points
// show without a connection. At most 40,000 tiles per save, at most 6
// fetches at once; tiles already on disk cost no request.

#include "app/reference/LoadWaiters.h"
#include "app/reference/ReferenceOverlay.h"
#include "style/VectorTileDecoder.h"
#include "style/pmtiles/PmTilesDirectory.h"
#include "style/pmtiles/PmTilesHeader.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QNetworkAccessManager;
class QSettings;

namespace vesk::app::reference {

struct AddressPoint {
    double lat = 0.0, lon = 0.0;
    QString number;
    QString title;
    QString text;
};

// The first line (into `title`, may be null) and the whole text of one
// address feature's properties.
QString describeAddress(const vesk::style::TileFeature &feature, QString *title);
// The release names a store listing holds ("2025-06-25.1": a date and a
// whole number), newest first. Reads at most the first 4 MiB.
QStringList listedReleases(const QByteArray &listing);
// Whether `s` is a release name as above.
bool isReleaseName(QStringView s);
// The most of a store listing that is read.
inline constexpr qsizetype kMaxListingBytes = 4 * 1024 * 1024;

class AddressOverlays : public ReferenceOverlay {
    Q_OBJECT
public:
    struct TileKey {
        std::int32_t x = 0, y = 0; // at zoom 14
        friend auto operator<=>(const TileKey &, const TileKey &) = default;
    };

    struct Services {
        QString storeBase; // the object store, without a trailing slash
        QByteArray userAgent;
        QString cacheDirectory;                   // "address-cache" in the user's data folder
        QSettings *settings = nullptr;            // null: the program's settings
        std::function<qint64()> nowSeconds;       // seconds since 1970; null: the clock
        QNetworkAccessManager *network = nullptr; // null: one of the overlay's own
    };

    static constexpr int kZoom = 14;
    static constexpr int kMaxWanted = 12;
    static constexpr std::size_t kMaxHeld = 64;

    AddressOverlays(vesk::app::workbench::GisWorkbench *workbench, vesk::app::globe::GlobeView *globe, QObject *parent);
    AddressOverlays(OverlayHooks hooks, Services services, QObject *parent);
    ~AddressOverlays() override;

    // The program's store (VESK_ADDRESS_STORE replaces it), cache and clock.
    static Services programServices();

    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    std::optional<std::pair<QString, QString>> nearestAddress(double lat, double lon, double radiusPixels) const;
    QString release() const { return m_release; }
    std::vector<TileKey> tilesForView() const;
    bool isEmptyTile(const TileKey &key) const { return m_emptyTiles.count(key) > 0; }
    // No refresh is due, no tile, head or listing is on its way, and every
    // tile the view wants is here (or known to be empty).
    bool idle() const;

    static constexpr int kMaxSaveTiles = 40000;
    static constexpr int kSaveFetches = 6;
    // The zoom-14 tiles covering the box (columns and rows held to the
    // grid); 0 for a box whose west lies east of its east or whose north
    // lies south of its south. No limit is applied here.
    static int tilesInBox(double south, double west, double north, double east);
    // Saves every tile of the box for offline use, first stopping a running
    // save. `progress(processed, total)` follows each answered tile, from 1
    // to total; `done(succeeded, total, text)` comes once at the end, with
    // an empty text when every tile was stored or found absent, else
    // "N tiles could not be fetched". A box of more than 40,000 tiles is
    // refused at once through `done` (no progress). Both may come before
    // saveArea returns. A stopped or replaced save calls neither again.
    void saveArea(double south, double west, double north, double east, std::function<void(int processed, int total)> progress,
                  std::function<void(int succeeded, int total, const QString &text)> done);
    // Stops the running save without calling its callbacks; fetches on
    // their way still store what they bring.
    void cancelSave();
    bool isSaving() const { return m_saveRunning; }

private:
    using Waiter = std::function<void()>;
    bool isShowing() const override { return m_enabled; }
    void refresh() override;
    double currentZoom() const;
    void updateLayer();
    void loadTile(const TileKey &key);
    void applyTile(const TileKey &key, const QByteArray &bytes);
    void fetchTile(const TileKey &key, std::function<void(const QByteArray &bytes, bool absent)> done);
    void withDirectories(Waiter then);
    void readHead(bool retried);
    void resolveEntry(std::uint64_t tileId, const std::vector<vesk::style::DirectoryEntry> &entries, int depth,
                      std::function<void(std::optional<vesk::style::DirectoryEntry>, bool settled)> done);
    void fetchRange(std::uint64_t offset, std::uint64_t length, const QString &cacheName,
                    std::function<void(const QByteArray &)> done);
    void withReleaseList(Waiter then);
    void maybeRecheckRelease();
    void reportUnavailable(const QString &reason);
    QString cachedTilePath(const TileKey &key, bool *absent) const;
    void markTileAbsent(const TileKey &key);
    QStringList cachedReleases() const;
    QSettings &settings() const;
    qint64 now() const;
    void endDirectoryLoad();
    void pumpSave();
    void saveAnswered(std::int32_t generation, const QByteArray &bytes, bool absent);

    Services m_services;
    QNetworkAccessManager *m_network = nullptr;
    bool m_enabled = false;
    QString m_release;
    QString m_archiveUrl;
    LoadWaiters m_releaseList;
    std::optional<vesk::style::Header> m_header;
    std::vector<vesk::style::DirectoryEntry> m_rootEntries;
    std::map<std::uint64_t, std::vector<vesk::style::DirectoryEntry>> m_leafDirectories;
    LoadWaiters m_directories;
    std::map<TileKey, std::vector<AddressPoint>> m_tiles;
    std::set<TileKey> m_pending;
    std::set<TileKey> m_emptyTiles;
    std::set<TileKey> m_asked; // every tile asked for in this session
    std::vector<TileKey> m_wanted;
    std::vector<AddressPoint> m_visible;
    bool m_unavailableReported = false;
    bool m_releaseChecked = false;
    std::unique_ptr<QSettings> m_ownSettings;

    // The offline save job.
    bool m_saveRunning = false;
    std::vector<TileKey> m_saveQueue; // taken from the back
    std::int32_t m_saveTotal = 0;
    std::int32_t m_saveProcessed = 0;
    std::int32_t m_saveSucceeded = 0;
    std::int32_t m_saveInFlight = 0;
    std::int32_t m_saveGeneration = 0;
    std::function<void(int, int)> m_saveProgress;
    std::function<void(int, int, const QString &)> m_saveDone;
    // Answers from the disk cache come inside fetchTile: the pump then
    // loops instead of nesting one call per tile.
    bool m_savePumping = false;
    bool m_saveRepump = false;
};

} // namespace vesk::app::reference
