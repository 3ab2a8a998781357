/*
 * Sets two ways of filling a tile address template side by side. expandTileUrl replaces each
 * occurrence of its placeholders, the box included, and leaves names it does not know as they
 * stand. fillTileAddress replaces just the first occurrence of a token, but also knows {s} and
 * {r}.
 */
#include "base/UrlTemplate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace vesk::base;

TEST(ExpandTileUrl, FillsPlaceholders)
{
    struct Case {
        std::string templ;
        int32_t z;
        int64_t x, y;
        std::string expected;
    };
    // The lowest int64_t is written as a subtraction because 9223372036854775808 does not fit a
    // long long before the minus sign applies.
    const std::vector<Case> cases = {
        {"https://t/{z}/{x}/{y}.png", 3, 5, 2, "https://t/3/5/2.png"},
        {"https://t/{z}/{z}/{x}{x}/{y}?y={y}", 3, 5, 2, "https://t/3/3/55/2?y=2"},
        {"https://t/static.png", 3, 5, 2, "https://t/static.png"},
        {"https://t/{Z}/{X}/{Y}", 3, 5, 2, "https://t/{Z}/{X}/{Y}"},
        {"https://t/{-y}/{s}/{q}", 3, 5, 2, "https://t/{-y}/{s}/{q}"},
        {"{z}/{x}/{y}", 30, 1073741823, 1073741823, "30/1073741823/1073741823"},
        {"{z}/{x}/{y}", -1, -5, -9223372036854775807LL - 1, "-1/-5/-9223372036854775808"},
        {"", 1, 1, 1, ""},
        // A value put in for one placeholder is never searched again.
        {"{x}", 0, 0, 0, "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expandTileUrl(c.templ, c.z, c.x, c.y), c.expected) << c.templ;
}

TEST(ExpandTileUrl, WritesTheWebMercatorBox)
{
    EXPECT_EQ(expandTileUrl("bbox={bbox-epsg-3857}", 0, 0, 0),
              "bbox=-20037508.342789244,-20037508.342789244,20037508.342789244,20037508.342789244");
    // The box is written as min x, min y, max x, max y. At zoom 1 a tile spans half the world, and
    // rows count from the north, so column 1, row 0 is the north-east quarter.
    EXPECT_EQ(expandTileUrl("{bbox-epsg-3857}", 1, 1, 0), "0,0,20037508.342789244,20037508.342789244");
    EXPECT_EQ(expandTileUrl("a={bbox-epsg-3857}&b={bbox-epsg-3857}&z={z}", 1, 0, 1),
              "a=-20037508.342789244,-20037508.342789244,0,0&b=-20037508.342789244,-20037508.342789244,0,0&z=1");
    // Shorter than the placeholder: nothing to do.
    EXPECT_EQ(expandTileUrl("{bbox-epsg-385}", 0, 0, 0), "{bbox-epsg-385}");
}

TEST(FillTileAddress, FillsEachTokenOnceAndPicksASubdomain)
{
    struct Case {
        std::string templ;
        int32_t z, x, y;
        std::string expected;
    };
    // The subdomains fit (x + y) % 3 as an index into a, b, c: 2 + 1 gives 0 and a, 0 + 1 gives 1
    // and b, 1 + 1 gives 2 and c. {r} is replaced by nothing.
    const std::vector<Case> cases = {
        {"https://{s}.t/{z}/{x}/{y}{r}.png", 2, 2, 1, "https://a.t/2/2/1.png"},
        {"https://{s}.t/{z}/{x}/{y}.png", 2, 0, 1, "https://b.t/2/0/1.png"},
        {"https://{s}.t/{z}/{x}/{y}.png", 2, 1, 1, "https://c.t/2/1/1.png"},
        {"{z}/{z}/{x}/{x}/{r}{r}", 3, 5, 2, "3/{z}/5/{x}/{r}"},
        {"static", 1, 1, 1, "static"},
        {"{x}", 0, 0, 0, "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fillTileAddress(c.templ, c.z, c.x, c.y), c.expected) << c.templ;
}
