#pragma once

// The globe's sources: the basemap (catalogue entries with the user's
// provider keys or a Google session, vector styles and map archives), the
// terrain layer and terrain archives, 3D Tiles tilesets, and the buildings
// and trees scenes. The globe view owns one and hands it what it needs as
// one record of hooks.

#include "app/globe/GlobeArchives.h"
#include "map/engine/EngineFwd.h"
#include "map/engine/facade/MapFacade.h"
#include "map/overlays/OverlaysFwd.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace vesk::app::globe {

struct GlobeServices;

// What the sources use of the view that owns them.
struct GlobeSourceHooks {
    // The engine the layers are made in; outlives the sources.
    vesk::map::engine::MapFacade *engine = nullptr;
    // The addresses of the public services; outlive the sources.
    const GlobeServices *services = nullptr;
    // The parent of the key dialog.
    QWidget *dialogParent = nullptr;
    // Schedules a repaint of the map.
    std::function<void()> redraw;
    // True while the view is shown (a missing key is asked for only then).
    std::function<bool()> shown;
    // A notice or refusal for the user.
    std::function<void(const QString &)> message;
    // The basemap is now the one of this id (also sent when a change was
    // refused, with the id that stays).
    std::function<void(const QString &)> basemapChanged;
    // An online service got no answer at all. After `message`.
    std::function<void()> networkUnreachable;
    // A terrain archive came or went: the tints read the newest one.
    std::function<void()> terrainArchivesChanged;
};

class GlobeSources : public QObject {
    // Its texts are the globe view's and keep that translation context.
    Q_DECLARE_TR_FUNCTIONS(vesk::app::globe::GlobeView)
public:
    explicit GlobeSources(GlobeSourceHooks hooks);
    ~GlobeSources() override;

    QString basemapId() const { return m_basemapId; }
    quint64 basemapLayer() const { return m_basemapLayer; }
    bool setBasemap(const QString &id);
    void buildBasemap(const QString &id);
    void rebuildBasemap();
    std::optional<ArchiveListing> openMapArchive(const QString &path, bool use);
    std::optional<ArchiveListing> archiveInfo(const QString &id) const;
    // The world overview's layer under the basemap; 0 when the build has
    // none, it could not be made, or the basemap covers the whole Earth.
    quint64 worldLayer() const { return m_worldLayer; }
    void setShowBorders(bool on);
    bool showBorders() const { return m_hideBorders; }

    std::optional<ArchiveListing> openTerrainArchive(const QString &path);
    QStringList terrainArchivePaths() const;
    void removeSource(const QString &path);
    std::optional<QString> addIonAsset(const QString &source, const QString &token);
    void ensureTerrainLayer();
    quint64 terrainLayer() const { return m_terrainLayer; }
    // The newest terrain archive's path, else the public terrain template.
    QString tintSource() const;
    // The newest terrain archive as it was opened; empty when there is none.
    std::shared_ptr<vesk::map::engine::TileArchive> tintArchive() const;

    void onMapKeyChanged(const QString &provider);
    // Engine messages with every key handed to the engine masked; any thread.
    QString maskedMessage(const std::string &text) const;

    void setBuildingsVisible(bool on);
    void setTreesVisible(bool on);
    quint64 buildingsLayer() const { return m_buildingsLayer; }
    quint64 treesLayer() const { return m_treesLayer; }

private:
    // A map archive registered under "archive:" + path, held open for the
    // layers made from it.
    struct MapArchive {
        ArchiveListing info;
        std::shared_ptr<vesk::map::engine::TileArchive> archive;
    };
    // A terrain archive on the globe, held open for its elevation layer and
    // the tint layers made from it.
    struct TerrainArchive {
        quint64 layer = 0;
        ArchiveListing info;
        std::shared_ptr<vesk::map::engine::TileArchive> archive;
    };
    struct Tileset {
        quint64 layer = 0;
        QString source; // exactly as handed to addIonAsset
    };
    // Takes a tileset off the globe; false when none has this source.
    bool removeTileset(const QString &source);
    // Provider keys and Google sessions (GlobeViewKeys.cpp). askForMissingKey:
    // false when setBasemap must stop (the user gave no key). keyedSource:
    // the layer source of a catalogue entry with the user's key or Google
    // session; false when the build must stop (no key, or a session is on
    // its way and the build runs again when it arrives).
    bool askForMissingKey(const QString &id);
    bool keyedSource(const vesk::map::overlays::BasemapSpec &entry, const QString &id, std::string &source,
                     vesk::map::engine::LayerOptions &options);
    void stopWaitingForSession();
    void ensure3DLayers();
    // The world overview lies under every basemap that may leave part of
    // the globe empty (an online one that cannot be reached shows it), and
    // is not made at all under one that covers the whole Earth: it would
    // load and hold its images there without a pixel of them showing.
    // ensureWorldOverview makes its layer, before the basemap that needs it
    // so that it lies under it; a failure is said once. dropWorldOverview
    // takes it off again.
    void ensureWorldOverview();
    void dropWorldOverview();
    // Whether the basemap of this id covers the whole Earth: the world
    // overview itself, or an image archive of the whole Web Mercator square
    // from zoom 0.
    bool coversTheEarth(const QString &id) const;
    // The layer of the basemap of this id, 0 when it cannot be made (said).
    quint64 makeBasemapLayer(const QString &id);
    // The options and source of a layer drawn from the world overview.
    bool worldOverviewLayer(vesk::map::engine::LayerOptions &options, std::string &source);
    // Records whether a 3D layer is wanted and shows or hides it; one not yet
    // made is made once its tiles are known.
    void setSceneLayerVisible(bool &wanted, quint64 layer, bool on);
    void onTileJsonReply();
    vesk::map::engine::MapFacade *engine() const { return m_hooks.engine; }
    void update() const { m_hooks.redraw(); }

    GlobeSourceHooks m_hooks;
    const GlobeServices &m_services;
    QString m_basemapId;
    quint64 m_basemapLayer = 0;
    std::map<QString, MapArchive> m_archives;
    quint64 m_terrainLayer = 0;
    std::vector<TerrainArchive> m_terrainArchives;
    std::vector<Tileset> m_tilesets;
    bool m_buildingsWanted = false;
    bool m_treesWanted = false;
    quint64 m_buildingsLayer = 0;
    quint64 m_treesLayer = 0;
    QString m_vectorTiles;
    int m_vectorTilesMaxZoom = 14;
    QNetworkAccessManager *m_sceneNetwork = nullptr;
    QNetworkReply *m_tileJsonReply = nullptr;
    bool m_hideBorders = false;
    quint64 m_worldLayer = 0;
    bool m_worldFailed = false;
    std::shared_ptr<vesk::map::engine::TileArchive> m_worldArchive;
    QMetaObject::Connection m_sessionReady;
    QMetaObject::Connection m_sessionFailed;
    // Keys handed to the engine, for masking its messages (any thread).
    struct KeyMask {
        mutable std::mutex mutex;
        std::vector<std::string> keys;
    };
    std::shared_ptr<KeyMask> m_keyMask = std::make_shared<KeyMask>();
};

} // namespace vesk::app::globe
