#pragma once

#include "base/NonCopyable.h"
#include "gis/Geometry.h"
#include "map/engine/facade/MapFacade.h"

#include <QPointer>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk::app::workbench {

// Heights of a line-of-sight run: the observer's eye and the target above
// the ground (metres), and radio mode (refraction as over an earth of 4/3
// its radius). Read from the viewshed settings "viewshed/observerM",
// "viewshed/targetM" and "viewshed/radio".
struct SightSettings {
    double observerM = 2.0;
    double targetM = 0.0;
    bool radio = false;

    static SightSettings fromSettings();
};

// What a pool thread needs to sample the ground between two points. The
// engine must outlive the job: LineOfSightRunner waits for its jobs before
// the workbench (and so the globe's engine) goes.
struct LineOfSightJob {
    QPointer<QObject> guard;
    vesk::map::engine::MapFacade *engine = nullptr;
    vesk::gis::Coord observer;
    vesk::gis::Coord target;
    SightSettings settings;
    bool metric = true;
};

// The samples of a run on their way back to the GUI thread.
struct LineOfSightResult {
    QPointer<QObject> guard;
    std::vector<vesk::map::engine::GeoPoint> points; // 601, observer first
    std::vector<double> heights;                     // NaN where unknown
    double length = 0.0;                             // metres, observer to target
    SightSettings settings;
    bool metric = true;
};

inline constexpr int kSightSegments = 600;

// Samples the ground of a job (any thread): 601 points from the observer to
// the target, linear in degrees, and their heights at a resolution of
// max(5, length / 600) metres.
LineOfSightResult sampleLineOfSight(const LineOfSightJob &job);

// The verdict over a run's heights.
struct SightVerdict {
    bool elevation = false;                        // false: no height under the observer or a broken list
    bool visible = false;                          // the target is seen
    std::optional<double> blockedAt;               // metres out to the first hidden sample
    std::vector<vesk::map::engine::Graphic> lines; // green where seen, red where hidden
};
SightVerdict judgeLineOfSight(const LineOfSightResult &result);

// "Line of Sight: target VISIBLE over 1.20 km", with " — first blocked …
// out" for a hidden target; "Line of Sight: no elevation there." without
// elevation.
QString sightMessage(const SightVerdict &verdict, const LineOfSightResult &result);

inline constexpr vesk::map::engine::Rgba kSeenColour{0x22, 0xC5, 0x5E, 0xFF};
inline constexpr vesk::map::engine::Rgba kHiddenColour{0xEF, 0x44, 0x44, 0xFF};

// Runs line-of-sight jobs on the global thread pool and hands each result
// to `deliver` on the GUI thread. Jobs still sampling when the runner goes
// are waited for, so none outlives the engine it reads; their results are
// dropped.
class LineOfSightRunner : private vesk::base::NonCopyable {
public:
    explicit LineOfSightRunner(std::function<void(LineOfSightResult)> deliver);
    ~LineOfSightRunner();

    void start(LineOfSightJob job);
    // Blocks until no job samples any more.
    void waitForJobs();
    int running() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
        bool open = true; // false once the runner is gone: results are dropped
        std::function<void(LineOfSightResult)> deliver;
    };
    std::shared_ptr<State> m_state;
};

} // namespace vesk::app::workbench
