/*
 * Checks how overlay images are attached to 3D tiles, borrowed from ancestors, limited while
 * loading and released when idle. Most tests use a small tile tree and a collection that is
 * updated tile by tile while main-thread tasks are dispatched, because finished loads show up only
 * then. A gate shared between a test and its provider can hold source requests back until the test
 * opens it. The renderer side is a recorder whose event list and free counter reveal the order of
 * attaching, detaching and freeing. Target screen size is tested on its own with plain tiles, and
 * the limits on loading are tested on a provider without a collection.
 */
#include "map/tiles/raster/RasterOverlayCollection.h"
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"
#include "map/tiles/tileset/IPrepareRendererResources.h"
#include "map/tiles/tileset/Tile.h"
#include "tests/map/tiles/TestTaskProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace vesk::tiles;

namespace {

// The providers and the test tiles both build on this square, so their tile borders coincide.
vesk::map::tiles::Rectangle mercatorSquare()
{
    return vesk::map::tiles::projectRectangleSimple(vesk::map::tiles::WebMercatorProjection(),
                                                    vesk::map::tiles::WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE);
}
// Rows count from the south: (1, 0, 1) is the north-west quarter and (2, 1, 3) the north-east
// quarter of that.
vesk::map::tiles::Rectangle mercatorTile(uint32_t level, uint32_t x, uint32_t y)
{
    return vesk::map::tiles::QuadtreeTilingScheme(mercatorSquare(), 1, 1)
        .tileToRectangle(vesk::map::tiles::QuadtreeTileID(level, x, y));
}

// Source tiles of `gateLevel` and deeper wait until the test opens the gate.
struct Gate {
    // Guards both the waiting list and the level, which the providers read while deciding whether
    // to wait.
    std::mutex mutex;
    std::vector<vesk::map::tiles::Promise<void>> waiting;
    // Deeper than the providers' deepest level of 10, so a new gate holds nothing back in
    // SolidProvider.
    uint32_t level = 99;
    // Lets the waiting requests go and stops holding back later ones.
    void open()
    {
        std::vector<vesk::map::tiles::Promise<void>> promises;
        {
            std::lock_guard lock(mutex);
            // The promises are moved out and resolved only after the lock is released. Work set
            // off by a promise can then ask for another tile, which takes this same mutex, without
            // blocking on it.
            promises.swap(waiting);
            level = 99;
        }
        for (auto &p : promises)
            p.resolve();
    }
};

// Quadtree source of 16 x 16 tiles on levels 0 to 10. A request at or below the gate's level gets
// a future that depends on a promise kept in the gate.
class SolidProvider final : public vesk::map::tiles::QuadtreeRasterOverlayTileProvider {
public:
    // The square is both the root tile and the coverage, so the source has data wherever the
    // scheme has tiles.
    SolidProvider(std::shared_ptr<const vesk::map::tiles::RasterOverlay> owner,
                  const vesk::map::tiles::CreateRasterOverlayTileProviderParameters &parameters,
                  const vesk::map::tiles::Projection &projection, const vesk::map::tiles::Rectangle &square,
                  std::shared_ptr<Gate> gate)
        : vesk::map::tiles::QuadtreeRasterOverlayTileProvider(std::move(owner), parameters, projection,
                                                              vesk::map::tiles::QuadtreeTilingScheme(square, 1, 1), square, 0, 10,
                                                              16, 16),
          m_gate(std::move(gate))
    {}

protected:
    vesk::map::tiles::Future<vesk::map::tiles::LoadedRasterOverlayImage>
    loadQuadtreeTileImage(const vesk::map::tiles::QuadtreeTileID &id) override
    {
        const vesk::map::tiles::Rectangle rectangle = getTilingScheme().tileToRectangle(id);
        // Captures the rectangle by value because it may run long after this call, once the gate
        // opens.
        auto make = [rectangle] {
            vesk::map::tiles::LoadedRasterOverlayImage loaded;
            loaded.rectangle = rectangle;
            vesk::map::tiles::ImageAsset image;
            image.width = image.height = 16;
            // Colour and alpha get the same value. These tests look at the size and identity of
            // images, not at their pixels.
            image.pixelData.assign(16 * 16 * 4, std::byte{200});
            loaded.image = std::move(image);
            return loaded;
        };
        // Held from the level check until the promise is stored. Otherwise open() could run in
        // between and leave behind a promise that nobody resolves.
        std::lock_guard lock(m_gate->mutex);
        if (id.level >= m_gate->level) {
            m_gate->waiting.push_back(getAsyncSystem().createPromise<void>());
            // The future is taken while the lock is held, since back() refers to this request only
            // until another thread adds to the list or empties it.
            return m_gate->waiting.back().getFuture().thenInWorkerThread(make);
        }
        return getAsyncSystem().runInWorkerThread(make);
    }

private:
    std::shared_ptr<Gate> m_gate;
};

// Overlay with a choice of projection that can also refuse to create its provider.
class SolidOverlay final : public vesk::map::tiles::RasterOverlay {
public:
    SolidOverlay(std::string name, bool geographic, std::shared_ptr<Gate> gate, bool fail = false,
                 vesk::map::tiles::RasterOverlayOptions options = {})
        : vesk::map::tiles::RasterOverlay(std::move(name), std::move(options)), m_geographic(geographic), m_gate(std::move(gate)),
          m_fail(fail)
    {}
    vesk::map::tiles::Future<vesk::map::tiles::CreateTileProviderResult>
    createTileProvider(const vesk::map::tiles::CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        // The failure is typed Unknown here, while the test that reads it expects TileProvider in
        // the callback, so the type has to be filled in on the way there.
        if (m_fail)
            return parameters.asyncSystem.createResolvedFuture(
                vesk::map::tiles::CreateTileProviderResult(vesk::map::tiles::RasterOverlayLoadFailureDetails{
                    nullptr, vesk::map::tiles::RasterOverlayLoadType::Unknown, nullptr, "no such service"}));
        // The conditional needs both sides to have one type, so each projection is wrapped in the
        // variant first.
        const vesk::map::tiles::Projection projection =
            m_geographic ? vesk::map::tiles::Projection(vesk::map::tiles::GeographicProjection())
                         : vesk::map::tiles::Projection(vesk::map::tiles::WebMercatorProjection());
        const vesk::map::tiles::Rectangle square =
            m_geographic ? vesk::map::tiles::projectRectangleSimple(
                               projection, vesk::map::tiles::GeographicProjection::MAXIMUM_GLOBE_RECTANGLE)
                         : mercatorSquare();
        // The provider keeps the overlay as its owner. shared_from_this() requires the overlay to
        // be held by a shared pointer already, as it is throughout these tests.
        auto provider = std::make_shared<SolidProvider>(shared_from_this(), parameters, projection, square, m_gate);
        return parameters.asyncSystem.createResolvedFuture(
            vesk::map::tiles::CreateTileProviderResult(std::shared_ptr<vesk::map::tiles::RasterOverlayTileProvider>(provider)));
    }

private:
    bool m_geographic;
    std::shared_ptr<Gate> m_gate;
    bool m_fail;
};

// Records what the renderer is told.
struct RecordingPreparer final : vesk::map::tiles::IPrepareRendererResources {
    // Attaching and detaching go into one list, so a test can check the order between them. Detach
    // events keep zero translation and scale.
    struct Event {
        bool attach;
        const vesk::map::tiles::Tile *tile;
        int32_t textureCoordinateID;
        // Used for comparing identity only. The tile may be gone by the time the event is read, so
        // it must not be dereferenced.
        const vesk::map::tiles::RasterOverlayTile *raster;
        glm::dvec2 translation{0.0}, scale{0.0};
    };
    std::vector<Event> events;
    int freedRasters = 0;

    // Passes the load result through unchanged, with no render resources.
    vesk::map::tiles::Future<vesk::map::tiles::TileLoadResultAndRenderResources>
    prepareInLoadThread(const vesk::map::tiles::AsyncSystem &asyncSystem, vesk::map::tiles::TileLoadResult &&result,
                        const glm::dmat4 &, const std::any &) override
    {
        return asyncSystem.createResolvedFuture(vesk::map::tiles::TileLoadResultAndRenderResources{std::move(result), nullptr});
    }
    void *prepareInMainThread(vesk::map::tiles::Tile &, void *) override { return nullptr; }
    void free(vesk::map::tiles::Tile &, void *, void *) noexcept override {}
    void *prepareRasterInLoadThread(vesk::map::tiles::ImageAsset &, const std::any &) override { return nullptr; }
    // A small allocation stands for the texture. It has to be non-null so that a test can see that
    // the tile has renderer resources, and freeRaster() deletes it.
    void *prepareRasterInMainThread(vesk::map::tiles::RasterOverlayTile &, void *) override { return new int(1); }
    // Takes back ownership of what prepareRasterInMainThread() returned. The counter grows over
    // the whole test, so later checks compare it with an earlier reading.
    void freeRaster(const vesk::map::tiles::RasterOverlayTile &, void *, void *main) noexcept override
    {
        delete static_cast<int *>(main);
        ++freedRasters;
    }
    void attachRasterInMainThread(const vesk::map::tiles::Tile &tile, int32_t id,
                                  const vesk::map::tiles::RasterOverlayTile &raster, void *, const glm::dvec2 &translation,
                                  const glm::dvec2 &scale) override
    {
        events.push_back({true, &tile, id, &raster, translation, scale});
    }
    void detachRasterInMainThread(const vesk::map::tiles::Tile &tile, int32_t id,
                                  const vesk::map::tiles::RasterOverlayTile &raster, void *) noexcept override
    {
        events.push_back({false, &tile, id, &raster});
    }
};

// Turns the projected rectangle into a bounding region. Projecting that region again gives back
// the source tile's borders, which is why the tests can expect scale 1 and translation 0 to within
// 1e-9.
vesk::map::tiles::Tile regionTile(const vesk::map::tiles::Rectangle &mercator)
{
    vesk::map::tiles::Tile tile(nullptr);
    tile.setBoundingVolume(
        vesk::map::tiles::BoundingRegion(vesk::map::tiles::WebMercatorProjection().unproject(mercator), 0.0, 100.0));
    return tile;
}

class CollectionTest : public ::testing::Test {
protected:
    std::shared_ptr<test::TestTaskProcessor> pool = std::make_shared<test::TestTaskProcessor>(2);
    vesk::map::tiles::AsyncSystem async{pool};
    std::shared_ptr<RecordingPreparer> preparer = std::make_shared<RecordingPreparer>();
    // Declared before the collection and therefore destroyed after it, because the collection's
    // visitor refers to this tree.
    std::unique_ptr<vesk::map::tiles::Tile> root = std::make_unique<vesk::map::tiles::Tile>(regionTile(mercatorTile(1, 0, 1)));
    std::unique_ptr<vesk::map::tiles::RasterOverlayCollection> collection;

    void SetUp() override
    {
        std::vector<vesk::map::tiles::Tile> children;
        // Rows run outside and columns inside, so the children are south-west, south-east,
        // north-west and north-east, with indices 0 to 3.
        for (uint32_t y = 2; y < 4; ++y)
            for (uint32_t x = 0; x < 2; ++x)
                children.push_back(regionTile(mercatorTile(2, x, y)));
        // The tiles are moved into the root. References to children are valid only when taken
        // after this.
        root->createChildTiles(std::move(children));
        vesk::map::tiles::CreateRasterOverlayTileProviderParameters parameters{async, nullptr, nullptr, nullptr, nullptr};
        // The visitor gives the collection a way to reach tiles that it is not handed directly, as
        // when an overlay is removed and its images must be detached.
        collection = std::make_unique<vesk::map::tiles::RasterOverlayCollection>(
            parameters, preparer, [this](const std::function<void(vesk::map::tiles::Tile &)> &visit) {
                visit(*root);
                for (vesk::map::tiles::Tile &child : root->getChildren())
                    visit(child);
            });
    }

    // Updates the tile until `done` holds.
    template <class F>
    void updateUntil(vesk::map::tiles::Tile &tile, F done)
    {
        // Dispatching comes before the update in each round, so an image that has just finished is
        // picked up at once. The deadline keeps a condition that never holds from hanging the
        // test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until) {
            async.dispatchMainThreadTasks();
            collection->updateTile(tile, {16, 16});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Ends only this helper when it fails. The condition is evaluated once more, so it must
        // not have side effects.
        ASSERT_TRUE(done());
    }
};

} // namespace

TEST_F(CollectionTest, ChildShowsItsAncestorsImageUntilItsOwnArrivesAndDetachesBeforeItGoes)
{
    auto gate = std::make_shared<Gate>();
    gate->level = 2;
    auto overlay = std::make_shared<SolidOverlay>("solid", false, gate);
    collection->add(overlay);
    // The list is empty until the collection has mapped the tile, so that is tested before the
    // first entry is read.
    updateUntil(*root, [&] { return !root->getMappedRasterTiles().empty() && root->getMappedRasterTiles()[0].getReadyTile(); });
    // The root may have been updated many times by now, yet its image was attached just once.
    ASSERT_EQ(preparer->events.size(), 1u);
    const vesk::map::tiles::RasterOverlayTile *rootRaster = root->getMappedRasterTiles()[0].getReadyTile().get();
    EXPECT_TRUE(preparer->events[0].attach);
    EXPECT_EQ(preparer->events[0].raster, rootRaster);
    // The image covers exactly the root's rectangle, so texture coordinates pass through
    // unchanged.
    EXPECT_NEAR(preparer->events[0].scale.x, 1.0, 1e-9);
    EXPECT_NEAR(preparer->events[0].translation.y, 0.0, 1e-9);

    // The north-east child's own image waits; the root's stands in, scaled
    // to the child's quarter.
    vesk::map::tiles::Tile &child = root->getChildren()[3];
    // One update is enough to borrow the root's image, with no main-thread work dispatched in
    // between.
    collection->updateTile(child, {16, 16});
    ASSERT_EQ(child.getMappedRasterTiles().size(), 1u);
    const vesk::map::tiles::RasterMappedTo3DTile &mapped = child.getMappedRasterTiles()[0];
    EXPECT_EQ(mapped.getReadyTile().get(), rootRaster);
    // A borrowed image can be drawn but does not count as the final one.
    EXPECT_FALSE(mapped.isSettled());
    ASSERT_EQ(preparer->events.size(), 2u);
    EXPECT_EQ(preparer->events[1].tile, &child);
    // A coordinate u on the child maps to 0.5 * u + 0.5 in the root's image, so its west edge
    // reads from the middle and its east edge from the end. The same holds from south to north.
    EXPECT_NEAR(preparer->events[1].scale.x, 0.5, 1e-9);
    EXPECT_NEAR(preparer->events[1].scale.y, 0.5, 1e-9);
    EXPECT_NEAR(preparer->events[1].translation.x, 0.5, 1e-9);
    EXPECT_NEAR(preparer->events[1].translation.y, 0.5, 1e-9);

    // Its own image replaces the stand-in: detach, then attach.
    gate->open();
    // Being settled is not enough on its own; comparing with the root's image makes sure the child
    // stopped borrowing.
    updateUntil(child, [&] {
        return child.getMappedRasterTiles()[0].isSettled() && child.getMappedRasterTiles()[0].getReadyTile().get() != rootRaster;
    });
    ASSERT_EQ(preparer->events.size(), 4u);
    // Detaching comes first, so the renderer does not hold two images for one tile and coordinate
    // set.
    EXPECT_FALSE(preparer->events[2].attach);
    EXPECT_EQ(preparer->events[2].raster, rootRaster);
    EXPECT_TRUE(preparer->events[3].attach);
    EXPECT_NEAR(preparer->events[3].scale.x, 1.0, 1e-9);
    EXPECT_NEAR(preparer->events[3].translation.x, 0.0, 1e-9);

    // The child lets its image go while the root still holds its own, so just one texture is
    // freed.
    collection->detachTile(child);
    ASSERT_EQ(preparer->events.size(), 5u);
    EXPECT_FALSE(preparer->events[4].attach);
    EXPECT_TRUE(child.getMappedRasterTiles().empty());
    EXPECT_EQ(preparer->freedRasters, 1); // the child's own image went with it

    // Reaches the root through the visitor. The child was detached before, so it adds no second
    // event here.
    collection->remove(overlay);
    ASSERT_EQ(preparer->events.size(), 6u);
    EXPECT_FALSE(preparer->events[5].attach);
    EXPECT_EQ(preparer->events[5].raster, rootRaster);
    EXPECT_TRUE(root->getMappedRasterTiles().empty());
    EXPECT_EQ(collection->size(), 0u);
}

TEST_F(CollectionTest, LimitedStandInsComeFromOneLevelUpOrNotAtAll)
{
    // Grandchildren under the north-east child: level 3.
    vesk::map::tiles::Tile &child = root->getChildren()[3];
    // Child (2, 1, 3) splits into columns 2 to 3 and rows 6 to 7, in the same order as the root's
    // children. Index 3 is again the north-east one.
    std::vector<vesk::map::tiles::Tile> grandchildren;
    for (uint32_t y = 6; y < 8; ++y)
        for (uint32_t x = 2; x < 4; ++x)
            grandchildren.push_back(regionTile(mercatorTile(3, x, y)));
    child.createChildTiles(std::move(grandchildren));
    vesk::map::tiles::Tile &grandchild = child.getChildren()[3];

    auto gate = std::make_shared<Gate>();
    gate->level = 2;
    vesk::map::tiles::RasterOverlayOptions options;
    // An image may be borrowed from the parent but not from any tile further up.
    options.maximumStandInLevels = 1;
    auto overlay = std::make_shared<SolidOverlay>("features", false, gate, false, options);
    collection->add(overlay);
    updateUntil(*root, [&] { return !root->getMappedRasterTiles().empty() && root->getMappedRasterTiles()[0].getReadyTile(); });
    const vesk::map::tiles::RasterOverlayTile *rootRaster = root->getMappedRasterTiles()[0].getReadyTile().get();

    // One level down the root's image stands in; two levels down nothing
    // is drawn, not even what the child borrows from the root.
    collection->updateTile(child, {16, 16});
    collection->updateTile(grandchild, {16, 16});
    ASSERT_EQ(child.getMappedRasterTiles().size(), 1u);
    EXPECT_EQ(child.getMappedRasterTiles()[0].getReadyTile().get(), rootRaster);
    ASSERT_EQ(grandchild.getMappedRasterTiles().size(), 1u);
    // The mapping exists and waits for its own image, but has nothing to show in the meantime.
    EXPECT_EQ(grandchild.getMappedRasterTiles()[0].getReadyTile(), nullptr);
    // No event may name the grandchild, since attaching an image and removing it again would also
    // break the limit.
    for (const auto &event : preparer->events)
        EXPECT_NE(event.tile, &grandchild);

    // The child's own image may stand in for the grandchild until its own
    // arrives; in the end each draws its own.
    gate->open();
    updateUntil(child, [&] { return child.getMappedRasterTiles()[0].isSettled(); });
    updateUntil(grandchild, [&] {
        const vesk::map::tiles::RasterMappedTo3DTile &m = grandchild.getMappedRasterTiles()[0];
        // Ready and loading tile being the same means that the image shown is the tile's own.
        // Settled alone does not say whose it is.
        return m.isSettled() && m.getReadyTile() == m.getLoadingTile();
    });
    // Goes through the whole history, so even a brief use of the root's image on the grandchild
    // would be caught.
    for (const auto &event : preparer->events)
        if (event.attach && event.tile == &grandchild)
            EXPECT_NE(event.raster, rootRaster);
    collection->remove(overlay);
}

TEST_F(CollectionTest, EachProjectionHasItsTextureCoordinateSetAndFailedProvidersAreReported)
{
    auto gate = std::make_shared<Gate>();
    std::vector<std::string> failures;
    vesk::map::tiles::RasterOverlayOptions reporting;
    // Writes into a local by reference, so that list must outlive the overlay that carries these
    // options.
    reporting.loadErrorCallback = [&](const vesk::map::tiles::RasterOverlayLoadFailureDetails &details) {
        EXPECT_EQ(details.type, vesk::map::tiles::RasterOverlayLoadType::TileProvider);
        failures.push_back(details.message);
    };
    // The broken overlay sits between working ones to show that it leaves no gap in the mapping
    // and does not stop those added after it.
    collection->add(std::make_shared<SolidOverlay>("mercator", false, gate));
    collection->add(std::make_shared<SolidOverlay>("broken", false, gate, true, reporting));
    collection->add(std::make_shared<SolidOverlay>("geographic", true, gate));
    collection->add(std::make_shared<SolidOverlay>("mercator 2", false, gate));
    // Three mappings are expected from four overlays, because the failed one has no provider to
    // map.
    updateUntil(*root, [&] {
        const auto &mapped = root->getMappedRasterTiles();
        return mapped.size() == 3 && std::all_of(mapped.begin(), mapped.end(), [](const auto &m) { return m.isSettled(); });
    });
    // One entry exactly: the failure is not repeated on later updates.
    EXPECT_EQ(failures, std::vector<std::string>{"no such service"});
    const auto &mapped = root->getMappedRasterTiles();
    EXPECT_EQ(mapped[0].getProvider()->getOwner().getName(), "mercator");
    EXPECT_EQ(mapped[1].getProvider()->getOwner().getName(), "geographic");
    EXPECT_EQ(mapped[2].getProvider()->getOwner().getName(), "mercator 2");
    // Coordinate sets belong to projections and are numbered by first use. Mercator takes 0,
    // geographic 1, and the second Mercator overlay shares 0 instead of adding a set.
    EXPECT_EQ(mapped[0].getTextureCoordinateID(), 0);
    EXPECT_EQ(mapped[1].getTextureCoordinateID(), 1);
    EXPECT_EQ(mapped[2].getTextureCoordinateID(), 0);
    ASSERT_EQ(collection->getProjections().size(), 2u);
    // The position in this list is the coordinate set's number.
    EXPECT_TRUE(std::holds_alternative<vesk::map::tiles::GeographicProjection>(collection->getProjections()[1]));
    EXPECT_EQ(collection->getNumberOfTilesLoading(), 0);
}

namespace vesk::tiles {
namespace {

// A tile's overlay images are made for its size on screen: its width and
// height in metres times its screen-space error over its geometric error.
// Tiles the size cannot be worked out for get 256 x 256.
TEST(OverlayTargetScreenPixels, FollowTheTileSizeOnScreen)
{
    // Radians in one degree; the rectangle below takes its angles in radians.
    constexpr double kDegree = 0.017453292519943295;
    const double radius = vesk::map::tiles::Ellipsoid::WGS84.getMaximumRadius();
    // One degree square between 44.5° and 45.5° N.
    vesk::map::tiles::Tile tile(nullptr);
    tile.setBoundingVolume(vesk::map::tiles::BoundingRegion(
        vesk::map::tiles::GlobeRectangle(7.0 * kDegree, 44.5 * kDegree, 8.0 * kDegree, 45.5 * kDegree), 0.0, 100.0));
    // A degree of longitude shrinks with the cosine of the middle latitude, a degree of latitude
    // does not. Here that makes about 78715 m by 111319 m.
    const double wide = kDegree * radius * std::cos(45.0 * kDegree), high = kDegree * radius;
    struct Case {
        const char *name;
        double error, sse;
        glm::dvec2 expected;
    };
    // With an error of 500 m showing as 4 pixels, the tile is about 630 x 891 pixels. An error of
    // 0.001 m would give hundreds of millions, so the cap applies to both sides. Infinite, zero
    // and NaN inputs give no usable quotient, and a screen-space error of zero would give an empty
    // size; these fall back to 256.
    const Case cases[] = {
        {"error spans 4 px", 500.0, 4.0, {wide * 4.0 / 500.0, high * 4.0 / 500.0}},
        {"half the error on screen: half the size", 500.0, 2.0, {wide * 2.0 / 500.0, high * 2.0 / 500.0}},
        {"a finer tile", 125.0, 4.0, {wide * 4.0 / 125.0, high * 4.0 / 125.0}},
        {"no more than 65,536 a side", 0.001, 4.0, {65536.0, 65536.0}},
        {"infinite error", std::numeric_limits<double>::infinity(), 4.0, {256.0, 256.0}},
        {"no error", 0.0, 4.0, {256.0, 256.0}},
        {"no screen-space error", 500.0, 0.0, {256.0, 256.0}},
        {"NaN screen-space error", 500.0, std::nan(""), {256.0, 256.0}},
    };
    for (const Case &c : cases) {
        // One tile serves all cases, since only its geometric error differs.
        tile.setGeometricError(c.error);
        const glm::dvec2 target = vesk::map::tiles::overlayTargetScreenPixels(tile, c.sse, vesk::map::tiles::Ellipsoid::WGS84);
        // The tolerance is relative, one part in a million, because the expected sizes range from
        // hundreds to 65536.
        EXPECT_NEAR(target.x, c.expected.x, 1e-6 * c.expected.x) << c.name;
        EXPECT_NEAR(target.y, c.expected.y, 1e-6 * c.expected.y) << c.name;
    }
    // The errors are valid here, so the missing bounding volume alone causes the fallback.
    vesk::map::tiles::Tile boxed(nullptr);
    boxed.setGeometricError(500.0);
    EXPECT_EQ(vesk::map::tiles::overlayTargetScreenPixels(boxed, 4.0, vesk::map::tiles::Ellipsoid::WGS84),
              glm::dvec2(256.0, 256.0))
        << "no bounding region";
}

} // namespace
} // namespace vesk::tiles

namespace {

// A provider whose every tile image waits for the test's gate; images are
// 16 x 16.
class WaitingProvider final : public vesk::map::tiles::RasterOverlayTileProvider {
public:
    // Builds on the plain provider, without levels or source tiles, so one overlay tile makes one
    // image request and counts can be compared directly.
    WaitingProvider(std::shared_ptr<const vesk::map::tiles::RasterOverlay> owner,
                    const vesk::map::tiles::CreateRasterOverlayTileProviderParameters &parameters, std::shared_ptr<Gate> gate)
        : vesk::map::tiles::RasterOverlayTileProvider(std::move(owner), parameters, vesk::map::tiles::WebMercatorProjection(),
                                                      mercatorSquare()),
          m_gate(std::move(gate))
    {}

protected:
    vesk::map::tiles::Future<vesk::map::tiles::LoadedRasterOverlayImage>
    loadTileImage(const vesk::map::tiles::RasterOverlayTile &tile) override
    {
        // Copied now because the worker job runs later and should not depend on the tile
        // reference.
        const vesk::map::tiles::Rectangle rectangle = tile.getRectangle();
        std::lock_guard lock(m_gate->mutex);
        // Waits whatever the gate's level is, so nothing finishes before open() is called. Adding
        // the promise and taking its future happen under one lock, as the list may be emptied by
        // another thread.
        m_gate->waiting.push_back(getAsyncSystem().createPromise<void>());
        return m_gate->waiting.back().getFuture().thenInWorkerThread([rectangle] {
            vesk::map::tiles::LoadedRasterOverlayImage loaded;
            loaded.rectangle = rectangle;
            vesk::map::tiles::ImageAsset image;
            image.width = image.height = 16;
            // The size is the same whatever was asked for. That lets the test tell the bytes
            // reserved while loading from those of the image that arrives.
            image.pixelData.assign(16 * 16 * 4, std::byte{90});
            loaded.image = std::move(image);
            return loaded;
        });
    }

private:
    std::shared_ptr<Gate> m_gate;
};

} // namespace

// Tiles in flight are held to the overlay's simultaneous loads and to the
// bytes of the images they are asked at; one tile larger than the bytes
// alone goes when nothing else is in flight. A tile handed to the renderer
// keeps only its image's size.
TEST_F(CollectionTest, TilesInFlightAreHeldToTheirCountAndImageBytes)
{
    auto gate = std::make_shared<Gate>();
    vesk::map::tiles::RasterOverlayOptions options;
    // With an error of 1 the image asked for has as many texels on a side as the screen has
    // pixels.
    options.maximumScreenSpaceError = 1.0;
    options.maximumSimultaneousTileLoads = 20;
    // Large enough that the 4096 case is not reduced to a smaller texture, which would need fewer
    // bytes.
    options.maximumTextureSize = 4096;
    // Used only as owner and source of options; the provider under test is constructed directly.
    auto overlay = std::make_shared<SolidOverlay>("waiting", false, gate, false, options);
    // With the preparer set, finished images are handed to the renderer, which the last checks of
    // each case depend on.
    vesk::map::tiles::CreateRasterOverlayTileProviderParameters parameters{async, nullptr, nullptr, preparer, nullptr};
    auto provider = std::make_shared<WaitingProvider>(overlay, parameters, gate);
    const vesk::map::tiles::Rectangle square = mercatorSquare();
    const int64_t budget = vesk::map::tiles::RasterOverlayTileProvider::kImageBytesInFlight;

    struct Case {
        const char *what;
        glm::dvec2 pixels;
        int started;
    };
    // In the first case bytes are the limit: 1024 * 1024 * 4 is 4 MiB, so the budget divided by
    // that many may start. Twenty small images need only 20480 bytes, so the count stops them. A
    // 4096 image takes 64 MiB and starts only because nothing else is loading.
    const Case cases[] = {
        {"1024 x 1024 images: 4 MiB each", {1024, 1024}, int(budget / (int64_t(1024) * 1024 * 4))},
        {"small images: the count holds", {16, 16}, 20},
        {"one image over the bytes goes alone", {4096, 4096}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::shared_ptr<vesk::map::tiles::RasterOverlayTile>> tiles;
        int started = 0;
        // Thirty attempts exceed the limit of 20, so some are refused in each case. The gate is
        // closed and nothing is dispatched, so no slot frees up during the loop.
        for (int i = 0; i < 30; ++i) {
            tiles.push_back(provider->getTile(square, c.pixels));
            started += provider->loadTile(tiles.back()) ? 1 : 0;
        }
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(provider->getNumberOfTilesLoading(), c.started);
        // With several tiles loading, the average on the right is smaller than the total, so the
        // budget must hold. With a single tile the average is the total itself, which allows one
        // image larger than the budget.
        EXPECT_LE(provider->getImageBytesLoading(), std::max<int64_t>(budget, provider->getImageBytesLoading() / c.started));
        // Also empties the waiting list, so the next case starts with a fresh one.
        gate->open();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (provider->getNumberOfTilesLoading() > 0 && std::chrono::steady_clock::now() < until) {
            async.dispatchMainThreadTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(provider->getNumberOfTilesLoading(), 0);
        EXPECT_EQ(provider->getImageBytesLoading(), 0);
        // The first tile is offered when nothing is loading, so it has been started in every case.
        const auto &done = tiles.front();
        ASSERT_EQ(done->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Done);
        EXPECT_NE(done->getRendererResources(), nullptr);
        EXPECT_TRUE(done->getImage().pixelData.empty()) << "the renderer holds the pixels";
        EXPECT_EQ(done->getImage().width, 16);
        // 1024 bytes for the image that came, not the size reserved when it was asked for. The
        // size stays known although the pixels are gone.
        EXPECT_EQ(done->getImageBytes(), 16 * 16 * 4);
    }
}

// Tiles not drawn in the last frame keep their images up to the idle bytes,
// the most lately drawn first; the images of those drawn longest ago go,
// and come back when the tile is drawn again.
TEST_F(CollectionTest, ImagesOfTilesNotDrawnAreLetGoBeyondTheIdleBytes)
{
    auto gate = std::make_shared<Gate>();
    collection->add(std::make_shared<SolidOverlay>("solid", false, gate));
    // A view of the root's own tiles, not a copy, so updates through it change the tree.
    const auto children = root->getChildren();
    // Plays a frame: updates the children in order 0 to 3 until they show their own images, then
    // releases idle ones. Child 3 is therefore the one drawn last, which decides who is kept
    // below.
    const auto drawAll = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool settled = false;
        while (!settled && std::chrono::steady_clock::now() < until) {
            async.dispatchMainThreadTasks();
            // Starts as true in each round and stays so only if all four children pass in that
            // same round.
            settled = true;
            for (vesk::map::tiles::Tile &child : children) {
                collection->updateTile(child, {16, 16});
                const auto &mapped = child.getMappedRasterTiles();
                settled =
                    settled && !mapped.empty() && mapped[0].isSettled() && mapped[0].getReadyTile() == mapped[0].getLoadingTile();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(settled);
        // Marks the end of the frame. What was updated since the previous call counts as drawn,
        // the rest as idle.
        collection->releaseIdleImages();
    };
    // A fatal assertion inside the lambda leaves only the lambda, so this wrapper is needed to
    // stop the test.
    ASSERT_NO_FATAL_FAILURE(drawAll());
    const int64_t one = children[0].getMappedRasterTiles()[0].getLoadingTile()->getImageBytes();
    ASSERT_EQ(one, 8 * 8 * 4) << "16 screen pixels at the overlay's screen-space error of 2";
    for (const vesk::map::tiles::Tile &child : children)
        EXPECT_EQ(child.getMappedRasterTiles().size(), 1u) << "drawn tiles keep their images";

    struct Case {
        const char *what;
        int64_t idleBytes;
        std::vector<bool> kept; // by child, after a frame that draws child 0 alone
    };
    // After child 0 is drawn alone, children 1 to 3 are idle. Room for one image keeps child 3,
    // the latest drawn, and drops 1 and 2. Three images fit exactly into 3 * one, so the limit is
    // inclusive. Zero drops all three, and a negative value sets no limit.
    const Case cases[] = {
        {"room for one idle image: the two drawn longest ago go", one, {true, false, false, true}},
        {"room for all", 3 * one, {true, true, true, true}},
        {"none kept", 0, {true, false, false, false}},
        {"kept whatever their bytes", -1, {true, true, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Brings back what the previous case released. The previous limit is still set, but it
        // does no harm because all four children are drawn in this frame.
        ASSERT_NO_FATAL_FAILURE(drawAll());
        // Read after the redraw, so only what this case releases is counted.
        const int freed = preparer->freedRasters;
        collection->setIdleImageBytes(c.idleBytes);
        // The other three are left out of this frame, which is what makes them idle.
        collection->updateTile(children[0], {16, 16});
        collection->releaseIdleImages();
        int gone = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            // Releasing an image removes the tile's whole mapping, so an empty list means it is
            // gone.
            EXPECT_EQ(!children[i].getMappedRasterTiles().empty(), c.kept[i]) << "child " << i;
            gone += c.kept[i] ? 0 : 1;
        }
        EXPECT_EQ(preparer->freedRasters - freed, gone) << "their textures went with them";
    }
    // A tile drawn again gets its image again.
    collection->setIdleImageBytes(vesk::map::tiles::RasterOverlayCollection::kIdleImageBytes);
    ASSERT_NO_FATAL_FAILURE(drawAll());
    for (const vesk::map::tiles::Tile &child : children)
        EXPECT_EQ(child.getMappedRasterTiles().size(), 1u);
}
