/*
 * Builds and moves the nodes of a tileset's tree, and answers whether a node can be drawn and how
 * many bytes its content holds. Children are stored by value and point back at their parent, so
 * both paths that fill m_children, move assignment and createChildTiles, end in adoptChildren.
 * Load state is only set at construction, copied or read here; the tileset advances it.
 */
#include "map/tiles/tileset/Tile.h"

namespace vesk::map::tiles {

Tile::Tile(TilesetContentLoader *loader) : m_loader(loader) {}

Tile::Tile(TilesetContentLoader *loader, TileEmptyContent)
    : m_loader(loader), m_state(TileLoadState::Done), m_content(TileEmptyContent{})
{}

Tile::Tile(Tile &&other) noexcept { *this = std::move(other); }

Tile &Tile::operator=(Tile &&other) noexcept
{
    // Only tiles outside a tileset's bookkeeping are moved (children a
    // loader hands over), so the cache links are not carried.
    if (this == &other)
        return *this;
    m_loader = other.m_loader;
    m_parent = other.m_parent;
    m_children = std::move(other.m_children);
    m_id = std::move(other.m_id);
    m_boundingVolume = std::move(other.m_boundingVolume);
    m_boundingBox = other.m_boundingBox;
    m_contentBoundingVolume = std::move(other.m_contentBoundingVolume);
    m_viewerRequestVolume = std::move(other.m_viewerRequestVolume);
    m_geometricError = other.m_geometricError;
    m_refine = other.m_refine;
    m_transform = other.m_transform;
    m_unconditionallyRefine = other.m_unconditionallyRefine;
    m_state = other.m_state;
    m_content = std::move(other.m_content);
    m_rasterTiles = std::move(other.m_rasterTiles);
    m_loadThreadResources = other.m_loadThreadResources;
    // The pointer is raw, so it is cleared by hand: left in both tiles, the same resources could
    // be freed twice.
    other.m_loadThreadResources = nullptr;
    m_pendingResult = std::move(other.m_pendingResult);
    m_byteSize = other.m_byteSize;
    m_lastSelectedFrame = other.m_lastSelectedFrame;
    m_lastRenderedFrame = other.m_lastRenderedFrame;
    m_drawnFrame = other.m_drawnFrame;
    m_lastSelection = other.m_lastSelection;
    m_childrenFailed = other.m_childrenFailed;
    m_childrenFromLoader = other.m_childrenFromLoader;
    m_refinedFrame = other.m_refinedFrame;
    m_retryFrame = other.m_retryFrame;
    // Moving the vector keeps the children at their addresses, so grandchildren's parent pointers
    // still hold; only the direct children must be pointed at this tile.
    adoptChildren();
    return *this;
}

Tile::~Tile() = default;

void Tile::adoptChildren()
{
    for (Tile &child : m_children)
        child.m_parent = this;
}

void Tile::createChildTiles(std::vector<Tile> &&children)
{
    // Existing children stay, since replacing them would destroy tiles that others may point to;
    // the passed vector is then left untouched.
    if (!m_children.empty())
        return;
    m_children = std::move(children);
    adoptChildren();
}

bool Tile::isRenderable() const
{
    if (m_state != TileLoadState::Done)
        return false;
    return m_content.isEmptyContent() || m_content.isRenderContent();
}

int64_t Tile::computeByteSize() const
{
    const TileRenderContent *render = m_content.getRenderContent();
    // Empty and unknown content both count as 0 bytes.
    if (!render)
        return 0;
    const tinygltf::Model &model = render->getModel();
    int64_t bytes = 0;
    for (const tinygltf::Buffer &buffer : model.buffers)
        bytes += int64_t(buffer.data.size());
    for (const tinygltf::Image &image : model.images)
        bytes += int64_t(image.image.size());
    return bytes;
}

} // namespace vesk::map::tiles
