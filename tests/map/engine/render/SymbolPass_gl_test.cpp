// The symbol pass on a real OpenGL 4.1 core context: each icon's texels on
// whole pixels, symbols drawn in runs, in chunks, without their blank
// edges and through the layer, and symbols painted over left out, all
// making the picture of the whole list drawn at once.
#include "map/engine/render/Renderer.h"
#include "map/engine/render/Staging.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

using namespace vesk::map::engine;

// An opaque icon whose every texel has its own colour: red counts the
// column, green the row.
SpriteImage countingIcon(int width, int height, double anchorX, double anchorY)
{
    SpriteImage icon;
    icon.width = width;
    icon.height = height;
    icon.anchorX = anchorX;
    icon.anchorY = anchorY;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            icon.rgba.insert(icon.rgba.end(), {uint8_t(40 + 50 * x), uint8_t(40 + 50 * y), 200, 255});
    return icon;
}

// A symbol's place given in screen pixels, on a view whose matrices are the
// identity but for w = 1 - z: points with z above 1 lie behind the eye.
glm::dvec3 atScreen(double x, double y, int size, double z = 0.0) { return {x / size * 2.0 - 1.0, 1.0 - y / size * 2.0, z}; }

// The square view of `size` pixels those places are given on.
FrameView screenView(int size)
{
    FrameView view;
    view.width = size;
    view.height = size;
    view.projection[2][3] = -1.0;
    return view;
}

TEST(RendererOnGl, SymbolsPutEachTexelOnItsPixelAndSkipWhatCannotShow)
{
    constexpr int kSize = 64;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    const int corner = renderer.addIcon(countingIcon(4, 3, 0.0, 0.0));
    const int centred = renderer.addIcon(countingIcon(2, 2, 0.5, 0.5));
    SpriteImage doubled = countingIcon(4, 4, 0.0, 0.0);
    doubled.pixelScale = 2.0;
    const int fine = renderer.addIcon(doubled);

    const FrameView view = screenView(kSize);
    const float quarter = float(kPi / 2.0);
    // The icons alternate, so the pass draws several batches; the skipped
    // items between them must not shift the ones after.
    const std::vector<SpriteItem> items = {
        {atScreen(10.3, 20.4, kSize), corner, 0.0f, 1.0f},     {atScreen(30.0, 30.0, kSize), -1, 0.0f, 1.0f},
        {atScreen(40.0, 10.0, kSize), centred, 0.0f, 1.0f},    {atScreen(50.0, 50.0, kSize, 2.0), corner, 0.0f, 1.0f},
        {atScreen(5.6, 45.2, kSize), corner, 0.0f, 2.0f},      {atScreen(30.0, 30.0, kSize), 99, 0.0f, 1.0f},
        {atScreen(50.0, 30.0, kSize), centred, quarter, 1.0f}, {atScreen(20.0, 4.0, kSize), fine, 0.0f, 1.0f},
    };
    renderer.beginFrame(gl.framebuffer(), view, {0.0f, 0.0f, 0.0f});
    renderer.drawSprites(view, items);
    renderer.restoreGlState();
    const QImage frame = gl.image();

    const auto expectTexel = [&](int px, int py, int column, int row, int tolerance) {
        const QRgb pixel = frame.pixel(px, py);
        SCOPED_TRACE("pixel " + std::to_string(px) + "," + std::to_string(py));
        EXPECT_NEAR(qRed(pixel), 40 + 50 * column, tolerance);
        EXPECT_NEAR(qGreen(pixel), 40 + 50 * row, tolerance);
        EXPECT_EQ(qBlue(pixel), 200);
    };
    // Top left anchor: the corner goes to the nearest whole pixel.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            expectTexel(10 + column, 20 + row, column, row, 0);
    // Centred: the 2 x 2 icon covers the pixels 39 and 40 both ways.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            expectTexel(39 + column, 9 + row, column, row, 0);
    // Twice the size: the texels are blended as the icon is magnified, at
    // the texture positions of the pixel centres.
    const auto blended = [](double position, int texels) {
        const double s = position * texels - 0.5;
        const int i = int(std::floor(s));
        const double f = s - i;
        const auto texel = [texels](int k) { return 40.0 + 50.0 * std::clamp(k, 0, texels - 1); };
        return (1.0 - f) * texel(i) + f * texel(i + 1);
    };
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const QRgb pixel = frame.pixel(6 + x, 45 + y);
            SCOPED_TRACE("doubled pixel " + std::to_string(x) + "," + std::to_string(y));
            EXPECT_NEAR(qRed(pixel), blended((x + 0.5) / 8.0, 4), 1.0);
            EXPECT_NEAR(qGreen(pixel), blended((y + 0.5) / 6.0, 3), 1.0);
            EXPECT_EQ(qBlue(pixel), 200);
        }
    // A quarter turn clockwise about the centre: the top row runs down the
    // right-hand column.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            expectTexel(50 - row, 29 + column, column, row, 2);
    // An icon of pixel scale 2 draws at half its pixel size: 2 x 2 pixels,
    // each the mean of 2 x 2 texels.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const QRgb pixel = frame.pixel(20 + x, 4 + y);
            EXPECT_NEAR(qRed(pixel), 65 + 100 * x, 1) << x << "," << y;
            EXPECT_NEAR(qGreen(pixel), 65 + 100 * y, 1) << x << "," << y;
        }
    for (const auto &[x, y] : {std::pair{22, 4}, std::pair{20, 6}})
        EXPECT_EQ(qBlue(frame.pixel(x, y)), 0) << x << "," << y;
    // Nothing of the item behind the eye, nor of the unknown icons.
    for (const auto &[x, y] : {std::pair{50, 50}, std::pair{30, 30}})
        EXPECT_EQ(qBlue(frame.pixel(x, y)), 0) << x << "," << y;
}

// Symbols given to the driver in short runs, each drawn before the next,
// make the picture of one run: many half-transparent symbols of two icons
// overlapping in many batches, some skipped, with runs that end inside a
// batch, at its end and beyond the list.
TEST(RendererOnGl, SymbolsDrawnInRunsMakeTheSamePicture)
{
    constexpr int kSize = 64;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    const auto halfSeen = [](SpriteImage icon, uint8_t alpha) {
        for (std::size_t i = 3; i < icon.rgba.size(); i += 4)
            icon.rgba[i] = alpha;
        return icon;
    };
    const int a = renderer.addIcon(halfSeen(countingIcon(5, 4, 0.5, 0.5), 120));
    const int b = renderer.addIcon(halfSeen(countingIcon(3, 6, 0.0, 1.0), 77));

    const FrameView view = screenView(kSize);
    std::vector<SpriteItem> items;
    for (int i = 0; i < 3000; ++i) {
        const double x = std::fmod(i * 7.31, 60.0) + 2.0;
        const double y = std::fmod(i * 3.17, 60.0) + 2.0;
        const int icon = (i / 5) % 3 == 2 ? -1 : ((i / 7) % 2 == 0 ? a : b);
        items.push_back({atScreen(x, y, kSize), icon, float(i % 4) * 0.4f, 1.0f + float(i % 3) * 0.5f});
    }
    const auto picture = [&](std::size_t run) {
        renderer.setSpriteRun(run);
        renderer.beginFrame(gl.framebuffer(), view, {0.0f, 0.0f, 0.0f});
        renderer.drawSprites(view, items);
        renderer.restoreGlState();
        return gl.image();
    };
    const QImage whole = picture(0);
    int lit = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            lit += qBlue(whole.pixel(x, y)) > 0 ? 1 : 0;
    EXPECT_GT(lit, kSize * kSize / 2) << "the symbols cover most of the view";
    for (const std::size_t run : {std::size_t(1), std::size_t(7), std::size_t(5), std::size_t(1000), std::size_t(5000)}) {
        const QImage inRuns = picture(run);
        ASSERT_EQ(inRuns.size(), whole.size());
        int differing = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                differing += inRuns.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << "runs of " << run;
    }
}

// Dense rows of opaque, ringed, half-transparent, large and turned symbols
// of several icons and sizes, some beyond the edges of a view `size` pixels
// square, most lying under later ones; the icons are added to `renderer`.
std::vector<SpriteItem> crowdOfSymbols(Renderer &renderer, int size)
{
    SpriteImage seeThrough = countingIcon(5, 4, 0.5, 0.5);
    for (std::size_t i = 3; i < seeThrough.rgba.size(); i += 4)
        seeThrough.rgba[i] = 140;
    SpriteImage sharp = countingIcon(6, 5, 0.5, 0.5);
    sharp.pixelScale = 2.0;
    // Above 64 texels a side: covers with its largest opaque rectangle,
    // inside a clear frame.
    SpriteImage large = countingIcon(72, 68, 0.3, 0.6);
    large.pixelScale = 4.0;
    for (int y = 0; y < large.height; ++y)
        for (int x = 0; x < large.width; ++x)
            if (x < 5 || y < 3 || x >= large.width - 4 || y >= large.height - 6)
                large.rgba[size_t((y * large.width + x) * 4 + 3)] = 0;
    const int icons[] = {
        renderer.addIcon(makeCircleSprite(220, 40, 40, 255, 4.0, false)),
        renderer.addIcon(makeCircleSprite(40, 220, 40, 255, 3.0, true)),
        renderer.addIcon(makeSquareSprite(30, 30, 200)),
        renderer.addIcon(countingIcon(4, 3, 0.0, 0.0)),
        renderer.addIcon(seeThrough),
        renderer.addIcon(sharp),
        renderer.addIcon(makeDotSprite()),
        renderer.addIcon(large),
    };
    std::vector<SpriteItem> items;
    for (int i = 0; i < 6000; ++i) {
        const double x = -8.0 + std::fmod(i * 0.731, size + 16.0);
        const double y = -8.0 + std::fmod(i * 0.0173 + (i % 7) * 13.1, size + 16.0);
        const int icon = icons[(i / 3 + i % 5) % std::size(icons)];
        const float turn = i % 11 == 0 ? 0.6f : 0.0f;
        const float scale = i % 13 == 0 ? 0.37f : (i % 4 == 0 ? 1.7f : 1.0f);
        items.push_back({atScreen(x, y, size), icon, turn, scale});
    }
    return items;
}

// The symbols drawn alone on a cleared frame, read back.
QImage symbolPicture(Renderer &renderer, vesk::test::OffscreenGl &gl, const FrameView &view, const std::vector<SpriteItem> &items)
{
    renderer.beginFrame(gl.framebuffer(), view, {0.1f, 0.2f, 0.3f});
    renderer.drawSprites(view, items);
    renderer.restoreGlState();
    return gl.image();
}

// Symbols that later symbols paint over completely are left out, and the
// picture stays the same to the last pixel, on a plain and on a
// multisampled framebuffer.
TEST(RendererOnGl, SymbolsPaintedOverAreLeftOutWithoutChangingThePicture)
{
    constexpr int kSize = 96;
    for (const int samples : {0, 4}) {
        SCOPED_TRACE("samples " + std::to_string(samples));
        vesk::test::OffscreenGl gl(kSize, kSize, samples);
        VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
        Renderer renderer;
        const vesk::base::Status ready = renderer.initialize(gl.resolver());
        ASSERT_TRUE(ready.ok()) << ready.error();
        const FrameView view = screenView(kSize);
        const std::vector<SpriteItem> items = crowdOfSymbols(renderer, kSize);
        const auto picture = [&](bool leaveOut) {
            renderer.setHiddenSymbolsLeftOut(leaveOut);
            return symbolPicture(renderer, gl, view, items);
        };
        const QImage all = picture(false);
        EXPECT_EQ(renderer.symbolsDrawn(), items.size());
        const QImage fewer = picture(true);
        EXPECT_LT(renderer.symbolsDrawn(), items.size() / 2) << "most symbols lie under later ones";
        EXPECT_GT(renderer.symbolsDrawn(), 100u);
        EXPECT_EQ(vesk::test::differingPixels(fewer, all), 0);
    }
}

// Unturned symbols drawn without their rows and columns of pixels that
// sample only blank texels make the picture they make drawn whole, to the
// last pixel, on a plain and a multisampled framebuffer at one and two
// device pixels a logical one, and draw fewer pixels: the crowd of icons,
// sizes and turns, and icons in wide blank frames, one at its own pixel
// scale and one at twice it, drawn on whole and fractional sizes.
TEST(RendererOnGl, SymbolsDrawnWithoutTheirBlankEdgesMakeTheSamePicture)
{
    constexpr int kSize = 96;
    const auto framed = [](int width, int height, int left, int top, int right, int bottom, double pixelScale) {
        SpriteImage icon = countingIcon(width, height, 0.5, 0.5);
        icon.pixelScale = pixelScale;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (x < left || y < top || x >= width - right || y >= height - bottom)
                    icon.rgba[size_t((y * width + x) * 4 + 3)] = 0;
                else if ((x + y) % 3 == 0)
                    icon.rgba[size_t((y * width + x) * 4 + 3)] = 90;
        return icon;
    };
    for (const int samples : {0, 4})
        for (const double ratio : {1.0, 2.0}) {
            SCOPED_TRACE("samples " + std::to_string(samples) + ", pixel ratio " + std::to_string(ratio));
            vesk::test::OffscreenGl gl(kSize, kSize, samples);
            VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
            Renderer renderer;
            const vesk::base::Status ready = renderer.initialize(gl.resolver());
            ASSERT_TRUE(ready.ok()) << ready.error();
            FrameView view = screenView(kSize);
            view.pixelRatio = ratio;
            std::vector<SpriteItem> items = crowdOfSymbols(renderer, kSize);
            const int wide = renderer.addIcon(framed(17, 11, 4, 3, 5, 2, 1.0));
            const int sharp = renderer.addIcon(framed(28, 28, 3, 2, 2, 4, 2.0));
            for (int i = 0; i < 900; ++i) {
                const float scale = i % 5 == 0 ? 1.37f : (i % 7 == 0 ? 0.61f : 1.0f);
                items.push_back(
                    {atScreen(-6.0 + std::fmod(i * 3.71, kSize + 12.0), -6.0 + std::fmod(i * 1.13, kSize + 12.0), kSize),
                     i % 2 ? wide : sharp, 0.0f, scale});
            }
            const auto picture = [&](bool leaveOut) {
                renderer.setBlankEdgesLeftOut(leaveOut);
                return symbolPicture(renderer, gl, view, items);
            };
            const QImage whole = picture(false);
            const double wholePixels = renderer.symbolPixels();
            const QImage cut = picture(true);
            EXPECT_EQ(vesk::test::differingPixels(cut, whole), 0);
            EXPECT_LT(renderer.symbolPixels(), 0.9 * wholePixels) << "blank edges are left out";
            EXPECT_GT(renderer.symbolPixels(), 0.0);
        }
}

// Symbols walked one by one and taken in chunks make the picture of the
// whole list drawn at once, to the last pixel, with chunks of one symbol,
// of a few, and ending inside and at the end of the list, in runs that end
// inside chunks or span several, symbols painted over left out or not; the
// driver is never given storage for more than a chunk's symbols, and the
// pass still leaves out the symbols painted over by later ones of their
// chunk and the next. A walk that gives nothing draws nothing.
TEST(RendererOnGl, SymbolsTakenInChunksMakeThePictureOfTheWholeList)
{
    constexpr int kSize = 96;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    const FrameView view = screenView(kSize);
    const std::vector<SpriteItem> items = crowdOfSymbols(renderer, kSize);
    const std::size_t defaultChunk = renderer.spriteChunk();
    ASSERT_GE(defaultChunk, items.size()) << "the list is one chunk by default";
    const auto picture = [&](std::size_t chunk, std::size_t run, bool leaveOut) {
        renderer.setSpriteChunk(chunk);
        renderer.setSpriteRun(run);
        renderer.setHiddenSymbolsLeftOut(leaveOut);
        renderer.beginFrame(gl.framebuffer(), view, {0.1f, 0.2f, 0.3f});
        renderer.drawSprites(view, [&items](const Renderer::SpritePut &put) {
            for (const SpriteItem &item : items)
                put(item);
        });
        renderer.restoreGlState();
        return gl.image();
    };
    const QImage whole = picture(defaultChunk, 0, false);
    EXPECT_EQ(renderer.symbolsDrawn(), items.size());
    EXPECT_EQ(renderer.spriteUploadBytes(), items.size() * 32);
    struct Case {
        std::size_t chunk, run;
        bool leaveOut;
    };
    const Case cases[] = {{1, 0, false},     {1, 3, true},      {7, 5, true},       {500, 0, true},
                          {500, 1300, true}, {1999, 20, false}, {3000, 7000, true}, {5999, 4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("chunks of " + std::to_string(c.chunk) + ", runs of " + std::to_string(c.run) +
                     (c.leaveOut ? ", leaving out" : ""));
        const QImage inChunks = picture(c.chunk, c.run, c.leaveOut);
        EXPECT_EQ(vesk::test::differingPixels(inChunks, whole), 0);
        EXPECT_LE(renderer.spriteUploadBytes(), c.chunk * 32);
        EXPECT_GT(renderer.spriteUploadBytes(), 0u);
        if (!c.leaveOut)
            EXPECT_EQ(renderer.symbolsDrawn(), items.size());
        else if (c.chunk >= 500)
            EXPECT_LT(renderer.symbolsDrawn(), items.size() / 2)
                << "most symbols lie under later ones of their chunk and the next";
    }

    renderer.setSpriteChunk(defaultChunk);
    renderer.beginFrame(gl.framebuffer(), view, {0.1f, 0.2f, 0.3f});
    const QImage cleared = gl.image();
    renderer.drawSprites(view, [](const Renderer::SpritePut &) {});
    renderer.restoreGlState();
    EXPECT_EQ(vesk::test::differingPixels(gl.image(), cleared), 0);
    EXPECT_EQ(renderer.symbolsDrawn(), 0u);
    EXPECT_EQ(renderer.spriteUploadBytes(), 0u);
}

// A pass whose first chunks leave out no symbol (each shows alone) draws
// the next few without looking, then looks again: most of the crowd drawn
// after them is still left out, and the picture is the one drawn whole.
TEST(RendererOnGl, SymbolsPaintedOverAreLeftOutAgainAfterChunksThatHideNothing)
{
    constexpr int kSize = 96;
    vesk::test::OffscreenGl gl(kSize, kSize);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    Renderer renderer;
    const vesk::base::Status ready = renderer.initialize(gl.resolver());
    ASSERT_TRUE(ready.ok()) << ready.error();
    const FrameView view = screenView(kSize);
    const int icon = renderer.addIcon(countingIcon(2, 2, 0.0, 0.0));
    std::vector<SpriteItem> items;
    // A 2 x 2 icon covers less than its box (its edge pixels read past its
    // texels), so none of these hides another: eight chunks of 500.
    constexpr std::size_t kApart = 4000;
    for (std::size_t i = 0; i < kApart; ++i)
        items.push_back({atScreen(double(i % kSize), double(i / kSize), kSize), icon, 0.0f, 1.0f});
    const std::vector<SpriteItem> crowd = crowdOfSymbols(renderer, kSize);
    items.insert(items.end(), crowd.begin(), crowd.end());
    renderer.setSpriteChunk(500);
    renderer.setHiddenSymbolsLeftOut(false);
    const QImage whole = symbolPicture(renderer, gl, view, items);
    renderer.setHiddenSymbolsLeftOut(true);
    const QImage fewer = symbolPicture(renderer, gl, view, items);
    EXPECT_EQ(vesk::test::differingPixels(fewer, whole), 0);
    EXPECT_LT(renderer.symbolsDrawn(), kApart + crowd.size() / 2);
    EXPECT_GE(renderer.symbolsDrawn(), std::size_t(kApart));
}

// Symbols drawn through the symbol layer make the picture drawn straight
// onto the framebuffer: the crowd of icons, sizes and turns (turned
// symbols and those off whole pixels are drawn between layers, in their
// order), a list of overlapping unturned symbols on whole pixels only,
// which one layer takes, ending in an opaque symbol at a known place, and
// two chunks of such symbols whose second opens with a row too short to
// enter the layer on its own, which goes on in the one the first left. On a
// plain framebuffer the pictures are the same to the last pixel; on a
// multisampled one a pixel whose samples an edge drawn before a layer
// split is taken at their mean, which moves its colour by a few steps in
// 255 under the symbols blended over it, at the few such pixels.
TEST(RendererOnGl, SymbolsDrawnThroughTheLayerMakeThePictureDrawnOntoTheFramebuffer)
{
    constexpr int kSize = 96;
    for (const int samples : {0, 4}) {
        SCOPED_TRACE("samples " + std::to_string(samples));
        vesk::test::OffscreenGl gl(kSize, kSize, samples);
        VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
        Renderer renderer;
        const vesk::base::Status ready = renderer.initialize(gl.resolver());
        ASSERT_TRUE(ready.ok()) << ready.error();
        const FrameView view = screenView(kSize);
        const std::vector<SpriteItem> crowd = crowdOfSymbols(renderer, kSize);
        SpriteImage seeThrough = countingIcon(5, 4, 0.5, 0.5);
        for (std::size_t i = 3; i < seeThrough.rgba.size(); i += 4)
            seeThrough.rgba[i] = 100;
        const int whole[] = {renderer.addIcon(makeCircleSprite(220, 40, 40, 255, 4.0, false)), renderer.addIcon(seeThrough),
                             renderer.addIcon(makeDotSprite())};
        const int opaque = renderer.addIcon(countingIcon(3, 2, 0.0, 0.0));
        // Chunks of 3,000 and 1,200 of these, all left in, where only rows
        // of 2,000 enter the layer: the second opens with a row too short
        // to enter it, which goes on in the layer the first left open.
        std::vector<SpriteItem> rows;
        for (int i = 0; i < 4200; ++i)
            rows.push_back(
                {atScreen(-8.0 + std::fmod(i * 0.731, kSize + 16.0), -8.0 + std::fmod(i * 0.0419, kSize + 16.0), kSize),
                 whole[i % 3], 0.0f, 1.0f});
        std::vector<SpriteItem> unturned(rows.begin(), rows.begin() + 3000);
        const std::size_t ownChunk = renderer.spriteChunk();
        unturned.push_back({atScreen(40.0, 50.0, kSize), opaque, 0.0f, 1.0f});
        struct Case {
            const char *name;
            const std::vector<SpriteItem> &items;
            bool oneLayer;
            // The fewest symbols in a row that enter the layer: rows of any
            // length unless a case says (by default only rows of thousands).
            std::size_t run = 1;
            std::size_t chunk = 0; // symbols in a chunk; 0, the renderer's own
            bool leaveOutHidden = true;
        };
        for (const Case &c : {Case{.name = "the crowd", .items = crowd, .oneLayer = false},
                              Case{.name = "unturned on whole pixels", .items = unturned, .oneLayer = true},
                              Case{.name = "a short row after a long one",
                              .items = rows,
                              .oneLayer = true,
                              .run = 2000,
                              .chunk = 3000,
                              .leaveOutHidden = false}}) {
            SCOPED_TRACE(c.name);
            renderer.setSymbolLayerRun(c.run);
            renderer.setSpriteChunk(c.chunk > 0 ? c.chunk : ownChunk);
            renderer.setHiddenSymbolsLeftOut(c.leaveOutHidden);
            renderer.setSymbolLayer(false);
            const QImage direct = symbolPicture(renderer, gl, view, c.items);
            EXPECT_EQ(renderer.symbolLayersLaid(), 0);
            renderer.setSymbolLayer(true);
            const QImage layered = symbolPicture(renderer, gl, view, c.items);
            if (c.oneLayer) {
                EXPECT_EQ(renderer.symbolLayersLaid(), 1);
                EXPECT_EQ(renderer.symbolsThroughLayer(), renderer.symbolsDrawn()) << "every symbol goes through the layer";
            } else {
                EXPECT_GT(renderer.symbolLayersLaid(), 1) << "turned symbols come between layers";
            }
            int largest = 0;
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    const QRgb a = direct.pixel(x, y), b = layered.pixel(x, y);
                    largest = std::max(
                        {largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                }
            if (samples == 0 || c.oneLayer)
                EXPECT_EQ(vesk::test::differingPixels(layered, direct), 0);
            else {
                EXPECT_LE(largest, 8);
                EXPECT_LT(vesk::test::differingPixels(layered, direct), kSize * kSize / 100);
            }
            if (&c.items == &unturned)
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 3; ++x) {
                        const QRgb pixel = layered.pixel(40 + x, 50 + y);
                        EXPECT_EQ(qRed(pixel), 40 + 50 * x);
                        EXPECT_EQ(qGreen(pixel), 40 + 50 * y);
                    }
        }
    }
}

} // namespace
