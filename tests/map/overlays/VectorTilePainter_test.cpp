/*
 * Tests the vector tile painter at two levels: the geometry helpers that clip lines and rings,
 * find straight runs and cut dashes, and whole tiles painted from encoded bytes and a style. The
 * local helpers take positions in pixels of a 256-pixel tile, convert them to tile units and read
 * single pixels back. Expected colours are exact where a shape covers a pixel fully and have a
 * tolerance where anti-aliasing mixes colours. Labels need a font to be set first, and the last
 * test checks that buffers kept by a thread never show in the result.
 */
#include "map/overlays/vector/VectorTilePainter.h"

#include "map/engine/facade/MapFacade.h"
#include "tests/map/overlays/VectorTileFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace vesk::map::engine;
using namespace vesk::test::vector;

namespace {

using Rgba = std::array<uint8_t, 4>;

// Pixels are stored row by row from the top, four bytes each. Nothing is checked here, so x and y
// must be below the tile's size, and a tile that failed to decode, with size 0, must not be
// passed.
Rgba at(const vesk::map::overlays::PaintedTile &tile, int x, int y)
{
    const size_t i = (size_t(y) * size_t(tile.size) + size_t(x)) * 4;
    return {tile.rgba[i], tile.rgba[i + 1], tile.rgba[i + 2], tile.rgba[i + 3]};
}

// Tile units of a 256-pixel tile: 16 to a pixel.
std::pair<int, int> px(double x, double y) { return {int(std::lround(x * 16)), int(std::lround(y * 16))}; }

// The ring runs clockwise on screen, which marks an outer ring in a vector tile, and repeats its
// first corner at the end. The pixels covered are x0 to x1 - 1 and y0 to y1 - 1 when the corners
// are whole numbers.
Feature square(double x0, double y0, double x1, double y1, std::vector<std::pair<std::string, std::string>> properties = {})
{
    return {3, {{px(x0, y0), px(x1, y0), px(x1, y1), px(x0, y1), px(x0, y0)}}, std::move(properties)};
}

// Starts with one empty part that the loop fills. Positions are rounded to a sixteenth of a pixel,
// so 200.5 is kept exactly as 3208 units.
Feature line(std::vector<std::pair<double, double>> points, std::vector<std::pair<std::string, std::string>> properties = {})
{
    Feature f{2, {{}}, std::move(properties)};
    for (auto [x, y] : points)
        f.parts[0].push_back(px(x, y));
    return f;
}

// The background is JSON text, so a colour needs its own quotes; an expression could be passed as
// well. Passing an empty text leaves the layer out, which makes unpainted pixels transparent
// instead of white.
std::string style(const std::string &layers, const std::string &background = R"("#ffffff")")
{
    std::string text = R"({"sources": {"t": {"type": "vector", "tiles": ["x/{z}/{x}/{y}"]}}, "layers": [)";
    if (!background.empty())
        text += R"({"id": "bg", "type": "background", "paint": {"background-color": )" + background + "}}, ";
    return text + layers + "]}";
}

// Source and output are the same tile, zoom/0/0, so nothing is magnified. The zoom therefore
// affects which layers are drawn but not where the shapes lie.
vesk::map::overlays::PaintedTile paint(const std::vector<Layer> &layers, const std::string &styleText, int zoom = 0,
                                       double scale = 1.0, int size = 256)
{
    const vesk::style::VectorStyle s = styleOf(styleText);
    return vesk::map::overlays::paintVectorTile(tileBytes(layers), s, zoom, 0, 0, size, true, scale);
}

// Returns false when the file cannot be opened and leaves it to the caller to report that. The
// stream buffer iterators copy the bytes as they are, without skipping whitespace.
bool loadFont()
{
    const std::filesystem::path font = std::filesystem::path(VESK_SOURCE_DIR) /
                                       "resources/node_modules/@expo-google-fonts/atkinson-hyperlegible/400Regular/"
                                       "AtkinsonHyperlegible_400Regular.ttf";
    std::ifstream in(font, std::ios::binary);
    if (!in)
        return false;
    setLabelFont(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    return true;
}

// The default background, so a white pixel means that no layer drew there.
constexpr Rgba kWhite{255, 255, 255, 255};

} // namespace

TEST(VectorTileGeometry, ClippingToTheSquare)
{
    struct Case {
        std::vector<vesk::map::overlays::PixelPoint> line;
        std::vector<std::vector<vesk::map::overlays::PixelPoint>> pieces;
    };
    // The square runs from 0 to 10 on both axes. The first line is cut at both sides, and a single
    // point or a line that stays left of the square gives no piece at all. The last one lies on x
    // + y = 4 and so meets the edges at (0, 4) and (4, 0).
    const Case cases[] = {
        {{{-10, 5}, {20, 5}}, {{{0, 5}, {10, 5}}}},
        {{{2, 2}, {8, 2}, {8, 8}}, {{{2, 2}, {8, 2}, {8, 8}}}},
        // leaves the square and comes back: two pieces
        {{{2, 2}, {20, 2}, {20, 8}, {2, 8}}, {{{2, 2}, {10, 2}}, {{10, 8}, {2, 8}}}},
        {{{-5, -5}, {-1, 20}}, {}},
        {{{5, 5}}, {}},
        // a corner cut
        {{{-2, 6}, {6, -2}}, {{{0, 4}, {4, 0}}}},
    };
    for (const Case &c : cases) {
        const auto pieces = vesk::map::overlays::clipPolyline(c.line, 0, 10);
        // The sizes are asserted rather than expected because the loops below index both lists
        // with the same numbers.
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_EQ(pieces[i].size(), c.pieces[i].size());
            for (size_t k = 0; k < pieces[i].size(); ++k) {
                EXPECT_NEAR(pieces[i][k].x, c.pieces[i][k].x, 1e-9);
                EXPECT_NEAR(pieces[i][k].y, c.pieces[i][k].y, 1e-9);
            }
        }
    }
    // A ring larger than the box becomes the box.
    const std::vector<vesk::map::overlays::PixelPoint> ring{{-50, -50}, {60, -50}, {60, 60}, {-50, 60}};
    const std::vector<vesk::map::overlays::PixelPoint> cut = vesk::map::overlays::clipRing(ring, 0, 10);
    ASSERT_EQ(cut.size(), 4u);
    // Together with the count of four, this checks that the points lie on corners without fixing
    // which corner comes first or the direction.
    for (const vesk::map::overlays::PixelPoint &p : cut) {
        EXPECT_TRUE(p.x == 0 || p.x == 10);
        EXPECT_TRUE(p.y == 0 || p.y == 10);
    }
    // A ring wholly outside leaves nothing, not a shape squeezed onto the edge.
    EXPECT_TRUE(
        vesk::map::overlays::clipRing(std::vector<vesk::map::overlays::PixelPoint>{{20, 20}, {30, 20}, {30, 30}}, 0, 10).empty());
}

TEST(VectorTileGeometry, StraightRuns)
{
    struct Case {
        std::vector<vesk::map::overlays::PixelPoint> line;
        vesk::map::overlays::PixelPoint start, end;
        double length;
    };
    // A run's length is measured along the line, not from end to end: the gently bent case gives
    // 10 + 10 = 20, although its ends are only about 19.6 apart. In the last case the headings are
    // just below pi and just above -pi, so a plain difference would be near 2 pi for a turn of
    // only about 0.03 rad.
    const Case cases[] = {
        {{{0, 0}}, {0, 0}, {0, 0}, 0},
        {{{0, 0}, {10, 0}}, {0, 0}, {10, 0}, 10},
        // gentle bends (0.4 rad each) stay one run
        {{{0, 0}, {10, 0}, {10 + 10 * std::cos(0.4), 10 * std::sin(0.4)}},
         {0, 0},
         {10 + 10 * std::cos(0.4), 10 * std::sin(0.4)},
         20},
        // a right angle starts a new run; the longer one wins
        {{{0, 0}, {5, 0}, {5, 30}}, {5, 0}, {5, 30}, 30},
        // zero-length segments change nothing
        {{{0, 0}, {4, 0}, {4, 0}, {9, 0}}, {0, 0}, {9, 0}, 9},
        // heading across ±pi is taken the short way round
        {{{0, 0}, {-10, 0.1}, {-20, -0.1}}, {0, 0}, {-20, -0.1}, std::hypot(10, 0.1) + std::hypot(10, 0.2)},
    };
    for (const Case &c : cases) {
        const vesk::map::overlays::StraightRun run = vesk::map::overlays::longestStraightRun(c.line);
        EXPECT_NEAR(run.length, c.length, 1e-9);
        // For a single point only the length is compared.
        if (c.length > 0) {
            EXPECT_NEAR(run.start.x, c.start.x, 1e-9);
            EXPECT_NEAR(run.end.x, c.end.x, 1e-9);
            EXPECT_NEAR(run.end.y, c.end.y, 1e-9);
        }
    }
}

TEST(VectorTileGeometry, DashesRunOnAcrossVerticesAndStayBounded)
{
    // cutDashes takes the budget by reference and uses it up, so it is set anew before the calls
    // that depend on it.
    size_t budget = 1000;
    const std::vector<double> dashes{6, 3};
    // 20 pixels then a bend: 0-6 drawn, 9-15 drawn, 18-20 + 0-4 of the
    // next segment drawn (one piece across the vertex), then 7-10.
    const auto pieces = vesk::map::overlays::cutDashes(std::vector<vesk::map::overlays::PixelPoint>{{0, 0}, {20, 0}, {20, 10}},
                                                       dashes, -100, 100, budget);
    // One period is 9 pixels. The third dash starts at 18, uses 2 pixels up to the bend and 4
    // after it, which is why it has three points. The fourth would run from 7 to 13 down the
    // second segment but ends with the line at 10.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], (std::vector<vesk::map::overlays::PixelPoint>{{0, 0}, {6, 0}}));
    EXPECT_EQ(pieces[1], (std::vector<vesk::map::overlays::PixelPoint>{{9, 0}, {15, 0}}));
    ASSERT_EQ(pieces[2].size(), 3u);
    EXPECT_EQ(pieces[2][0], (vesk::map::overlays::PixelPoint{18, 0}));
    EXPECT_EQ(pieces[2][1], (vesk::map::overlays::PixelPoint{20, 0}));
    EXPECT_NEAR(pieces[2][2].y, 4, 1e-9);
    ASSERT_EQ(pieces[3].size(), 2u);
    EXPECT_NEAR(pieces[3][0].y, 7, 1e-9);
    EXPECT_EQ(pieces[3][1], (vesk::map::overlays::PixelPoint{20, 10}));

    // Magnified: a line a million pixels long with 0.1-pixel dashes cuts
    // only the part inside the box, and keeps the pattern's phase.
    budget = vesk::map::overlays::kMaxDashPieces;
    const std::vector<double> tiny{0.1, 0.1};
    const auto start = std::chrono::steady_clock::now();
    const auto magnified =
        vesk::map::overlays::cutDashes(std::vector<vesk::map::overlays::PixelPoint>{{-1e6, 5}, {1e6, 5}}, tiny, 0, 10, budget);
    // Walking the whole line would mean two million pixels at 0.2 per period, or ten million
    // dashes. The limit holds only if the cutter jumps over the part outside the box.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The box is 10 pixels wide and a period is 0.2, so about 50 dashes fit; one more or less
    // depends on how a dash meets the edges.
    EXPECT_NEAR(double(magnified.size()), 50.0, 1.0);
    for (const auto &piece : magnified)
        for (const vesk::map::overlays::PixelPoint &p : piece)
            EXPECT_TRUE(p.x >= -1e-6 && p.x <= 10 + 1e-6);
    // The same pattern cut in full over a short line agrees with the phase
    // carried over the clipped part.
    size_t plenty = 1000000;
    // This line starts at -10, which is 999990 pixels after the start of the long one. That is a
    // whole number of 0.2-pixel periods, so both patterns have the same phase inside the box.
    const auto reference = vesk::map::overlays::cutDashes(std::vector<vesk::map::overlays::PixelPoint>{{-10, 5}, {20, 5}}, tiny,
                                                          -1000, 1000, plenty);
    size_t r = 0;
    // Skips the dashes that end before the box. The ends are compared, not the starts, because the
    // first dash of the magnified line may have its start cut off by the box.
    while (r < reference.size() && reference[r].back().x <= 0)
        ++r;
    ASSERT_LT(r, reference.size());
    EXPECT_NEAR(magnified[0].back().x, reference[r].back().x, 1e-6);

    // The budget ends cutting: the rest is solid.
    budget = 3;
    // With enough budget, 100 pixels would give twelve dashes: eleven full periods of 9 and one
    // more from 99. A budget of 3 is used up long before that, and the line must still be covered
    // to its end.
    const auto limited = vesk::map::overlays::cutDashes(std::vector<vesk::map::overlays::PixelPoint>{{0, 0}, {100, 0}}, dashes,
                                                        -1000, 1000, budget);
    EXPECT_EQ(budget, 0u);
    ASSERT_FALSE(limited.empty());
    EXPECT_EQ(limited.back().back(), (vesk::map::overlays::PixelPoint{100, 0}));
}

TEST(VectorTilePainter, FillsLinesAndZoomRanges)
{
    // The road's centre is at 200.5, the middle of pixel row 200. A stroke 3 wide then spans 199
    // to 202 and fills rows 199, 200 and 201 completely, which allows exact comparisons.
    const std::vector<Layer> tile{{"water", {square(32, 32, 160, 160)}}, {"roads", {line({{10, 200.5}, {250, 200.5}})}}};
    const std::string layers = R"(
        {"id": "w", "type": "fill", "source": "t", "source-layer": "water", "paint": {"fill-color": "#3366cc"}},
        {"id": "r", "type": "line", "source": "t", "source-layer": "roads", "minzoom": 3, "maxzoom": 4,
         "paint": {"line-color": "#ff0000", "line-width": 3}})";
    const vesk::map::overlays::PaintedTile shown = paint(tile, style(layers), 3);
    ASSERT_EQ(shown.size, 256);
    ASSERT_EQ(shown.rgba.size(), 256u * 256u * 4u);
    // Covered interiors exactly, edges within anti-aliasing.
    EXPECT_EQ(at(shown, 100, 100), (Rgba{0x33, 0x66, 0xcc, 255}));
    // The square from 32 to 160 covers pixels 32 to 159, so this is one of its last rows, while 31
    // and 160 are outside.
    EXPECT_EQ(at(shown, 33, 159), (Rgba{0x33, 0x66, 0xcc, 255}));
    EXPECT_EQ(at(shown, 31, 100), kWhite);
    EXPECT_EQ(at(shown, 160, 100), kWhite);
    EXPECT_EQ(at(shown, 100, 200), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(shown, 100, 199), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(shown, 100, 201), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(shown, 100, 197), kWhite);
    // Zoom 4 equals the line layer's maximum: not drawn.
    EXPECT_EQ(at(paint(tile, style(layers), 4), 100, 200), kWhite);

    // At pixel scale 2 and zoom 4 the layers are evaluated at zoom 3 and
    // the line is 6 pixels wide; scales of 0, below 0 or not finite are 1.
    const vesk::map::overlays::PaintedTile doubled = paint(tile, style(layers), 4, 2.0);
    EXPECT_EQ(at(doubled, 100, 198), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(doubled, 100, 202), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(doubled, 100, 196), kWhite);
    const vesk::map::overlays::PaintedTile one = paint(tile, style(layers), 3, 1.0);
    // Whole images are compared, so an unusable scale must change neither the zoom nor any width.
    for (double scale : {0.0, -2.0, double(NAN), double(INFINITY)})
        EXPECT_EQ(paint(tile, style(layers), 3, scale).rgba, one.rgba) << scale;
}

TEST(VectorTilePainter, LineWidthsDashesAndOutlines)
{
    const std::vector<Layer> roads{{"roads", {line({{10, 50.5}, {200, 50.5}})}}};
    // Takes further paint members as JSON text after the colour; the parameter hides the paint
    // function inside the lambda.
    const auto lineStyle = [](const std::string &paint) {
        return style(
            R"({"id": "r", "type": "line", "source": "t", "source-layer": "roads", "paint": {"line-color": "#000000", )" + paint +
            "}}");
    };
    // Width 0 and gap 0 draw nothing; a width of 0.1 is drawn 0.35 wide.
    EXPECT_EQ(at(paint(roads, lineStyle(R"("line-width": 0)")), 100, 50), kWhite);
    const Rgba thin = at(paint(roads, lineStyle(R"("line-width": 0.1)")), 100, 50);
    // A black stroke 0.35 wide covers that share of the pixel row and leaves 65 percent of the
    // white, about 166. Drawn at its real width of 0.1, the pixel would be near 230.
    EXPECT_NEAR(thin[0], 255 * 0.65, 3);
    // The gap widens the stroke: width 1 + 2 × gap 1 = 3.
    EXPECT_EQ(at(paint(roads, lineStyle(R"("line-width": 1, "line-gap-width": 1)")), 100, 51), (Rgba{0, 0, 0, 255}));

    // Dashes [2, 1] at width 3: 6 drawn, 3 gap, starting at x = 10.
    const vesk::map::overlays::PaintedTile dashed = paint(roads, lineStyle(R"("line-width": 3, "line-dasharray": [2, 1])"));
    for (int x : {11, 15, 20, 24, 29, 33})
        EXPECT_EQ(at(dashed, x, 50), (Rgba{0, 0, 0, 255})) << x;
    for (int x : {17, 26, 35})
        EXPECT_EQ(at(dashed, x, 50), kWhite) << x;

    // A dashed line layer strokes polygon rings solid.
    const std::vector<Layer> parks{{"roads", {square(40, 40, 200, 200)}}};
    // A dash pattern would draw 2 pixels and leave 6 free at this width. Six samples two pixels
    // apart cover more than one such period, so a dashed edge would show white in some of them.
    const vesk::map::overlays::PaintedTile ring = paint(parks, lineStyle(R"("line-width": 2, "line-dasharray": [1, 3])"));
    for (int y : {60, 62, 64, 66, 68, 70})
        EXPECT_EQ(at(ring, 40, y), (Rgba{0, 0, 0, 255})) << y;

    // Two polygons of one colour: both outlined in the first one's outline.
    const std::vector<Layer> fields{
        {"land", {square(20, 20, 80, 80, {{"o", "red"}}), square(120, 120, 200, 200, {{"o", "blue"}})}}};
    // The match expression gives the second square a blue outline, but polygons are grouped by
    // fill colour and the group takes the outline of its first member.
    const vesk::map::overlays::PaintedTile outlined =
        paint(fields, style(R"({"id": "f", "type": "fill", "source": "t", "source-layer": "land",
        "paint": {"fill-color": "#00ff00", "fill-outline-color": ["match", ["get", "o"], "red", "#ff0000", "#0000ff"]}})"));
    EXPECT_EQ(at(outlined, 50, 50), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(at(outlined, 160, 160), (Rgba{0, 255, 0, 255}));
    // Both samples lie on top edges, where the outline covers only part of a pixel, so the checks
    // use limits. Little blue at the second edge shows that its own outline colour was not used.
    const Rgba edgeA = at(outlined, 50, 20), edgeB = at(outlined, 160, 120);
    EXPECT_GT(edgeA[0], 100);
    EXPECT_GT(edgeB[0], 100);
    EXPECT_LT(edgeB[2], 60);
}

TEST(VectorTilePainter, BackgroundsBadBytesAndStraightColours)
{
    const std::string fill =
        R"js({"id": "f", "type": "fill", "source": "t", "source-layer": "land", "paint": {"fill-color": "rgba(200, 100, 50, 0.5)"}})js";
    // The two styles differ only in the background layer, so one fill serves both the opaque and
    // the transparent checks.
    const vesk::style::VectorStyle withBackground = styleOf(style(fill, R"("#102030")"));
    const vesk::style::VectorStyle without = styleOf(style(fill, ""));

    // An empty span is an empty tile: the whole background.
    const vesk::map::overlays::PaintedTile empty =
        vesk::map::overlays::paintVectorTile({}, withBackground, 2, 1, 1, 64, true, 1.0);
    ASSERT_EQ(empty.size, 64);
    EXPECT_EQ(at(empty, 0, 0), (Rgba{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(at(empty, 63, 63), (Rgba{0x10, 0x20, 0x30, 255}));
    // With the background flag off, the same empty tile is fully transparent although the style
    // has a background.
    EXPECT_EQ(at(vesk::map::overlays::paintVectorTile({}, withBackground, 2, 1, 1, 64, false, 1.0), 5, 5), (Rgba{0, 0, 0, 0}));

    // Bytes that are not a vector tile (a gzip header among them): size 0.
    for (const std::vector<uint8_t> &bad :
         {std::vector<uint8_t>{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3}, std::vector<uint8_t>{0x0a, 0xff}}) {
        const vesk::map::overlays::PaintedTile none =
            vesk::map::overlays::paintVectorTile(bad, withBackground, 2, 1, 1, 64, true, 1.0);
        // Size 0 is how a caller tells bytes that failed to decode from an empty tile, which has
        // its full size and the background.
        EXPECT_EQ(none.size, 0);
        EXPECT_TRUE(none.rgba.empty());
    }

    // Half-transparent pixels come back straight.
    const std::vector<Layer> land{{"land", {square(0, 0, 256, 256)}}};
    const vesk::map::overlays::PaintedTile half =
        vesk::map::overlays::paintVectorTile(tileBytes(land), without, 0, 0, 0, 256, true, 1.0);
    // Straight means that the colour is not multiplied by its alpha: the pixel keeps 200, 100, 50
    // with alpha 128, where a premultiplied one would hold about 100, 50, 25.
    const Rgba p = at(half, 128, 128);
    EXPECT_NEAR(p[0], 200, 2);
    EXPECT_NEAR(p[1], 100, 2);
    EXPECT_NEAR(p[2], 50, 2);
    EXPECT_NEAR(p[3], 128, 1);

    // Without a background layer the result has no pixels at all, not transparent ones, so callers
    // must test for that before reading.
    const vesk::map::overlays::PaintedTile plain = vesk::map::overlays::backgroundTile(withBackground, 1);
    EXPECT_EQ(plain.size, 1);
    EXPECT_EQ(plain.rgba, (std::vector<uint8_t>{0x10, 0x20, 0x30, 255}));
    EXPECT_TRUE(vesk::map::overlays::backgroundTile(without, 1).rgba.empty());
    // The result has alpha in the top byte, then red, green and blue. The opacity multiplies alpha
    // alone: 0.5 × 0.5 × 255 rounds to 64, while red stays 255 and green rounds to 128.
    EXPECT_EQ(vesk::map::overlays::colourToRgba32({1.0, 0.5, 0.0, 0.5}, 0.5), (uint32_t(64) << 24) | (255u << 16) | (128u << 8));
    // Values are clamped before packing: red 2.0 becomes 0xff, green -1.0 becomes 0, and alpha
    // times 7 stays at 0xff. Blue is 0.2 × 255 = 51, or 0x33.
    EXPECT_EQ(vesk::map::overlays::colourToRgba32({2.0, -1.0, 0.2, 1.0}, 7.0), 0xffff0033u);
}

TEST(VectorTilePainter, OverZoomedSourcesAreMagnifiedAndBounded)
{
    // Source tile 0/0/0 with a square over the north-west quarter of the
    // world painted into tile 2/1/1, which it covers.
    const std::vector<Layer> tile{{"land", {square(1, 1, 127, 127)}, 4096}};
    const vesk::style::VectorStyle s = styleOf(
        style(R"({"id": "f", "type": "fill", "source": "t", "source-layer": "land", "paint": {"fill-color": "#008000"}})"));
    const std::vector<uint8_t> bytes = tileBytes(tile);
    // The first three numbers name the source tile and the next three the output tile. Tile 2/1/1
    // shows source pixels 64 to 128 on both axes at four times the size, so the square's edge at
    // 127 lands on (127 - 64) × 4 = 252.
    const vesk::map::overlays::PaintedTile covered =
        vesk::map::overlays::paintVectorTile(bytes, s, 0, 0, 0, 2, 1, 1, 256, true, 1.0);
    EXPECT_EQ(at(covered, 0, 0), (Rgba{0, 128, 0, 255}));
    EXPECT_EQ(at(covered, 200, 200), (Rgba{0, 128, 0, 255}));
    EXPECT_EQ(at(covered, 255, 255), kWhite); // beyond the square's edge at 127 of 256
    // Tile 2/3/3 shows source pixels 192 to 256, far from the square, so only the background
    // remains.
    const vesk::map::overlays::PaintedTile outside =
        vesk::map::overlays::paintVectorTile(bytes, s, 0, 0, 0, 2, 3, 3, 256, true, 1.0);
    EXPECT_EQ(at(outside, 128, 128), kWhite);

    // Magnified 2^22 times, with dashed lines crossing the tile: bounded
    // work, the interior still exact.
    const std::vector<Layer> dense{
        {"land", {square(1, 1, 127, 127), line({{0, 64}, {256, 64.001}}), line({{64, 0}, {64.001, 256}})}}};
    // The dash array [0, 0] has no length, so a cutter that advanced by the pattern alone would
    // never reach the end of the line. The time limit below would catch that.
    const vesk::style::VectorStyle dashed = styleOf(style(R"(
        {"id": "f", "type": "fill", "source": "t", "source-layer": "land", "paint": {"fill-color": "#008000"}},
        {"id": "l", "type": "line", "source": "t", "source-layer": "land", "paint": {"line-color": "#000000", "line-width": 1, "line-dasharray": [0, 0]}})"));
    const auto start = std::chrono::steady_clock::now();
    // Column and row 1 << 20 of 1 << 22 are a quarter of the way in, at source pixel 64. The
    // output tile is only 4096 / 2^22 = 1/1024 of a tile unit wide, so all source coordinates
    // become huge before clipping.
    const vesk::map::overlays::PaintedTile deep =
        vesk::map::overlays::paintVectorTile(tileBytes(dense), dashed, 0, 0, 0, 22, 1 << 20, 1 << 20, 512, true, 1.0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(deep.size, 512);
    // This pixel is away from both lines, which run through source pixel 64 at the tile's edges,
    // so only the fill can colour it.
    EXPECT_EQ(at(deep, 300, 300), (Rgba{0, 128, 0, 255}));
}

TEST(VectorTilePainter, LabelsAlongLines)
{
    // The font has to be set before the first tile with labels is painted, as the comparisons
    // below all rely on real text being drawn.
    if (!loadFont())
        VESK_MISSING_TOOL() << "the application font is not installed (scripts/setup installs it)";
    // The size is pasted in as a number, and extra must start with a comma because it follows the
    // text colour inside the paint object.
    const auto labelStyle = [](const std::string &size, const std::string &extra = "") {
        return style(R"({"id": "n", "type": "symbol", "source": "t", "source-layer": "roads",
            "layout": {"symbol-placement": "line", "text-field": "{name}", "text-size": )" +
                     size + R"(}, "paint": {"text-color": "#000000")" + extra + "}}");
    };
    // Counts pixels by their red value alone, which is enough here because text and halo are black
    // on white.
    const auto count = [](const vesk::map::overlays::PaintedTile &tile) {
        int dark = 0;
        for (size_t i = 0; i < tile.rgba.size(); i += 4)
            dark += tile.rgba[i] < 128;
        return dark;
    };
    const Feature main = line({{20, 100}, {230, 100}}, {{"name", "Main Street"}});
    const vesk::map::overlays::PaintedTile one = paint({{"roads", {main}}}, labelStyle("14"));
    const int inked = count(one);
    EXPECT_GT(inked, 50);
    // Text sits on the run's middle.
    int rows[2] = {256, -1};
    // Finds the first and last row with dark pixels. The starting values 256 and -1 are replaced
    // by the first one found, and the earlier check on the ink ensures that there is one.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (at(one, x, y)[0] < 128) {
                rows[0] = std::min(rows[0], y);
                rows[1] = std::max(rows[1], y);
            }
    EXPECT_GE(rows[0], 86);
    EXPECT_LE(rows[1], 106);

    struct Case {
        std::string name;
        std::vector<Feature> features;
        std::string style;
        bool sameAsOne;
    };
    // The first and last cases place a second line at the same distance. Only the name differs, so
    // they show that the repeated name stops the label and not a lack of room.
    const Case cases[] = {
        // The same name 60 pixels away: not drawn again.
        {"repeated name", {main, line({{20, 160}, {230, 160}}, {{"name", "Main Street"}})}, labelStyle("14"), true},
        // Drawn right to left: the same label.
        {"right to left", {line({{230, 100}, {20, 100}}, {{"name", "Main Street"}})}, labelStyle("14"), true},
        // Text sizes are clamped to 6 .. 40.
        {"other name", {main, line({{20, 160}, {230, 160}}, {{"name", "Side Street"}})}, labelStyle("14"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const vesk::map::overlays::PaintedTile tile = paint({{"roads", c.features}}, c.style);
        // Compares every byte, so a label that moved by a pixel or was turned upside down would
        // count as different.
        EXPECT_EQ(tile.rgba == one.rgba, c.sameAsOne);
    }
    EXPECT_EQ(paint({{"roads", {main}}}, labelStyle("3")).rgba, paint({{"roads", {main}}}, labelStyle("6")).rgba);
    EXPECT_EQ(paint({{"roads", {main}}}, labelStyle("60")).rgba, paint({{"roads", {main}}}, labelStyle("40")).rgba);
    // A line too short for its text, or a label that would touch the tile
    // edge: no label.
    const vesk::map::overlays::PaintedTile blank = paint({{"roads", {}}}, labelStyle("14"));
    // The line is 30 pixels long, too short for eleven characters at size 14. The next one is long
    // enough, but at y = 3 its text would reach the top edge.
    EXPECT_EQ(paint({{"roads", {line({{100, 100}, {130, 100}}, {{"name", "Main Street"}})}}}, labelStyle("14")).rgba, blank.rgba);
    EXPECT_EQ(paint({{"roads", {line({{20, 3}, {230, 3}}, {{"name", "Main Street"}})}}}, labelStyle("14")).rgba, blank.rgba);
    // A halo widens the ink.
    const vesk::map::overlays::PaintedTile halo =
        paint({{"roads", {main}}}, labelStyle("14", R"(, "text-halo-color": "#000000", "text-halo-width": 2)"));
    EXPECT_GT(count(halo), inked + 100);
    // Overlong names are cut, not refused.
    const vesk::map::overlays::PaintedTile longName =
        paint({{"roads", {line({{2, 100}, {254, 100}}, {{"name", std::string(5000, 'W')}})}}}, labelStyle("6"));
    EXPECT_EQ(longName.size, 256);
}

// Features are styled through their own layer's key and value tables: two
// layers of one name (tables in different orders) are both drawn, a
// feature's last tag for a key wins, and a painting thread that reuses its
// decoding buffers paints every tile as a fresh thread does, also after a
// tile too large for the buffers to be kept and after a tile that fails.
TEST(VectorTilePainter, LayerTablesAndReusedBuffers)
{
    // The filter drops features whose "hidden" is "yes" but keeps those without the property. Any
    // "kind" other than wood or sand, or none, ends in the blue fallback.
    const std::string layers = R"(
        {"id": "f", "type": "fill", "source": "t", "source-layer": "land",
         "filter": ["!=", ["get", "hidden"], "yes"],
         "paint": {"fill-color": ["match", ["get", "kind"], "wood", "#008000", "sand", "#e0c000", "#0000ff"]}})";
    const vesk::style::VectorStyle s = styleOf(style(layers));
    // The two land layers list their properties in different orders, so the same tag number means
    // different texts in each. Looking up the second layer's tags in the first one's tables would
    // give wrong colours or hide the wrong squares.
    const std::vector<Layer> twoLands{{"land",
                                       {square(10, 10, 60, 60, {{"kind", "wood"}, {"hidden", "no"}}),
                                        square(70, 10, 120, 60, {{"hidden", "yes"}, {"kind", "wood"}})}},
                                      {"other", {square(10, 70, 60, 120, {{"kind", "wood"}})}},
                                      // Keys in the other order; the second "kind" tag wins.
                                      {"land",
                                       {square(130, 10, 180, 60, {{"hidden", "no"}, {"kind", "sand"}}),
                                        square(190, 10, 240, 60, {{"kind", "wood"}, {"kind", "sand"}})}}};
    const std::vector<Layer> oneLand{{"land", {square(10, 130, 60, 180, {{"kind", "sand"}}), square(70, 130, 120, 180)}}};

    struct Case {
        int x, y;
        Rgba twoLands, oneLand;
    };
    constexpr Rgba kGreen{0, 0x80, 0, 255}, kSand{0xe0, 0xc0, 0, 255}, kBlue{0, 0, 255, 255};
    // Each sample is the middle of one square. The second stays white because of the filter, the
    // one at (35, 95) because its layer is not styled, and the last is blue because it has no
    // "kind".
    const Case cases[] = {
        {35, 35, kGreen, kWhite}, {95, 35, kWhite, kWhite}, {155, 35, kSand, kWhite}, {215, 35, kSand, kWhite},
        {35, 95, kWhite, kWhite}, {35, 155, kWhite, kSand}, {95, 155, kWhite, kBlue},
    };

    const std::vector<uint8_t> first = tileBytes(twoLands), second = tileBytes(oneLand);
    // One feature whose single value is larger than the buffers a thread keeps.
    const std::vector<Layer> huge{{"land", {square(0, 0, 256, 256, {{"kind", std::string(size_t(3) << 20, 'x')}})}}};
    const std::vector<uint8_t> large = tileBytes(huge), broken{0x0a, 0xff};

    vesk::map::overlays::PaintedTile freshFirst, freshSecond, freshLarge;
    // A thread of its own for each tile gives results that no earlier tile can have influenced.
    // Joining at once makes the result ready before it is read and keeps the paints from
    // overlapping.
    std::thread([&] { freshFirst = vesk::map::overlays::paintVectorTile(first, s, 0, 0, 0, 256, true, 1.0); }).join();
    std::thread([&] { freshSecond = vesk::map::overlays::paintVectorTile(second, s, 0, 0, 0, 256, true, 1.0); }).join();
    std::thread([&] { freshLarge = vesk::map::overlays::paintVectorTile(large, s, 0, 0, 0, 256, true, 1.0); }).join();
    ASSERT_EQ(freshFirst.size, 256);
    ASSERT_EQ(freshSecond.size, 256);
    for (const Case &c : cases) {
        EXPECT_EQ(at(freshFirst, c.x, c.y), c.twoLands) << c.x << "," << c.y;
        EXPECT_EQ(at(freshSecond, c.x, c.y), c.oneLand) << c.x << "," << c.y;
    }
    // The long value matches neither wood nor sand, so the whole tile takes the fallback colour.
    EXPECT_EQ(at(freshLarge, 128, 128), (Rgba{0, 0, 255, 255}));

    // One thread, tile after tile in every order.
    std::thread([&] {
        // The order puts a small tile after the large one twice and a good tile directly after the
        // broken one, so leftovers from either would show in the next comparison.
        const std::vector<const std::vector<uint8_t> *> order{&first,  &second, &large, &first, &broken,
                                                              &second, &first,  &large, &second};
        for (size_t i = 0; i < order.size(); ++i) {
            const vesk::map::overlays::PaintedTile painted =
                vesk::map::overlays::paintVectorTile(*order[i], s, 0, 0, 0, 256, true, 1.0);
            if (order[i] == &broken)
                EXPECT_EQ(painted.size, 0) << i;
            else
                EXPECT_EQ(painted.rgba, (order[i] == &first    ? freshFirst
                                         : order[i] == &second ? freshSecond
                                                               : freshLarge)
                                            .rgba)
                    << i;
        }
    }).join();
}
