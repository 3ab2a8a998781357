/*
 * Checks clipToSlabs, which narrows a range of t along start + t * direction to the part inside an
 * axis-aligned box and returns whether a part is left. The range goes in and comes out through the
 * same two variables, so each case works on fresh copies. Faces count as inside, so a mere touch
 * leaves a range of zero length.
 */
#include "base/Slabs.h"

#include <gtest/gtest.h>

#include <limits>

using vesk::base::clipToSlabs;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(Slabs, ClipsALineToTheBoxFacesIncluded)
{
    // The unit square from (0, 0) to (1, 1).
    struct Case {
        const char *name;
        std::array<double, 2> start, direction;
        double t0, t1; // the range given
        bool meets;
        double in, out; // the range left, when it meets
    };
    // In the first row x = -1 + t reaches 0 at t = 1 and 1 at t = 2, which gives the range 1 to 2.
    // An axis with direction 0 sets no bounds on t: there the start alone decides between a hit
    // and a miss.
    const Case cases[] = {
        {"across", {-1, 0.5}, {1, 0}, 0, kInf, true, 1, 2},
        {"backwards across", {2, 0.5}, {-1, 0}, 0, kInf, true, 1, 2},
        {"diagonal through a corner only", {-1, -1}, {1, 1}, 0, kInf, true, 1, 2},
        {"a corner touched", {0, 2}, {1, -1}, 0, kInf, true, 1, 1},
        {"passes beside", {-1, 1.5}, {1, 0}, 0, kInf, false, 0, 0},
        {"points away", {-1, 0.5}, {-1, 0}, 0, kInf, false, 0, 0},
        {"starts inside", {0.5, 0.5}, {0, 2}, 0, kInf, true, 0, 0.25},
        {"along a face", {-1, 1}, {1, 0}, 0, kInf, true, 1, 2},
        {"along, outside", {-1, 1.0000001}, {1, 0}, 0, kInf, false, 0, 0},
        {"a segment that stops short", {-3, 0.5}, {1, 0}, 0, 2, false, 0, 0},
        {"a segment ending on the face", {-3, 0.5}, {1, 0}, 0, 3, true, 3, 3},
        {"no direction, inside", {0.5, 0.5}, {0, 0}, 0, 1, true, 0, 1},
        {"no direction, outside", {1.5, 0.5}, {0, 0}, 0, 1, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double t0 = c.t0, t1 = c.t1;
        ASSERT_EQ(clipToSlabs<2>(c.start, c.direction, {0, 0}, {1, 1}, t0, t1), c.meets);
        // After a miss t0 and t1 are left unchecked, so callers should not rely on them.
        if (c.meets) {
            EXPECT_DOUBLE_EQ(t0, c.in);
            EXPECT_DOUBLE_EQ(t1, c.out);
        }
    }
    // In space: a ray down through a box well off the origin.
    double t0 = 0, t1 = kInf;
    // Here z = 9000 - t meets the top at 100 when t = 8900 and the bottom at 0 when t = 9000.
    EXPECT_TRUE(clipToSlabs<3>({5e6, 1e6, 9000}, {0, 0, -1}, {4e6, 0, 0}, {6e6, 2e6, 100}, t0, t1));
    EXPECT_DOUBLE_EQ(t0, 8900);
    EXPECT_DOUBLE_EQ(t1, 9000);
}
