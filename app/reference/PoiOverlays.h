#pragma once

// Points of interest for outdoor and search-and-rescue work: one live layer
// per category that is switched on ("POI · " and the category's label),
// filled from one PMTiles archive of vector tiles in which each category is
// a layer of its own. The overlay follows the view: 500 ms after the view
// stops changing it fetches the tiles the view needs, one zoom coarser than
// the view's, and rebuilds the layers without duplicates, thinned so that no
// two symbols lie within 16 screen pixels.
//
// Limits: at most 24 tiles are wanted per view (nearest the centre first);
// at most 160 decoded tiles are held while the rest are not wanted; tile
// zooms are those of the archive's header (0 … 26). Used on the GUI thread.

#include "app/reference/RangeArchive.h"
#include "app/reference/ReferenceOverlay.h"
#include "style/VectorTileDecoder.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace vesk::app::reference {

struct PoiCategory {
    QByteArray key; // also the tile layer's name and the settings key's end
    QString label;
    bool lines = false;
    bool needsLabel = false;
    QByteArray colour;
};

class PoiOverlays : public ReferenceOverlay {
    Q_OBJECT
public:
    struct TileKey {
        std::int32_t z = 0, x = 0, y = 0;
        friend auto operator<=>(const TileKey &, const TileKey &) = default;
    };

    static constexpr int kMaxWanted = 24;
    static constexpr std::size_t kMaxHeld = 160;

    PoiOverlays(vesk::app::workbench::GisWorkbench *workbench, vesk::app::globe::GlobeView *globe, QObject *parent);
    // The same over the caller's hooks and archive settings (tests).
    PoiOverlays(OverlayHooks hooks, RangeArchive::Settings archive, QObject *parent);

    static const std::vector<PoiCategory> &categories();
    // The archive settings of the program: "data/pois.pmtiles" when shipped,
    // the cache "poi-cache" in the user's data folder, the remote archive at
    // VESK_POI_ARCHIVE or the makers' POI data host.
    static RangeArchive::Settings programArchive();

    void setCategoryEnabled(const QString &key, bool on);
    static QString layerName(const PoiCategory &category);

    // Thins points so that none lies within 16 screen pixels of one kept
    // before it; named points first.
    static std::vector<vesk::gis::document::LivePoint> thinPoints(std::vector<vesk::gis::document::LivePoint> points,
                                                                  double metresPerPixel);

    // The tiles the view needs now (exposed for tests).
    std::vector<TileKey> wantedTiles() const;
    std::size_t heldTileCount() const { return m_held.size(); }
    bool isHeld(const TileKey &key) const { return m_held.count(key) > 0; }
    bool isAbsent(const TileKey &key) const { return m_absent.count(key) > 0; }
    RangeArchive &archive() { return *m_archive; }
    // No refresh is due and no tile or head read is on its way.
    bool idle() const { return !m_refreshTimer.isActive() && m_inFlight.empty() && !m_archive->loading(); }

private:
    bool isShowing() const override { return !m_enabled.empty(); }
    void refresh() override;
    void fetchTile(const TileKey &key);
    void tileArrived(const TileKey &key, const QByteArray &bytes);
    void rebuildLayers();
    static const PoiCategory *findCategory(const QString &key);

    RangeArchive *m_archive = nullptr;
    std::set<QString> m_enabled;
    std::map<TileKey, vesk::style::TileLayers> m_held;
    std::set<TileKey> m_inFlight;
    std::set<TileKey> m_absent;
    std::vector<TileKey> m_wanted;
};

} // namespace vesk::app::reference
