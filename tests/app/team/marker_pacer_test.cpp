// How fast a crowd of new markers joins the map: markers already shown
// always stay, new ones join an allowance at a time that halves when the
// map was slow and doubles when it was quick, and a paced layer shows what
// it held back a turn later until all are on the map.
#include "app/team/MarkerPacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/EventLoopWait.h"

using vesk::app::team::MarkerPacer;
using vesk::app::team::PacedPoints;
using vesk::gis::document::LivePoint;

namespace {

// How many of `keys` the pacer admits at one refresh.
int admitted(MarkerPacer &pacer, int keys)
{
    pacer.begin();
    int count = 0;
    for (int i = 0; i < keys; ++i)
        count += pacer.admit(QStringLiteral("uid-%1").arg(i)) ? 1 : 0;
    pacer.end();
    return count;
}

} // namespace

TEST(MarkerPacer, NewMarkersJoinAnAllowanceAtATimeThatFollowsTheMap)
{
    MarkerPacer pacer;
    EXPECT_EQ(admitted(pacer, 1000), MarkerPacer::kMinNew);
    EXPECT_TRUE(pacer.waiting());
    pacer.took(MarkerPacer::kBudgetMs + 1); // slow: stays at its floor
    EXPECT_EQ(pacer.allowance(), MarkerPacer::kMinNew);
    EXPECT_EQ(admitted(pacer, 1000), 2 * MarkerPacer::kMinNew) << "those shown stay, a new step joins";
    pacer.took(MarkerPacer::kBudgetMs / 2 - 1); // quick: doubles
    EXPECT_EQ(pacer.allowance(), 2 * MarkerPacer::kMinNew);
    EXPECT_EQ(admitted(pacer, 1000), 4 * MarkerPacer::kMinNew);
    pacer.took(MarkerPacer::kBudgetMs); // within the budget: unchanged
    EXPECT_EQ(pacer.allowance(), 2 * MarkerPacer::kMinNew);
    pacer.took(MarkerPacer::kBudgetMs + 1);
    EXPECT_EQ(pacer.allowance(), MarkerPacer::kMinNew);

    // A marker that left the list and comes back is new again.
    EXPECT_EQ(admitted(pacer, 10), 10);
    EXPECT_FALSE(pacer.waiting());
    pacer.begin();
    for (int i = 0; i < MarkerPacer::kMinNew; ++i)
        ASSERT_TRUE(pacer.admit(QStringLiteral("other-%1").arg(i)));
    pacer.end();
    pacer.begin();
    for (int i = 0; i < MarkerPacer::kMinNew; ++i)
        ASSERT_TRUE(pacer.admit(QStringLiteral("more-%1").arg(i)));
    EXPECT_FALSE(pacer.admit(QStringLiteral("uid-0"))) << "new again, and the step is full";
    EXPECT_TRUE(pacer.end());
    for (int i = 0; i < 30; ++i)
        pacer.took(0);
    EXPECT_EQ(pacer.allowance(), MarkerPacer::kMaxNew) << "capped";
}

TEST(MarkerPacer, APacedLayerShowsWhatItHeldBackUntilAllAreShown)
{
    std::vector<std::size_t> shown;
    PacedPoints layer([&](const std::vector<LivePoint> &points) { shown.push_back(points.size()); }, 1);
    std::vector<LivePoint> crowd(200);
    for (std::size_t i = 0; i < crowd.size(); ++i)
        crowd[i].label = QStringLiteral("Member %1").arg(i);
    layer.show(crowd);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::size_t(MarkerPacer::kMinNew));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !shown.empty() && shown.back() == crowd.size(); }, 5000));
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_GT(shown[i], shown[i - 1]) << "each turn adds a step";
    EXPECT_FALSE(layer.pacer().waiting());
    const std::size_t turns = shown.size();
    vesk::test::waitUntil([] { return false; }, 50);
    EXPECT_EQ(shown.size(), turns) << "nothing held back, no more turns";

    // An empty list empties the layer at once.
    layer.show({});
    EXPECT_EQ(shown.back(), 0u);
}
