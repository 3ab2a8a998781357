#pragma once

// The globe's viewshed: the computation from an observer on the viewshed
// pool (one job at a time), the drape and ring it lays on the map, and its
// summary texts. The globe view owns one and hands it what it needs as one
// record of hooks; placing the observer with the mouse stays the view's.

#include "app/globe/GlobeToolHooks.h"
#include "map/engine/EngineFwd.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QThreadPool;

namespace vesk::geo {
struct GeoImage;
}
namespace vesk::map::engine {
using GeoImage = vesk::geo::GeoImage;
}

namespace vesk::app::globe {

// What a viewshed is computed with: the radius around the observer, the eye
// and target heights above the ground in metres, and radio (4/3 earth)
// rather than optical refraction.
struct ViewshedSettings {
    double radiusM = 8000.0;
    double observerM = 2.0;
    double targetM = 0.0;
    bool radio = false;
};

// What the viewshed uses of the view that owns it.
// The engine the heights come from and the drape goes to; it outlives the
// viewshed's jobs (the view waits for them before the engine goes).
struct GlobeViewshedHooks : GlobeToolHooks {
    // True once the terrain layer exists (heights can be read).
    std::function<bool()> terrainReady;
    // Ends placing the observer with the mouse (the cursor back to a cross).
    std::function<void()> endPlacement;
    // Short text for the viewshed pane; empty when none is shown.
    std::function<void(const QString &)> summary;
};

// A QObject only so that finished jobs reach it queued on its thread.
class GlobeViewshed : public QObject {
    // Its texts are the globe view's and keep that translation context.
    Q_DECLARE_TR_FUNCTIONS(vesk::app::globe::GlobeView)
public:
    explicit GlobeViewshed(GlobeViewshedHooks hooks);

    // Computed at once when the terrain layer exists, else as soon as it
    // does (a later call replaces the wait).
    void viewshedFrom(double lat, double lon);
    // Computed again at once from the shown observer.
    void setSettings(const ViewshedSettings &settings);
    const ViewshedSettings &settings() const { return m_settings; }
    bool shown() const { return m_shown; }
    // Takes the viewshed off the map and drops any job's answer.
    void clear();
    // Starts a job from an observer at once; an older job's answer is dropped.
    void computeAt(double lat, double lon);
    // Starts the job that waited for the terrain layer, if any.
    void startPending();
    // Jobs started and not yet answered.
    int jobs() const { return m_jobs; }
    // Blocks until no job runs.
    void waitForDone();

private:
    void done(int generation, bool hasMask, double areaKm2, const QString &label, double lat, double lon,
              const ViewshedSettings &settings, const vesk::map::engine::GeoImage &image);

    GlobeViewshedHooks m_hooks;
    QThreadPool *m_pool = nullptr; // a child of this; one job at a time
    int m_generation = 0;
    int m_jobs = 0;
    std::optional<std::pair<double, double>> m_pendingObserver;
    ViewshedSettings m_settings;
    std::pair<double, double> m_observer{0.0, 0.0};
    bool m_shown = false;
};

} // namespace vesk::app::globe
