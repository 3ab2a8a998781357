#pragma once

#include "app/workbench/tools/MapTools.h"

#include <cmath>
#include <optional>
#include <vector>

namespace vesk::app::testing {

// A flat stand-in for the globe: one pixel is 0.001° of longitude and
// latitude (y grows northwards), everything left of x = 0 is sky, and every
// sketch handed over is kept in order.
class RecordingSurface : public vesk::app::workbench::ToolSurface {
public:
    static constexpr double kDegreesPerPixel = 0.001;

    void setSketch(std::optional<vesk::map::engine::Sketch> sketch) override { sketches.push_back(std::move(sketch)); }
    std::optional<vesk::map::engine::GeoPoint> pick(const QPointF &screen) override
    {
        ++picks;
        if (screen.x() < 0)
            return std::nullopt;
        return ground(screen);
    }
    std::optional<QPointF> toScreen(const vesk::map::engine::GeoPoint &point) override
    {
        ++projections;
        if (point.lon < hiddenWestOf)
            return std::nullopt;
        return QPointF(point.lon / kDegreesPerPixel, point.lat / kDegreesPerPixel);
    }
    double metresPerPixel() const override { return mpp; }
    bool metric() const override { return metricUnits; }
    void repaint() override { ++repaints; }

    static vesk::map::engine::GeoPoint ground(const QPointF &screen)
    {
        return vesk::map::engine::GeoPoint{screen.y() * kDegreesPerPixel, screen.x() * kDegreesPerPixel, std::nullopt};
    }
    static vesk::map::engine::GeoPoint ground(double x, double y) { return ground(QPointF(x, y)); }

    // The sketch shown now: the last one handed over (empty: none).
    std::optional<vesk::map::engine::Sketch> current() const { return sketches.empty() ? std::nullopt : sketches.back(); }

    std::vector<std::optional<vesk::map::engine::Sketch>> sketches;
    int picks = 0;
    int projections = 0;
    int repaints = 0;
    double mpp = 111.0;
    bool metricUnits = true;
    double hiddenWestOf = -1e9;
};

} // namespace vesk::app::testing
