#include "map/tiles/tileset/Tileset.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace vesk::map::tiles {
namespace {

using Clock = std::chrono::steady_clock;

// Frames between two sweeps of the tree for idle children.
constexpr uint64_t kSweepFrames = 32;

// Selection marks of a tile in the frame it was last visited.
enum Selection { kNone = 0, kCulled = 1, kRendered = 2, kRefined = 3 };

// A load finished on a worker, waiting for the main thread.
struct FinishedLoad {
    // A raw pointer, valid because the tree keeps its tiles until the tileset closes, and closing
    // waits for the loads in flight.
    Tile *tile = nullptr;
    // Empty when the load ended in an exception; the message is then in the error text.
    std::optional<TileLoadResult> result;
    void *loadThreadResources = nullptr;
    std::string error;
};

// Shared with the continuations of loads in flight, so a load that ends
// after its tileset began to close still has somewhere to go.
struct LoadQueue {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<FinishedLoad> finished;
    // Loads whose last continuation has not run yet. It is guarded by the mutex, as is the
    // finished list.
    int inFlight = 0;
};

struct Candidate {
    Tile *tile;
    double priority; // smaller loads sooner
};

// The largest factor by which `transform` stretches a length: its longest
// axis. A tile's geometric error is in the metres of its own frame, so a
// tile scaled by its (accumulated) transform errs by as much more on the
// ground.
double largestAxisScale(const glm::dmat4 &transform)
{
    // Squares are compared and one root is taken at the end. Columns of length 2, 5 and 3 give 25,
    // and so 5. The translation column is left out.
    double squared = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const glm::dvec3 column(transform[axis]);
        squared = std::max(squared, column.x * column.x + column.y * column.y + column.z * column.z);
    }
    return std::sqrt(squared);
}

// What a subtree's selection found, for the decisions of its ancestors.
struct Details {
    // The defaults describe a subtree with nothing to wait for, so an excluded or culled tile does
    // not hold its parent back.
    bool allRenderable = true;
    bool anyRenderedLastFrame = false;
    uint32_t notYetRenderable = 0;
};

} // namespace

struct TilesetInternals {
    TilesetExternals externals;
    TilesetOptions options;
    std::unique_ptr<TilesetContentLoader> loader;
    std::unique_ptr<Tile> root;
    std::shared_ptr<LoadQueue> queue = std::make_shared<LoadQueue>();
    ViewUpdateResult result;
    uint64_t frame = 0;
    std::vector<Tile *> lastRendered;
    // Filled by the selection walk and emptied by startLoads in the same frame.
    std::vector<Candidate> loadCandidates;
    // Tiles in state ContentLoaded, in the order their loads were collected.
    std::deque<Tile *> mainThreadQueue;
    const Tileset *owner = nullptr;
    std::unique_ptr<RasterOverlayCollection> overlays;

    // Loaded tiles, least recently used at the head.
    Tile *lruHead = nullptr;
    Tile *lruTail = nullptr;
    int64_t totalBytes = 0;
    int32_t loadedCount = 0;
    int32_t loadingCount = 0; // started, not yet Done/Failed on the main thread
    int64_t tileCount = 0;    // the tree's nodes
    uint32_t wanted = 0;
    uint32_t wantedReady = 0;

    // --- cache list -------------------------------------------------------
    void lruRemove(Tile &tile)
    {
        // The flag is needed because a lone tile in the list has two null links, just like a tile
        // outside it.
        if (!tile.m_inLru)
            return;
        (tile.m_lruPrevious ? tile.m_lruPrevious->m_lruNext : lruHead) = tile.m_lruNext;
        (tile.m_lruNext ? tile.m_lruNext->m_lruPrevious : lruTail) = tile.m_lruPrevious;
        tile.m_lruPrevious = tile.m_lruNext = nullptr;
        tile.m_inLru = false;
    }
    void lruAppend(Tile &tile)
    {
        // Removing first makes this work both for a new tile and for one that moves to the most
        // recently used end.
        lruRemove(tile);
        tile.m_lruPrevious = lruTail;
        tile.m_lruNext = nullptr;
        (lruTail ? lruTail->m_lruNext : lruHead) = &tile;
        lruTail = &tile;
        tile.m_inLru = true;
    }

    // --- loading ----------------------------------------------------------
    void startLoad(Tile &tile)
    {
        // Set before the loader runs, so that later frames do not queue the tile again while it is
        // loading.
        tile.m_state = TileLoadState::ContentLoading;
        ++loadingCount;
        {
            // The load is counted before the loader is called: it may finish at once on another
            // thread, and the count must not drop below zero or look idle too early.
            std::lock_guard lock(queue->mutex);
            ++queue->inFlight;
        }
        const TileLoadInput input{
            tile, externals.asyncSystem, externals.pAssetAccessor, externals.pLogger, options.requestHeaders, options.ellipsoid};
        std::optional<Future<TileLoadResult>> load;
        // A loader that throws instead of returning a future is turned into a rejected future, so
        // both kinds of failure take the same way through the chain and the counts come out even.
        try {
            load.emplace(loader->loadTileContent(input));
        } catch (const std::exception &e) {
            load.emplace(externals.asyncSystem.createRejectedFuture<TileLoadResult>(std::runtime_error(e.what())));
        } catch (...) {
            load.emplace(
                externals.asyncSystem.createRejectedFuture<TileLoadResult>(std::runtime_error("the tile loader failed")));
        }
        // The continuations get copies of what they need, so the worker does not read the tile or
        // the options while the main thread may change them.
        std::shared_ptr<IPrepareRendererResources> prepare = externals.pPrepareRendererResources;
        const glm::dmat4 transform = tile.getTransform();
        std::any rendererOptions = options.rendererOptions;
        AsyncSystem asyncSystem = externals.asyncSystem;
        Tile *target = &tile;
        std::shared_ptr<LoadQueue> shared = queue;
        std::move(*load)
            .thenInWorkerThread([prepare, transform, rendererOptions, asyncSystem](TileLoadResult &&loaded) {
                // The renderer is asked for a successful glTF model alone; other results pass
                // through with null resources.
                if (!prepare || loaded.state != TileLoadResultState::Success ||
                    !std::holds_alternative<tinygltf::Model>(loaded.contentKind))
                    return asyncSystem.createResolvedFuture(TileLoadResultAndRenderResources{std::move(loaded), nullptr});
                return prepare->prepareInLoadThread(asyncSystem, std::move(loaded), transform, rendererOptions);
            })
            .thenImmediately([target](TileLoadResultAndRenderResources &&prepared) {
                FinishedLoad done;
                done.tile = target;
                done.result.emplace(std::move(prepared.result));
                done.loadThreadResources = prepared.pRenderResources;
                return done;
            })
            .catchImmediately([target](std::exception &&e) {
                // Catches faults of the loader and of the renderer's worker half alike. The result
                // stays empty, which is how collectFinished knows an exception from a reported
                // failure.
                FinishedLoad done;
                done.tile = target;
                done.error = e.what();
                return done;
            })
            .thenImmediately([shared](FinishedLoad &&done) {
                // The result is stored and the count lowered under one lock, so whoever sees no
                // load in flight also finds this one in the finished list. The closure holds the
                // queue by shared pointer and does not touch the tileset.
                std::lock_guard lock(shared->mutex);
                shared->finished.push_back(std::move(done));
                --shared->inFlight;
                shared->idle.notify_all();
            });
    }

    void reportFailure(const std::string &message, const TileLoadResult *result)
    {
        if (!options.loadErrorCallback)
            return;
        TilesetLoadFailureDetails details;
        details.oneTile = true;
        details.pTileset = owner;
        if (result && result->pCompletedRequest && result->pCompletedRequest->response())
            details.statusCode = result->pCompletedRequest->response()->statusCode();
        details.message = message;
        // An exception from the user's callback is swallowed here, as it would otherwise break off
        // a frame with its counts and queues half updated.
        try {
            options.loadErrorCallback(details);
        } catch (...) {
        }
    }

    // Moves finished worker loads to their tiles.
    void collectFinished()
    {
        // The list is swapped out under the lock and handled without it, so workers can go on
        // delivering and a failure callback does not run with the mutex held.
        std::vector<FinishedLoad> finished;
        {
            std::lock_guard lock(queue->mutex);
            finished.swap(queue->finished);
        }
        for (FinishedLoad &done : finished) {
            Tile &tile = *done.tile;
            if (!done.result) {
                --loadingCount;
                tile.m_state = TileLoadState::Failed;
                // A loader's sentence that names its tile stands alone.
                reportFailure(done.error.rfind("The tile ", 0) == 0 ? done.error : "A tile could not be loaded: " + done.error,
                              nullptr);
                continue;
            }
            switch (done.result->state) {
            case TileLoadResultState::Success:
                // The loading count stays up here: the load still takes one of the simultaneous
                // slots until finishLoad is done with it.
                tile.m_state = TileLoadState::ContentLoaded;
                tile.m_loadThreadResources = done.loadThreadResources;
                tile.m_pendingResult = std::make_unique<TileLoadResult>(std::move(*done.result));
                mainThreadQueue.push_back(&tile);
                break;
            case TileLoadResultState::RetryLater:
                --loadingCount;
                freeLoadThreadResources(tile, done.loadThreadResources);
                tile.m_state = TileLoadState::FailedTemporarily;
                // The wait is at least one frame. At frame 10 a delay of 0 gives frame 11, so the
                // tile is not asked for again in the walk that follows in this same frame.
                tile.m_retryFrame = frame + std::max<uint32_t>(1, options.retryFrameDelay);
                break;
            case TileLoadResultState::Failed:
                --loadingCount;
                freeLoadThreadResources(tile, done.loadThreadResources);
                tile.m_state = TileLoadState::Failed;
                reportFailure("A tile could not be loaded.", &*done.result);
                break;
            }
        }
    }

    void freeLoadThreadResources(Tile &tile, void *resources)
    {
        // Null resources are skipped here, so callers can pass what they have without checking.
        if (resources && externals.pPrepareRendererResources)
            externals.pPrepareRendererResources->free(tile, resources, nullptr);
    }

    // --- the view's bound ---------------------------------------------------
    bool viewBoundTold = false;

    // The size of a model that is not in a tile yet. It must count the same arrays as
    // Tile::computeByteSize, because the result is added to a total made from that.
    static int64_t modelBytes(const tinygltf::Model &model)
    {
        int64_t bytes = 0;
        for (const tinygltf::Buffer &buffer : model.buffers)
            bytes += int64_t(buffer.data.size());
        for (const tinygltf::Image &image : model.images)
            bytes += int64_t(image.image.size());
        return bytes;
    }

    // Whether `more` bytes would take the loaded content past the view's
    // bound; the first time it would, the user is told.
    bool overViewBound(int64_t more)
    {
        // Landing exactly on the bound still fits. With a bound of 400 the user is told once the
        // sum passes 400, and can be told again only after a sum below 300 has been seen; the gap
        // keeps a view hovering at the bound from repeating the message.
        if (totalBytes + more <= options.maximumViewBytes) {
            // Told again only after the view has come well below it.
            if (totalBytes + more < options.maximumViewBytes - options.maximumViewBytes / 4)
                viewBoundTold = false;
            return false;
        }
        if (!viewBoundTold) {
            viewBoundTold = true;
            // Bounds from 1 MiB up are written in whole MiB, rounded down, and smaller ones in
            // bytes, which would otherwise read as 0 MiB.
            const int64_t bound = options.maximumViewBytes;
            const std::string size =
                bound >= (int64_t(1) << 20) ? std::to_string(bound >> 20) + " MiB" : std::to_string(bound) + " bytes";
            reportFailure("The tileset's tiles in view hold more than the " + size +
                              " a view keeps; finer tiles are loaded once the view needs fewer.",
                          nullptr);
        }
        return true;
    }

    // Main-thread half of a load: the content goes into the tile.
    void finishLoad(Tile &tile)
    {
        // Both halves of the pending load are taken off the tile first, so that releaseTree cannot
        // find and free the worker's resources a second time.
        TileLoadResult result = std::move(*tile.m_pendingResult);
        tile.m_pendingResult.reset();
        void *loadResources = tile.m_loadThreadResources;
        tile.m_loadThreadResources = nullptr;
        // The new volumes are applied before the size check, so a tile whose content is dropped
        // still keeps the better bounds it has learned.
        if (result.updatedBoundingVolume)
            tile.setBoundingVolume(*result.updatedBoundingVolume);
        if (result.updatedContentBoundingVolume)
            tile.setContentBoundingVolume(result.updatedContentBoundingVolume);
        if (auto *model = std::get_if<tinygltf::Model>(&result.contentKind); model && overViewBound(modelBytes(*model))) {
            // Kept, it would pass what a view may hold: dropped, and asked
            // for again once the view holds less.
            freeLoadThreadResources(tile, loadResources);
            --loadingCount;
            tile.m_state = TileLoadState::FailedTemporarily;
            tile.m_retryFrame = frame + std::max<uint32_t>(1, options.retryFrameDelay);
            return;
        }
        // The content is counted as it was loaded: the renderer may keep less
        // of it once its arrays are in the driver, which holds as much again.
        int64_t loadedBytes = 0;
        if (auto *model = std::get_if<tinygltf::Model>(&result.contentKind)) {
            tile.m_content = TileContent(std::make_unique<TileRenderContent>(std::move(*model)));
            // Measured before the renderer runs, because it gets the tile and may empty the
            // model's arrays.
            loadedBytes = tile.computeByteSize();
            if (externals.pPrepareRendererResources)
                tile.m_content.getRenderContent()->setRenderResources(
                    externals.pPrepareRendererResources->prepareInMainThread(tile, loadResources));
        } else {
            freeLoadThreadResources(tile, loadResources);
            // Loaded content that is still unknown becomes empty. A tile that is Done with unknown
            // content would not count as renderable, and its ancestors would wait for it without
            // end.
            tile.m_content =
                std::holds_alternative<TileEmptyContent>(result.contentKind) ? TileContent(TileEmptyContent{}) : TileContent();
            if (tile.m_content.isUnknownContent())
                tile.m_content = TileContent(TileEmptyContent{});
        }
        tile.m_state = TileLoadState::Done;
        --loadingCount;
        // The number is kept on the tile so that unloading subtracts exactly what was added,
        // whatever the renderer has done to the model since.
        tile.m_byteSize = loadedBytes;
        totalBytes += tile.m_byteSize;
        ++loadedCount;
        lruAppend(tile);
    }

    void prepareInMainThread()
    {
        // In milliseconds; zero or less means no limit.
        const double limit = options.mainThreadLoadingTimeLimit;
        const Clock::time_point start = Clock::now();
        bool first = true;
        while (!mainThreadQueue.empty()) {
            // The clock is read between tiles, so one slow tile can overrun the limit. The first
            // tile is finished regardless, which keeps the queue moving even when the limit is
            // shorter than one tile takes.
            if (!first && limit > 0.0 && std::chrono::duration<double, std::milli>(Clock::now() - start).count() >= limit)
                break;
            first = false;
            Tile *tile = mainThreadQueue.front();
            mainThreadQueue.pop_front();
            finishLoad(*tile);
        }
    }

    // Releases a loaded tile's content; it can be loaded again.
    void unloadTile(Tile &tile)
    {
        // Unloading works from the outside in: the tile leaves the list, its overlay images are
        // detached while its content still exists, the renderer frees its resources, and then the
        // model goes. The children stay in the tree.
        lruRemove(tile);
        if (overlays)
            overlays->detachTile(tile);
        if (TileRenderContent *render = tile.m_content.getRenderContent())
            if (externals.pPrepareRendererResources)
                externals.pPrepareRendererResources->free(tile, nullptr, render->getRenderResources());
        tile.m_content = TileContent();
        totalBytes -= tile.m_byteSize;
        tile.m_byteSize = 0;
        --loadedCount;
        // Back to Unloaded, so wantLoad queues the tile as soon as a walk asks for it again.
        tile.m_state = TileLoadState::Unloaded;
    }

    void unloadOverBudget()
    {
        const double limit = options.tileCacheUnloadTimeLimit;
        const Clock::time_point start = Clock::now();
        Tile *tile = lruHead;
        // Goes from the least recently used tile towards the newest and stops once the total is
        // within the budget, so a small excess costs few tiles.
        while (tile && totalBytes > options.maximumCachedBytes) {
            if (limit > 0.0 && std::chrono::duration<double, std::milli>(Clock::now() - start).count() >= limit)
                break;
            // Read before unloading, which clears the tile's links.
            Tile *next = tile->m_lruNext;
            // Tiles this frame uses stay, whatever the budget.
            if (tile->m_lastSelectedFrame != frame && !tile->m_content.isEmptyContent())
                unloadTile(*tile);
            tile = next;
        }
    }

    // --- selection --------------------------------------------------------
    bool excluded(const Tile &tile) const
    {
        for (const auto &excluder : options.excluders)
            if (excluder && excluder->shouldExclude(tile))
                return true;
        return false;
    }

    void wantLoad(Tile &tile, double priority)
    {
        // The state is put back when a walk wants the tile, so a tile that has left the view is
        // not retried. A tile that is loading, loaded or failed for good falls through both tests.
        if (tile.m_state == TileLoadState::FailedTemporarily && frame >= tile.m_retryFrame)
            tile.m_state = TileLoadState::Unloaded;
        if (tile.m_state == TileLoadState::Unloaded)
            loadCandidates.push_back({&tile, priority});
    }

    // Done, failed for good, or nothing to wait for: no hole stays open
    // because of this tile.
    static bool settled(const Tile &tile) { return tile.isRenderable() || tile.m_state == TileLoadState::Failed; }

    // `sse`: the tile's screen-space error in this frame's views. Its
    // overlay images are made for its size on screen, and a tile standing in
    // for its children no larger than at the error the tileset refines at.
    void render(Tile &tile, double sse)
    {
        // Marks the decision, not the outcome: a tile still loading gets the mark too, but does
        // not enter the draw list below.
        tile.m_lastSelection = kRendered;
        // With no overlay and nothing draped, there is nothing to update.
        // The overlay's size follows the error in the tile's own metres, as
        // the geometric error is given.
        if (tile.isRenderContent() && overlays && (overlays->size() != 0 || !tile.m_rasterTiles.empty())) {
            const double scale = largestAxisScale(tile.getTransform());
            // With an error of 40, a maximum of 16 and a scale of 2 this gives 16 / 2 = 8. A scale
            // of zero counts as 1 to avoid the division.
            const double ownSse = std::min(sse, options.maximumScreenSpaceError) / (scale > 0.0 ? scale : 1.0);
            overlays->updateTile(tile, overlayTargetScreenPixels(tile, ownSse, options.ellipsoid));
        }
        if (tile.isRenderable()) {
            result.tilesToRenderThisFrame.push_back(&tile);
            // One mark tells the next frame's walk that the tile was rendered; the other belongs
            // to the final list and is taken back when an ancestor replaces the tile in it.
            tile.m_lastRenderedFrame = frame;
            tile.m_drawnFrame = frame;
        }
    }

    static void prefetchForSelection(const Tile &tile)
    {
        const char *start = reinterpret_cast<const char *>(&tile);
        const char *volume = reinterpret_cast<const char *>(&tile.m_boundingVolume);
        __builtin_prefetch(start);
        __builtin_prefetch(start + 64);
        __builtin_prefetch(volume);
        __builtin_prefetch(volume + sizeof(BoundingVolume) - 1); // the variant's index
        const char *box = reinterpret_cast<const char *>(&tile.m_boundingBox);
        __builtin_prefetch(box);
        __builtin_prefetch(box + 64);
        __builtin_prefetch(box + sizeof(OrientedBoundingBox) - 1);
    }

    void touch(Tile &tile)
    {
        // The frame mark protects the tile from unloadOverBudget in this frame. The list position
        // matters for later ones, and a tile that is not loaded has none yet.
        tile.m_lastSelectedFrame = frame;
        if (tile.m_inLru)
            lruAppend(tile);
    }

    void ensureChildren(Tile &tile)
    {
        if (!tile.m_children.empty() || tile.m_childrenFailed)
            return;
        TileChildrenResult children;
        // A loader answers with states and sentences; whatever it throws
        // still makes the tile a leaf, and is told, never dropped unseen.
        const auto childrenFailed = [&](const std::string &why) {
            children = {};
            children.state = TileLoadResultState::Failed;
            const auto *id = std::get_if<std::string>(&tile.getTileID());
            const std::string name = id && !id->empty() ? " " + id->substr(0, id->find('\n')) : std::string();
            reportFailure("The children of the tile" + name + " could not be made" + why, nullptr);
        };
        try {
            children = loader->createTileChildren(tile, options.ellipsoid);
        } catch (const std::exception &e) {
            childrenFailed(std::string(": ") + e.what());
        } catch (...) {
            childrenFailed(".");
        }
        if (children.state == TileLoadResultState::Success && !children.children.empty()) {
            tile.createChildTiles(std::move(children.children));
            tile.m_childrenFromLoader = true;
            for (Tile &child : tile.m_children)
                tileCount += countTree(child);
        } else if (children.state != TileLoadResultState::RetryLater)
            tile.m_childrenFailed = true; // a leaf from now on
    }

    Details visit(Tile &tile, const std::vector<ViewState> &views, uint32_t depth, bool forceLoad)
    {
        ++result.tilesVisited;
        result.maxDepthVisited = std::max(result.maxDepthVisited, depth);
        const bool wasRendered = tile.m_lastRenderedFrame + 1 == frame;
        tile.m_lastSelection = kNone;

        if (excluded(tile)) {
            ++result.tilesExcluded;
            tile.m_lastSelection = kCulled;
            return {};
        }
        if (const auto &request = tile.getViewerRequestVolume()) {
            // Nothing of the tile is asked for while no camera is inside it.
            const bool inside = std::any_of(views.begin(), views.end(), [&](const ViewState &view) {
                return boundingVolumeContains(*request, view.getPosition());
            });
            if (!inside) {
                ++result.tilesCulled;
                tile.m_lastSelection = kCulled;
                return {};
            }
        }
        bool visible = !options.enableFrustumCulling;
        double distanceSquared = std::numeric_limits<double>::infinity();
        for (const ViewState &view : views) {
            if (!visible && view.isBoundingVolumeVisible(tile.getBoundingVolume(), &tile.getBoundingBox()))
                visible = true;
            distanceSquared = std::min(
                distanceSquared, view.computeDistanceSquaredToBoundingVolume(tile.getBoundingVolume(), &tile.getBoundingBox()));
        }
        if (views.empty())
            visible = false;
        const double distance = std::sqrt(distanceSquared);

        if (!visible) {
            ++result.culledTilesVisited;
            ++result.tilesCulled;
            tile.m_lastSelection = kCulled;
            // Kept loading (and kept in memory) where a refined parent must
            // not show a hole when the view turns.
            if (forceLoad) {
                touch(tile);
                wantLoad(tile, 1e12 + distance);
                return {settled(tile), wasRendered, settled(tile) ? 0u : 1u};
            }
            return {};
        }

        touch(tile);
        const double geometricError = tile.getGeometricError() * largestAxisScale(tile.getTransform());
        double sse = 0.0;
        for (const ViewState &view : views)
            sse = std::max(sse, view.computeScreenSpaceError(geometricError, distance));
        bool refine = tile.getUnconditionallyRefine() || sse > options.maximumScreenSpaceError;
        if (refine)
            ensureChildren(tile);
        if (tile.m_children.empty())
            refine = false;

        if (!refine) {
            ++wanted;
            render(tile, sse);
            wantLoad(tile, distance);
            if (settled(tile))
                ++wantedReady;
            return {settled(tile), wasRendered, settled(tile) ? 0u : 1u};
        }

        // Refining: an additive tile is drawn with its children.
        if (tile.getRefine() == TileRefine::Add) {
            render(tile, sse);
            wantLoad(tile, distance);
        }
        const size_t renderedBefore = result.tilesToRenderThisFrame.size();
        Details children;
        tile.m_refinedFrame = frame;
        const size_t count = tile.m_children.size();
        for (size_t i = 0; i < count; ++i) {
            Tile &child = tile.m_children[i];
            // A pass over many tiles waits on memory: the next sibling's
            // fields are fetched while this one is visited.
            if (i + 1 < count)
                prefetchForSelection(tile.m_children[i + 1]);
            const Details d = visit(child, views, depth + 1, options.forbidHoles && tile.getRefine() == TileRefine::Replace);
            children.allRenderable = children.allRenderable && d.allRenderable;
            children.anyRenderedLastFrame = children.anyRenderedLastFrame || d.anyRenderedLastFrame;
            children.notYetRenderable += d.notYetRenderable;
        }
        if (tile.getRefine() == TileRefine::Add)
            return {children.allRenderable && settled(tile), children.anyRenderedLastFrame || wasRendered,
                    children.notYetRenderable};
        if (tile.m_lastSelection != kRendered)
            tile.m_lastSelection = kRefined;

        if (!children.allRenderable) {
            // The children cannot all be drawn yet. With holes forbidden,
            // or while this tile was on screen and its children were not,
            // or while too many descendants load, this tile stands in for
            // them (and loads first, when it is not loaded).
            const bool kick = options.forbidHoles || (wasRendered && !children.anyRenderedLastFrame) ||
                              children.notYetRenderable > options.loadingDescendantLimit;
            if (kick) {
                wantLoad(tile, distance * 0.5);
                if (settled(tile) || options.forbidHoles) {
                    for (size_t i = renderedBefore; i < result.tilesToRenderThisFrame.size(); ++i)
                        result.tilesToRenderThisFrame[i]->m_drawnFrame = 0;
                    result.tilesToRenderThisFrame.resize(renderedBefore);
                    render(tile, sse);
                    return {settled(tile), wasRendered, settled(tile) ? 0u : 1u + children.notYetRenderable};
                }
            }
        }
        return children;
    }

    void startLoads()
    {
        std::sort(loadCandidates.begin(), loadCandidates.end(),
                  [](const Candidate &a, const Candidate &b) { return a.priority < b.priority; });
        // At least one load may run, even if the option is zero.
        const int32_t limit = int32_t(std::max<uint32_t>(1, options.maximumSimultaneousTileLoads));
        for (const Candidate &candidate : loadCandidates) {
            // Loads waiting for the main thread count against the limit too, so a slow main thread
            // holds back new ones. Over the view's bound no load starts.
            if (loadingCount >= limit || overViewBound(0))
                break;
            if (candidate.tile->m_state == TileLoadState::Unloaded)
                startLoad(*candidate.tile);
        }
        // Requests do not carry over: a tile that got no slot is asked for again by the next walk,
        // with a priority that fits the view of that time.
        loadCandidates.clear();
    }

    // --- the tree's bound ----------------------------------------------------
    static int64_t countTree(const Tile &tile)
    {
        int64_t count = 1;
        for (const Tile &child : tile.m_children)
            count += countTree(child);
        return count;
    }

    // Whether the tile itself holds anything that must outlive this frame:
    // drawable content, a load on its way, or an overlay's images.
    static bool holds(const Tile &tile)
    {
        switch (tile.m_state) {
        case TileLoadState::Unloading:
        case TileLoadState::ContentLoading:
        case TileLoadState::ContentLoaded: return true;
        case TileLoadState::Done:
            if (tile.m_content.isRenderContent())
                return true;
            break;
        default: break;
        }
        return tile.m_loadThreadResources || tile.m_pendingResult || !tile.m_rasterTiles.empty();
    }

    // Takes a node that holds nothing (see holds) out of the bookkeeping
    // before it goes: an empty load done is a loaded tile like any other.
    void forget(Tile &tile)
    {
        for (Tile &child : tile.m_children)
            forget(child);
        if (overlays)
            overlays->detachTile(tile);
        if (tile.m_inLru) {
            lruRemove(tile);
            totalBytes -= tile.m_byteSize;
            --loadedCount;
        }
    }

    // Lets go of the children of tiles whose children no selection visited
    // in the last idleChildrenFrames frames, where nothing below holds
    // anything; answers whether anything at or below `tile` does.
    bool sweep(Tile &tile)
    {
        bool held = false;
        for (Tile &child : tile.m_children)
            held = sweep(child) || held;
        if (!held && tile.m_childrenFromLoader && !tile.m_children.empty() &&
            frame - tile.m_refinedFrame > std::max<uint64_t>(options.idleChildrenFrames, 2)) {
            int64_t released = 0;
            for (Tile &child : tile.m_children) {
                forget(child);
                released += countTree(child);
            }
            tileCount -= released;
            std::vector<Tile>().swap(tile.m_children);
            tile.m_childrenFromLoader = false;
        }
        return held || holds(tile);
    }

    // --- closing ----------------------------------------------------------
    void waitForLoads()
    {
        for (;;) {
            {
                // The lock ends with this block. Tasks dispatched below may run the last step of a
                // load, which takes the same mutex and would deadlock if it were still held.
                std::unique_lock lock(queue->mutex);
                if (queue->inFlight == 0)
                    return;
            }
            // A loader may finish through main-thread work of its own.
            externals.asyncSystem.dispatchMainThreadTasks();
            std::unique_lock lock(queue->mutex);
            // The wait is short and bounded because a loader may be waiting for main-thread work,
            // which arrives without waking this condition; the loop then dispatches again.
            queue->idle.wait_for(lock, std::chrono::milliseconds(2), [&] { return queue->inFlight == 0; });
        }
    }

    void visitAll(Tile &tile, const std::function<void(Tile &)> &visit)
    {
        // Parents come before their children, and unloaded tiles are visited as well.
        visit(tile);
        for (Tile &child : tile.m_children)
            visitAll(child, visit);
    }

    void releaseTree(Tile &tile)
    {
        for (Tile &child : tile.m_children)
            releaseTree(child);
        // Worker resources are still here when a load was collected but its main-thread half had
        // not run.
        if (tile.m_loadThreadResources) {
            freeLoadThreadResources(tile, tile.m_loadThreadResources);
            tile.m_loadThreadResources = nullptr;
        }
        if (tile.m_state == TileLoadState::Done && tile.m_content.isRenderContent())
            unloadTile(tile);
    }
};

Tileset::Tileset(const TilesetExternals &externals, std::unique_ptr<TilesetContentLoader> loader, std::unique_ptr<Tile> root,
                 const TilesetOptions &options)
    : m_internals(std::make_unique<TilesetInternals>(TilesetInternals{externals, options, std::move(loader), std::move(root)}))
{
    m_internals->owner = this;
    if (m_internals->root)
        m_internals->tileCount = TilesetInternals::countTree(*m_internals->root);
    TilesetInternals *internals = m_internals.get();
    CreateRasterOverlayTileProviderParameters parameters{externals.asyncSystem, externals.pAssetAccessor, externals.pCreditSystem,
                                                         nullptr, externals.pLogger};
    m_internals->overlays = std::make_unique<RasterOverlayCollection>(parameters, externals.pPrepareRendererResources,
                                                                      [internals](const std::function<void(Tile &)> &visit) {
                                                                          if (internals->root)
                                                                              internals->visitAll(*internals->root, visit);
                                                                      });
}

Tileset::~Tileset()
{
    TilesetInternals &s = *m_internals;
    // Comes first, because loads in flight hold raw pointers to tiles and may still be using the
    // loader.
    s.waitForLoads();
    // Loads that finished while waiting hand their worker resources back.
    {
        std::vector<FinishedLoad> finished;
        {
            std::lock_guard lock(s.queue->mutex);
            finished.swap(s.queue->finished);
        }
        // These loads were not handed to their tiles, so releaseTree would miss their resources.
        // Failed ones carry null and are skipped.
        for (FinishedLoad &done : finished)
            s.freeLoadThreadResources(*done.tile, done.loadThreadResources);
    }
    if (s.root) {
        s.releaseTree(*s.root);
        // Covers the tiles that releaseTree did not unload, such as empty ones.
        s.visitAll(*s.root, [&](Tile &tile) { s.overlays->detachTile(tile); });
    }
    // The order matters: tiles point at the loader, so they go before it, and the overlays'
    // visitor finds a null root and visits nothing once the tree is gone.
    s.root.reset();
    s.overlays.reset();
    s.loader.reset();
}

const ViewUpdateResult &Tileset::updateView(const std::vector<ViewState> &frustums, float)
{
    TilesetInternals &s = *m_internals;
    ++s.frame;
    // The lists keep their storage from frame to frame.
    std::vector<Tile *> rendered = std::move(s.result.tilesToRenderThisFrame);
    std::vector<Tile *> fading = std::move(s.result.tilesFadingOut);
    rendered.clear();
    fading.clear();
    s.result = ViewUpdateResult{};
    s.result.tilesToRenderThisFrame = std::move(rendered);
    s.result.tilesFadingOut = std::move(fading);
    s.result.frameNumber = s.frame;
    s.wanted = s.wantedReady = 0;
    for (const auto &excluder : s.options.excluders)
        if (excluder)
            excluder->startNewFrame();

    s.collectFinished();
    s.prepareInMainThread();
    if (s.root)
        s.visit(*s.root, frustums, 0, false);
    s.startLoads();
    s.unloadOverBudget();
    if (s.overlays)
        s.overlays->releaseIdleImages();

    // What was drawn last frame and is not now: render() marks the tiles
    // of this frame's final list with the frame (tiles live as long as the
    // tree).
    for (Tile *tile : s.lastRendered)
        if (tile->m_drawnFrame != s.frame)
            s.result.tilesFadingOut.push_back(tile);
    s.lastRendered.assign(s.result.tilesToRenderThisFrame.begin(), s.result.tilesToRenderThisFrame.end());

    // The sweep walks the whole tree, so it runs once in a while; the tree
    // between sweeps grows by what those frames visit.
    if (s.root && s.frame % kSweepFrames == 0)
        s.sweep(*s.root);

    {
        std::lock_guard lock(s.queue->mutex);
        s.result.workerThreadTileLoadQueueLength = s.queue->inFlight;
        s.result.mainThreadTileLoadQueueLength = int32_t(s.mainThreadQueue.size() + s.queue->finished.size());
    }
    s.result.tilesLoading = uint32_t(std::max(0, s.loadingCount));
    return s.result;
}

RasterOverlayCollection &Tileset::getOverlays() { return *m_internals->overlays; }
const RasterOverlayCollection &Tileset::getOverlays() const { return *m_internals->overlays; }
Tile *Tileset::getRootTile() { return m_internals->root.get(); }
const Tile *Tileset::getRootTile() const { return m_internals->root.get(); }
// The options are the tileset's own copy, so changes must be made through this reference. The next
// update reads them, while loads already started keep the renderer options they were given.
TilesetOptions &Tileset::getOptions() { return m_internals->options; }
const TilesetOptions &Tileset::getOptions() const { return m_internals->options; }
const TilesetExternals &Tileset::getExternals() const { return m_internals->externals; }
const AsyncSystem &Tileset::getAsyncSystem() const { return m_internals->externals.asyncSystem; }
TilesetContentLoader *Tileset::getLoader() const { return m_internals->loader.get(); }

float Tileset::computeLoadProgress() const
{
    const TilesetInternals &s = *m_internals;
    // With nothing wanted there is nothing to wait for, and the division by zero is avoided.
    // Otherwise 3 ready of 4 wanted give 75. The counts are those of the last updateView.
    if (s.wanted == 0)
        return 100.0f;
    return float(100.0 * double(s.wantedReady) / double(s.wanted));
}

int64_t Tileset::getNumberOfTiles() const { return m_internals->tileCount; }
int32_t Tileset::getNumberOfTilesLoaded() const { return m_internals->loadedCount; }
int32_t Tileset::getNumberOfTilesLoading() const { return std::max(0, m_internals->loadingCount); }
int64_t Tileset::getTotalDataBytes() const { return m_internals->totalBytes; }

void Tileset::forEachLoadedTile(const std::function<void(Tile &)> &callback)
{
    // Goes from the least recently used tile to the newest. The next tile is read before the
    // callback, which may therefore take its own tile out of the list but not the one after it.
    for (Tile *tile = m_internals->lruHead; tile;) {
        Tile *next = tile->m_lruNext;
        callback(*tile);
        tile = next;
    }
}

} // namespace vesk::map::tiles
