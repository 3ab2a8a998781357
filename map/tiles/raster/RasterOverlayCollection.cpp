/*
 * Gives drawn tiles their overlay images and lets go of those of tiles left undrawn. add requests
 * a provider, and updateTile maps the overlay only after the callback has stored it in the entry.
 * A frame calls updateTile for its drawn tiles and then releaseIdleImages once, which relies on
 * touch keeping m_drawnOrder sorted by the frame last drawn. That list and m_drawn hold plain tile
 * pointers, so detachTile has to run before a tile is destroyed.
 */
#include "map/tiles/raster/RasterOverlayCollection.h"

#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/tileset/IPrepareRendererResources.h"
#include "map/tiles/tileset/Tile.h"

#include <glm/common.hpp>

#include <algorithm>
#include <cmath>

namespace vesk::map::tiles {

glm::dvec2 overlayTargetScreenPixels(const Tile &tile, double screenSpaceError, const Ellipsoid &ellipsoid)
{
    const glm::dvec2 fallback(256.0, 256.0);
    const BoundingRegion *region = boundingRegionOf(tile.getBoundingVolume());
    const double error = tile.getGeometricError();
    // The negated comparisons also turn away NaN, which a plain "<= 0" would let through.
    if (!region || !(error > 0.0) || !std::isfinite(error) || !(screenSpaceError > 0.0) || !std::isfinite(screenSpaceError))
        return fallback;
    const GlobeRectangle &r = region->getRectangle();
    const double radius = ellipsoid.getMaximumRadius();
    const double middle = std::clamp((r.getNorth() + r.getSouth()) * 0.5, -1.5707963267948966, 1.5707963267948966);
    // A degree of longitude shrinks with the cosine of latitude, so the width is taken at the
    // middle latitude: at 60 degrees it is half that at the equator. A tile 1,000 m wide with an
    // error of 10 m shown as 16 pixels then gives 1,600 pixels.
    const glm::dvec2 metres(r.computeWidth() * radius * std::cos(middle), r.computeHeight() * radius);
    const glm::dvec2 pixels = metres * (screenSpaceError / error);
    if (!std::isfinite(pixels.x) || !std::isfinite(pixels.y))
        return fallback;
    return glm::clamp(pixels, glm::dvec2(1.0), glm::dvec2(65536.0));
}

RasterOverlayCollection::RasterOverlayCollection(const CreateRasterOverlayTileProviderParameters &parameters,
                                                 std::shared_ptr<IPrepareRendererResources> preparer,
                                                 std::function<void(const std::function<void(Tile &)> &)> forEachTile)
    : m_parameters(parameters), m_preparer(std::move(preparer)), m_forEachTile(std::move(forEachTile))
{
    // Replaces whatever the caller passed, so providers prepare images with the same object the
    // mappings attach them through.
    m_parameters.pPrepareRendererResources = m_preparer;
}

RasterOverlayCollection::~RasterOverlayCollection()
{
    // Providers still being made find their entry gone.
    for (const auto &entry : m_entries)
        entry->failed = true;
}

void RasterOverlayCollection::add(std::shared_ptr<RasterOverlay> overlay)
{
    if (!overlay)
        return;
    auto entry = std::make_shared<Entry>();
    entry->overlay = overlay;
    m_entries.push_back(entry);
    // The callbacks hold neither the collection nor a strong reference to the entry, so a provider
    // that arrives after remove or destruction is dropped without a load-error call.
    std::weak_ptr<Entry> weak = entry;
    overlay->createTileProvider(m_parameters)
        .thenInMainThread([weak](CreateTileProviderResult &&result) {
            const auto entry = weak.lock();
            if (!entry || entry->failed)
                return;
            if (auto *provider = std::get_if<std::shared_ptr<RasterOverlayTileProvider>>(&result)) {
                entry->provider = std::move(*provider);
                return;
            }
            entry->failed = true;
            RasterOverlayLoadFailureDetails details = std::get<RasterOverlayLoadFailureDetails>(std::move(result));
            details.overlay = entry->overlay.get();
            details.type = RasterOverlayLoadType::TileProvider;
            // The locked entry keeps the overlay, and with it this callback, alive even if the
            // callback removes the overlay from the collection.
            if (const auto &callback = entry->overlay->getOptions().loadErrorCallback)
                callback(details);
        })
        .catchInMainThread([weak](std::exception &&error) {
            const auto entry = weak.lock();
            if (!entry || entry->failed)
                return;
            entry->failed = true;
            if (const auto &callback = entry->overlay->getOptions().loadErrorCallback)
                callback({entry->overlay.get(), RasterOverlayLoadType::TileProvider, nullptr, error.what()});
        });
}

void RasterOverlayCollection::remove(const std::shared_ptr<RasterOverlay> &overlay)
{
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const auto &entry) { return entry->overlay == overlay; });
    if (found == m_entries.end())
        return;
    // Copied because erasing the entry may drop the last other reference, and the provider is
    // still needed to recognise its mappings below.
    const std::shared_ptr<RasterOverlayTileProvider> provider = (*found)->provider;
    (*found)->failed = true;
    m_entries.erase(found);
    if (!provider || !m_forEachTile)
        return;
    m_forEachTile([&](Tile &tile) {
        auto &mapped = tile.getMappedRasterTiles();
        for (auto it = mapped.begin(); it != mapped.end();) {
            if (it->getProvider() == provider) {
                // Erasing a mapping does not inform the renderer, so it is detached first. A tile
                // that loses its last mapping here stays in m_drawn and counts as 0 bytes.
                it->detach(m_preparer.get(), tile);
                it = mapped.erase(it);
            } else {
                ++it;
            }
        }
    });
}

std::shared_ptr<RasterOverlayTileProvider> RasterOverlayCollection::providerOf(const RasterOverlay &overlay) const
{
    for (const auto &entry : m_entries)
        if (entry->overlay.get() == &overlay)
            return entry->provider;
    return nullptr;
}

int32_t RasterOverlayCollection::projectionIndex(const Projection &projection)
{
    for (size_t i = 0; i < m_projections.size(); ++i)
        if (m_projections[i] == projection)
            return int32_t(i);
    // Projections are only ever appended, even when overlays are removed, so an index already
    // stored in a mapping keeps its meaning.
    m_projections.push_back(projection);
    return int32_t(m_projections.size() - 1);
}

void RasterOverlayCollection::updateTile(Tile &tile, const glm::dvec2 &targetScreenPixels)
{
    const BoundingRegion *region = boundingRegionOf(tile.getBoundingVolume());
    auto &mapped = tile.getMappedRasterTiles();
    if (region) {
        for (const auto &entry : m_entries) {
            if (!entry->provider)
                continue;
            // A tile is mapped once per provider, so the target size passed at that first call
            // decides its image; later sizes have no effect until detachTile drops the mapping.
            const bool present =
                std::any_of(mapped.begin(), mapped.end(), [&](const auto &m) { return m.getProvider() == entry->provider; });
            if (present)
                continue;
            const Projection &projection = entry->provider->getProjection();
            const Rectangle rectangle = projectRectangleSimple(projection, region->getRectangle());
            std::shared_ptr<RasterOverlayTile> own = entry->provider->getTile(rectangle, targetScreenPixels);
            if (!own)
                continue; // outside the overlay's coverage
            mapped.emplace_back(entry->provider, std::move(own), projectionIndex(projection), rectangle);
        }
        // Drawing order follows the collection's order.
        std::stable_sort(mapped.begin(), mapped.end(), [&](const auto &a, const auto &b) {
            // Providers can become ready in any order: if the second overlay's comes first, the
            // first overlay's mapping is appended behind it and moved ahead here. A provider found
            // in no entry ranks last.
            const auto rank = [&](const auto &m) {
                for (size_t i = 0; i < m_entries.size(); ++i)
                    if (m_entries[i]->provider == m.getProvider())
                        return i;
                return m_entries.size();
            };
            return rank(a) < rank(b);
        });
    }
    for (RasterMappedTo3DTile &m : mapped)
        m.update(m_preparer.get(), tile);
    if (!mapped.empty())
        touch(tile);
}

void RasterOverlayCollection::detachTile(Tile &tile)
{
    auto &mapped = tile.getMappedRasterTiles();
    for (RasterMappedTo3DTile &m : mapped)
        m.detach(m_preparer.get(), tile);
    mapped.clear();
    if (const auto found = m_drawn.find(&tile); found != m_drawn.end()) {
        // The list node goes first, as its iterator is stored in the map entry erased next.
        m_drawnOrder.erase(found->second.at);
        m_drawn.erase(found);
    }
}

void RasterOverlayCollection::touch(Tile &tile)
{
    const auto [found, added] = m_drawn.try_emplace(&tile);
    if (added)
        found->second.at = m_drawnOrder.insert(m_drawnOrder.end(), &tile);
    else
        m_drawnOrder.splice(m_drawnOrder.end(), m_drawnOrder, found->second.at);
    found->second.frame = m_frame;
}

int64_t RasterOverlayCollection::imageBytes(const Tile &tile)
{
    // A tile's own images; those it borrows belong to its ancestors.
    int64_t bytes = 0;
    for (const RasterMappedTo3DTile &mapped : tile.getMappedRasterTiles())
        if (const auto &own = mapped.getLoadingTile(); own && own->getState() == RasterOverlayTile::LoadState::Done)
            bytes += own->getImageBytes();
    return bytes;
}

void RasterOverlayCollection::releaseIdleImages()
{
    // Tiles updated since the last call carry this number, and the increment gives the next frame
    // its own. It comes before the early return so that frames are told apart even while
    // everything is kept.
    const uint64_t frame = m_frame++;
    if (m_idleImageBytes < 0)
        return;
    int64_t idle = 0;
    for (const Tile *tile : m_drawnOrder) {
        // The list is sorted by frame, so the first tile drawn in this frame ends the idle ones.
        if (m_drawn[tile].frame == frame)
            break;
        idle += imageBytes(*tile);
    }
    // With a limit of 24 MiB and idle tiles of 10, 8 and 12 MiB, oldest first, the total of 30
    // drops to 20 once the first is released, and the other two stay.
    while (idle > m_idleImageBytes && !m_drawnOrder.empty()) {
        Tile *oldest = m_drawnOrder.front();
        if (m_drawn[oldest].frame == frame)
            break;
        // Has to precede detachTile, which clears the mappings the bytes are summed from.
        idle -= imageBytes(*oldest);
        detachTile(*oldest);
    }
}

int32_t RasterOverlayCollection::getNumberOfTilesLoading() const
{
    int32_t loading = 0;
    // Overlays whose provider is still being made add nothing, so a result of 0 does not mean that
    // every overlay is showing.
    for (const auto &entry : m_entries)
        if (entry->provider)
            loading += entry->provider->getNumberOfTilesLoading();
    return loading;
}

} // namespace vesk::map::tiles
