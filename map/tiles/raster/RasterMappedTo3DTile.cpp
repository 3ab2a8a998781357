/*
 * Keeps the image drawn for one overlay on one tile up to date and tells the renderer of each
 * change. update looks at the tile's own image first and at its ancestors' images second; attach
 * and detach carry out the switch. m_own stays as the constructor set it while m_ready moves
 * between images, so comparing the two tells an own image from a borrowed one.
 */
#include "map/tiles/raster/RasterMappedTo3DTile.h"

#include "map/tiles/raster/RasterOverlayTileProvider.h"
#include "map/tiles/tileset/IPrepareRendererResources.h"
#include "map/tiles/tileset/Tile.h"

namespace vesk::map::tiles {

RasterMappedTo3DTile::RasterMappedTo3DTile(std::shared_ptr<RasterOverlayTileProvider> provider,
                                           std::shared_ptr<RasterOverlayTile> own, int32_t textureCoordinateID,
                                           const Rectangle &tileRectangle)
    : m_provider(std::move(provider)), m_own(std::move(own)), m_textureCoordinateID(textureCoordinateID),
      m_tileRectangle(tileRectangle)
{}

bool RasterMappedTo3DTile::isSettled() const
{
    // A mapping without an own image counts as settled, since no load could ever change it.
    return !m_own || m_own->getState() == RasterOverlayTile::LoadState::Done ||
           m_own->getState() == RasterOverlayTile::LoadState::Failed;
}

void RasterMappedTo3DTile::update(IPrepareRendererResources *preparer, Tile &tile)
{
    if (!m_own)
        return;
    // A load that loadTile leaves unstarted is asked for again at the next update. The state is
    // read afresh below, so an image that is already done is attached in this same call.
    if (m_own->getState() == RasterOverlayTile::LoadState::Unloaded)
        m_provider->loadTile(m_own);
    if (m_own->getState() == RasterOverlayTile::LoadState::Done) {
        if (m_ready != m_own)
            attach(preparer, tile, m_own);
        return;
    }
    // The nearest ancestor whose image of this overlay is drawable stands
    // in, within the overlay's stand-in levels; beyond them nothing is drawn
    // until the tile's own image is there.
    const int32_t levels = m_provider->getOwner().getOptions().maximumStandInLevels;
    int32_t up = 0;
    // With 2 levels the parent (up = 1) and grandparent (up = 2) are looked at and the walk stops
    // at 3; with 0 not even the parent is. A negative value skips the count and walks to the root.
    for (Tile *ancestor = tile.getParent(); ancestor && (levels < 0 || ++up <= levels); ancestor = ancestor->getParent()) {
        for (const RasterMappedTo3DTile &mapped : ancestor->getMappedRasterTiles()) {
            if (mapped.m_provider != m_provider || !mapped.m_ready ||
                mapped.m_ready->getState() != RasterOverlayTile::LoadState::Done)
                continue;
            // Within limited levels only an ancestor's own image counts, not
            // one it borrows from further up.
            if (levels >= 0 && mapped.m_ready != mapped.m_own)
                continue;
            if (m_ready != mapped.m_ready)
                attach(preparer, tile, mapped.m_ready);
            return;
        }
    }
    // No stand-in close enough: an image from an ancestor further up (or an
    // older one) is no longer drawn.
    if (levels >= 0 && m_ready)
        detach(preparer, tile);
}

void RasterMappedTo3DTile::attach(IPrepareRendererResources *preparer, Tile &tile, std::shared_ptr<RasterOverlayTile> raster)
{
    // The old image goes first, so the renderer never holds two for this mapping.
    detach(preparer, tile);
    const Rectangle &r = raster->getRectangle();
    const double width = r.computeWidth(), height = r.computeHeight();
    if (!(width > 0.0) || !(height > 0.0))
        return;
    // If the tile spans x 2 to 3 and the image 0 to 4, scale is 0.25 and translation 0.5, so the
    // tile's u of 0 to 1 reads 0.5 to 0.75 of the image.
    m_scale = {m_tileRectangle.computeWidth() / width, m_tileRectangle.computeHeight() / height};
    m_translation = {(m_tileRectangle.minimumX - r.minimumX) / width, (m_tileRectangle.minimumY - r.minimumY) / height};
    m_ready = std::move(raster);
    if (preparer) {
        TileRenderContent *content = tile.getContent().getRenderContent();
        preparer->attachRasterInMainThread(tile, m_textureCoordinateID, *m_ready,
                                           content ? content->getRenderResources() : nullptr, m_translation, m_scale);
    }
}

void RasterMappedTo3DTile::detach(IPrepareRendererResources *preparer, Tile &tile)
{
    // Makes a repeated detach harmless: the renderer hears of each attached image's removal once.
    if (!m_ready)
        return;
    if (preparer) {
        TileRenderContent *content = tile.getContent().getRenderContent();
        preparer->detachRasterInMainThread(tile, m_textureCoordinateID, *m_ready,
                                           content ? content->getRenderResources() : nullptr);
    }
    m_ready.reset();
}

} // namespace vesk::map::tiles
