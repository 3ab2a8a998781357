// The label font: kept only when FreeType makes a face of the bytes.
#include "tests/support/TestEnvironment.h"
#include "map/engine/facade/LabelFont.h"
#include "map/engine/facade/MapFacade.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LabelFont, OnlyARealFontIsKept)
{
    const std::filesystem::path font = std::filesystem::path(VESK_SOURCE_DIR) /
                                       "resources/node_modules/@expo-google-fonts/atkinson-hyperlegible/400Regular/"
                                       "AtkinsonHyperlegible_400Regular.ttf";
    if (!std::filesystem::exists(font))
        VESK_MISSING_TOOL() << "the application font is not installed (scripts/setup installs it)";

    // Bytes that are no font, and a font header with nothing behind it, leave no font.
    vesk::map::engine::setLabelFont({});
    vesk::map::engine::setLabelFont({0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
    EXPECT_FALSE(vesk::map::engine::withLabelFont({}));

    vesk::map::engine::setLabelFont(readFile(font));
    std::string family;
    EXPECT_TRUE(vesk::map::engine::withLabelFont([&](FT_Face face) { family = face->family_name; }));
    EXPECT_EQ(family, "Atkinson Hyperlegible");

    // A later bad font keeps the good one.
    vesk::map::engine::setLabelFont({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't', '!', '!'});
    EXPECT_TRUE(vesk::map::engine::withLabelFont([&](FT_Face face) { EXPECT_NE(face->num_glyphs, 0); }));
}

} // namespace
