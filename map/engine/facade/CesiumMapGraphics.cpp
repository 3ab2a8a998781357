// CesiumMap's map graphics kept for the frame: the own position, grids, sky,
// drapes, viewshed ring, measure line and area, highlights, sketch, graphics
// and area outline; the lines the frame draws of them and the grid labels.
#include "map/engine/facade/CesiumMap.h"

#include "map/engine/graphics/MapGraphics.h"
#include "map/engine/render/Renderer.h"

#include <utility>

namespace vesk::map::engine {

using vesk::map::engine::FrameView;

// The frame's comparison of inputs does not include the position itself, so the frame asked for
// through owe() is what brings the change to the screen.
void CesiumMap::setOwnPosition(std::optional<OwnPosition> position)
{
    m_ownPosition = std::move(position);
    owe();
}

void CesiumMap::setGridVisible(bool utm, bool on)
{
    (utm ? m_utmGrid : m_graticule) = on;
    owe();
}

void CesiumMap::setDrapeImage(std::optional<GeoImage> image)
{
    // Slot 0 holds the image and slot 1 the fill of the measured area. Clearing first means that
    // an empty or ill-sized image removes the previous one. The pixels must be four bytes each, so
    // 256 by 256 needs 262,144 bytes.
    m_drapes[0].reset();
    if (image && image->width > 0 && image->height > 0 &&
        image->pixels.size() == size_t(image->width) * size_t(image->height) * 4u) {
        engine::Drape drape;
        drape.width = image->width;
        drape.height = image->height;
        drape.rgba = std::move(image->pixels);
        drape.west = image->west;
        drape.south = image->south;
        drape.east = image->east;
        drape.north = image->north;
        m_drapes[0] = std::move(drape);
    }
    applyDrapes();
    owe();
}

void CesiumMap::setViewshedRing(std::optional<Ring> ring)
{
    // Written as a negated comparison so that a NaN radius is dropped along with zero and negative
    // ones.
    if (ring && !(ring->radius > 0))
        ring.reset();
    m_viewshedRing = std::move(ring);
    owe();
}

void CesiumMap::setSkyVisible(bool on)
{
    m_sky = on;
    owe();
}

void CesiumMap::setMeasureLine(std::optional<std::vector<GeoPoint>> line)
{
    // Fewer than two points make no line, so such a call clears the earlier one.
    if (line && line->size() < 2)
        line.reset();
    m_measureLine = std::move(line);
    owe();
}

void CesiumMap::setMeasureArea(std::optional<std::vector<GeoPoint>> area)
{
    m_drapes[1].reset();
    // The fill needs three points and must be made before the area is moved away below. A shorter
    // area is still stored, but without a fill.
    if (area && area->size() >= 3)
        m_drapes[1] = engine::rasteriseArea(*area);
    m_measureArea = std::move(area);
    applyDrapes();
    owe();
}

// The scene only borrows the members through pointers, so it must not outlive this call. Heights
// come from the tile index, which render rebuilds before calling this; places without a drawn tile
// get 0.
std::vector<engine::LineItem> CesiumMap::collectLines()
{
    const Camera camera = m_controller.camera();
    engine::LineScene scene;
    scene.graticule = m_graticule;
    scene.utmGrid = m_utmGrid;
    scene.cameraLat = camera.target.lat;
    scene.cameraLon = camera.target.lon;
    scene.cameraRange = camera.range;
    scene.ring = &m_viewshedRing;
    scene.measureLine = &m_measureLine;
    scene.graphics = &m_graphics;
    scene.areaOutline = &m_areaOutline;
    scene.highlights = &m_highlights;
    scene.sketch = &m_sketch;
    return engine::collectLines(scene, [this](double lat, double lon) { return groundHeight(lat, lon).value_or(0.0); });
}

void CesiumMap::setHighlights(std::vector<Highlight> highlights)
{
    m_highlights = std::move(highlights);
    owe();
}

void CesiumMap::setSketch(std::optional<Sketch> sketch)
{
    m_sketch = std::move(sketch);
    makeSketchIcon();
    owe();
}

void CesiumMap::setGraphics(std::vector<Graphic> graphics)
{
    m_graphics = std::move(graphics);
    owe();
}

void CesiumMap::setAreaOutline(std::optional<std::vector<GeoPoint>> outline)
{
    m_areaOutline = std::move(outline);
    owe();
}

// Places labels for the current view in screen units, that is, view pixels divided by the pixel
// ratio, the same units toScreen returns.
std::vector<GridLabel> CesiumMap::gridLabels()
{
    std::vector<GridLabel> labels;
    if (!m_graticule && !m_utmGrid)
        return labels;
    const FrameView view = frameView();
    const double width = view.width / view.pixelRatio;
    const double height = view.height / view.pixelRatio;
    const Camera c = m_controller.camera();
    const auto place = [&](const std::vector<engine::GridLine> &lines, bool utm) {
        std::vector<std::optional<engine::LabelSpot>> projected;
        for (const engine::GridLine &line : lines) {
            if (line.label.empty())
                continue;
            projected.clear();
            // Grid points are stored with longitude first, while surfacePoint takes latitude
            // first. Each point yields one entry, empty when hidden, so the gaps in a line stay
            // visible to placeGridLabel.
            for (const auto &[lon, lat] : line.points) {
                const glm::dvec3 p = surfacePoint(lat, lon);
                const auto s = facing(view, p) ? view.worldToScreen(p) : std::nullopt;
                projected.push_back(
                    s ? std::optional<engine::LabelSpot>(engine::LabelSpot{s->x / view.pixelRatio, s->y / view.pixelRatio})
                      : std::nullopt);
            }
            // A line for which no spot is found gets no label.
            if (const auto spot = engine::placeGridLabel(projected, line.vertical, width, height))
                labels.push_back(GridLabel{line.label, spot->x, spot->y, line.vertical, utm});
        }
    };
    // Both grids are computed around the camera's target and range, as in collectLines, so the
    // labels belong to the lines being drawn.
    if (m_graticule)
        place(engine::graticuleLines(c.target.lat, c.target.lon, c.range), false);
    if (m_utmGrid)
        place(engine::utmGridLines(c.target.lat, c.target.lon, c.range), true);
    return labels;
}

} // namespace vesk::map::engine
