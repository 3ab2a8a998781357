/*
 * Puts the quadtree raster overlay provider through its paces over a synthetic source whose tiles
 * are computed from their ids, so every expected pixel can be worked out by hand. A test builds a
 * provider with make(), asks it for an overlay tile by rectangle and screen pixels, lets load()
 * pump main-thread work until the tile settles, then reads pixels or request counts back. The
 * source picks its answer on the calling thread and builds the image on a worker. What a tile
 * should answer has to be set before the load that is to see it.
 */
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"
#include "tests/map/tiles/TestTaskProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace vesk::tiles;

namespace {

using Rgba = std::array<uint8_t, 4>;

// Every source tile is one colour made from its id, so a pixel tells which
// tile it came from.
Rgba colourOf(const vesk::map::tiles::QuadtreeTileID &id)
{
    // Tile (1, 0, 1) gives {11, 20, 31, 255}. Each channel is one byte, so an x above 235 or a y
    // above 225 would wrap and repeat another tile's colour; the tests stay far below that.
    return {uint8_t(10 + id.level), uint8_t(20 + id.x), uint8_t(30 + id.y), 255};
}

// Builds a tightly packed image of four bytes a texel, with no padding between rows, which is the
// layout pixel() reads.
vesk::map::tiles::ImageAsset solid(int32_t width, int32_t height, Rgba colour)
{
    vesk::map::tiles::ImageAsset image;
    image.width = width;
    image.height = height;
    image.pixelData.resize(size_t(width) * size_t(height) * 4);
    // The buffer length is a multiple of four, so i % 4 is the channel of byte i.
    for (size_t i = 0; i < image.pixelData.size(); ++i)
        image.pixelData[i] = std::byte(colour[i % 4]);
    return image;
}

// Reads one texel, with y counted from the first stored row. The caller keeps x and y inside the
// image, as nothing here checks them.
Rgba pixel(const vesk::map::tiles::ImageAsset &image, int32_t x, int32_t y)
{
    // Texel (10, 10) of an image 512 wide starts at byte (10 * 512 + 10) * 4 = 20520. Widening
    // before the multiplication keeps the product out of 32-bit arithmetic.
    const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 4;
    return {uint8_t(image.pixelData[at]), uint8_t(image.pixelData[at + 1]), uint8_t(image.pixelData[at + 2]),
            uint8_t(image.pixelData[at + 3])};
}

// Serves only as the owner that carries the options into the provider under test.
class TestOverlay final : public vesk::map::tiles::RasterOverlay {
public:
    explicit TestOverlay(vesk::map::tiles::RasterOverlayOptions options)
        : vesk::map::tiles::RasterOverlay("test", std::move(options))
    {}
    vesk::map::tiles::Future<vesk::map::tiles::CreateTileProviderResult>
    createTileProvider(const vesk::map::tiles::CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        // make() constructs the provider directly instead of coming through here, so an already
        // resolved failure with default details is enough.
        return parameters.asyncSystem.createResolvedFuture(
            vesk::map::tiles::CreateTileProviderResult(vesk::map::tiles::RasterOverlayLoadFailureDetails{}));
    }
};

// What the source does with a tile.
enum class Answer { Image, NoImage, Throw, Transparent, Pattern };

// A texel of the Pattern answer at (x, y) of tile `id`, rows from the north:
// every channel varies, so a mean taken with the wrong taps or rows shows.
Rgba patternAt(const vesk::map::tiles::QuadtreeTileID &id, int32_t x, int32_t y)
{
    // Texel (1, 2) of tile (1, 1, 0) is {63, 23, 3, 135}. The terms in id.x and id.y set the four
    // tiles of level 1 apart, and alpha stays within 128 to 255, so it varies without reaching
    // zero.
    return {uint8_t((x * 7 + y * 3 + id.x * 50) % 256), uint8_t((x * x + y * 11 + id.y * 90) % 256), uint8_t((x ^ y) % 256),
            uint8_t(128 + (x * 5 + y) % 128)};
}

// The real provider with only its source replaced: level choice, compositing and caching are the
// base class's own, and loadQuadtreeTileImage() answers from the maps below.
class TestProvider final : public vesk::map::tiles::QuadtreeRasterOverlayTileProvider {
public:
    TestProvider(std::shared_ptr<const vesk::map::tiles::RasterOverlay> owner,
                 const vesk::map::tiles::CreateRasterOverlayTileProviderParameters &parameters,
                 const vesk::map::tiles::Rectangle &coverage, uint32_t minimumLevel, uint32_t maximumLevel, uint32_t size = 256)
        : vesk::map::tiles::QuadtreeRasterOverlayTileProvider(std::move(owner), parameters,
                                                              vesk::map::tiles::WebMercatorProjection(), scheme(), coverage,
                                                              minimumLevel, maximumLevel, size, size),
          m_size(int32_t(size))
    {}

    static vesk::map::tiles::QuadtreeTilingScheme scheme() { return vesk::map::tiles::QuadtreeTilingScheme(square(), 1, 1); }
    // The root tile's rectangle, centred on the origin. The same half side is used for x and y, so
    // each level splits into square tiles.
    static vesk::map::tiles::Rectangle square()
    {
        // Projecting longitude 180° on the equator gives the largest x of the projection, which is
        // half the side of the square.
        const double half =
            vesk::map::tiles::WebMercatorProjection().project(vesk::map::tiles::Cartographic(3.141592653589793, 0.0)).x;
        return {-half, -half, half, half};
    }

    // Tiles not listed here answer with Answer::Image, so a test names only the ones that should
    // behave differently.
    std::map<vesk::map::tiles::QuadtreeTileID, Answer> answers;
    // Counts each time the provider asks for a source tile, failed answers included. A source tile
    // served from the provider's cache leaves its count as it was, which is how the tests see the
    // cache work.
    std::map<vesk::map::tiles::QuadtreeTileID, int> requests;
    // Held while a load reads the answers and counts the request.
    std::mutex mutex;

protected:
    vesk::map::tiles::Future<vesk::map::tiles::LoadedRasterOverlayImage>
    loadQuadtreeTileImage(const vesk::map::tiles::QuadtreeTileID &id) override
    {
        Answer answer = Answer::Image;
        {
            // The count goes up before the answer is known, so a tile that throws is counted too.
            // The scope ends the lock before any work is queued.
            std::lock_guard lock(mutex);
            ++requests[id];
            if (auto found = answers.find(id); found != answers.end())
                answer = found->second;
        }
        // The rectangle, size and detail flag are worked out here and captured by value, so the
        // worker reads nothing from the provider.
        const vesk::map::tiles::Rectangle rectangle = getTilingScheme().tileToRectangle(id);
        const int32_t size = m_size;
        const bool more = id.level < getMaximumLevel();
        return getAsyncSystem().runInWorkerThread([id, rectangle, size, more, answer]() {
            // Thrown inside the worker task, so the failure travels through the future and its
            // text can be checked in the error callback.
            if (answer == Answer::Throw)
                throw std::runtime_error("source refused");
            // NoImage matches none of the branches below and returns the rectangle with the image
            // left unset. Transparent returns a single clear texel for the whole rectangle rather
            // than a full-sized image.
            vesk::map::tiles::LoadedRasterOverlayImage loaded;
            loaded.rectangle = rectangle;
            loaded.moreDetailAvailable = more;
            if (answer == Answer::Image)
                loaded.image = solid(size, size, colourOf(id));
            else if (answer == Answer::Transparent)
                loaded.image = solid(1, 1, {0, 0, 0, 0});
            else if (answer == Answer::Pattern) {
                // solid() is used for the dimensions and the buffer; the loops then overwrite
                // every channel of every texel, row 0 being the northern one.
                vesk::map::tiles::ImageAsset image = solid(size, size, {0, 0, 0, 0});
                for (int32_t y = 0; y < size; ++y)
                    for (int32_t x = 0; x < size; ++x)
                        for (size_t c = 0; c < 4; ++c)
                            image.pixelData[(size_t(y) * size_t(size) + size_t(x)) * 4 + c] = std::byte(patternAt(id, x, y)[c]);
                loaded.image = std::move(image);
            }
            return loaded;
        });
    }

private:
    // Side of a source image in texels, the same number the base is given for tile width and
    // height, so the images have the size the level choice reckons with.
    int32_t m_size;
};

// Gives each test its own pool and async system. Main-thread work runs only when a test dispatches
// it, so tests decide when finished loads land.
class QuadtreeProviderTest : public ::testing::Test {
protected:
    // Declared before async, which is initialised from it.
    std::shared_ptr<test::TestTaskProcessor> pool = std::make_shared<test::TestTaskProcessor>(4);
    vesk::map::tiles::AsyncSystem async{pool};

    // Without a coverage argument the provider covers the whole square. Source tiles keep the
    // default side of 256 texels, on which the expected sizes and levels in the tests rest.
    std::shared_ptr<TestProvider> make(vesk::map::tiles::RasterOverlayOptions options, uint32_t minimumLevel,
                                       uint32_t maximumLevel, std::optional<vesk::map::tiles::Rectangle> coverage = std::nullopt)
    {
        auto overlay = std::make_shared<TestOverlay>(std::move(options));
        // Only the async system is supplied; the synthetic source fetches nothing over a network,
        // so the remaining members stay null.
        vesk::map::tiles::CreateRasterOverlayTileProviderParameters parameters{async, nullptr, nullptr, nullptr, nullptr};
        return std::make_shared<TestProvider>(overlay, parameters, coverage.value_or(TestProvider::square()), minimumLevel,
                                              maximumLevel);
    }

    // An error of 1 asks for one texel a pixel, so the pixel counts in the tests can be read
    // directly as texels wanted.
    static vesk::map::tiles::RasterOverlayOptions options(double sse = 1.0)
    {
        vesk::map::tiles::RasterOverlayOptions o;
        o.maximumScreenSpaceError = sse;
        return o;
    }

    // Loads the tile and dispatches main-thread work until it settles.
    void load(TestProvider &provider, const std::shared_ptr<vesk::map::tiles::RasterOverlayTile> &tile)
    {
        // Refusal fails here, so the tile must not be loading already and a load slot must be
        // free. An ASSERT leaves only this helper, which is why most callers check the tile's
        // state again afterwards.
        ASSERT_TRUE(provider.loadTile(tile));
        // The deadline turns a load that never lands into a test failure instead of a hang. The
        // state changes as main-thread tasks are dispatched, so waiting without dispatching would
        // run into it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tile->getState() == vesk::map::tiles::RasterOverlayTile::LoadState::Loading &&
               std::chrono::steady_clock::now() < until) {
            async.dispatchMainThreadTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(tile->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Loading);
    }

    // Rectangle of a tile in the provider's own tiling, with y counted from the south: (1, 0, 1)
    // is the north-west quarter.
    static vesk::map::tiles::Rectangle tileRectangle(uint32_t level, uint32_t x, uint32_t y)
    {
        return TestProvider::scheme().tileToRectangle(vesk::map::tiles::QuadtreeTileID(level, x, y));
    }
};

} // namespace

TEST_F(QuadtreeProviderTest, LevelFollowsTargetPixelsAndErrorWithinLevelsAndTextureSize)
{
    // tileLevel is the level whose tile (0, 0) gives the rectangle, pixels its side on the screen,
    // and level the source level expected for it.
    struct Case {
        const char *what;
        double sse;
        uint32_t minimumLevel, maximumLevel;
        uint32_t tileLevel;
        double pixels;
        uint32_t level;
    };
    // A level L tile has 256 texels a side, doubling with each level below it. At level 5, 260
    // pixels need slightly more than 256, so 6 is chosen. The 100000 pixel case would want level
    // 9, but 2048 / 256 = 8 tiles a side allows level 3. In the last case level 5 makes an 8192
    // texel image and is still kept, as the shallowest level outranks the size limit.
    const Case cases[] = {
        {"one texel a pixel", 1.0, 0, 15, 5, 256, 5},
        {"twice the pixels", 1.0, 0, 15, 5, 512, 6},
        {"a few pixels more still goes deeper", 1.0, 0, 15, 5, 260, 6},
        {"error 2 halves the texels", 2.0, 0, 15, 5, 256, 4},
        {"clamped at the deepest level", 1.0, 0, 15, 18, 256, 15},
        {"raised to the shallowest level", 1.0, 4, 15, 1, 256, 4},
        {"a tiny target stays at the shallowest", 1.0, 0, 15, 3, 0.5, 0},
        {"no target at all", 1.0, 2, 15, 3, 0.0, 2},
        {"lowered until the image fits 2048", 1.0, 0, 15, 0, 100000, 3},
        {"but never below the shallowest level", 1.0, 5, 15, 0, 256, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto provider = make(options(c.sse), c.minimumLevel, c.maximumLevel);
        EXPECT_EQ(provider->computeLevel(tileRectangle(c.tileLevel, 0, 0), {c.pixels, c.pixels}), c.level);
    }
}

TEST_F(QuadtreeProviderTest, CompositesFourSourceTilesIntoOneImage)
{
    auto provider = make(options(), 0, 10);
    // 512 pixels over the root need level 1, whose four tiles make exactly 512 texels. Nothing is
    // resampled, so colours can be compared for equality.
    auto tile = provider->getTile(tileRectangle(0, 0, 0), {512, 512});
    ASSERT_TRUE(tile);
    load(*provider, tile);
    ASSERT_EQ(tile->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Done);
    const vesk::map::tiles::ImageAsset &image = tile->getImage();
    ASSERT_EQ(image.width, 512);
    ASSERT_EQ(image.height, 512);
    // Image rows run from the north; tile rows from the south.
    EXPECT_EQ(pixel(image, 10, 10), colourOf({1, 0, 1}));
    EXPECT_EQ(pixel(image, 500, 10), colourOf({1, 1, 1}));
    EXPECT_EQ(pixel(image, 10, 500), colourOf({1, 0, 0}));
    EXPECT_EQ(pixel(image, 500, 500), colourOf({1, 1, 0}));
    // Texels 255 and 256 lie on either side of both seams, so a tile placed one texel off or
    // blended with its neighbour would show here.
    EXPECT_EQ(pixel(image, 255, 255), colourOf({1, 0, 1}));
    EXPECT_EQ(pixel(image, 256, 256), colourOf({1, 1, 0}));
    // Level 1 was used and the provider reaches level 10, so finer source tiles exist.
    EXPECT_TRUE(tile->isMoreDetailAvailable());
    EXPECT_EQ(tile->getRectangle(), tileRectangle(0, 0, 0));
}

// A tile magnified past the deepest level is drawn from that level's
// source tile through its texture coordinates: every rectangle inside one
// source tile gets the one tile of the source image at its own texels, and
// the image is not copied larger or cut per rectangle.
TEST_F(QuadtreeProviderTest, MagnifiedTilesShareTheDeepestSourceTilesImage)
{
    auto provider = make(options(), 0, 2);
    // Level 4 tiles (4, 5, 9) and (4, 4, 8) lie in level 2 tile (2, 1, 2).
    auto tile = provider->getTile(tileRectangle(4, 5, 9), {256, 256});
    // The different pixel count matters: both requests are magnified past level 2, so the same
    // tile is expected whatever size each asked for, even before anything has loaded.
    auto sibling = provider->getTile(tileRectangle(4, 4, 8), {300, 300});
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile, sibling) << "one tile for every rectangle inside the source tile";
    EXPECT_EQ(tile->getRectangle(), tileRectangle(2, 1, 2));
    load(*provider, tile);
    ASSERT_EQ(tile->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(tile->getImage().width, 256);
    EXPECT_EQ(tile->getImage().height, 256);
    EXPECT_EQ(pixel(tile->getImage(), 0, 0), colourOf({2, 1, 2}));
    EXPECT_EQ(pixel(tile->getImage(), 255, 255), colourOf({2, 1, 2}));
    EXPECT_EQ(tile->getRectangle(), tileRectangle(2, 1, 2));
    EXPECT_FALSE(tile->isMoreDetailAvailable());
    {
        std::lock_guard lock(provider->mutex);
        // The map holds one entry for each distinct source tile asked for, so one entry means that
        // no neighbour was requested.
        EXPECT_EQ(provider->requests.size(), 1u);
    }

    // Not magnified (the level has the texels the screen wants), across two
    // source tiles, or once the shared tile is gone: a tile of its own.
    struct Case {
        const char *what;
        vesk::map::tiles::Rectangle rectangle;
        glm::dvec2 pixels;
        bool shared;
    };
    // Tiles a and b are neighbours with different parents: x 3 lies in level 2 column 1 and x 4 in
    // column 2. A box from the middle of a to the middle of b therefore crosses the edge between
    // two source tiles.
    const vesk::map::tiles::Rectangle a = tileRectangle(3, 3, 4), b = tileRectangle(3, 4, 4);
    // Shown at 8 pixels, the level 4 tile needs no more than level 0, so it is not magnified. The
    // level 3 tile at 1024 pixels wants level 5, is held at level 2 and lies inside (2, 1, 2), the
    // tile already loaded.
    const Case cases[] = {
        {"a level-4 tile shown small", tileRectangle(4, 5, 9), {8, 8}, false},
        {"a level-3 tile magnified", tileRectangle(3, 2, 4), {1024, 1024}, true},
        {"across two source tiles",
         vesk::map::tiles::Rectangle(a.minimumX + a.computeWidth() / 2, a.minimumY, b.minimumX + b.computeWidth() / 2,
                                     a.maximumY),
         {1024, 1024},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto other = provider->getTile(c.rectangle, c.pixels);
        ASSERT_TRUE(other);
        EXPECT_EQ(other == tile, c.shared);
        // A shared tile reports the source tile's rectangle, while a tile of its own reports the
        // one asked for.
        EXPECT_EQ(other->getRectangle() == c.rectangle, !c.shared);
    }
    // Both pointers name the same tile, so both must go before it can be released. An Unloaded
    // tile afterwards means that a new one was made.
    tile.reset();
    sibling.reset();
    auto again = provider->getTile(tileRectangle(4, 5, 9), {256, 256});
    EXPECT_EQ(again->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Unloaded);
}

// The level chosen may hold up to twice the texels the screen wants on a
// side: the image is brought down to the tile's screen size.
TEST_F(QuadtreeProviderTest, ImagesAreNoLargerThanTheScreenAreaTheyCover)
{
    auto provider = make(options(), 0, 10);
    struct Case {
        double pixels;
        int32_t side;
    };
    // Above 256 pixels level 1 supplies 512 texels, which are brought down to 300 or 257. From 256
    // downwards level 0 is enough. A fractional size rounds up: 100.2 becomes 101.
    for (const Case &c : {Case{512, 512}, Case{300, 300}, Case{257, 257}, Case{256, 256}, Case{100.2, 101}}) {
        SCOPED_TRACE(c.pixels);
        auto tile = provider->getTile(tileRectangle(0, 0, 0), {c.pixels, c.pixels});
        load(*provider, tile);
        ASSERT_EQ(tile->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Done);
        EXPECT_EQ(tile->getImage().width, c.side);
        EXPECT_EQ(tile->getImage().height, c.side);
        // The corners keep their source tile's colour.
        EXPECT_EQ(pixel(tile->getImage(), 0, 0), colourOf({c.side > 256 ? 1u : 0u, 0, c.side > 256 ? 1u : 0u}));
        // The last texel is the south-east corner: tile (1, 1, 0) when level 1 was used, otherwise
        // the root tile, which fills the whole image.
        EXPECT_EQ(pixel(tile->getImage(), c.side - 1, c.side - 1), colourOf({c.side > 256 ? 1u : 0u, c.side > 256 ? 1u : 0u, 0}));
    }
}

// Brought down, each texel is the mean of the level's texels under it,
// each weighted by how much of it lies there (to within the rounding of
// sums in single precision).
TEST_F(QuadtreeProviderTest, ImagesBroughtDownAreTheAreaWeightedMeanOfTheLevel)
{
    auto provider = make(options(), 0, 10);
    for (uint32_t x = 0; x < 2; ++x)
        for (uint32_t y = 0; y < 2; ++y)
            provider->answers[{1, x, y}] = Answer::Pattern;
    // The level's image is 512 texels a side (four tiles of 256).
    const auto levelTexel = [](int32_t x, int32_t y) {
        // Rows count from the north and tile y from the south, so row 300 falls in tile y = 0 at
        // its row 44.
        const vesk::map::tiles::QuadtreeTileID id(1, uint32_t(x / 256), uint32_t(1 - y / 256));
        return patternAt(id, x % 256, y % 256);
    };
    // Each side lies between 256 and 512, so level 1 is chosen and then brought down by a ratio
    // that is not a whole number.
    for (const int32_t side : {300, 257, 411, 511}) {
        SCOPED_TRACE(side);
        auto tile = provider->getTile(tileRectangle(0, 0, 0), {double(side), double(side)});
        load(*provider, tile);
        ASSERT_EQ(tile->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Done);
        const vesk::map::tiles::ImageAsset &image = tile->getImage();
        ASSERT_EQ(image.width, side);
        ASSERT_EQ(image.height, side);
        const double step = 512.0 / side;
        // Counts wrong channels for this side; only the first five are reported, so one broken
        // filter does not flood the log.
        int wrong = 0;
        for (int32_t j = 0; j < side; j += 7) {
            for (int32_t i = 0; i < side; i += 5) {
                std::array<double, 4> mean{};
                for (int32_t y = int32_t(j * step); y < std::min(512, int32_t(std::ceil((j + 1) * step))); ++y)
                    for (int32_t x = int32_t(i * step); x < std::min(512, int32_t(std::ceil((i + 1) * step))); ++x) {
                        // For side 300 the step is about 1.7067, so output column 1 spans 1.7067
                        // to 3.4133 and takes 0.2933 of texel 1, all of texel 2 and 0.4133 of
                        // texel 3. Dividing by step * step makes the weights of both directions
                        // add up to 1. Alpha is averaged like any other channel and does not
                        // weight the colours.
                        const double across = std::min((i + 1) * step, x + 1.0) - std::max(i * step, double(x));
                        const double down = std::min((j + 1) * step, y + 1.0) - std::max(j * step, double(y));
                        const Rgba texel = levelTexel(x, y);
                        for (size_t c = 0; c < 4; ++c)
                            mean[c] += std::max(across, 0.0) * std::max(down, 0.0) * texel[c] / (step * step);
                    }
                const Rgba got = pixel(image, i, j);
                // Half a unit is the most that rounding the mean to a byte can add; the extra
                // thousandth allows for the single-precision sums.
                for (size_t c = 0; c < 4; ++c)
                    if (std::abs(double(got[c]) - mean[c]) > 0.5 + 1e-3 && wrong++ < 5)
                        ADD_FAILURE() << "texel " << i << ", " << j << " channel " << c << ": " << int(got[c]) << " for "
                                      << mean[c];
            }
        }
        provider->requests.clear();
    }
}

TEST_F(QuadtreeProviderTest, StraddlingTileTakesEachHalfFromItsSourceAndIsCutToCoverage)
{
    const vesk::map::tiles::Rectangle square = TestProvider::square();
    // Coverage: the northern half of the western half.
    const vesk::map::tiles::Rectangle coverage(square.minimumX, 0.0, 0.0, square.maximumY);
    auto provider = make(options(), 0, 3, coverage);
    // Tile (1, 1, 0) is the south-east quarter, which meets the coverage only at the centre point,
    // so there is no tile to give.
    EXPECT_EQ(provider->getTile(tileRectangle(1, 1, 0), {256, 256}), nullptr);

    // A level-1-sized box across the prime meridian and the equator; only
    // its part north-west of both is covered.
    const double half = square.maximumX;
    // The box has the side of a level 1 tile, so 512 pixels ask for level 2.
    const vesk::map::tiles::Rectangle middle(-half / 2, -half / 4, half / 2, 3 * half / 4);
    auto tile = provider->getTile(middle, {512, 512});
    ASSERT_TRUE(tile);
    load(*provider, tile);
    ASSERT_EQ(tile->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Done);
    // The rectangle shrinks to the covered part: half / 2 wide and 3 * half / 4 high, or one level
    // 2 tile by one and a half, hence 256 by 384 texels.
    EXPECT_EQ(tile->getRectangle(), vesk::map::tiles::Rectangle(-half / 2, 0.0, 0.0, 3 * half / 4));
    // Level 2: a 256 x 384 image from tiles (2, 1, 3) above (2, 1, 2).
    EXPECT_EQ(tile->getImage().width, 256);
    EXPECT_EQ(tile->getImage().height, 384);
    EXPECT_EQ(pixel(tile->getImage(), 5, 5), colourOf({2, 1, 3}));
    // The upper 128 rows are the southern half of tile (2, 1, 3), so rows 127 and 128 sit on
    // either side of the seam.
    EXPECT_EQ(pixel(tile->getImage(), 250, 127), colourOf({2, 1, 3}));
    EXPECT_EQ(pixel(tile->getImage(), 5, 128), colourOf({2, 1, 2}));
    EXPECT_EQ(pixel(tile->getImage(), 250, 383), colourOf({2, 1, 2}));
}

TEST_F(QuadtreeProviderTest, SubTileCacheSharesSourcesAndKeepsToItsBudget)
{
    auto provider = make(options(), 0, 4);
    // Level 5 tiles 0 and 1 both lie in source tile (4, 0, 0). The overlay tile is dropped at the
    // end of each pass, so the second pass can avoid a request only by finding the source image in
    // the cache.
    for (uint32_t x = 0; x < 2; ++x) {
        auto tile = provider->getTile(tileRectangle(5, x, 0), {256, 256});
        load(*provider, tile);
        EXPECT_EQ(pixel(tile->getImage(), 0, 0), colourOf({4, 0, 0}));
    }
    {
        std::lock_guard lock(provider->mutex);
        EXPECT_EQ(provider->requests[vesk::map::tiles::QuadtreeTileID(4, 0, 0)], 1);
    }
    EXPECT_EQ(provider->getCachedBytes(), 256 * 256 * 4);

    vesk::map::tiles::RasterOverlayOptions small = options();
    small.subTileCacheBytes = 256 * 256 * 4; // room for one source tile
    auto tight = make(small, 0, 4);
    // Loading source tile 1 pushes tile 0 out of a cache with room for one, so the third pass has
    // to ask for tile 0 again.
    for (uint32_t x : {0u, 2u, 0u}) { // level 4 tiles 0, 1, then 0 again
        load(*tight, tight->getTile(tileRectangle(5, x, 0), {256, 256}));
        EXPECT_LE(tight->getCachedBytes(), small.subTileCacheBytes);
    }
    std::lock_guard lock(tight->mutex);
    EXPECT_EQ(tight->requests[vesk::map::tiles::QuadtreeTileID(4, 0, 0)], 2);
    EXPECT_EQ(tight->requests[vesk::map::tiles::QuadtreeTileID(4, 1, 0)], 1);
}

TEST_F(QuadtreeProviderTest, FailedSourceTilesStayTransparentAndAreAskedAgain)
{
    auto provider = make(options(), 0, 10);
    // Three quarters fail in different ways and only the south-west one has an image. One good
    // source tile is enough for the overlay tile to be Done.
    provider->answers[vesk::map::tiles::QuadtreeTileID(1, 0, 1)] = Answer::Throw;
    provider->answers[vesk::map::tiles::QuadtreeTileID(1, 1, 1)] = Answer::NoImage;
    provider->answers[vesk::map::tiles::QuadtreeTileID(1, 1, 0)] = Answer::Transparent;
    auto tile = provider->getTile(tileRectangle(0, 0, 0), {512, 512});
    load(*provider, tile);
    ASSERT_EQ(tile->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Done);
    EXPECT_EQ(pixel(tile->getImage(), 10, 10), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(tile->getImage(), 500, 10), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(tile->getImage(), 500, 500), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(tile->getImage(), 10, 500), colourOf({1, 0, 0}));

    // Every source failing fails the overlay tile and reaches the callback.
    std::vector<std::string> reported;
    vesk::map::tiles::RasterOverlayOptions withCallback = options();
    // Captures reported by reference, so that vector is declared before the provider whose options
    // hold the callback.
    withCallback.loadErrorCallback = [&](const vesk::map::tiles::RasterOverlayLoadFailureDetails &details) {
        reported.push_back(details.message);
    };
    auto failing = make(withCallback, 0, 10);
    // At 256 pixels a level 3 tile is drawn from the one source tile of the same id, so this
    // single failure leaves it nothing to show.
    failing->answers[vesk::map::tiles::QuadtreeTileID(3, 2, 2)] = Answer::Throw;
    auto lost = failing->getTile(tileRectangle(3, 2, 2), {256, 256});
    load(*failing, lost);
    EXPECT_EQ(lost->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Failed);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "source refused");
    EXPECT_EQ(failing->getCachedTileCount(), 0u);

    // The failed source tile was not kept: the next overlay tile asks again.
    failing->answers.erase(vesk::map::tiles::QuadtreeTileID(3, 2, 2));
    // The rectangle is not magnified, so it gets a new tile even though lost is still held and
    // remains Failed.
    auto retried = failing->getTile(tileRectangle(3, 2, 2), {256, 256});
    load(*failing, retried);
    EXPECT_EQ(retried->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Done);
    std::lock_guard lock(failing->mutex);
    EXPECT_EQ(failing->requests[vesk::map::tiles::QuadtreeTileID(3, 2, 2)], 2);
}

TEST_F(QuadtreeProviderTest, SimultaneousLoadsAreLimited)
{
    vesk::map::tiles::RasterOverlayOptions limited = options();
    limited.maximumSimultaneousTileLoads = 2;
    auto provider = make(limited, 0, 10);
    std::vector<std::shared_ptr<vesk::map::tiles::RasterOverlayTile>> tiles;
    for (uint32_t x = 0; x < 3; ++x)
        tiles.push_back(provider->getTile(tileRectangle(3, x, 0), {256, 256}));
    EXPECT_TRUE(provider->loadTile(tiles[0]));
    EXPECT_TRUE(provider->loadTile(tiles[1]));
    // A refused tile is left Unloaded and is not queued, so the caller has to offer it again.
    // Nothing has been dispatched yet, so both slots count as taken however quickly the workers
    // finish.
    EXPECT_FALSE(provider->loadTile(tiles[2]));
    EXPECT_EQ(tiles[2]->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Unloaded);
    EXPECT_FALSE(provider->loadTile(tiles[0])); // already loading
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (provider->getNumberOfTilesLoading() > 0 && std::chrono::steady_clock::now() < until) {
        async.dispatchMainThreadTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop above has emptied the slots, so the tile refused earlier is now accepted.
    load(*provider, tiles[2]);
    for (const auto &tile : tiles)
        EXPECT_EQ(tile->getState(), vesk::map::tiles::RasterOverlayTile::LoadState::Done);
}
