#pragma once

#include "geo/Measurement.h"
#include "map/engine/facade/MapFacade.h"

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vesk::app::mainwindow {

// What the globe's text commands use: the globe's own operations and the
// window's status line and log. Every member is set.
struct GlobeCommandHooks {
    std::function<void(double lat, double lon)> goTo;
    std::function<void(std::optional<double> range, std::optional<double> pitch)> setRangeAndPitch;
    // False when the globe cannot show that basemap.
    std::function<bool(const QString &id)> setBasemap;
    std::function<void(double lat, double lon)> inspectPoint;
    std::function<void(double lat, double lon)> viewshedFrom;
    std::function<void(vesk::geo::MeasureMode mode, const std::vector<vesk::map::engine::GeoPoint> &path)> measurePath;
    std::function<void(const std::vector<vesk::map::engine::GeoPoint> &path)> profileAlong;
    std::function<void(const QString &text)> setStatus;
    std::function<void(const QString &text)> log;
};

// The view and the globe's analyses driven by typed text (the command line,
// the search box, links). A text that cannot be used is told on the status
// line with a fixed sentence and changes nothing. Coordinates are read by
// geo::parseCoordinate; several are separated by semicolons. GUI thread.
class GlobeCommands {
    Q_DECLARE_TR_FUNCTIONS(vesk::app::mainwindow::MainWindow)

public:
    explicit GlobeCommands(GlobeCommandHooks hooks);

    // Flies to the coordinate and logs how it was read; false for an empty
    // or unreadable text.
    bool goToText(const QString &text);
    void setCameraRangePitch(std::optional<double> range, std::optional<double> pitch);
    // A basemap id the catalogue and the globe both know; otherwise the
    // status line says it was ignored.
    void setBasemapById(const QString &id);
    void inspectText(const QString &text);
    void viewshedFromText(const QString &text);
    // "distance", "area" or "bearing", then the path's points.
    void measureFromText(const QString &text);
    // Two or more points along the profile.
    void profileFromText(const QString &text);

    // Whether a command chose the view (the start view then leaves it).
    bool viewChosen() const { return m_viewChosen; }

private:
    std::optional<vesk::map::engine::GeoPoint> readPoint(const QString &text);
    std::optional<std::vector<vesk::map::engine::GeoPoint>> readPoints(const QStringList &parts);

    GlobeCommandHooks m_hooks;
    bool m_viewChosen = false;
};

} // namespace vesk::app::mainwindow
