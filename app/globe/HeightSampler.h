#pragma once

// Terrain heights along a list of points, read off the GUI thread. The globe
// view owns one over its engine and waits for it before the engine goes;
// the panes and plugins that ask for heights share it.

#include "map/engine/EngineFwd.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <utility>
#include <vector>

namespace vesk::app::globe {

class HeightSampler {
public:
    // Heights in metres above sea level (NaN where unknown), one per point,
    // sampled at `resolution` metres; may run on any thread.
    using Sample = std::function<std::vector<double>(const std::vector<vesk::map::engine::GeoPoint> &points, double resolution)>;

    explicit HeightSampler(Sample sample);
    // Waits for the sampling still running.
    ~HeightSampler();
    HeightSampler(const HeightSampler &) = delete;
    HeightSampler &operator=(const HeightSampler &) = delete;

    // Samples the (latitude, longitude) points in the background and hands
    // the heights to `done` later on the GUI thread, unless `context` is
    // gone by then (and never when `context` is null or `done` empty).
    void sample(std::vector<std::pair<double, double>> points, double resolution, QObject *context,
                std::function<void(std::vector<double>)> done);
    // Blocks until no sampling runs.
    void waitForDone();

private:
    Sample m_sample;
    QThreadPool m_pool;
};

} // namespace vesk::app::globe
