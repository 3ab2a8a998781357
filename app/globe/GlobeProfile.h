#pragma once

// The globe's elevation profiles along a measured line: the heights sampled
// off the GUI thread, and the answers of a newer line replacing an older
// one's. The globe view owns one and hands it what it needs as one record
// of hooks.

#include "app/globe/Profile.h"
#include "map/engine/facade/MapFacade.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QThreadPool;

namespace vesk::app::globe {

// What the profile uses of the view that owns it.
struct GlobeProfileHooks {
    // The engine the heights come from; outlives the jobs (the view waits
    // for them before the engine goes).
    vesk::map::engine::MapFacade *engine = nullptr;
    // The pool the sampling runs on; the view's, waited for by the view.
    QThreadPool *pool = nullptr;
    // True once the terrain layer exists (heights can be read).
    std::function<bool()> terrainReady;
    std::function<void(const QString &name)> started;
    std::function<void(const QString &name, const vesk::app::globe::ProfileSummary &summary)> ready;
    // `reason` is a sentence for the user.
    std::function<void(const QString &name, const QString &reason)> failed;
};

// A QObject only so that finished jobs reach it queued on its thread.
class GlobeProfile : public QObject {
    // Its texts are the globe view's and keep that translation context.
    Q_DECLARE_TR_FUNCTIONS(vesk::app::globe::GlobeView)
public:
    explicit GlobeProfile(GlobeProfileHooks hooks);

    // Samples 96 steps along the path at once; a path with no length fails
    // at once. An older path's answer is dropped.
    void start(const std::vector<vesk::map::engine::GeoPoint> &path);
    // Starts at once when the terrain layer exists, else as soon as it does.
    void startOrWait(const std::vector<vesk::map::engine::GeoPoint> &path);
    // Drops the answer of any job and the path waiting for the terrain layer.
    void cancel();
    // Starts the path that waited for the terrain layer, if any.
    void startPending();
    // Jobs started and not yet answered.
    int jobs() const { return m_jobs; }

private:
    GlobeProfileHooks m_hooks;
    int m_generation = 0;
    int m_jobs = 0;
    std::optional<std::vector<vesk::map::engine::GeoPoint>> m_pendingPath;
};

} // namespace vesk::app::globe
