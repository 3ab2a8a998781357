#pragma once

// The switchable reference overlays beside the basemap (trails, roads, land
// status, water and hazards, field data, ground cover), and the setting
// keys of overlays that were renamed. Built once, never changed.

#include <string>
#include <utility>
#include <vector>

class QSettings;

namespace vesk::map::overlays {

struct ExtraOverlay {
    std::string id;          // its on/off switch is the setting "federal/" + id
    std::string title;       // menu text
    std::string group;       // menu group heading
    std::string description; // one line beside the title
    // kind 0: an ArcGIS MapServer base URL; 1: a WMS base URL; 2: a tile
    // template ("/{z}/{x}/{y}.png" is added by the drawer when it holds no
    // "{z}").
    std::string url;
    std::string layers; // kind 0: "show:…"; kind 1: WMS layer names; empty: the service's default
    int32_t kind = 0;   // 0 ArcGIS export, 1 WMS GetMap, 2 tile template
    int32_t minZoom = 0;
    int32_t maxZoom = 0;
    double opacity = 1.0;
    std::string attribution;
};

// The 22 overlays in menu order.
const std::vector<ExtraOverlay> &extraOverlayCatalog();
// The overlay with exactly this id, or null.
const ExtraOverlay *findExtraOverlay(const std::string &id);

// (old key, new key) pairs of renamed overlay switches, in the order they
// are applied.
const std::vector<std::pair<std::string, std::string>> &legacyOverlayKeys();
// Carries the renamed switches over: an old key is read as a bool and
// removed; a true value sets the new key to true unless it already reads
// true. A false old value leaves the new key alone.
void applyLegacyOverlayKeys(QSettings &settings);

} // namespace vesk::map::overlays
