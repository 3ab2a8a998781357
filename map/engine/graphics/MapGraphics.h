#pragma once

#include "map/engine/facade/MapFacade.h"
#include "map/engine/graphics/GridLines.h"
#include "map/engine/render/GpuResources.h"

#include <array>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

// The program's own graphics turned into the renderer's draw lists: lines
// through points on the drawn ground, the measured area as a drape, and the
// pieces of symbol placement (zoom curves, variants, declutter). Pure
// functions; the frame loop of the map hands in the ground.
namespace vesk::map::engine {

// Height of the drawn ground at a place (latitude, longitude), 0 where none.
using GroundHeight = std::function<double(double, double)>;

inline constexpr std::array<float, 4> kHaloColour{0.0f, 0.0f, 0.0f, 0.55f};
inline constexpr std::array<float, 4> kRingColour{0x10 / 255.0f, 0xb9 / 255.0f, 0x81 / 255.0f, 0.6f};
inline constexpr std::array<float, 4> kMeasureColour{0xa8 / 255.0f, 0x55 / 255.0f, 0xf7 / 255.0f, 1.0f};
inline constexpr std::array<float, 4> kHighlightColour{0x22 / 255.0f, 0xd3 / 255.0f, 0xee / 255.0f, 1.0f};
inline constexpr std::array<float, 4> kOutlineColour{0xf9 / 255.0f, 0x73 / 255.0f, 0x16 / 255.0f, 1.0f};

// Joins two places (latitude, longitude) on the ground, one point per
// 100 m (1 to 256 pieces), along Web Mercator rows inside its latitude
// limit; the joint with points already in the item is not doubled. A place
// with a non-finite coordinate adds nothing.
void appendSegment(LineItem &item, const GeoPoint &from, const GeoPoint &to, const GroundHeight &ground);

// One solid line through the points, closed back to the first when asked
// and there are at least 3; nothing for fewer than 2 finite points. Points
// with a non-finite coordinate are left out.
void addRingLines(std::vector<LineItem> &out, const std::vector<GeoPoint> &points, bool closed,
                  const std::array<float, 4> &colour, float width, const GroundHeight &ground);

// Grid lines as solid items, points put on the ground without subdivision;
// kind 0..2 selects colour and width.
void addGridLines(std::vector<LineItem> &out, const std::vector<GridLine> &lines,
                  const std::array<std::array<float, 4>, 3> &colours, const std::array<float, 3> &widths,
                  const GroundHeight &ground);

// The area inside a polygon (even-odd) as a transparent image of at most
// 1024 × 1024 over its box, filled purple at alpha 38. Empty for fewer than
// 3 finite points.
std::optional<Drape> rasteriseArea(const std::vector<GeoPoint> &points);

// Everything the line pass draws this frame, in drawing order.
struct LineScene {
    bool graticule = false;
    bool utmGrid = false;
    double cameraLat = 0.0, cameraLon = 0.0, cameraRange = 0.0;
    const std::optional<Ring> *ring = nullptr;
    const std::optional<std::vector<GeoPoint>> *measureLine = nullptr;
    const std::vector<Graphic> *graphics = nullptr;
    const std::optional<std::vector<GeoPoint>> *areaOutline = nullptr;
    const std::vector<Highlight> *highlights = nullptr;
    const std::optional<Sketch> *sketch = nullptr;
};
std::vector<LineItem> collectLines(const LineScene &scene, const GroundHeight &ground);

// Scale of a symbol at zoom level `zoom` for its size mode: 1 and 2 are the
// two zoom curves, anything else 1.
double sizeModeScale(int mode, double zoom);
// Which of five variants the zoom level picks (0 .. 4).
int variantForZoom(double zoom);
// Zoom level at a point seen at `distance` metres from the eye.
double zoomAtDistance(double latitude, double distance, double tanHalfHeight, double heightPx, double pixelRatio);

// Screen boxes of the labels placed so far in one frame.
class DeclutterBoxes {
public:
    // True, and the box kept, when it overlaps no box placed before
    // (touching edges do not overlap).
    bool place(double x0, double y0, double x1, double y1);

private:
    struct Box {
        double x0, y0, x1, y1;
    };
    // Boxes are found through the 64-pixel cells they cover, so a frame of
    // many labels costs about one look per neighbour, not one per label.
    static constexpr double kCell = 64.0;
    std::vector<Box> m_boxes;
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_cells;
    std::vector<uint32_t> m_big;
};

} // namespace vesk::map::engine
