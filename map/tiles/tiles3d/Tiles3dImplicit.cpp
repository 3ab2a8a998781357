/*
 * Expands implicit tilings one level at a time. A request for a tile's children works out the
 * candidate coordinates, finds the subtree that covers each one, and makes tiles for those the
 * subtree marks as present. Subtrees are fetched in the background and kept in a map guarded by
 * m_mutex; until those needed have arrived, the answer is to retry later. Completion callbacks
 * reach the loader through the shared life record, so they do nothing once the loader is gone.
 */
#include "map/tiles/tiles3d/Tiles3dLoader.h"

#include "map/tiles/tiles3d/Tiles3dDocument.h"

#include "base/BoundedJson.h"
#include "base/UrlText.h"
#include "map/tiles/assets/IAssetRequest.h"
#include "map/tiles/assets/IAssetResponse.h"
#include "map/tiles/geo/BoundingRegion.h"
#include "map/tiles/image/ImageDecoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

// Implicit tiling: subtrees fetched and read, and the tiles they make available.
namespace vesk::map::tiles {

using namespace tiles3d;
using nlohmann::json;

// Answers at once from the map or starts a fetch. Null with `failed` false means the subtree is
// still on its way and the caller should ask again; null with `failed` true is final. A returned
// pointer refers into the map's entry and stays good as long as that entry is kept.
const Subtree *Tiles3dLoader::subtreeAt(size_t tree, const ImplicitCoordinates &root, bool &failed)
{
    failed = false;
    std::shared_ptr<const Implicit> implicit;
    std::shared_ptr<SubtreeEntry> entry;
    const std::string key = subtreeKey(tree, root);
    {
        std::lock_guard lock(m_mutex);
        if (tree >= m_implicit.size()) {
            failed = true;
            return nullptr;
        }
        implicit = m_implicit[tree];
        if (const auto found = m_subtrees.find(key); found != m_subtrees.end()) {
            failed = found->second->state == SubtreeEntry::State::Failed;
            return found->second->state == SubtreeEntry::State::Ready ? &found->second->subtree : nullptr;
        }
        // Checked only before a new fetch, so subtrees already read stay usable after the bound is
        // reached. The sum counts response bytes, and it is reported in MiB: 268435456 >> 20 is
        // 256.
        if (m_subtreeBytes > m_limits.maximumSubtreeBytes) {
            failed = true;
            if (!m_reportedSubtreeBound) {
                m_reportedSubtreeBound = true;
                fail("The tileset " + implicit->documentUrl + " has more subtree data than the " +
                     std::to_string(m_limits.maximumSubtreeBytes >> 20) + " MiB this program keeps; deeper tiles are left out.");
            }
            return nullptr;
        }
        // Registered under the same lock as the lookup, so a second caller finds the unfinished
        // entry and does not fetch the subtree twice.
        entry = std::make_shared<SubtreeEntry>();
        m_subtrees[key] = entry;
    }
    const std::string url = resolveTileUrl(implicit->documentUrl, expandImplicitTemplate(implicit->scheme.subtreeTemplate, root));
    bool rootIsWeb = false;
    {
        std::lock_guard lock(m_mutex);
        rootIsWeb = m_rootIsWeb;
    }
    // Counted before any path can reach `finish`, which takes the count down again.
    ++m_pending;
    // Captures the life record instead of `this`, because the request may end after the loader is
    // destroyed. Holding life->mutex throughout keeps the destructor waiting until the callback is
    // done.
    const auto finish = [life = m_life, entry, url](std::optional<Subtree> subtree, uint64_t bytes, const std::string &error) {
        std::lock_guard alive(life->mutex);
        Tiles3dLoader *self = life->loader;
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            entry->state = subtree ? SubtreeEntry::State::Ready : SubtreeEntry::State::Failed;
            if (subtree)
                entry->subtree = std::move(*subtree);
            self->m_subtreeBytes += bytes;
        }
        // Reported after m_mutex is released, so the report does not run under it.
        if (!subtree)
            self->fail(error);
        --self->m_pending;
    };
    // A tileset from the network may not lead to local files. The entry is marked failed, so later
    // calls get the same answer without another report.
    if (rootIsWeb && !vesk::base::isWebUrl(url)) {
        finish(std::nullopt, 0, "The subtree " + url + " names a local file, which a tileset from the network may not read.");
        failed = true;
        return nullptr;
    }
    const ImplicitScheme scheme = implicit->scheme;
    const size_t contents = implicit->contentTemplates.size();
    const size_t limit = m_limits.maximumDocumentBytes;
    m_accessor->get(m_asyncSystem, url, headersFor(url))
        .thenInWorkerThread([url, scheme, contents, limit](std::shared_ptr<IAssetRequest> &&request) {
            const IAssetResponse *response = request ? request->response() : nullptr;
            const uint16_t status = response ? response->statusCode() : 0;
            // Status 0 is accepted as a response that carries no HTTP status.
            if (!response || (status != 0 && (status < 200 || status > 299)))
                throw std::runtime_error("The subtree " + url + " could not be loaded" +
                                         (response ? " (status " + std::to_string(status) + ")." : "."));
            if (response->data().size() > limit)
                throw std::runtime_error("The subtree " + url + " is larger than the engine reads.");
            auto read = readSubtree(response->data(), scheme, contents);
            // readSubtree answers with either a subtree or a sentence saying why not; the
            // exception carries that sentence to `finish`.
            if (auto *error = std::get_if<std::string>(&read))
                throw std::runtime_error("The subtree " + url + " was refused: " + *error);
            return std::make_pair(std::get<Subtree>(std::move(read)), uint64_t(response->data().size()));
        })
        .thenImmediately([finish](std::pair<Subtree, uint64_t> &&read) { finish(std::move(read.first), read.second, {}); })
        .catchImmediately([finish](std::exception &&e) { finish(std::nullopt, 0, e.what()); });
    // `failed` is still false here, so the caller retries and then finds the outcome in the map.
    return nullptr;
}

// The id holds the coordinates and then one resolved address per available content, each after a
// newline. loadTileContent later splits the addresses off, and parseImplicitId reads the part
// before them.
Tile Tiles3dLoader::makeImplicitTile(size_t tree, const Implicit &implicit, const ImplicitCoordinates &coordinates,
                                     const Subtree &subtree, const ImplicitCoordinates &subtreeRoot)
{
    const uint64_t index = subtreeTileIndex(implicit.scheme, subtreeRoot, coordinates);
    std::string id = implicitId(tree, coordinates);
    bool hasContent = false;
    // Bounded by both lists, so a template without availability data in the subtree is passed
    // over.
    for (size_t i = 0; i < implicit.contentTemplates.size() && i < subtree.contents.size(); ++i) {
        if (!subtree.contents[i].at(index))
            continue;
        id += "\n" + resolveTileUrl(implicit.documentUrl, expandImplicitTemplate(implicit.contentTemplates[i], coordinates));
        hasContent = true;
    }
    Tile tile = hasContent ? Tile(this) : Tile(this, TileEmptyContent{});
    tile.setTileID(id);
    tile.setTransform(implicit.transform);
    // One of region and box must be set; buildChildren registers no tree without either. Only the
    // box takes the transform.
    tile.setBoundingVolume(implicit.region
                               ? implicitRegionVolume(*implicit.region, implicit.scheme.octree, coordinates)
                               : implicitBoxVolume(*implicit.box, implicit.scheme.octree, coordinates, implicit.transform));
    // The error halves with each level: 1000 at the root gives 125 at level 3. The shift needs a
    // level below 64.
    tile.setGeometricError(implicit.geometricError / double(uint64_t(1) << coordinates.level));
    tile.setRefine(implicit.refine);
    return tile;
}

TileChildrenResult Tiles3dLoader::implicitChildren(const std::string &id)
{
    TileChildrenResult result;
    result.state = TileLoadResultState::Failed;
    std::shared_ptr<const Implicit> implicit;
    size_t tree = 0;
    std::optional<ImplicitCoordinates> parent;
    // The placeholder id "implicit:2:root" stands above the tree: it yields tree 2 and no parent,
    // so the one candidate below is the tree's own root.
    if (id.size() > 5 && id.compare(id.size() - 5, 5, ":root") == 0) {
        const std::string number = id.substr(std::strlen(kImplicitPrefix), id.size() - 5 - std::strlen(kImplicitPrefix));
        if (std::from_chars(number.data(), number.data() + number.size(), tree).ec != std::errc())
            return result;
    } else {
        const auto parsed = parseImplicitId(id);
        if (!parsed)
            return result;
        tree = parsed->first;
        parent = parsed->second;
    }
    {
        std::lock_guard lock(m_mutex);
        if (tree >= m_implicit.size())
            return result;
        implicit = m_implicit[tree];
    }
    const ImplicitScheme &scheme = implicit->scheme;
    std::vector<ImplicitCoordinates> wanted =
        parent ? vesk::map::tiles::implicitChildren(scheme, *parent) : std::vector<ImplicitCoordinates>{{}};
    // The candidates share one level, so testing the first is enough. With 3 available levels, 0
    // to 2 exist and a child at level 3 is refused.
    if (!wanted.empty() && wanted.front().level >= scheme.availableLevels)
        return result;
    bool waiting = false;
    // The subtree at `root` once it is read; one still being read makes the
    // whole answer wait.
    const auto readSubtree = [&](const ImplicitCoordinates &subtreeRoot) {
        bool failed = false;
        const Subtree *subtree = subtreeAt(tree, subtreeRoot, failed);
        waiting = waiting || (!subtree && !failed);
        return subtree;
    };
    // The loop goes on after a subtree turns out to be pending, so one pass starts the fetches for
    // the other children too.
    for (const ImplicitCoordinates &child : wanted) {
        const ImplicitCoordinates root = subtreeRootOf(scheme, child);
        if (root == child && parent) {
            // The child starts a subtree of its own: the parent's subtree says
            // whether that subtree exists.
            const ImplicitCoordinates parentRoot = subtreeRootOf(scheme, *parent);
            const Subtree *above = readSubtree(parentRoot);
            // Asking the parent's subtree first avoids requesting a subtree that the tileset says
            // does not exist.
            if (!above || !above->childSubtrees.at(childSubtreeIndex(scheme, parentRoot, child)))
                continue;
        }
        const Subtree *subtree = readSubtree(root);
        if (!subtree)
            continue;
        if (!subtree->tiles.at(subtreeTileIndex(scheme, root, child)))
            continue;
        result.children.push_back(makeImplicitTile(tree, *implicit, child, *subtree, root));
    }
    // Children found so far are dropped, because a partial list would be taken as the complete
    // one; the next try builds them again from the kept subtrees.
    if (waiting) {
        result.children.clear();
        result.state = TileLoadResultState::RetryLater;
        return result;
    }
    result.state = result.children.empty() ? TileLoadResultState::Failed : TileLoadResultState::Success;
    return result;
}

} // namespace vesk::map::tiles
