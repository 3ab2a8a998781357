#pragma once

// What the UAS pane reaches outside itself through, filled by the main
// window. Points are (latitude, longitude) in degrees. Every function may
// be empty; the pane tests each one before calling it.

#include "base/Clock.h"
#include "gis/document/LiveHooks.h"
#include "gis/document/LiveItems.h"

#include <QColor>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::uas::ui {

// The live layers and messages come from the shared records.
struct UasHooks : vesk::gis::document::LiveLayerHooks, vesk::gis::document::MessageHooks {
    // The clock of the pane and its aircraft link: what is shown and shared,
    // the age of values, the link's silences. It outlives the pane.
    const vesk::base::Clock *clock = &vesk::base::systemClock();
    // Starts a point pick on the map with the hint; `done` gets the clicked
    // latitude and longitude later, on the GUI thread.
    std::function<void(const QString &hint, std::function<void(double, double)> done)> pickPoint;
    // Starts drawing a line (area false) or a polygon; `done` gets the
    // points, a polygon without its closing repeat.
    std::function<void(bool area, std::function<void(std::vector<std::pair<double, double>>)> done)> drawPath;
    std::function<void(double lat, double lon)> goTo;
    // Terrain heights (metres above sea level, NaN where unknown), one per
    // point, delivered later on the GUI thread, or never when the window is gone.
    std::function<void(std::vector<std::pair<double, double>> points, double resolution,
                       std::function<void(std::vector<double>)> done)>
        elevationAlong;
    // Hands a Cursor-on-Target event to the TAK links; false when none took it.
    std::function<bool(const std::string &xml)> shareCot;
    // True for metres and kilometres, false for feet and miles.
    std::function<bool()> metricUnits;
    // Keeps a path as a new GIS layer of that name.
    std::function<void(const QString &name, const std::vector<std::pair<double, double>> &points)> showPath;
    std::function<void(double lat, double lon, const QString &name)> addPointItem;
    std::function<void(const QString &url)> playVideo;
};

} // namespace vesk::uas::ui
