#pragma once

// Map drawings shared over Cursor-on-Target — markers, lines, polygons and
// circles in the form TAK clients draw them — in both directions, and the
// conversions between the #rrggbb colours of the map and the signed
// decimal ARGB numbers of CoT. Pure functions; any thread.

#include "links/cot/CotEvent.h"
#include "links/cot/CotMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::links::cot {

enum class DrawingKind { Marker = 0, Line = 1, Polygon = 2, Circle = 3 };

struct Drawing {
    std::string id; // the event uid (read) / the item id (written)
    DrawingKind kind = DrawingKind::Marker;
    std::string name; // label: the contact callsign
    std::string remarks;
    std::string color; // stroke or marker colour, #rrggbb
    // Vertices; one point for a marker or the centre of a circle.
    std::vector<LatLon> points;
    double radius = 0;                 // circle radius in metres
    std::optional<double> fillOpacity; // 0..1
    std::optional<double> strokeWeight;
    // Raw XML appended inside `detail` when writing (not escaped: the
    // caller's own, well-formed payload); empty when read.
    std::string extraDetail;
};

// The drawing a received detection stands for, when it is a shared map
// object rather than a contact or a detection.
std::optional<Drawing> readDrawing(const Detection &detection);

// The drawing as one CoT event line, stale a year after `timeMs`, linked to
// its author (`parentUid`, `parentCallsign`). Remarks are cut to their first
// 2000 bytes at a character boundary and dropped when they hold an embedded
// image ("data:…"); lines and polygons keep at most 400 points. Empty when
// the drawing has no points (a line or polygon fewer than 2).
std::string writeMapItem(const Drawing &drawing, std::string_view parentUid, std::string_view parentCallsign, int64_t timeMs);

// Not a contact or detection, not the program's own aircraft, and a drawing
// or marker type or a hand-placed atom with fewer than 2 link points.
bool isMapObject(const Detection &detection);
// Types u-d-…, u-r-b-c-c… and b-m-r….
bool isDrawingType(std::string_view type);
// A TAK client reporting itself: an endpoint or a platform.
bool hasContactInfo(const Detection &detection);

// The marker colour of an affiliation: friend, hostile, neutral, unknown,
// else orange.
std::string affiliationColour(std::string_view type);

// The low 24 bits of a decimal ARGB number as #rrggbb.
std::optional<std::string> argbToHex(std::string_view argb);
// The alpha byte of a decimal ARGB number, 0..1.
std::optional<double> argbAlpha(std::string_view argb);
// #rgb, #rrggbb or #aarrggbb (its alpha ignored; "#" optional) with the
// given opacity (clamped to 0..1; NaN counts as 0) as the decimal text of a
// signed 32-bit ARGB number.
std::optional<std::string> hexToArgb(std::string_view color, double opacity);

// At most `maxCount` of the points, evenly spread by index, first and last
// kept; all of them when there are not more.
std::vector<LatLon> decimatePoints(const std::vector<LatLon> &points, size_t maxCount);

} // namespace vesk::links::cot
