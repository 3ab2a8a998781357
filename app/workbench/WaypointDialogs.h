#pragma once

// Two field commands that work through a dialog: a line from a picked point
// on a typed bearing (true or magnetic) for a typed distance, and a waypoint
// averaged from the receiver's fixes while the user holds it still.

#include <QObject>

#include <cmath>
#include <vector>

#include "gis/Geometry.h"
#include "app/workbench/WorkbenchPart.h"
#include "app/workbench/WorkbenchFwd.h"

namespace vesk::app::workbench {

// One collected receiver fix: degrees, degrees, metres.
struct WaypointSample {
    double latitude = 0;
    double longitude = 0;
    double sigma = 0;
};

// The error radius of a fix: its accuracy, else 5 × its HDOP, else 5 m.
double fixSigma(const vesk::gnss::Fix &fix);

// The mean of at least one sample: mean latitude, mean longitude and the
// estimate (mean sigma) / sqrt(n) in metres.
struct WaypointMean {
    double latitude = 0;
    double longitude = 0;
    double estimate = 0;
};
WaypointMean averageSamples(const std::vector<WaypointSample> &samples);

// The bearing line's numbers for a typed bearing: the true bearing, the
// magnetic one and the name "Bearing %1°" (three digits).
struct BearingLine {
    double trueBearing = 0;
    double magneticBearing = 0;
    int named = 0;
};
BearingLine bearingLine(double typed, bool magnetic, double declination);

class WaypointDialogs : public WorkbenchPart {
    Q_OBJECT
public:
    using WorkbenchPart::WorkbenchPart;

    // The Bearing and Distance action: a point picked, then the dialog.
    void pickBearingStart();
    // The modal dialog from `start`; on OK one line is drawn.
    void bearingAndDistance(const vesk::gis::Coord &start);
    // The Averaged Waypoint action: a dialog collecting the receiver's fixes
    // (not modal, deleted when closed), or a status line why not.
    void averagedWaypoint();
};

} // namespace vesk::app::workbench
