#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The reference grids of the globe in geographic coordinates: the
// latitude/longitude graticule and the UTM grid (zone and band boundaries,
// then 100 km, 10 km and 1 km lines as the camera comes closer), with their
// label texts and the place of a label on screen. Pure functions.
namespace vesk::map::engine {

struct GridLine {
    std::vector<std::pair<double, double>> points; // (longitude, latitude), degrees
    int kind = 1;                                  // graticule 1; UTM: 2 zones and bands, 1 100 km, 0 finer
    std::string label;                             // UTF-8; empty for none
    bool vertical = false;                         // runs north-south; labelled at its top
};

// West and east are not wrapped into -180 .. 180.
struct ViewExtent {
    double west = -180.0;
    double east = 180.0;
    double south = -85.0;
    double north = 85.0;
    bool whole = false;
};

// The extent around a camera target for a camera range in metres.
ViewExtent viewExtent(double lat, double lon, double range);

// Lines sampled every `step` degrees (at least 2 points).
GridLine meridianLine(double lon, double from, double to, double step, int kind);
GridLine parallelLine(double lat, double from, double to, double step, int kind);

// "45°N", "120°30′W", "0°05′30″E"; minutes shown below a one-degree
// interval, seconds below a one-minute interval; no letter within 1e-9 of 0.
std::string formatGridAngle(double value, double interval, const char *positive, const char *negative);
// Kilometres: "500kmE" style (hundreds of km) from a 100 km interval up,
// else the whole kilometres ("4512N").
std::string formatUtmLabel(double value, double interval, const char *letter);

std::vector<GridLine> graticuleLines(double lat, double lon, double range);
std::vector<GridLine> utmGridLines(double lat, double lon, double range);
// Zone and band boundaries within an extent.
std::vector<GridLine> utmZoneLines(const ViewExtent &extent);
// The lines of constant easting and northing every `interval` metres in the
// zones the extent meets; a zone that would need more than 80 lines either
// way gets none.
void utmZoneGrid(const ViewExtent &extent, double lat, double interval, int kind, std::vector<GridLine> &out);

// Where a line's label belongs on a W × H viewport, from the line's points
// already projected (logical pixels; an empty entry breaks the chain): the
// topmost (vertical lines) or leftmost (others) of the inside points and the
// border crossings. Empty when the line never shows.
struct LabelSpot {
    double x = 0.0;
    double y = 0.0;
};
std::optional<LabelSpot> placeGridLabel(const std::vector<std::optional<LabelSpot>> &projected, bool vertical, double width,
                                        double height);

} // namespace vesk::map::engine
