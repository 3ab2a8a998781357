#pragma once

// What the reference overlays need from the window: the view they follow
// and the live layers they fill. The window hands in the globe view's and
// the GIS workbench's own operations (hooksFor); tests hand in their own.

#include "app/globe/GlobeFwd.h"
#include "app/workbench/WorkbenchFwd.h"
#include "base/GeoBox.h"
#include "gis/document/LiveItems.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::app::reference {

struct OverlayHooks {
    // Ground metres per screen pixel across the view centre; 0 when unknown.
    std::function<double()> metresPerPixel;
    // The camera target: latitude, longitude in degrees.
    std::function<std::pair<double, double>()> target;
    // The visible ground, when there is any.
    std::function<std::optional<base::GeoBox>()> groundBox;
    std::function<void(const QString &name, const std::vector<vesk::gis::document::LivePoint> &points, bool listed, double size,
                       int labelSize, bool halo)>
        setLivePoints;
    std::function<void(const QString &name, const std::vector<vesk::gis::document::LiveLine> &lines, const QColor &colour,
                       double width, bool listed)>
        setLiveLines;
    std::function<void(const QString &name)> removeLiveLayer;
};

// The hooks over a workbench and a globe view (neither owned; both must
// outlive the overlays that use the hooks).
OverlayHooks hooksFor(vesk::app::workbench::GisWorkbench *workbench, vesk::app::globe::GlobeView *globe);

// A data file shipped with the program: beside the executable in "data/",
// else in the source tree's data folder; empty when neither exists.
QString shippedDataFile(const QString &name);
// A data file the build makes: beside the executable in "data/" when it is
// there, else in the build's data folder (whether or not it exists).
QString builtDataFile(const QString &name);

} // namespace vesk::app::reference
