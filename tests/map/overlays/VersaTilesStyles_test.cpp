// The VersaTiles styles the build generates into the data folder: each is
// read by the style compiler and paints a tile of the shortbread schema
// they are written for.
#include "map/overlays/vector/VectorTilePainter.h"
#include "style/VectorStyle.h"
#include "tests/support/ResultReading.h"
#include "tests/map/overlays/VectorTileFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vt = vesk::test::vector;

TEST(VersaTilesStyles, EveryShippedStyleCompilesAndPaints)
{
    const std::filesystem::path folder = std::filesystem::path(VESK_BUILD_DIR) / "app/data/styles";
    // The eclipse style stands in for the whole set: when it is absent the test stops here, and
    // when it is present all five files below must load.
    if (!std::filesystem::exists(folder / "versatiles-eclipse.json"))
        VESK_MISSING_TOOL() << "the VersaTiles styles were not generated (scripts/setup installs data/styles-package)";
    // Ocean over the western half, a street across it.
    const std::vector<uint8_t> tile =
        vt::tileBytes({{"ocean", {{3, {{{-64, -64}, {2048, -64}, {2048, 4160}, {-64, 4160}, {-64, -64}}}, {}}}},
                       {"streets", {{2, {{{0, 3000}, {4096, 3000}}}, {{"kind", "primary"}, {"name", "Main"}}}}}});
    for (const char *name : {"colorful", "neutrino", "graybeard", "eclipse", "shadow"}) {
        SCOPED_TRACE(name);
        std::string error;
        const std::optional<vesk::style::VectorStyle> style = vesk::test::optionalOf(
            vesk::style::readVectorStyleFile((folder / ("versatiles-" + std::string(name) + ".json")).string()), error);
        // Assertions, not expectations, guard the optional, the tile list and the background,
        // because the lines after them dereference each one.
        ASSERT_TRUE(style) << error;
        ASSERT_FALSE(style->tiles.empty());
        EXPECT_NE(style->tiles.front().find("{z}"), std::string::npos);
        ASSERT_TRUE(style->background);
        const vesk::map::overlays::PaintedTile painted =
            vesk::map::overlays::paintVectorTile(tile, *style, 5, 10, 12, 256, true, 1.0);
        ASSERT_EQ(painted.size, 256);
        ASSERT_EQ(painted.rgba.size(), 256u * 256u * 4u);
        const uint32_t background = vesk::map::overlays::colourToRgba32(*style->background, 1.0);
        // Packs alpha in the top byte, then red, green and blue, so a pixel compares directly with
        // colourToRgba32. Rows are 256 pixels of four bytes: (40, 40) starts at byte (40 * 256 +
        // 40) * 4 = 41120.
        const auto pixel = [&](int x, int y) {
            const size_t i = (size_t(y) * 256 + size_t(x)) * 4;
            return uint32_t(painted.rgba[i + 3]) << 24 | uint32_t(painted.rgba[i]) << 16 | uint32_t(painted.rgba[i + 1]) << 8 |
                   painted.rgba[i + 2];
        };
        // At 4096 units over 256 pixels, one pixel covers 16 units. The ocean ends at x = 2048 /
        // 16 = 128 and the street runs near y = 3000 / 16 = 187, so (200, 40) misses both and (40,
        // 40) lies in the ocean.
        EXPECT_EQ(pixel(200, 40), background);
        EXPECT_NE(pixel(40, 40), background) << "the ocean is drawn";
    }
}
