/*
 * Stands in for the map engine where only terrain heights matter: heightGrid logs the request,
 * waits if told to, and fills a grid by calling a replaceable formula at evenly spaced places. The
 * log is guarded by a mutex and the count of running calls is atomic, so tests can watch both
 * while pool threads are at work. The formula, the delay and the shortfall are read without a
 * lock, so set them before the first request starts, and give a formula that can run on several
 * threads at once. The drawing and layer calls do nothing or return empty answers.
 */
#pragma once

// A map engine that draws nothing and answers height requests from a
// formula, writing down each request; for the terrain tools' tests and the
// pane's run tests. Safe to call from pool threads.

#include <QThread>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "map/engine/facade/MapFacade.h"

namespace vesk::test {

class HeightsEngine : public vesk::map::engine::MapFacade {
public:
    // The arguments of one heightGrid call as they came in, so a test can check the area, sample
    // count and resolution a tool asked for.
    struct Request {
        double south, west, north, east;
        int n;
        double resolution;
    };
    // Height at (lon, lat); NaN for unknown. Default: flat 0.
    std::function<float(double lon, double lat)> height = [](double, double) { return 0.0f; };
    // Heights missing from the reply (a wrong-sized answer).
    int shortBy = 0;
    // Milliseconds each request takes.
    int delayMs = 0;
    // Calls now inside heightGrid, the delay included. A test can wait for it to rise to know that
    // a request is under way.
    std::atomic<int> active{0};
    std::atomic<bool> destroyed{false};

    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on adding requests.
    std::vector<Request> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Answers n by n heights, row by row from the north-west corner, with the outer samples
    // exactly on the edges. For n = 3 between west 10 and east 10.02 the columns lie at 10, 10.01
    // and 10.02. The resolution is only logged and does not alter the heights.
    vesk::map::engine::HeightGrid heightGrid(double south, double west, double north, double east, int32_t n,
                                             double resolution) override
    {
        ++active;
        {
            // The lock covers just the logging. Held through the delay, it would make parallel
            // requests run one by one and block requests() meanwhile.
            std::lock_guard lock(m_mutex);
            m_requests.push_back({south, west, north, east, n, resolution});
        }
        if (delayMs > 0)
            QThread::msleep(delayMs);
        vesk::map::engine::HeightGrid grid;
        grid.n = n;
        // n samples span n - 1 steps. With n = 1 that would be 0 / 0, so the divisor becomes 1 and
        // the one sample sits at the north-west corner.
        const double g = n < 2 ? 1.0 : double(n - 1);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                grid.heights.push_back(height(west + c / g * (east - west), north - r / g * (north - south)));
        // Cuts from the end of the last row. With n = 3 and shortBy = 2, 7 of 9 heights remain.
        // The minimum stops a larger shortBy from wrapping the unsigned size round, so the answer
        // is then empty.
        grid.heights.resize(grid.heights.size() - std::min<size_t>(grid.heights.size(), size_t(shortBy)));
        --active;
        return grid;
    }

    ~HeightsEngine() override { destroyed = true; }

    void initializeGL(vesk::map::engine::GlResolver) override {}
    void resize(int32_t, int32_t, double) override {}
    void render(uint32_t) override {}
    bool needsRedraw() override { return false; }
    void pointer(const vesk::map::engine::PointerEvent &) override {}
    void setOwnPosition(std::optional<vesk::map::engine::OwnPosition>) override {}
    void setGridVisible(bool, bool) override {}
    void setDrapeImage(std::optional<vesk::map::engine::GeoImage>) override {}
    void setViewshedRing(std::optional<vesk::map::engine::Ring>) override {}
    void setSkyVisible(bool) override {}
    void setMeasureLine(std::optional<std::vector<vesk::map::engine::GeoPoint>>) override {}
    void setMeasureArea(std::optional<std::vector<vesk::map::engine::GeoPoint>>) override {}
    uint64_t addImageLayer(const std::string &, const vesk::map::engine::GeoImage &) override { return 0; }
    int32_t addIcon(const vesk::map::engine::MapIcon &) override { return 0; }
    void removeIcon(int32_t) override {}
    uint64_t addFeatureLayer(const std::string &, std::vector<vesk::map::engine::MapFeature>) override { return 0; }
    void setFeatures(uint64_t, std::vector<vesk::map::engine::MapFeature>) override {}
    void orderFeatureLayers(const std::vector<uint64_t> &) override {}
    void setHighlights(std::vector<vesk::map::engine::Highlight>) override {}
    void setSketch(std::optional<vesk::map::engine::Sketch>) override {}
    void setGraphics(std::vector<vesk::map::engine::Graphic>) override {}
    void setAreaOutline(std::optional<std::vector<vesk::map::engine::GeoPoint>>) override {}
    std::optional<vesk::map::engine::ScreenPoint> toScreen(const vesk::map::engine::GeoPoint &) override { return std::nullopt; }
    std::vector<vesk::map::engine::GridLabel> gridLabels() override { return {}; }
    vesk::map::engine::Camera camera() override { return {}; }
    void setCamera(const vesk::map::engine::Camera &, int32_t) override {}
    uint64_t addLayer(vesk::map::engine::LayerKind, const std::string &, const std::string &,
                      const vesk::map::engine::LayerOptions &) override
    {
        return 0;
    }
    void removeLayer(uint64_t) override {}
    void setLayerOpacity(uint64_t, double) override {}
    void setLayerVisible(uint64_t, bool) override {}
    vesk::map::engine::ElevationAnswer queryElevation(const vesk::map::engine::GeoPoint &) override { return {}; }
    // Gives one NaN per point, so the reply has the right length but no known height. The formula
    // is not asked here, only in heightGrid.
    std::vector<double> sampleHeights(const std::vector<vesk::map::engine::GeoPoint> &points, double) override
    {
        return std::vector<double>(points.size(), std::numeric_limits<double>::quiet_NaN());
    }
    std::optional<vesk::map::engine::GeoPoint> pick(double, double) override { return std::nullopt; }
    int32_t pendingLoads() override { return 0; }
    std::vector<std::string> credits() override { return {}; }
    void setMessageHandler(vesk::map::engine::MessageHandler) override {}

private:
    // Mutable because requests() is const and still has to lock it.
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};

} // namespace vesk::test
