/*
 * Carries tile models and raster images from the load threads to the GL thread and releases them
 * again. Each load stage hands over a heap object as a raw pointer, the main-thread stage takes it
 * back and returns the drawable object, and the free methods accept the pointer of either stage.
 * The load stages touch no member, so they need no lock; the raster map and the attachments belong
 * to the main thread. Attachments refer to raster tiles by address, the same key the raster map
 * uses.
 */
#include "map/engine/render/Preparer.h"

#include "map/engine/render/Staging.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "map/tiles/raster/RasterOverlayTile.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"
#include "map/tiles/tileset/Tile.h"

#include <algorithm>
#include <any>
#include <variant>

namespace vesk::map::engine {

Preparer::Preparer(std::shared_ptr<Renderer::Trash> trash) : m_trash(std::move(trash)) {}

// The cast relies on the content holding the pointer that prepareInMainThread returned; a tile
// without render content gives null.
GpuTile *tileRenderResources(const vesk::map::tiles::Tile &tile)
{
    const vesk::map::tiles::TileRenderContent *content = tile.getContent().getRenderContent();
    return content ? static_cast<GpuTile *>(content->getRenderResources()) : nullptr;
}

const TerrainTile *terrainTileOf(const vesk::map::tiles::Tile &tile)
{
    const GpuTile *gpu = tileRenderResources(tile);
    return gpu && gpu->terrain ? &*gpu->terrain : nullptr;
}

vesk::map::tiles::Future<vesk::map::tiles::TileLoadResultAndRenderResources>
Preparer::prepareInLoadThread(const vesk::map::tiles::AsyncSystem &asyncSystem, vesk::map::tiles::TileLoadResult &&result,
                              const glm::dmat4 &transform, const std::any &rendererOptions)
{
    // Stays null for content that is not a glTF model, and prepareInMainThread then returns null
    // as well.
    StagedTile *staged = nullptr;
    if (const auto *model = std::get_if<tinygltf::Model>(&result.contentKind)) {
        auto out = std::make_unique<StagedTile>();
        stageModel(*model, transform, *out);
        // The pointer form of any_cast gives null instead of throwing when the options are empty
        // or hold another type.
        if (const auto *options = std::any_cast<ModelRendererOptions>(&rendererOptions); options && options->displayColours)
            for (StagedDraw &draw : out->draws)
                draw.displayColours = true;
        staged = out.release();
    }
    // Staging has to be finished here: `model` points into `result`, which is moved away in this
    // line.
    return asyncSystem.createResolvedFuture(vesk::map::tiles::TileLoadResultAndRenderResources{std::move(result), staged});
}

void *Preparer::prepareInMainThread(vesk::map::tiles::Tile &tile, void *loadResult)
{
    if (!loadResult)
        return nullptr;
    // Owning the staged tile from here on frees it on every return, including the one taken when
    // GL is not loaded.
    std::unique_ptr<StagedTile> staged(static_cast<StagedTile *>(loadResult));
    if (!glLoaded())
        return nullptr;
    // Must run before the model is trimmed below. If it gives null, the model is left whole.
    GpuTile *gpu = uploadStagedTile(*staged);
    // The driver holds the tile's arrays and textures now; the tile keeps
    // only what the globe's ray casts read of its model.
    if (vesk::map::tiles::TileRenderContent *content = tile.getContent().getRenderContent(); gpu && content)
        vesk::map::tiles::keepRayCastGeometry(content->getModel());
    return gpu;
}

void Preparer::free(vesk::map::tiles::Tile &, void *loadResult, void *mainResult) noexcept
{
    // Either pointer may be null: a load dropped before its main-thread stage has only the staged
    // tile, and deleting null does nothing.
    delete static_cast<StagedTile *>(loadResult);
    if (auto *gpu = static_cast<GpuTile *>(mainResult)) {
        // The trash takes the GL names before the object listing them is deleted.
        m_trash->addTile(*gpu);
        delete gpu;
    }
}

namespace {

// A raster tile's image on its way to the main thread with its mipmap
// levels, made on the worker.
struct StagedRaster {
    vesk::map::tiles::ImageAsset image;
    std::vector<MipLevel> levels;
};

} // namespace

void *Preparer::prepareRasterInLoadThread(vesk::map::tiles::ImageAsset &image, const std::any &)
{
    // The pixels travel to the main thread with the load and go to the
    // driver there; no second copy of them is made. The raster tile keeps
    // the image's size.
    if (image.width <= 0 || image.height <= 0 || image.pixelData.empty())
        return nullptr;
    auto staged = std::make_unique<StagedRaster>();
    staged->image.width = image.width;
    staged->image.height = image.height;
    staged->image.channels = image.channels;
    staged->image.bytesPerChannel = image.bytesPerChannel;
    staged->image.sourceChannels = image.sourceChannels;
    staged->image.sourceBitDepth = image.sourceBitDepth;
    // Swapping leaves the caller's pixel buffer empty while its width and height stay as they
    // were.
    staged->image.pixelData.swap(image.pixelData);
    // Has to follow the swap, since the levels are computed from the pixels now held in `staged`.
    staged->levels = mipmapChain(staged->image);
    return staged.release();
}

void *Preparer::prepareRasterInMainThread(vesk::map::tiles::RasterOverlayTile &rasterTile, void *loadResult)
{
    if (!loadResult)
        return nullptr;
    std::unique_ptr<StagedRaster> staged(static_cast<StagedRaster *>(loadResult));
    // Made even when GL is missing or the upload fails. The raster tile then has an entry with
    // texture 0 and 0 bytes, unlike one that was never prepared, for which rasterTexture gives
    // null.
    auto texture = std::make_unique<RasterTexture>();
    if (glLoaded())
        texture->texture = uploadTexture(staged->image, staged->levels, 0x812F /* GL_CLAMP_TO_EDGE */, 0x812F, maxAnisotropy());
    if (texture->texture) {
        // The count is stored with the texture so that freeRaster subtracts exactly what was added
        // here, and 0 when nothing was uploaded.
        texture->bytes = textureBytes(staged->image);
        m_trash->gpuBytes.fetch_add(texture->bytes);
    }
    // The map only borrows the object; the returned pointer owns it until it comes back to
    // freeRaster.
    m_rasterTextures[&rasterTile] = texture.get();
    return texture.release();
}

void Preparer::freeRaster(const vesk::map::tiles::RasterOverlayTile &rasterTile, void *loadResult, void *mainResult) noexcept
{
    delete static_cast<StagedRaster *>(loadResult);
    auto *texture = static_cast<RasterTexture *>(mainResult);
    if (!texture)
        return;
    const auto it = m_rasterTextures.find(&rasterTile);
    // Erases the entry only if it still names this texture, so a newer one registered under the
    // same tile address stays findable.
    if (it != m_rasterTextures.end() && it->second == texture)
        m_rasterTextures.erase(it);
    m_trash->gpuBytes.fetch_sub(texture->bytes);
    m_trash->addTexture(texture->texture);
    delete texture;
}

const RasterTexture *Preparer::rasterTexture(const void *rasterTile) const
{
    // Uses find because operator[] would insert a null entry for an unknown tile.
    const auto it = m_rasterTextures.find(rasterTile);
    return it == m_rasterTextures.end() ? nullptr : it->second;
}

void Preparer::attachRasterInMainThread(const vesk::map::tiles::Tile &tile, int32_t overlayTextureCoordinateID,
                                        const vesk::map::tiles::RasterOverlayTile &rasterTile, void *,
                                        const glm::dvec2 &translation, const glm::dvec2 &scale)
{
    GpuTile *gpu = tileRenderResources(tile);
    if (!gpu)
        return;
    const void *key = &rasterTile;
    // Attaching the same raster tile again replaces its earlier entry, so it is not listed twice;
    // attachments of other raster tiles stay.
    std::erase_if(gpu->overlays, [key](const OverlayAttachment &a) { return a.rasterTile == key; });
    OverlayAttachment attachment;
    // Without a lookup function the attachment carries a null overlay key.
    attachment.overlay = m_overlayOf ? m_overlayOf(rasterTile) : nullptr;
    attachment.rasterTile = key;
    // Terrain meshes carry set 0 in Web Mercator and set 1 in the geographic
    // projection, whatever order the tileset met the projections in.
    attachment.uvSet =
        gpu->isTerrain
            ? (std::holds_alternative<vesk::map::tiles::WebMercatorProjection>(rasterTile.getTileProvider().getProjection()) ? 0
                                                                                                                             : 1)
            : overlayTextureCoordinateID;
    // Stored per attachment, so one raster tile can be attached to several tiles with a different
    // placement on each.
    attachment.translation = translation;
    attachment.scale = scale;
    gpu->overlays.push_back(attachment);
}

void Preparer::detachRasterInMainThread(const vesk::map::tiles::Tile &tile, int32_t,
                                        const vesk::map::tiles::RasterOverlayTile &rasterTile, void *) noexcept
{
    GpuTile *gpu = tileRenderResources(tile);
    if (!gpu)
        return;
    const void *key = &rasterTile;
    // Matches by address alone, so the coordinate set passed in plays no part, and a raster tile
    // that is not attached changes nothing. The texture itself stays until freeRaster.
    std::erase_if(gpu->overlays, [key](const OverlayAttachment &a) { return a.rasterTile == key; });
}

} // namespace vesk::map::engine
