// Bounding held tiles: unwanted ones go in key order until the limit is met,
// wanted ones stay even over the limit.

#include "app/reference/HeldTiles.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using vesk::app::reference::dropUnwantedTiles;

namespace {

// A std::map is walked in ascending key order, so the result can be compared directly with the
// sorted kept lists.
std::vector<int> keysOf(const std::map<int, std::string> &held)
{
    std::vector<int> keys;
    for (const auto &entry : held)
        keys.push_back(entry.first);
    return keys;
}

} // namespace

TEST(HeldTiles, DropsUnwantedTilesInKeyOrderUntilTheLimitIsMet)
{
    struct Case {
        const char *name;
        std::vector<int> held;
        std::vector<int> wanted;
        std::size_t limit;
        std::vector<int> kept;
    };
    // In the third case two of five tiles must go: 1 and 2 are wanted and passed over, 3 and 4 are
    // dropped, and 5 stays because the limit of 3 is met. The wanted list need not be sorted, as
    // {3, 1, 2} shows.
    const Case cases[] = {
        {"under the limit: nothing goes", {1, 2, 3}, {}, 3, {1, 2, 3}},
        {"the lowest unwanted go first", {1, 2, 3, 4, 5}, {}, 3, {3, 4, 5}},
        {"wanted tiles are passed over", {1, 2, 3, 4, 5}, {1, 2}, 3, {1, 2, 5}},
        {"all wanted: kept over the limit", {1, 2, 3}, {3, 1, 2}, 1, {1, 2, 3}},
        {"a limit of zero keeps only the wanted", {1, 2, 3, 4}, {3}, 0, {3}},
        {"wanted keys not held change nothing", {1, 2, 3}, {7, 8}, 2, {2, 3}},
    };
    for (const Case &c : cases) {
        std::map<int, std::string> held;
        for (int key : c.held)
            held[key] = std::to_string(key);
        dropUnwantedTiles(held, c.wanted, c.limit);
        EXPECT_EQ(keysOf(held), c.kept) << c.name;
        // Each tile holds its own key as text, so this shows that the survivors kept their
        // contents.
        for (const auto &[key, tile] : held)
            EXPECT_EQ(tile, std::to_string(key)) << c.name;
    }
}
