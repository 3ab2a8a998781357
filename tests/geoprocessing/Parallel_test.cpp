// Work made on threads in bands and kept in the order of its items.
#include "geoprocessing/engine/Parallel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using vesk::geoprocessing::madeInBands;

TEST(MadeInBands, KeepsWhatWasMadeInItemOrderWhateverTheBands)
{
    struct Case {
        std::size_t count;
        std::size_t minimumPerBand;
    };
    // From nothing and one band on the calling thread to many small bands
    // shared by every thread, which may finish in any order.
    const Case cases[] = {{0, 1}, {1, 1}, {7, 256}, {1000, 1}, {100000, 16}, {100000, 100000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items, bands of at least " << c.minimumPerBand);
        // Every third item is made nothing of; the others their index twice.
        const std::vector<std::size_t> made =
            madeInBands<std::size_t>(c.count, c.minimumPerBand, [&](std::size_t first, std::size_t end, auto &&keep) {
                for (std::size_t i = first; i < end; ++i)
                    if (i % 3 != 0)
                        keep(i, i * 2);
            });
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < c.count; ++i)
            if (i % 3 != 0)
                expected.push_back(i * 2);
        EXPECT_EQ(made, expected);
    }
}

TEST(MadeInBands, MovesItemsThatCannotBeCopied)
{
    const std::vector<std::unique_ptr<int>> made =
        madeInBands<std::unique_ptr<int>>(5000, 8, [](std::size_t first, std::size_t end, auto &&keep) {
            for (std::size_t i = first; i < end; ++i)
                if (i % 2 == 0)
                    keep(i, std::make_unique<int>(int(i)));
        });
    ASSERT_EQ(made.size(), 2500u);
    for (std::size_t k = 0; k < made.size(); ++k) {
        ASSERT_NE(made[k], nullptr);
        EXPECT_EQ(*made[k], int(2 * k));
    }
}
