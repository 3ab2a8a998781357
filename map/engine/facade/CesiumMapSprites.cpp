// CesiumMap's icons and symbols: taking icons in and uploading them once GL
// is there, the sketch's vertex icon, and the symbols one frame draws
// (feature icons, decluttered labels, highlights, sketch vertices, the
// viewshed observer and the own-position marker).
#include "map/engine/facade/CesiumMap.h"

#include "map/engine/graphics/MapGraphics.h"
#include "map/engine/render/Renderer.h"
#include "map/engine/render/Sprites.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {

using vesk::map::engine::FrameView;

namespace {

// Largest side of an icon image in pixels.
constexpr int32_t kMaxIconSide = 4096;

// Icon ids index three parallel tables (metrics, base image, variant images), whose image entries
// hold the renderer's own indices, or -1 while there is nothing to draw. Adding and removing icons
// only changes these tables and fills two queues, so both work before GL exists;
// uploadPendingIcons later settles the queues. walkSprites turns ids into image indices anew on
// each walk and hands the symbols over from bottom to top. The crowd methods decide how long the
// feature points may stay out of busy frames, and need crowdDrawn after a draw to know which
// points were shown.
double safeScale(double pixelScale) { return std::isfinite(pixelScale) ? std::max(pixelScale, 1e-6) : 1.0; }
double safeAnchor(double anchor) { return std::isfinite(anchor) ? anchor : 0.5; }

// The image of an icon when it is well formed: sides 1 .. 4096 and exactly
// width × height × 4 bytes.
std::optional<engine::SpriteImage> iconImage(const MapIcon &icon)
{
    // The signs are tested before the casts: a negative side turned into size_t would become a
    // huge number and the product could wrap.
    if (icon.width <= 0 || icon.height <= 0 || icon.width > kMaxIconSide || icon.height > kMaxIconSide ||
        icon.pixels.size() != size_t(icon.width) * size_t(icon.height) * 4u)
        return std::nullopt;
    engine::SpriteImage image;
    image.width = icon.width;
    image.height = icon.height;
    image.rgba = icon.pixels;
    image.pixelScale = safeScale(icon.pixelScale);
    image.anchorX = safeAnchor(icon.anchorX);
    image.anchorY = safeAnchor(icon.anchorY);
    return image;
}

} // namespace

int32_t CesiumMap::addIcon(const MapIcon &icon)
{
    int32_t id = int32_t(m_iconEntries.size());
    if (!m_freeIconIds.empty()) {
        // The id freed last is used first. Otherwise all three tables grow together, so that an id
        // is a valid index in each.
        id = m_freeIconIds.back();
        m_freeIconIds.pop_back();
    } else {
        m_iconEntries.emplace_back();
        m_iconBase.push_back(-1);
        m_iconVariants.emplace_back();
    }
    // Until the upload the id has no image, and addSprite passes over anything with index -1.
    m_iconBase[size_t(id)] = -1;
    IconEntry entry;
    // Metrics are in units of the icon's pixel scale: 64 pixels at scale 2 count as 32. They are
    // kept even when the image is malformed.
    entry.width = icon.width / safeScale(icon.pixelScale);
    entry.height = icon.height / safeScale(icon.pixelScale);
    entry.anchorX = safeAnchor(icon.anchorX);
    entry.anchorY = safeAnchor(icon.anchorY);
    entry.sizeMode = icon.sizeMode;
    std::vector<int32_t> variantIndices;
    for (size_t v = 0; v < icon.variants.size(); ++v) {
        const MapIcon &variant = icon.variants[v];
        IconEntry metrics;
        metrics.width = variant.width / safeScale(variant.pixelScale);
        metrics.height = variant.height / safeScale(variant.pixelScale);
        metrics.anchorX = safeAnchor(variant.anchorX);
        metrics.anchorY = safeAnchor(variant.anchorY);
        entry.variants.push_back(std::move(metrics));
        // A malformed variant is never uploaded: the base image stands in.
        if (auto image = iconImage(variant))
            m_iconUploads.push_back(IconUpload{id, int32_t(v), std::move(*image)});
        // Every variant gets a slot, malformed or not, so that position v here is the one its
        // upload writes to.
        variantIndices.push_back(-1);
    }
    m_iconEntries[size_t(id)] = std::move(entry);
    m_iconVariants[size_t(id)] = std::move(variantIndices);
    // A malformed image keeps its id, which then draws nothing.
    if (auto image = iconImage(icon))
        m_iconUploads.push_back(IconUpload{id, -1, std::move(*image)});
    owe();
    return id;
}

void CesiumMap::removeIcon(int32_t id)
{
    // Passing over an id already removed keeps it from entering the free list twice, which would
    // give one id to two icons.
    if (id < 0 || size_t(id) >= m_iconEntries.size() || m_iconEntries[size_t(id)].removed)
        return;
    // An upload left in the queue would later write into the cleared variant list, or into the
    // slot of a new icon with the same id.
    std::erase_if(m_iconUploads, [id](const IconUpload &upload) { return upload.id == id; });
    if (m_iconBase[size_t(id)] >= 0)
        m_iconImageRemovals.push_back(m_iconBase[size_t(id)]);
    for (const int32_t index : m_iconVariants[size_t(id)])
        if (index >= 0)
            m_iconImageRemovals.push_back(index);
    m_iconEntries[size_t(id)] = IconEntry{};
    m_iconEntries[size_t(id)].removed = true;
    m_iconBase[size_t(id)] = -1;
    m_iconVariants[size_t(id)].clear();
    m_freeIconIds.push_back(id);
    owe();
}

int CesiumMap::iconImagesHeld() const { return m_renderer->iconsHeld(); }

// Without GL both queues stay as they are, so the call can be repeated until the renderer is
// ready.
void CesiumMap::uploadPendingIcons()
{
    if (!m_renderer->initialised())
        return;
    // Removed images go first: their indices serve the new ones.
    for (const int32_t index : m_iconImageRemovals)
        m_renderer->removeIcon(index);
    m_iconImageRemovals.clear();
    for (const IconUpload &upload : m_iconUploads) {
        const int32_t index = m_renderer->addIcon(upload.image);
        if (upload.variant < 0)
            m_iconBase[size_t(upload.id)] = index;
        else
            m_iconVariants[size_t(upload.id)][size_t(upload.variant)] = index;
    }
    m_iconUploads.clear();
    // A sketch set before the renderer was ready got no vertex icon then, so it is made now; a
    // colour already there costs only a lookup.
    if (m_sketch)
        makeSketchIcon();
}

void CesiumMap::makeSketchIcon()
{
    if (!m_sketch || !m_renderer->initialised())
        return;
    const Rgba &c = m_sketch->colour;
    // The key is red, green, blue without alpha: 249, 115, 22 gives 0xF97316. walkSprites builds
    // the same key, and the two must stay alike.
    const uint32_t key = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
    if (m_sketchIcons.count(key) == 0)
        m_sketchIcons[key] = m_renderer->addIcon(engine::makeSquareSprite(c[0], c[1], c[2]));
}

std::vector<engine::SpriteItem> CesiumMap::collectSprites(const FrameView &view)
{
    std::vector<engine::SpriteItem> sprites;
    walkSprites(view, [&sprites](const engine::SpriteItem &item) { sprites.push_back(item); });
    return sprites;
}

// Tells the points on show apart by layer id and storage address, plus their total, so no point
// has to be read.
CesiumMap::CrowdKey CesiumMap::crowdKey() const
{
    CrowdKey key;
    for (const auto &[id, layer] : m_registry.layers())
        if (layer.kind == LayerKind::Feature && layer.visible && layer.opacity > 0.0 && !layer.symbols.points.empty()) {
            key.layers.emplace_back(id, layer.symbols.points.storage());
            key.points += layer.symbols.points.size();
        }
    return key;
}

// True while the points should be left out of a busy frame. Few points, or those of the last full
// draw, do not wait.
bool CesiumMap::crowdWaits(bool busy, std::chrono::steady_clock::time_point now)
{
    if (!busy) {
        m_crowdWaiting.reset();
        return false;
    }
    CrowdKey key = crowdKey();
    if (key.points < kWaitingCrowd || key == m_crowdDrawn) {
        m_crowdWaiting.reset();
        return false;
    }
    // Other points than those that waited before wait from now.
    if (key != m_crowdWaiting) {
        // The clock starts only when the key changes. The same points therefore stop waiting after
        // kLongestCrowdWait even if the map stays busy.
        m_crowdWaiting = std::move(key);
        m_crowdWaitingSince = now;
    }
    return now - m_crowdWaitingSince < kLongestCrowdWait;
}

void CesiumMap::crowdDrawn(bool leftOut)
{
    m_crowdLeftOut = leftOut;
    if (leftOut)
        return;
    // The key is taken at this call, not at the draw, so the layers must still be the ones the
    // frame showed. After a frame without the crowd the old key stays, and the points still count
    // as undrawn.
    m_crowdDrawn = crowdKey();
    m_crowdWaiting.reset();
}

// `put` is called during the walk, later symbols lying over earlier ones in the order given.
// Without `withCrowd` only the feature points are missing; labels and all other symbols still
// come.
void CesiumMap::walkSprites(const FrameView &view, const std::function<void(const engine::SpriteItem &)> &put, bool withCrowd)
{
    // Every symbol of every layer on screen is drawn, however many.
    const auto &give = put;
    engine::DeclutterBoxes boxes;
    const auto screenOf = [&view](const glm::dvec3 &p) -> std::optional<glm::dvec2> {
        if (!facing(view, p))
            return std::nullopt;
        const auto s = view.worldToScreen(p);
        if (!s)
            return std::nullopt;
        return glm::dvec2(s->x, s->y);
    };
    // Angle of north on screen at a place, 0 where it cannot be told.
    const auto northAngle = [&](double lat, double lon, const glm::dvec2 &at) {
        // Projects a second place 0.0005 degrees further north and measures the direction to it,
        // clockwise from screen up: an offset of (0, -10) gives 0, (10, 0) gives a quarter turn.
        const auto q = screenOf(surfacePoint(std::min(lat + 0.0005, 89.9), lon));
        if (!q)
            return 0.0;
        const glm::dvec2 d = *q - at;
        return glm::length(d) > 1e-6 ? std::atan2(d.x, -d.y) : 0.0;
    };
    const auto addSprite = [&](const GeoPoint &point, int32_t id, int32_t index, double rotation, bool declutter) {
        if (index < 0 || !std::isfinite(point.lat) || !std::isfinite(point.lon))
            return;
        const glm::dvec3 p = surfacePoint(point.lat, point.lon);
        const auto s = screenOf(p);
        // The margin of 200 keeps symbols whose anchor is just outside the view but whose image
        // reaches into it.
        if (!s || s->x < -200.0 || s->y < -200.0 || s->x > view.width + 200.0 || s->y > view.height + 200.0)
            return;
        double m = 1.0;
        const IconEntry *metrics = nullptr;
        if (id >= 0 && size_t(id) < m_iconEntries.size()) {
            metrics = &m_iconEntries[size_t(id)];
            // Zoom comes from the distance of this very point to the eye, so in a tilted view near
            // and far symbols can differ in size.
            const double zoom =
                engine::zoomAtDistance(point.lat, glm::length(p - view.eye), view.tanY, view.height, view.pixelRatio);
            // Exactly five variants choose an image by zoom and stay at scale 1; any other number
            // scales the base image by its size mode.
            if (metrics->variants.size() == 5) {
                const int v = engine::variantForZoom(zoom);
                const int32_t variantIndex = m_iconVariants[size_t(id)][size_t(v)];
                if (variantIndex >= 0) {
                    index = variantIndex;
                    // The metrics follow the chosen image, so that the box below fits what is
                    // drawn.
                    metrics = &metrics->variants[size_t(v)];
                }
            } else {
                m = engine::sizeModeScale(metrics->sizeMode, zoom);
            }
        }
        if (declutter && metrics) {
            // A 32 by 16 label at pixel ratio 2 and scale 1 takes 64 by 32; anchored at its
            // middle, its box reaches 32 to each side and 16 up and down.
            const double k = m * view.pixelRatio;
            const double w = metrics->width * k, h = metrics->height * k;
            if (!boxes.place(s->x - metrics->anchorX * w, s->y - metrics->anchorY * h, s->x + (1 - metrics->anchorX) * w,
                             s->y + (1 - metrics->anchorY) * h))
                return;
        }
        double angle = 0.0;
        // A rotation of exactly 0 leaves the symbol upright on screen. Any other turns with the
        // map: 90 degrees, where north leans 10 to the right, gives 100.
        if (rotation != 0.0 && std::isfinite(rotation))
            angle = engine::radians(rotation) + northAngle(point.lat, point.lon, *s);
        give({p, index, float(angle), float(m)});
    };
    const auto baseIndex = [this](int32_t id) { return id >= 0 && size_t(id) < m_iconBase.size() ? m_iconBase[size_t(id)] : -1; };

    std::vector<const engine::Layer *> layers;
    for (const auto &[id, layer] : m_registry.layers())
        if (layer.kind == LayerKind::Feature && layer.visible && layer.opacity > 0.0)
            layers.push_back(&layer);
    // Layers with equal order keys keep the registry's id order, so their stacking does not change
    // between frames.
    std::stable_sort(layers.begin(), layers.end(),
                     [](const engine::Layer *a, const engine::Layer *b) { return a->order < b->order; });
    for (const engine::Layer *layer : layers)
        if (withCrowd)
            layer->symbols.points.forEach(
                [&](const engine::FeatureSymbols::Points::Position &point, int32_t icon, double rotation) {
                    addSprite(GeoPoint{point.lat, point.lon, std::nullopt}, icon, baseIndex(icon), rotation, false);
                });
    // Labels are offered from the top layer down, so upper layers get their boxes placed before
    // lower ones.
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
        for (const engine::FeatureSymbols::Label &label : (*layer)->symbols.labels)
            addSprite(GeoPoint{label.lat, label.lon, std::nullopt}, label.icon, baseIndex(label.icon), 0.0, true);
    for (const Highlight &highlight : m_highlights)
        if (highlight.kind == 0)
            for (const auto &part : highlight.parts)
                for (const GeoPoint &point : part)
                    addSprite(point, -1, m_ringIcon, 0.0, false);
    if (m_sketch && m_sketch->vertexMarkers) {
        const Rgba &c = m_sketch->colour;
        // Only looks the icon up, as makeSketchIcon makes it; until then the vertices are passed
        // over.
        const auto found = m_sketchIcons.find(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]));
        if (found != m_sketchIcons.end())
            for (const GeoPoint &point : m_sketch->points)
                addSprite(point, -1, found->second, 0.0, false);
    }
    // Given directly, without addSprite's facing and margin tests, so `put` may receive a place
    // outside the view.
    if (m_viewshedRing && m_dotIcon >= 0 && std::isfinite(m_viewshedRing->centre.lat) &&
        std::isfinite(m_viewshedRing->centre.lon))
        give({surfacePoint(m_viewshedRing->centre.lat, m_viewshedRing->centre.lon), m_dotIcon, 0.0f, 1.0f});
    if (m_ownPosition && std::isfinite(m_ownPosition->position.lat) && std::isfinite(m_ownPosition->position.lon)) {
        const GeoPoint &at = m_ownPosition->position;
        const bool heading = m_ownPosition->heading.has_value() && std::isfinite(*m_ownPosition->heading);
        const glm::dvec3 p = surfacePoint(at.lat, at.lon);
        double angle = 0.0;
        if (heading) {
            const auto s = screenOf(p);
            // The heading is rounded to whole degrees, 44.6 becoming 45, and then counted from
            // north on screen; where the place does not project, north is taken as up.
            angle = engine::radians(std::round(*m_ownPosition->heading)) + (s ? northAngle(at.lat, at.lon, *s) : 0.0);
        }
        // Four images: the colouring picks the pair and the heading the one within it, so second
        // colouring with a heading is 2 + 1 = 3.
        const int32_t index = m_markerIcons[2 * int(m_ownPosition->secondColouring) + int(heading)];
        if (index >= 0)
            give({p, index, float(angle), 1.0f});
    }
}

} // namespace vesk::map::engine
