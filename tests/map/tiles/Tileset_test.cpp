/*
 * Runs the tileset frame by frame over a synthetic quadtree and compares the drawn tiles, loads,
 * cached bytes and renderer calls with answers worked out independently. Harness ties the loader,
 * the counting preparer and the worker pool to a tileset; each updateView() is one frame that
 * selects tiles, starts loads and takes in finished ones, so tests call it in loops until things
 * settle. expectedTiles() walks the ideal tree to give the set to compare with. Worker threads
 * touch the counters, which is why they are atomic or read under the loader's mutex. A gated load
 * finishes only after openGate().
 */
#include "map/tiles/tileset/Tileset.h"
#include "tests/map/tiles/TestTaskProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>

using namespace vesk::tiles;

namespace {

// A synthetic quadtree on the plane z = 0: the root square spans ±1024 m,
// each level halves it; geometric error 64 m at the root, halved per level;
// spheres hold the tiles. Loads finish on a worker with a model of
// `contentBytes` bytes; some tiles fail, ask to be tried again, or wait on a
// gate the test opens.
struct QuadLoader final : vesk::map::tiles::TilesetContentLoader {
    static constexpr double kHalf = 1024.0;
    static constexpr double kRootError = 64.0;

    // Deepest level of the tree: createTileChildren() refuses to go below it, which makes these
    // tiles leaves.
    int maxLevel = 6;
    // Size of the single buffer in each loaded model, so a test can predict the tileset's byte
    // total from the number of tiles.
    size_t contentBytes = 1024;
    std::set<vesk::map::tiles::QuadtreeTileID> failContent;
    // An id is removed by its first load, so that load answers retry-later and the next one
    // succeeds.
    std::set<vesk::map::tiles::QuadtreeTileID> retryOnce;
    // Tiles that refuse to be refined although they are above maxLevel.
    std::set<vesk::map::tiles::QuadtreeTileID> failChildren;
    uint32_t gateLevel = 99; // loads of this level and deeper wait for the gate
    std::chrono::milliseconds workerDelay{0};

    // Guards loads, gate and retryOnce, and the test of gateLevel while a load is being
    // registered.
    std::mutex mutex;
    std::map<vesk::map::tiles::QuadtreeTileID, int> loads;
    // One promise for each load held back; openGate() empties it.
    std::vector<vesk::map::tiles::Promise<void>> gate;

    // Every tile here comes from makeTile(), so the id is a QuadtreeTileID; std::get would throw
    // for any other kind.
    static vesk::map::tiles::QuadtreeTileID idOf(const vesk::map::tiles::Tile &tile)
    {
        return std::get<vesk::map::tiles::QuadtreeTileID>(tile.getTileID());
    }

    // Tile (1, 1, 1) gets half = 512, so its centre is (512, 512, 0), its radius about 724 and its
    // error 32 m. Being static, it also serves expectedTiles(), which has no tileset.
    static vesk::map::tiles::Tile makeTile(QuadLoader *loader, vesk::map::tiles::QuadtreeTileID id)
    {
        vesk::map::tiles::Tile tile(loader);
        tile.setTileID(id);
        const double half = kHalf / std::exp2(id.level);
        const glm::dvec3 centre(-kHalf + half * (2 * id.x + 1), -kHalf + half * (2 * id.y + 1), 0.0);
        // The radius reaches the corners of the square, so spheres of neighbours overlap and a
        // tile can count as visible a little before its square is.
        tile.setBoundingVolume(vesk::map::tiles::BoundingSphere(centre, half * std::sqrt(2.0)));
        tile.setGeometricError(kRootError / std::exp2(id.level));
        return tile;
    }

    int loadsOf(vesk::map::tiles::QuadtreeTileID id)
    {
        std::lock_guard lock(mutex);
        // Checking count() first keeps a mere question from adding an entry to the map.
        return loads.count(id) ? loads[id] : 0;
    }
    int totalLoads()
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (auto &[id, count] : loads)
            n += count;
        return n;
    }
    void openGate()
    {
        // The promises are moved out under the lock and resolved after it is released, so nothing
        // set off by resolve() runs while the mutex is held. Loads that reach the gate after the
        // swap wait for the next call.
        std::vector<vesk::map::tiles::Promise<void>> waiting;
        {
            std::lock_guard lock(mutex);
            waiting.swap(gate);
        }
        for (auto &promise : waiting)
            promise.resolve();
    }

    vesk::map::tiles::Future<vesk::map::tiles::TileLoadResult>
    loadTileContent(const vesk::map::tiles::TileLoadInput &input) override
    {
        const vesk::map::tiles::QuadtreeTileID id = idOf(input.tile);
        bool retry = false;
        std::optional<vesk::map::tiles::Future<void>> wait;
        {
            std::lock_guard lock(mutex);
            ++loads[id];
            // erase() returns 1 only while the id is still in the set, so just the first load of
            // it asks for a retry.
            if (retryOnce.erase(id))
                retry = true;
            if (id.level >= gateLevel) {
                // The future is taken while the lock is held, because openGate() could otherwise
                // empty the vector between the two lines.
                gate.push_back(input.asyncSystem.createPromise<void>());
                wait.emplace(gate.back().getFuture());
            }
        }
        // Copied so that the worker lambda captures plain values and reads nothing from the
        // loader.
        const bool fail = failContent.count(id) != 0;
        const size_t bytes = contentBytes;
        const auto delay = workerDelay;
        // The work of one load, run on a worker either at once or after the gate opens. A tile
        // marked both failing and retrying fails for good, since that test comes first.
        auto make = [fail, retry, bytes, delay]() {
            if (delay.count())
                std::this_thread::sleep_for(delay);
            if (fail)
                return vesk::map::tiles::TileLoadResult::createFailedResult();
            if (retry)
                return vesk::map::tiles::TileLoadResult::createRetryLaterResult();
            tinygltf::Model model;
            model.buffers.emplace_back();
            model.buffers[0].data.resize(bytes);
            vesk::map::tiles::TileLoadResult result;
            result.contentKind = std::move(model);
            return result;
        };
        // The continuation goes to a worker even though openGate() resolves the promise on the
        // test's thread.
        if (wait)
            return std::move(*wait).thenInWorkerThread(make);
        return input.asyncSystem.runInWorkerThread(make);
    }

    vesk::map::tiles::TileChildrenResult createTileChildren(const vesk::map::tiles::Tile &tile,
                                                            const vesk::map::tiles::Ellipsoid &) override
    {
        const vesk::map::tiles::QuadtreeTileID id = idOf(tile);
        vesk::map::tiles::TileChildrenResult result;
        // Failed with no children is how a leaf is reported, both at the deepest level and for the
        // ids in failChildren.
        if (int(id.level) >= maxLevel || failChildren.count(id)) {
            result.state = vesk::map::tiles::TileLoadResultState::Failed;
            return result;
        }
        // Children come in the order south-west, south-east, north-west, north-east: tile (1, 1,
        // 1) gives (2, 2, 2), (2, 3, 2), (2, 2, 3) and (2, 3, 3).
        for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx)
                result.children.push_back(makeTile(this, {id.level + 1, id.x * 2 + dx, id.y * 2 + dy}));
        return result;
    }
};

// Counts what the renderer side is asked to make and free.
struct CountingPreparer final : vesk::map::tiles::IPrepareRendererResources {
    // freedLoad counts only load-thread resources that never reached prepareInMainThread(), so
    // loadThread should equal mainThread + freedLoad once everything is gone. They are atomic
    // because preparation also runs off the main thread.
    std::atomic<int> loadThread{0}, mainThread{0}, freedLoad{0}, freedMain{0};

    vesk::map::tiles::Future<vesk::map::tiles::TileLoadResultAndRenderResources>
    prepareInLoadThread(const vesk::map::tiles::AsyncSystem &asyncSystem, vesk::map::tiles::TileLoadResult &&result,
                        const glm::dmat4 &, const std::any &) override
    {
        ++loadThread;
        // The heap int is the load-thread resource. It belongs to whichever of
        // prepareInMainThread() or free() receives it next.
        return asyncSystem.createResolvedFuture(
            vesk::map::tiles::TileLoadResultAndRenderResources{std::move(result), new int(1)});
    }
    // When set, the tile's model keeps none of its buffers once prepared,
    // as a renderer that copied them to the driver may do.
    bool keepNone = false;

    void *prepareInMainThread(vesk::map::tiles::Tile &tile, void *load) override
    {
        // Ends the life of the load-thread resource, so the same pointer must not reach free()
        // afterwards; from here the tile holds only the int returned below.
        delete static_cast<int *>(load);
        ++mainThread;
        // The content pointer is null for a tile without render content, and the condition tests
        // for that before the buffers are cleared.
        if (vesk::map::tiles::TileRenderContent *content = tile.getContent().getRenderContent(); keepNone && content)
            content->getModel().buffers.clear();
        return new int(2);
    }
    void free(vesk::map::tiles::Tile &, void *load, void *main) noexcept override
    {
        // Either pointer may be null: a tile freed before its main-thread step has only the first,
        // a finished one only the second.
        if (load) {
            delete static_cast<int *>(load);
            ++freedLoad;
        }
        if (main) {
            delete static_cast<int *>(main);
            ++freedMain;
        }
    }
    // No raster overlays take part in these tests, so the raster hooks make and free nothing.
    void *prepareRasterInLoadThread(vesk::map::tiles::ImageAsset &, const std::any &) override { return nullptr; }
    void *prepareRasterInMainThread(vesk::map::tiles::RasterOverlayTile &, void *) override { return nullptr; }
    void freeRaster(const vesk::map::tiles::RasterOverlayTile &, void *, void *) noexcept override {}
    void attachRasterInMainThread(const vesk::map::tiles::Tile &, int32_t, const vesk::map::tiles::RasterOverlayTile &, void *,
                                  const glm::dvec2 &, const glm::dvec2 &) override
    {}
    void detachRasterInMainThread(const vesk::map::tiles::Tile &, int32_t, const vesk::map::tiles::RasterOverlayTile &,
                                  void *) noexcept override
    {}
};

// A camera above (x, y) looking straight down; 1000 × 1000 pixels, 90°.
vesk::map::tiles::ViewState lookDown(double x, double y, double height, double fov = std::numbers::pi / 2)
{
    // The same angle is used across and down, and +y is up on the screen. From 1000 m at 90° the
    // view covers 1000 m of ground to each side.
    return vesk::map::tiles::ViewState::create({x, y, height}, {0, 0, -1}, {0, 1, 0}, {1000, 1000}, fov, fov);
}

// The tileset is declared last and so destroyed first, while the async system, the workers and the
// preparer it uses still exist.
struct Harness {
    std::shared_ptr<test::TestTaskProcessor> workers = std::make_shared<test::TestTaskProcessor>(4);
    vesk::map::tiles::AsyncSystem async{workers};
    std::shared_ptr<CountingPreparer> preparer = std::make_shared<CountingPreparer>();
    // Not owned: it points into the tileset, which takes over the loader, so it may be used only
    // while the tileset lives.
    QuadLoader *loader = nullptr;
    std::unique_ptr<vesk::map::tiles::Tileset> tileset;

    explicit Harness(vesk::map::tiles::TilesetOptions options = {}, std::function<void(QuadLoader &)> setup = {})
    {
        auto owned = std::make_unique<QuadLoader>();
        loader = owned.get();
        // Runs before the root tile and the tileset exist, so no load can have started with the
        // default settings.
        if (setup)
            setup(*owned);
        // Made before the loader is handed over, because the root tile needs the loader's address.
        // Moving the unique_ptr later leaves that address unchanged.
        auto root = std::make_unique<vesk::map::tiles::Tile>(QuadLoader::makeTile(owned.get(), {0, 0, 0}));
        tileset = std::make_unique<vesk::map::tiles::Tileset>(
            vesk::map::tiles::TilesetExternals{nullptr, preparer, async, nullptr}, std::move(owned), std::move(root), options);
    }

    // Frames until nothing loads any more.
    const vesk::map::tiles::ViewUpdateResult &settle(const std::vector<vesk::map::tiles::ViewState> &views)
    {
        for (int i = 0; i < 2000; ++i) {
            const vesk::map::tiles::ViewUpdateResult &r = tileset->updateView(views);
            // One more frame follows when nothing is left to load, so that tiles landing in the
            // last one are part of the selection returned. A tile waiting out a retry delay may
            // not show up in these counts.
            if (r.tilesLoading == 0 && r.workerThreadTileLoadQueueLength == 0 && r.mainThreadTileLoadQueueLength == 0)
                return tileset->updateView(views);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "loads never settled";
        return tileset->updateView(views);
    }
};

// A set drops the order of the drawn list, so comparisons look only at which tiles are drawn.
std::set<vesk::map::tiles::QuadtreeTileID> idsOf(const std::vector<vesk::map::tiles::Tile *> &tiles)
{
    std::set<vesk::map::tiles::QuadtreeTileID> ids;
    for (const vesk::map::tiles::Tile *tile : tiles)
        ids.insert(std::get<vesk::map::tiles::QuadtreeTileID>(tile->getTileID()));
    return ids;
}

// The tiles the refinement rule asks for, worked out on the ideal tree: a
// visible tile is drawn when its error on screen is at most 16 pixels or it
// is at the deepest level; otherwise its children are visited.
void expectedTiles(const vesk::map::tiles::ViewState &view, vesk::map::tiles::QuadtreeTileID id, int maxLevel,
                   std::set<vesk::map::tiles::QuadtreeTileID> &out)
{
    // The tile needs a loader pointer, but nothing is loaded through it; only its volume and error
    // are used.
    QuadLoader scratch;
    const vesk::map::tiles::Tile tile = QuadLoader::makeTile(&scratch, id);
    // A culled tile contributes nothing and its descendants are not looked at.
    if (!view.isBoundingVolumeVisible(tile.getBoundingVolume()))
        return;
    const double distance = std::sqrt(view.computeDistanceSquaredToBoundingVolume(tile.getBoundingVolume()));
    // The deepest-level test stops the recursion where createTileChildren() would refuse, even if
    // the error is still above 16 pixels.
    if (view.computeScreenSpaceError(tile.getGeometricError(), distance) <= 16.0 || int(id.level) >= maxLevel) {
        out.insert(id);
        return;
    }
    for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx)
            expectedTiles(view, {id.level + 1, id.x * 2 + dx, id.y * 2 + dy}, maxLevel, out);
}

} // namespace

TEST(ViewState, ScreenSpaceErrorAndSidePlanes)
{
    const vesk::map::tiles::ViewState view = lookDown(0, 0, 1000);
    // 64 m of error 1000 m away on 1000 pixels with a 90° view: 32 pixels.
    EXPECT_NEAR(view.computeScreenSpaceError(64.0, 1000.0), 32.0, 1e-9);
    EXPECT_TRUE(view.isBoundingVolumeVisible(vesk::map::tiles::BoundingSphere({0, 0, 0}, 1)));
    // The side planes meet the ground at 1000 m, so 990 is inside by itself. A centre at 1100 lies
    // 100 / √2, about 71 m, beyond the plane: a radius of 50 stays out and one of 150 reaches in.
    EXPECT_TRUE(view.isBoundingVolumeVisible(vesk::map::tiles::BoundingSphere({990, 0, 0}, 1)));
    EXPECT_FALSE(view.isBoundingVolumeVisible(vesk::map::tiles::BoundingSphere({1100, 0, 0}, 50)));
    EXPECT_TRUE(view.isBoundingVolumeVisible(vesk::map::tiles::BoundingSphere({1100, 0, 0}, 150)));
    EXPECT_FALSE(view.isBoundingVolumeVisible(vesk::map::tiles::BoundingSphere({0, -3000, 0}, 100)));
    // Distance is measured to the sphere's surface: 1000 - 100 = 900 m.
    EXPECT_NEAR(view.computeDistanceSquaredToBoundingVolume(vesk::map::tiles::BoundingSphere({0, 0, 0}, 100)), 900.0 * 900.0,
                1e-6);
}

// The box a tile keeps for the selection is the one its current volume
// makes, after the volume is set again and after the tile is moved, and a
// view's answers through it are those it gives for the volume alone.
TEST(TileBoundingBox, FollowsTheVolumeAndGivesTheViewsOwnAnswers)
{
    namespace t = vesk::map::tiles;
    const double degree = std::numbers::pi / 180.0;
    const t::Ellipsoid &earth = t::Ellipsoid::WGS84;
    // Takes degrees for the rectangle and metres for the two heights.
    const auto region = [&](double west, double south, double east, double north, double low, double high) {
        return t::BoundingRegion(t::GlobeRectangle(west * degree, south * degree, east * degree, north * degree), low, high,
                                 earth);
    };
    // 100 km above 45.8° N, 7.5° E looking straight down.
    const glm::dvec3 eye = earth.cartographicToCartesian(t::Cartographic(7.5 * degree, 45.8 * degree, 100'000.0));
    const t::ViewState view = t::ViewState::create(eye, -earth.geodeticSurfaceNormal(eye), {0, 0, 1}, {1280, 720},
                                                   std::numbers::pi / 3, std::numbers::pi / 4);
    // The point on the ellipsoid straight below the eye, from which the box and the sphere are
    // placed.
    const glm::dvec3 under = earth.cartographicToCartesian(t::Cartographic(7.5 * degree, 45.8 * degree, 0.0));
    struct Case {
        const char *what;
        t::BoundingVolume volume;
    };
    // Each kind of volume appears, and the regions include extremes: far away, around the eye, and
    // a hemisphere whose box is far from a snug fit.
    const Case cases[] = {
        {"a region under the eye", region(7.0, 45.5, 8.0, 46.0, -100.0, 4000.0)},
        {"a region far outside the view", region(-60.0, 10.0, -59.0, 11.0, 0.0, 100.0)},
        {"a region holding the eye", region(7.0, 45.0, 8.0, 46.5, 0.0, 200'000.0)},
        {"a region of a whole hemisphere", region(-180.0, 0.0, 180.0, 90.0, 0.0, 9000.0)},
        {"a loosely fitting region", t::BoundingRegionWithLooseFittingHeights(region(7.4, 45.7, 7.6, 45.9, 0.0, 10.0))},
        {"a box beside the view", t::OrientedBoundingBox(under + glm::dvec3(0.0, 400'000.0, 0.0), glm::dmat3(1000.0))},
        {"a sphere under the eye", t::BoundingSphere(under, 5000.0)},
    };
    // The comparison is exact, since the kept box should be the very result of boundingBoxOf() and
    // not an approximation.
    const auto expectBoxOf = [](const t::Tile &tile, const t::BoundingVolume &volume, const char *what) {
        const t::OrientedBoundingBox expected = t::boundingBoxOf(volume);
        EXPECT_EQ(tile.getBoundingBox().getCenter(), expected.getCenter()) << what;
        EXPECT_EQ(tile.getBoundingBox().getHalfAxes(), expected.getHalfAxes()) << what;
    };
    for (const Case &c : cases) {
        t::Tile tile(nullptr);
        // A different volume is set first, so a box that was computed once and then kept would
        // show up in the later cases.
        tile.setBoundingVolume(cases[0].volume);
        tile.setBoundingVolume(c.volume);
        expectBoxOf(tile, c.volume, c.what);
        // The box has to travel with the moved tile; from here on only moved is used.
        t::Tile moved(std::move(tile));
        expectBoxOf(moved, c.volume, c.what);
        // With the kept box passed in, the answers must match the plain overloads exactly, down to
        // the last bit of the squared distance below.
        EXPECT_EQ(view.isBoundingVolumeVisible(c.volume, &moved.getBoundingBox()), view.isBoundingVolumeVisible(c.volume))
            << c.what;
        EXPECT_EQ(view.computeDistanceSquaredToBoundingVolume(c.volume, &moved.getBoundingBox()),
                  view.computeDistanceSquaredToBoundingVolume(c.volume))
            << c.what;
    }
    // The cases do reach both answers of each question.
    EXPECT_TRUE(view.isBoundingVolumeVisible(cases[0].volume));
    EXPECT_FALSE(view.isBoundingVolumeVisible(cases[1].volume));
    // The eye, 100 km up, is inside the third region, which reaches 200 km, so its distance is
    // zero. The limit of 1e12 below stands for more than 1000 km.
    EXPECT_EQ(view.computeDistanceSquaredToBoundingVolume(cases[2].volume), 0.0);
    EXPECT_GT(view.computeDistanceSquaredToBoundingVolume(cases[1].volume), 1e12);
}

TEST(TilesetSelection, ChoosesTheTilesTheErrorRuleAsksFor)
{
    struct Case {
        const char *name;
        vesk::map::tiles::ViewState view;
        // A lower bound on the expected set, so that an error in expectedTiles() that leaves it
        // almost empty cannot pass unnoticed.
        size_t minimumTiles;
    };
    // From 200 km the root is about 198.5 km away and its 64 m error shows as 0.16 pixels, so it
    // is not refined. At a height of 40 m a level 6 tile under the camera, about 19 m off, still
    // shows about 26 pixels and is drawn only because the tree ends there.
    const Case cases[] = {
        {"far above: the root alone", lookDown(0, 0, 200000), 1},
        {"over the middle, low", lookDown(0, 0, 900), 8},
        {"over a corner, narrow view", lookDown(600, 600, 500, 0.6), 2},
        {"very low: down to the deepest level", lookDown(-700, 300, 40), 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const vesk::map::tiles::ViewUpdateResult &result = h.settle({c.view});
        std::set<vesk::map::tiles::QuadtreeTileID> expected;
        expectedTiles(c.view, {0, 0, 0}, h.loader->maxLevel, expected);
        EXPECT_EQ(idsOf(result.tilesToRenderThisFrame), expected);
        EXPECT_GE(expected.size(), c.minimumTiles);
        // A drawn tile must have been through both preparation steps, so its main-thread resource
        // is present.
        for (const vesk::map::tiles::Tile *tile : result.tilesToRenderThisFrame) {
            EXPECT_TRUE(tile->isRenderable());
            ASSERT_NE(tile->getContent().getRenderContent(), nullptr);
            EXPECT_NE(tile->getContent().getRenderContent()->getRenderResources(), nullptr);
        }
    }
}

TEST(TilesetSelection, CullsTilesOutsideTheViewAndExcludedTiles)
{
    // Looking at the north-east quarter only: the south-west quarter is
    // never loaded.
    Harness h;
    // With a half angle of 0.25 the view covers only about 77 m to each side of (700, 700), far
    // from the sphere of tile (1, 0, 0).
    const vesk::map::tiles::ViewUpdateResult &result = h.settle({lookDown(700, 700, 300, 0.5)});
    EXPECT_GT(result.tilesCulled, 0u);
    EXPECT_EQ(h.loader->loadsOf({1, 0, 0}), 0);
    for (const vesk::map::tiles::Tile *tile : result.tilesToRenderThisFrame)
        EXPECT_GT(std::get<vesk::map::tiles::BoundingSphere>(tile->getBoundingVolume()).getCenter().x, 0.0);

    // An excluder that vetoes the western half.
    struct West final : vesk::map::tiles::ITileExcluder {
        mutable std::atomic<int> frames{0};
        void startNewFrame() noexcept override { ++frames; }
        bool shouldExclude(const vesk::map::tiles::Tile &tile) const noexcept override
        {
            // The root's centre is at x = 0 and passes, so selection can get below it; the western
            // children have their centres at -512 and are vetoed.
            return std::get<vesk::map::tiles::BoundingSphere>(tile.getBoundingVolume()).getCenter().x < 0.0;
        }
    };
    vesk::map::tiles::TilesetOptions options;
    auto west = std::make_shared<West>();
    options.excluders.push_back(west);
    Harness e(options);
    const vesk::map::tiles::ViewUpdateResult &excluded = e.settle({lookDown(0, 0, 900)});
    EXPECT_GT(excluded.tilesExcluded, 0u);
    // More than one call shows that the excluder is told about each new frame and not just once at
    // the start.
    EXPECT_GT(west->frames.load(), 1);
    EXPECT_FALSE(excluded.tilesToRenderThisFrame.empty());
    for (const vesk::map::tiles::Tile *tile : excluded.tilesToRenderThisFrame)
        EXPECT_GT(std::get<vesk::map::tiles::BoundingSphere>(tile->getBoundingVolume()).getCenter().x, 0.0);
    // Excluded tiles are not merely left undrawn: their content is never asked for.
    EXPECT_EQ(e.loader->loadsOf({1, 0, 0}), 0);
    EXPECT_EQ(e.loader->loadsOf({1, 0, 1}), 0);
}

TEST(TilesetSelection, ForbiddenHolesKeepTheParentUntilEveryChildIsLoaded)
{
    const vesk::map::tiles::ViewState closeOnOneQuarter = lookDown(512, 512, 1500, 0.3); // root refines, one child in view
    for (const bool forbidHoles : {false, true}) {
        SCOPED_TRACE(forbidHoles ? "holes forbidden" : "holes allowed");
        vesk::map::tiles::TilesetOptions options;
        options.forbidHoles = forbidHoles;
        // The root is at level 0 and loads freely, while its four children, the leaves of this
        // tree, wait at the gate.
        Harness h(options, [](QuadLoader &l) {
            l.gateLevel = 1;
            l.maxLevel = 1;
        });
        // The root loads first (nothing stands in for it), then the children wait.
        const vesk::map::tiles::ViewState far = lookDown(0, 0, 200000);
        h.settle({far});
        // Repeated frames give the selection time to ask for whatever it wants; the gate keeps
        // those loads unfinished, so the picture cannot change by timing.
        for (int i = 0; i < 20; ++i)
            h.tileset->updateView({closeOnOneQuarter});
        const vesk::map::tiles::ViewUpdateResult &waiting = h.tileset->updateView({closeOnOneQuarter});
        if (forbidHoles) {
            EXPECT_EQ(idsOf(waiting.tilesToRenderThisFrame), (std::set<vesk::map::tiles::QuadtreeTileID>{{0, 0, 0}}));
            // All four children load, the three outside the view too.
            EXPECT_EQ(h.loader->loadsOf({1, 0, 0}), 1);
            EXPECT_EQ(h.loader->loadsOf({1, 1, 1}), 1);
        } else {
            // The root was on screen and its child is not ready: the root
            // still stands in, but the children outside the view never load.
            EXPECT_EQ(idsOf(waiting.tilesToRenderThisFrame), (std::set<vesk::map::tiles::QuadtreeTileID>{{0, 0, 0}}));
            EXPECT_EQ(h.loader->loadsOf({1, 0, 0}), 0);
        }
        // This releases only the loads already waiting. The gate level is still 1, so a child
        // first asked for after this point would wait again and settle() would give up.
        h.loader->openGate();
        const vesk::map::tiles::ViewUpdateResult &done = h.settle({closeOnOneQuarter});
        EXPECT_EQ(idsOf(done.tilesToRenderThisFrame), (std::set<vesk::map::tiles::QuadtreeTileID>{{1, 1, 1}}));
    }
}

TEST(TilesetSelection, LoadsAreThrottledAndNearestFirst)
{
    vesk::map::tiles::TilesetOptions options;
    options.maximumSimultaneousTileLoads = 3;
    // Even the root waits, so no load can finish and free a slot before the first frame's requests
    // are counted.
    Harness h(options, [](QuadLoader &l) { l.gateLevel = 0; });
    const vesk::map::tiles::ViewState view = lookDown(-700, 300, 40);
    const vesk::map::tiles::ViewUpdateResult &first = h.tileset->updateView({view});
    EXPECT_EQ(h.loader->totalLoads(), 3);
    EXPECT_EQ(first.tilesLoading, 3u);
    // The three asked first are the wanted tiles nearest the camera.
    std::set<vesk::map::tiles::QuadtreeTileID> wanted;
    expectedTiles(view, {0, 0, 0}, 6, wanted);
    const auto distanceOf = [&](vesk::map::tiles::QuadtreeTileID id) {
        QuadLoader scratch;
        return view.computeDistanceSquaredToBoundingVolume(QuadLoader::makeTile(&scratch, id).getBoundingVolume());
    };
    // Only wanted tiles are compared. The start values let either side be empty without upsetting
    // the comparison below.
    double farthestAsked = 0.0, nearestNotAsked = 1e300;
    for (const auto &id : wanted) {
        if (h.loader->loadsOf(id))
            farthestAsked = std::max(farthestAsked, distanceOf(id));
        else
            nearestNotAsked = std::min(nearestNotAsked, distanceOf(id));
    }
    // Equality is allowed because several tiles can be equally far from the camera.
    EXPECT_LE(farthestAsked, nearestNotAsked);
    h.loader->openGate();
    int most = 0;
    for (int i = 0; i < 3000; ++i) {
        const vesk::map::tiles::ViewUpdateResult &r = h.tileset->updateView({view});
        most = std::max(most, int(r.tilesLoading));
        EXPECT_LE(r.tilesLoading, 3u);
        // Every load waits at level 0, so the gate is opened again each frame for those started
        // since the last time.
        h.loader->openGate();
        // The first frames are not allowed to end the loop, so a brief moment without loads early
        // on does not count as finished.
        if (r.tilesLoading == 0 && i > 10)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The limit is reached as well as kept: loading one tile at a time would satisfy the check in
    // the loop but not this one.
    EXPECT_EQ(most, 3);
    EXPECT_EQ(h.tileset->computeLoadProgress(), 100.0f);
}

TEST(TilesetSelection, CacheUnloadsLeastRecentlyUsedTilesAboveTheBudget)
{
    const vesk::map::tiles::ViewState a = lookDown(-800, -800, 60);
    const vesk::map::tiles::ViewState b = lookDown(800, 800, 60);
    // Zero keeps nothing beyond what the frame uses, and 1 GiB is far more than these tiles of
    // 100000 bytes need.
    for (const int64_t budget : {int64_t(0), int64_t(1) << 30}) {
        SCOPED_TRACE(budget);
        vesk::map::tiles::TilesetOptions options;
        options.maximumCachedBytes = budget;
        Harness h(options, [](QuadLoader &l) { l.contentBytes = 100000; });
        // The ids are copied here, since the tiles themselves may be unloaded while the view is at
        // b.
        const std::set<vesk::map::tiles::QuadtreeTileID> atA = idsOf(h.settle({a}).tilesToRenderThisFrame);
        const vesk::map::tiles::ViewUpdateResult &atB = h.settle({b});
        std::set<vesk::map::tiles::QuadtreeTileID> rendered = idsOf(atB.tilesToRenderThisFrame);
        int stillLoadedFromA = 0;
        int64_t bytes = 0;
        h.tileset->forEachLoadedTile([&](vesk::map::tiles::Tile &tile) {
            bytes += tile.computeByteSize();
            // Counts tiles drawn at a that are still loaded without being drawn at b; those in
            // both sets would prove nothing about the cache.
            if (atA.count(std::get<vesk::map::tiles::QuadtreeTileID>(tile.getTileID())) &&
                !rendered.count(std::get<vesk::map::tiles::QuadtreeTileID>(tile.getTileID())))
                ++stillLoadedFromA;
        });
        // The running total must agree with a fresh sum over the loaded tiles.
        EXPECT_EQ(bytes, h.tileset->getTotalDataBytes());
        if (budget == 0) {
            // Only what this frame uses is kept; every unloaded tile gave its
            // renderer resources back.
            EXPECT_EQ(stillLoadedFromA, 0);
            EXPECT_GT(h.preparer->freedMain.load(), 0);
            // Main-thread resources made minus those freed is the number still held, which must be
            // one for each loaded tile.
            EXPECT_EQ(h.preparer->mainThread.load() - h.preparer->freedMain.load(), h.tileset->getNumberOfTilesLoaded());
        } else {
            EXPECT_EQ(stillLoadedFromA, int(atA.size()));
            EXPECT_EQ(h.preparer->freedMain.load(), 0);
        }
        // Back at A, the unloaded tiles load again.
        const int before = h.loader->totalLoads();
        h.settle({a});
        // New loads are expected exactly when the budget was zero; with the large one the return
        // to a costs none.
        EXPECT_EQ(h.loader->totalLoads() > before, budget == 0);
    }
}

TEST(TilesetSelection, ContentIsCountedAsLoadedWhateverTheRendererKeepsOfIt)
{
    for (const bool keepNone : {false, true}) {
        SCOPED_TRACE(keepNone);
        Harness h({}, [](QuadLoader &l) { l.contentBytes = 5000; });
        h.preparer->keepNone = keepNone;
        h.settle({lookDown(0, 0, 900)});
        int64_t counted = 0, held = 0, drawable = 0;
        // counted is the size noted for each tile, held is what its model occupies now. They
        // differ once the preparer has cleared the buffers.
        h.tileset->forEachLoadedTile([&](vesk::map::tiles::Tile &tile) {
            counted += tile.getCountedBytes();
            held += tile.computeByteSize();
            drawable += tile.isRenderContent() ? 1 : 0;
        });
        ASSERT_GT(drawable, 0);
        // Every drawable tile counts for the full 5000 bytes in both passes, although with
        // keepNone its model holds 0 by now. The total follows the counted figure.
        EXPECT_EQ(counted, 5000 * drawable);
        EXPECT_EQ(h.tileset->getTotalDataBytes(), counted);
        EXPECT_EQ(held, keepNone ? 0 : counted);
    }
}

TEST(TilesetSelection, FailuresMakeLeavesAndAreRetriedOnlyWhenPassing)
{
    const vesk::map::tiles::ViewState view = lookDown(0, 0, 900);
    std::set<vesk::map::tiles::QuadtreeTileID> expected;
    expectedTiles(view, {0, 0, 0}, 6, expected);
    // Two drawn tiles of the south-west quarter: one fails for good, one
    // asks to be tried again once.
    std::vector<vesk::map::tiles::QuadtreeTileID> southWest;
    // The south-west quarter is the lower half of both axes: at level 3 that is x and y below 4.
    for (const auto &id : expected)
        if (id.level >= 2 && id.x < (1u << (id.level - 1)) && id.y < (1u << (id.level - 1)))
            southWest.push_back(id);
    ASSERT_GE(southWest.size(), 2u);
    const vesk::map::tiles::QuadtreeTileID failing = southWest[0];
    const vesk::map::tiles::QuadtreeTileID passing = southWest[1];

    std::vector<std::string> errors;
    std::mutex errorsMutex;
    vesk::map::tiles::TilesetOptions options;
    // Frames to wait before a retry-later tile is asked for again.
    options.retryFrameDelay = 5;
    options.loadErrorCallback = [&](const vesk::map::tiles::TilesetLoadFailureDetails &details) {
        std::lock_guard lock(errorsMutex);
        errors.push_back(details.message);
    };
    Harness h(options, [&](QuadLoader &l) {
        // One refusal to refine, one lasting failure and one passing failure, each in a different
        // tile so their effects can be told apart.
        l.failChildren = {{1, 1, 1}};
        l.failContent = {failing};
        l.retryOnce = {passing};
    });
    // settle() may return while the passing tile is waiting out its delay. Each call runs at least
    // two frames, so twenty calls get well past the five.
    for (int i = 0; i < 20; ++i)
        h.settle({view});
    const vesk::map::tiles::ViewUpdateResult &result = h.settle({view});
    const std::set<vesk::map::tiles::QuadtreeTileID> ids = idsOf(result.tilesToRenderThisFrame);
    // Refining (1, 1, 1) failed: it is drawn itself, as a leaf.
    EXPECT_TRUE(ids.count({1, 1, 1}));
    // Descendants of (1, 1, 1) have x and y of at least 2 << (level - 2), which is 2 at level 2
    // and 4 at level 3. None may be drawn, as that tile was never refined.
    for (const auto &id : ids)
        if (id.level >= 2)
            EXPECT_FALSE(id.x >= 2u << (id.level - 2) && id.y >= 2u << (id.level - 2)) << id.level << " " << id.x << " " << id.y;
    // A failed load is asked once, reported once, and drawn as nothing.
    EXPECT_EQ(h.loader->loadsOf(failing), 1);
    EXPECT_FALSE(ids.count(failing));
    // A passing failure is asked again after the delay and then drawn.
    EXPECT_EQ(h.loader->loadsOf(passing), 2);
    EXPECT_TRUE(ids.count(passing));
    std::lock_guard lock(errorsMutex);
    // Just one message: neither the retry nor the refused refinement is reported as a load error.
    EXPECT_EQ(errors, std::vector<std::string>{"A tile could not be loaded."});
}

TEST(TilesetLifetime, DestructionWaitsForLoadsInFlightAndFreesEverything)
{
    // Each round runs one frame more than the last, so the tileset is destroyed with its loads at
    // different stages. The 3 ms of work against 2 ms frames keeps some of them running.
    for (int round = 0; round < 5; ++round) {
        auto h = std::make_unique<Harness>(vesk::map::tiles::TilesetOptions{},
                                           [](QuadLoader &l) { l.workerDelay = std::chrono::milliseconds(3); });
        const vesk::map::tiles::ViewState view = lookDown(-700, 300, 40);
        for (int i = 0; i < 3 + round; ++i) {
            h->tileset->updateView({view});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        auto preparer = h->preparer;
        h->tileset.reset(); // loads are still running on the workers
        // Each load-thread resource was either used up by the main-thread step or freed unused.
        // The counts are read straight after reset(), so the destructor must have waited for the
        // workers.
        EXPECT_EQ(preparer->loadThread.load(), preparer->mainThread.load() + preparer->freedLoad.load());
        // Every main-thread resource was given back as well.
        EXPECT_EQ(preparer->mainThread.load(), preparer->freedMain.load());
    }
}

TEST(TilesetSelection, TilesFadeOutWhenTheyLeaveTheDrawnList)
{
    // Every frame reports as fading out exactly the tiles drawn in the frame
    // before and not in this one: through zooming in on one quarter, a
    // wider view whose other quarters are not loaded yet (the root stands in
    // for all four, so the quarter drawn a frame ago leaves the list although
    // this frame chose it first), and zooming out.
    vesk::map::tiles::TilesetOptions options;
    options.loadingDescendantLimit = 0;
    // The whole tree is the root and its four quarters, few enough to follow each change of the
    // drawn list.
    Harness h(options, [](QuadLoader &l) { l.maxLevel = 1; });
    h.settle({lookDown(0, 0, 200000)});
    // Each view comes with its number of frames: 40 leave time for the quarters to load, and 3 are
    // enough for a root that is already there.
    std::vector<std::pair<vesk::map::tiles::ViewState, int>> views = {
        {lookDown(512, 512, 1500, 0.3), 40}, // the root refines, one quarter in view
        {lookDown(0, 0, 900), 40},           // all four quarters in view
        {lookDown(0, 0, 200000), 3},         // the root alone again
    };
    // Starts with the root, the only tile drawn in the last settled frame.
    std::set<vesk::map::tiles::Tile *> before{h.tileset->getRootTile()};
    int framesWithFading = 0;
    bool rootStoodIn = false;
    for (size_t v = 0; v < views.size(); ++v)
        for (int i = 0; i < views[v].second; ++i) {
            const vesk::map::tiles::ViewUpdateResult &r = h.tileset->updateView({views[v].first});
            const std::set<vesk::map::tiles::Tile *> now(r.tilesToRenderThisFrame.begin(), r.tilesToRenderThisFrame.end());
            std::set<vesk::map::tiles::Tile *> gone;
            for (vesk::map::tiles::Tile *tile : before)
                if (!now.count(tile))
                    gone.insert(tile);
            EXPECT_EQ(std::set<vesk::map::tiles::Tile *>(r.tilesFadingOut.begin(), r.tilesFadingOut.end()), gone)
                << "view " << v << " frame " << i;
            // The sets above would hide a tile listed twice, so the length is compared too.
            EXPECT_EQ(r.tilesFadingOut.size(), gone.size()) << "view " << v << " frame " << i << ": each tile once";
            // In the first frame of the wide view only quarter (1, 1, 1) is loaded, so the root is
            // drawn in its place and that quarter has to fade.
            if (v == 1 && i == 0) {
                EXPECT_EQ(idsOf(r.tilesToRenderThisFrame), (std::set<vesk::map::tiles::QuadtreeTileID>{{0, 0, 0}}));
                rootStoodIn = idsOf(r.tilesFadingOut) == std::set<vesk::map::tiles::QuadtreeTileID>{{1, 1, 1}};
            }
            framesWithFading += r.tilesFadingOut.empty() ? 0 : 1;
            before = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    EXPECT_TRUE(rootStoodIn) << "the quarter drawn before fades out when the root stands in";
    // The drawn list changes from the root to one quarter, back to the root, on to all four
    // quarters and to the root again; at least three of these changes must show fading.
    EXPECT_GE(framesWithFading, 3);
}

// The children of tiles no frame refined for idleChildrenFrames frames are
// let go unless something below them holds content or a load: with nothing
// cached the tree comes back to what the current view alone needs, with
// everything cached the earlier view's tiles keep theirs; a load in flight
// keeps its tile until it has landed. Back at the first view the same tiles
// are drawn.
TEST(TilesetLifetime, IdleChildrenAreLetGoUnlessTheyHoldSomething)
{
    const vesk::map::tiles::ViewState a = lookDown(-800, -800, 60);
    const vesk::map::tiles::ViewState b = lookDown(800, 800, 60);
    struct Case {
        const char *name;
        int64_t budget;
        bool gateFirstView; // the first view's loads are still in flight when it is left
    };
    for (const Case &c : {Case{"nothing cached", 0, false}, Case{"everything cached", int64_t(1) << 30, false},
                          Case{"loads in flight", 0, true}}) {
        SCOPED_TRACE(c.name);
        vesk::map::tiles::TilesetOptions options;
        options.maximumCachedBytes = c.budget;
        options.idleChildrenFrames = 10;
        // A tileset that has only ever seen view b; its tile count is the size the other tree
        // should shrink back to.
        Harness alone(options);
        alone.settle({b});
        // A hundred frames are well over the ten after which idle children may be let go.
        for (int i = 0; i < 100; ++i)
            alone.tileset->updateView({b});
        const int64_t treeOfB = alone.tileset->getNumberOfTiles();

        // With the gate at level 3 the first three levels load as usual, so the tree can grow
        // before the deeper loads get stuck.
        Harness h(options, [&](QuadLoader &l) { l.gateLevel = c.gateFirstView ? 3 : 99; });
        std::set<vesk::map::tiles::QuadtreeTileID> atA;
        if (c.gateFirstView) {
            for (int i = 0; i < 5; ++i)
                h.tileset->updateView({a});
            // Without loads in flight the gated case would test nothing, so that is made sure of
            // first.
            ASSERT_GT(h.tileset->getNumberOfTilesLoading(), 0);
            {
                // Taken because loadTileContent() reads gateLevel under the same mutex. Raising it
                // lets view b load normally while the loads of view a keep waiting.
                std::lock_guard lock(h.loader->mutex);
                h.loader->gateLevel = 99;
            }
        } else {
            atA = idsOf(h.settle({a}).tilesToRenderThisFrame);
        }
        // Size of the tree at view a, which the cached case must not fall below after moving on.
        const int64_t treeOfA = h.tileset->getNumberOfTiles();
        for (int i = 0; i < 100; ++i)
            h.tileset->updateView({b});
        if (c.gateFirstView) {
            // The first view's tiles still wait for their loads.
            EXPECT_GT(h.tileset->getNumberOfTiles(), treeOfB);
            h.loader->openGate();
        }
        // Takes in the loads just released. The hundred frames after it let the tiles they had
        // kept alive become idle and go.
        h.settle({b});
        for (int i = 0; i < 100; ++i)
            h.tileset->updateView({b});

        int loaded = 0;
        h.tileset->forEachLoadedTile([&](vesk::map::tiles::Tile &) { ++loaded; });
        // The tileset's own count must still match a walk over the tree once children have been
        // removed from it.
        EXPECT_EQ(loaded, h.tileset->getNumberOfTilesLoaded());
        if (c.budget == 0) {
            // With nothing cached no trace of view a is left: the count equals that of the tileset
            // which never saw it.
            EXPECT_EQ(h.tileset->getNumberOfTiles(), treeOfB);
        } else {
            // Cached content of view a keeps its tiles and their ancestors in the tree, beside
            // those added for view b.
            EXPECT_GT(h.tileset->getNumberOfTiles(), treeOfB);
            EXPECT_GE(h.tileset->getNumberOfTiles(), treeOfA);
        }
        // Equal counts mean that no prepared result was dropped because its tile had gone. In the
        // other two cases, going back to view a must draw the same tiles as at first.
        if (c.gateFirstView)
            EXPECT_EQ(h.preparer->mainThread.load(), h.preparer->loadThread.load()) << "every finished load landed";
        else
            EXPECT_EQ(idsOf(h.settle({a}).tilesToRenderThisFrame), atA);
    }
}
